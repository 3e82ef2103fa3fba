/*
 * Takes one input name through a whole decode: it derives the output name, refuses combinations
 * that cannot work, turns the option texts into a DecodingOptions and hands the job to the WAVE,
 * AIFF or raw entry of the back end. The refusals come before the back end is called, so a
 * rejected file leaves an existing output untouched. The DecodeOutcome then governs the follow-up:
 * its file identity goes with the copying of mode and times, and its reason text decides whether
 * the input may be deleted. The settings come from the global option_values, which is read here
 * but not changed.
 */
#include "decode_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "decode_backend.h"
#include "foreign_metadata.h"
#include "grabbag/file.h"
#include "options.h"
#include "output_naming.h"
#include "utils.h"

namespace {

enum OutputFormat : uint32_t { OUTPUT_RAW = 0, OUTPUT_WAVE = 1, OUTPUT_AIFF = 2 };

// The length test comes first because text + n - m would point before the text when the suffix is
// longer. With "a.aiff" (6) and ".aiff" (5) the comparison starts at index 1.
bool ends_with_ignoring_case(const char *text, const char *suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

bool is_stdio_name(const char *name) { return std::strcmp(name, "-") == 0; }

}  // namespace

int decode_one_file(const char *input_name) {
  const EncoderDecoderOptions &o = option_values;
  const char *output_name = decoded_output_name(input_name);
  if (output_name == nullptr) {
    print_at_level(stderr, 1, "ERROR: filename too long: %s", input_name);
    return 1;
  }
  // Test mode writes nothing, so neither the same-file check nor the overwrite check applies to
  // it.
  if (!o.test) {
    // Writing the output must never destroy the input, whatever -f says.
    if (!is_stdio_name(output_name) && !is_stdio_name(input_name) &&
        grabbag__file_is_same_file(input_name, output_name)) {
      print_at_level(stderr, 1, "ERROR: input file %s and output file %s are the same file\n", input_name,
                     output_name);
      return 1;
    }
    if (!o.force && !is_stdio_name(output_name) && grabbag__file_exists(output_name)) {
      print_at_level(stderr, 1, "ERROR: output file %s already exists, use -f to override\n", output_name);
      return 1;
    }
  }

  // WAVE is the fallback, and the raw option outranks AIFF: with it, an output named x.aiff still
  // receives raw samples.
  OutputFormat format = OUTPUT_WAVE;
  if (o.force_raw_format)
    format = OUTPUT_RAW;
  else if (o.force_aiff_format || ends_with_ignoring_case(output_name, ".aif") ||
           ends_with_ignoring_case(output_name, ".aiff"))
    format = OUTPUT_AIFF;

  // A negative field counts as not given. Raw samples carry no header that could state byte order
  // or signedness, so both are required, except in test and analysis mode, where a missing value
  // passes on as false through the == 1 comparisons below.
  if (format == OUTPUT_RAW && !o.test && !o.analyze &&
      (o.raw_format.is_big_endian < 0 || o.raw_format.is_unsigned < 0))
    return report_usage_error("ERROR: for decoding to a raw file you must specify a value for --endian and --sign\n");
  if (o.keep_foreign_metadata) {
    if (is_stdio_name(input_name) || is_stdio_name(output_name))
      return report_usage_error(
          "ERROR: --keep-foreign-metadata cannot be used when decoding from stdin or to stdout\n");
    if (format == OUTPUT_RAW)
      return report_usage_error("ERROR: --keep-foreign-metadata can only be used with WAVE or AIFF output\n");
  }
  if (ends_with_ignoring_case(input_name, ".oga") || ends_with_ignoring_case(input_name, ".ogg")) {
    print_at_level(stderr, 1, "%s: Ogg support has not been built into this copy of vell\n", input_name);
    return 1;
  }

  DecodingOptions options{};
  if (!parse_position_spec(o.skip, &options.skip) || options.skip.is_relative)
    return report_usage_error("ERROR: invalid value for --skip\n");
  if (!parse_position_spec(o.until, &options.until)) return report_usage_error("ERROR: invalid value for --until\n");
  // Without this mark a zero position would read as an absolute end at sample 0.
  if (o.until == nullptr) options.until.is_relative = true;  // no limit
  if (o.cue != nullptr) {
    if (!parse_cue_range_spec(o.cue, &options.cue)) return report_usage_error("ERROR: invalid value for --cue\n");
    options.has_cue = true;
  }
  options.warnings_as_errors = o.warnings_as_errors;
  options.decode_through_errors = o.decode_through_errors;
  options.replay_gain_apply = o.replay_gain_apply;
  options.channel_map_none = o.channel_map_none;

  const char *written_name = o.test ? nullptr : output_name;
  DecodeOutcome outcome{};
  int status;
  if (format == OUTPUT_RAW) {
    status = decode_to_raw(input_name, written_name, o.analyze, o.analysis, options, o.raw_format.is_big_endian == 1,
                           o.raw_format.is_unsigned == 1, &outcome);
  } else {
    ForeignMetadata *foreign_metadata = nullptr;
    if (o.keep_foreign_metadata) {
      // True asks for a WAVE object, false for an AIFF one; raw output was refused above together
      // with this option.
      foreign_metadata = foreign_metadata_create(format == OUTPUT_WAVE);
      if (foreign_metadata == nullptr) {
        print_at_level(stderr, 1, "ERROR: creating foreign metadata object\n");
        return 1;
      }
    }
    status = format == OUTPUT_AIFF
                 ? decode_to_aiff(input_name, written_name, o.analyze, o.analysis, options, foreign_metadata, &outcome)
                 : decode_to_wave(input_name, written_name, o.analyze, o.analysis, options, foreign_metadata, &outcome);
    foreign_metadata_destroy(foreign_metadata);
  }

  if (status == 0 && !is_stdio_name(input_name)) {
    // A failed copy fails the whole decode, and the early return also keeps the input from being
    // deleted.
    if (!o.test && !is_stdio_name(output_name) &&
        !grabbag__file_copy_mode_and_times_to(input_name, output_name, &outcome.output_identity)) {
      report_not_written_file(grabbag__file_last_component(input_name), output_name);
      return 1;
    }
    // A failed removal is only warned about: the decode itself succeeded, so the status stays 0.
    if (o.delete_input_file && !o.test && !o.analyze) {
      // The input goes only when the output holds all of it, exactly.
      if (outcome.not_exact_reason != nullptr)
        print_at_level(stderr, 1, "%s: WARNING: input file kept: %s\n", input_name, outcome.not_exact_reason);
      else if (std::remove(input_name) != 0)
        print_at_level(stderr, 1, "%s: WARNING: could not remove the input file: %s\n", input_name,
                       std::strerror(errno));
    }
  }
  return status;
}
