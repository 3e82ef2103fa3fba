/*
 * Carries out one run from the parsed options: a request for information prints its text and ends
 * the run, otherwise the option combinations are checked once and the files are decoded or encoded
 * in command-line order. The global option_values is the shared state, and the check may change
 * its padding_length before the first file is encoded. File results are joined with a bitwise or,
 * so a failing file does not keep the later ones from being tried. With ReplayGain a second pass
 * over the same file list writes the album values, but only after every encode returned 0.
 */
#include "run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode_driver.h"
#include "encode_driver.h"
#include "libvell/format.h"
#include "options.h"
#include "usage.h"
#include "utils.h"

#include "grabbag/replaygain.h"

namespace {

// Room the ReplayGain tags take in the tag block.
constexpr int32_t kReplayGainTagSpace = 190;
// Starting point for --replay-gain when padding_length is negative: 8192 + 190 gives 8382 bytes.
constexpr int32_t kDefaultPaddingLength = 8192;

// Writes the album gain of the run into every encoded file; 0, 1 or 2 as run_command_line.
int tag_album_gain() {
  // The album values are fetched once, and the same pair is passed on for every file of the run.
  float album_gain = 0.0f, album_peak = 0.0f;
  grabbag__replaygain_album_result(&album_gain, &album_peak);
  int status = 0;
  for (uint32_t i = 0; i < option_values.num_files; i++) {
    const char *input_name = option_values.files[i];
    // The name is built again from the input name and the options, not remembered from the encode.
    // It may point into the buffer that the next call reuses, so it must be used up within this
    // iteration.
    const char *output_name = encoded_output_name(input_name);
    if (output_name == nullptr) {
      print_at_level(stderr, 1, "ERROR: filename too long: %s", input_name);
      return 1;
    }
    // This ends the whole pass, even when earlier files already have their tags; a failed tag
    // write below only sets status and lets the loop go on.
    if (std::strcmp(input_name, "-") == 0) {
      print_at_level(stderr, 1, "internal error\n");
      return 2;
    }
    const grabbag__FileIdentity written = encoded_output_identity(output_name);
    bool reported = false;
    const char *error = tag_written_output(grabbag__file_last_component(input_name), output_name, written,
                                           GainTags::kAlbum, album_gain, album_peak, &reported);
    if (error != nullptr) {
      // The flag keeps a failure that was already announced from being printed twice. The status
      // becomes 1 either way.
      if (!reported) print_at_level(stderr, 1, "%s: ERROR writing ReplayGain album tags (%s)\n", output_name, error);
      status = 1;
    }
  }
  return status;
}

// -1 marks a raw format option as not given. Zero counts as given, so a channel count of 0 still
// reaches the range check and is refused, and a zero is_big_endian or is_unsigned is still a
// choice.
bool given(int32_t raw_value) { return raw_value != -1; }

// Standard input can be read once, and only as the first file processed.
bool skipped_as_stdin_again(const char *name, bool any_processed) {
  return any_processed && std::strcmp(name, "-") == 0;
}

// Checks every combination of options before any file is touched; 0 when all pass, else 1
// (reported). May raise padding_length for --replay-gain.
int check_option_combinations() {
  EncoderDecoderOptions &o = option_values;
  const RawFormatOptions &raw = o.raw_format;
  // The casts also run on values that were not given, where -1 turns into 4294967295, so these
  // three may be used only behind given(). A negative channel count such as -2 becomes 4294967294
  // and fails the upper limit without a test of its own.
  const uint32_t channels = static_cast<uint32_t>(raw.channels);
  const uint32_t bits_per_sample = static_cast<uint32_t>(raw.bits_per_sample);
  const uint32_t sample_rate = static_cast<uint32_t>(raw.sample_rate);

  if (!o.decode && o.cue != nullptr) return report_usage_error("ERROR: --cue only allowed for decoding\n");

  if (o.test) {
    if (o.skip != nullptr) return report_usage_error("ERROR: --skip is not allowed in test mode\n");
    if (o.until != nullptr) return report_usage_error("ERROR: --until is not allowed in test mode\n");
    if (o.cue != nullptr) return report_usage_error("ERROR: --cue is not allowed in test mode\n");
    if (o.analyze)
      return report_usage_error(
          "ERROR: analysis mode (-a/--analyze) and test mode (-t/--test) cannot be used together\n");
  }

  if (o.cue != nullptr && (o.skip != nullptr || o.until != nullptr))
    return report_usage_error("ERROR: --cue may not be combined with --skip or --until\n");

  if (given(raw.channels) && (channels == 0 || channels > VELL__MAX_CHANNELS))
    return report_usage_error("ERROR: invalid number of channels '%u', must be > 0 and <= %u\n", channels,
                              VELL__MAX_CHANNELS);
  if (given(raw.bits_per_sample) && bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24)
    return report_usage_error("ERROR: invalid bits per sample '%u' (must be 8/16/24)\n", bits_per_sample);
  if (given(raw.sample_rate) && !VELL__format_sample_rate_is_valid(sample_rate))
    return report_usage_error("ERROR: invalid sample rate '%u', must be > 0 and <= %u\n", sample_rate,
                              VELL__MAX_SAMPLE_RATE);

  if (o.force_raw_format && o.force_aiff_format)
    return report_usage_error("ERROR: only one of --force-raw-format and --force-aiff-format allowed\n");

  if (o.decode) {
    // For decoding, byte order and sign are accepted with raw output alone, while the other three
    // raw format options are refused whatever the output format.
    if (!o.force_raw_format) {
      if (given(raw.is_big_endian)) return report_usage_error("ERROR: --endian only allowed with --force-raw-format\n");
      if (given(raw.is_unsigned)) return report_usage_error("ERROR: --sign only allowed with --force-raw-format\n");
    }
    if (given(raw.channels)) return report_usage_error("ERROR: --channels not allowed with --decode\n");
    if (given(raw.bits_per_sample)) return report_usage_error("ERROR: --bps not allowed with --decode\n");
    if (given(raw.sample_rate)) return report_usage_error("ERROR: --sample-rate not allowed with --decode\n");
  }

  if (o.ignore_chunk_sizes) {
    if (o.decode) return report_usage_error("ERROR: --ignore-chunk-sizes only allowed for encoding\n");
    if (o.sector_align) return report_usage_error("ERROR: --ignore-chunk-sizes not allowed with --sector-align\n");
    if (o.until != nullptr) return report_usage_error("ERROR: --ignore-chunk-sizes not allowed with --until\n");
    if (o.cue != nullptr) return report_usage_error("ERROR: --ignore-chunk-sizes not allowed with --cue\n");
    if (o.cuesheet != nullptr) return report_usage_error("ERROR: --ignore-chunk-sizes not allowed with --cuesheet\n");
  }

  if (o.sector_align) {
    if (o.decode) return report_usage_error("ERROR: --sector-align only allowed for encoding\n");
    if (o.skip != nullptr) return report_usage_error("ERROR: --sector-align not allowed with --skip\n");
    if (o.until != nullptr) return report_usage_error("ERROR: --sector-align not allowed with --until\n");
    if (o.cue != nullptr) return report_usage_error("ERROR: --sector-align not allowed with --cue\n");
    // These three tests see just the values from the command line. No file has been opened yet, so
    // the format found in an input's own header cannot be judged here.
    if (given(raw.channels) && channels != 2)
      return report_usage_error("ERROR: --sector-align can only be done with stereo input\n");
    if (given(raw.bits_per_sample) && bits_per_sample != 16)
      return report_usage_error("ERROR: --sector-align can only be done with 16-bit samples\n");
    if (given(raw.sample_rate) && sample_rate != 44100)
      return report_usage_error("ERROR: --sector-align can only be done with a sample rate of 44100\n");
  }

  if (o.replay_gain) {
    // The album tags are written into the finished files after the last encode, so the output has
    // to be a named file. Standard output can be chosen in two ways, by -c or by the name "-", and
    // both are refused.
    if (o.to_stdout || (o.output_name != nullptr && std::strcmp(o.output_name, "-") == 0))
      return report_usage_error("ERROR: --replay-gain not allowed with -c/--stdout\n");
    if (o.decode) return report_usage_error("ERROR: --replay-gain only allowed for encoding\n");
    if (given(raw.channels) && channels > 2)
      return report_usage_error("ERROR: --replay-gain can only be done with mono/stereo input\n");
    if (given(raw.sample_rate) && !grabbag__replaygain_rate_is_supported(sample_rate))
      return report_usage_error("ERROR: invalid sample rate used with --replay-gain\n");
    // Leave room for the tags written after encoding, without overflowing the length.
    if (o.padding_length >= 0 && o.padding_length < kReplayGainTagSpace) {
      print_at_level(stderr, 1, "NOTE: --replay-gain may leave a small PADDING block even with --no-padding\n");
      // A length from 0 to 189 is raised to 190, not increased by 190: 100 becomes 190, while 1000
      // becomes 1190 in the last branch.
      o.padding_length = kReplayGainTagSpace;
    } else if (o.padding_length < 0) {
      o.padding_length = kDefaultPaddingLength + kReplayGainTagSpace;
    } else {
      // The limit is tested by subtracting from INT32_MAX, because adding first could overflow a
      // signed value, which is undefined. Lengths too close to the maximum end up at INT32_MAX.
      o.padding_length = o.padding_length > INT32_MAX - kReplayGainTagSpace ? INT32_MAX
                                                                            : o.padding_length + kReplayGainTagSpace;
    }
  }

  // build_output_name returns the -o name for every input, so several files would all be given the
  // same output name.
  if (o.num_files > 1 && o.output_name != nullptr)
    return report_usage_error("ERROR: -o/--output-name cannot be used with multiple files\n");
  // The -o name is returned before the prefix is looked at, so a prefix given with it would have
  // no effect.
  if (o.output_name != nullptr && o.output_prefix != nullptr)
    return report_usage_error("ERROR: --output-prefix conflicts with -o/--output-name\n");
  if (!o.decode && o.cuesheet != nullptr && o.num_files > 1)
    return report_usage_error("ERROR: --cuesheet cannot be used when encoding multiple files\n");

  if (o.keep_foreign_metadata) {
    if (o.ignore_chunk_sizes)
      return report_usage_error("ERROR: using --keep-foreign-metadata cannot be used with --ignore-chunk-sizes\n");
    if (o.test) return report_usage_error("ERROR: --keep-foreign-metadata is not allowed in test mode\n");
    if (o.analyze) return report_usage_error("ERROR: --keep-foreign-metadata is not allowed in analyis mode\n");
    if (o.delete_input_file)
      return report_usage_error(
          "ERROR: using --delete-input-file with --keep-foreign-metadata has been disabled until more testing has "
          "been done.\n");
    print_at_level(stderr, 1,
                   "NOTE: --keep-foreign-metadata is a new feature; make sure to test the output file before deleting "
                   "the original.\n");
  }
  return 0;
}

// The banner goes to standard error, which keeps it out of audio data written to standard output.
void show_banner() {
  print_at_level(stderr, 2, "\n");
  print_at_level(stderr, 2, "vell %s, Copyright (C) the vell developers\n", VELL__library_version_string);
  print_at_level(stderr, 2, "vell is free software under the terms of its licence and comes with no\n");
  print_at_level(stderr, 2, "warranty of any kind; \"vell --help\" shows the notice in full.\n");
  print_at_level(stderr, 2, "\n");
}

}  // namespace

int run_command_line() {
  const EncoderDecoderOptions &o = option_values;
  // These requests come before the option checks, so they succeed even next to a combination that
  // would be refused. When several are given, the version wins over the explanation, and the
  // explanation over the help.
  if (o.version) {
    show_version();
    return 0;
  }
  if (o.explain) {
    show_explanation();
    return 0;
  }
  if (o.help) {
    show_long_help();
    return 0;
  }
  // A run without files ends with 0 whether or not the help is printed. Past this point there is
  // at least one file, which the search for the last processed file relies on.
  if (o.num_files == 0) {
    if (verbosity >= 1) show_short_help();
    return 0;
  }
  if (check_option_combinations() != 0) return 1;

  show_banner();

  int status = 0;
  bool any_processed = false;
  if (o.decode) {
    for (uint32_t i = 0; i < o.num_files; i++) {
      const char *name = o.files[i];
      if (skipped_as_stdin_again(name, any_processed)) continue;
      status |= decode_one_file(name);
      // Set after a failed file as well, so a "-" that follows one is still skipped.
      any_processed = true;
    }
    return status;
  }

  if (o.ignore_chunk_sizes)
    print_at_level(stderr, 1,
                   "INFO: Make sure you know what you're doing when using --ignore-chunk-sizes.\n"
                   "      Improper use can cause vell to encode non-audio data as audio.\n");
  // The last file is the last one processed: a trailing "-" is skipped, and the samples
  // --sector-align carries must still be written with the file before it.
  uint32_t last_processed = 0;
  // File 0 is processed whatever its name, so the search starts at 1 and passes true for
  // any_processed. For "a.wav b.wav -" the result is 1, so b.wav counts as last; for "a.wav -
  // b.wav" it is 2.
  for (uint32_t i = 1; i < o.num_files; i++)
    if (!skipped_as_stdin_again(o.files[i], true)) last_processed = i;
  for (uint32_t i = 0; i < o.num_files; i++) {
    const char *name = o.files[i];
    if (skipped_as_stdin_again(name, any_processed)) continue;
    // The two flags mark the first and the last file processed; both are true when there is just
    // one.
    status |= encode_one_file(name, !any_processed, i == last_processed);
    any_processed = true;
  }

  // The result of the album pass becomes the result of the run, so a run whose encodes all
  // succeeded can still end with 1 or 2.
  if (o.replay_gain && status == 0) return tag_album_gain();
  return status;
}
