#include "encode_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>
#include <strings.h>

#include "common/alloc.h"
#include "metadata/metadata_file.h"
#include "encode_context.h"
#include "encode_readers.h"
#include "foreign_metadata.h"
#include "grabbag/file.h"
#include "grabbag/replaygain.h"
#include "options.h"
#include "stream_buffers.h"
#include "utils.h"

namespace {

enum InputFileType : uint32_t {
  INPUT_RAW = 0,
  INPUT_WAVE = 1,
  INPUT_AIFF = 2,
  INPUT_NATIVE = 3,
  INPUT_OGG_NATIVE = 4
};
const char *const input_type_names[] = {"raw", "WAVE", "AIFF", "VELL", "Ogg VELL"};

constexpr uint32_t kLeadByteCount = 12;
constexpr char temp_file_suffix[] = ".tmp,ve-ll+en'c";

int32_t sector_align_carry[2][kSectorAlignSamples];
uint32_t sector_align_carry_count = 0;

// With --sector-align and --delete-input-file, an input whose last samples are still held in
// the carry is removed only once a later file has been written with the carry emptied; a
// failed file keeps every input still waiting.
std::vector<std::string> inputs_awaiting_removal;

// The file each output name was written as, for the album pass at the end of the run.
std::map<std::string, grabbag__FileIdentity> written_outputs;

void close_input_file(FILE *file) {
  if (file != nullptr && file != stdin && file != stdout) std::fclose(file);
}

void warn_input_type_mismatch(const char *name, InputFileType claimed, InputFileType actual) {
  print_at_level(stderr, 1, "WARNING: %s is not a %s file; treating as a %s file\n", name, input_type_names[claimed],
                 input_type_names[actual]);
}

bool name_ends_with(const char *name, const char *extension) {
  const size_t name_length = std::strlen(name), extension_length = std::strlen(extension);
  return name_length >= extension_length && strcasecmp(name + name_length - extension_length, extension) == 0;
}

InputFileType type_from_extension(const char *name) {
  if (name_ends_with(name, ".wav")) return INPUT_WAVE;
  if (name_ends_with(name, ".aif") || name_ends_with(name, ".aiff")) return INPUT_AIFF;
  if (name_ends_with(name, ".vell")) return INPUT_NATIVE;
  if (name_ends_with(name, ".oga") || name_ends_with(name, ".ogg")) return INPUT_OGG_NATIVE;
  return INPUT_RAW;
}

// The type the first 12 bytes show, or raw when they show none.
InputFileType type_from_content(const uint8_t lead[kLeadByteCount], bool *is_aifc) {
  *is_aifc = false;
  if (std::memcmp(lead, "RIFF", 4) == 0 && std::memcmp(lead + 8, "WAVE", 4) == 0) return INPUT_WAVE;
  if (std::memcmp(lead, "FORM", 4) == 0 && std::memcmp(lead + 8, "AIFF", 4) == 0) return INPUT_AIFF;
  if (std::memcmp(lead, "FORM", 4) == 0 && std::memcmp(lead + 8, "AIFC", 4) == 0) {
    *is_aifc = true;
    return INPUT_AIFF;
  }
  if (std::memcmp(lead, "vElL", 4) == 0) return INPUT_NATIVE;
  if (std::memcmp(lead, "OggS", 4) == 0) return INPUT_OGG_NATIVE;
  return INPUT_RAW;
}

const char kNativeExistsText[] =
    "ERROR: output file %s already exists.\n\n"
    "By default vell encodes files to VELL format; if you meant to decode this file\n"
    "from VELL to something else, use -d.  If you meant to re-encode this file from\n"
    "VELL to VELL again, use -f to force writing to the same file, or -o to specify\n"
    "a different output filename.\n";
const char kOggNativeExistsText[] =
    "ERROR: output file %s already exists.\n\n"
    "By default 'vell -ogg' encodes files to Ogg VELL format; if you meant to decode\n"
    "this file from Ogg VELL to something else, use -d.  If you meant to re-encode\n"
    "this file from Ogg VELL to Ogg VELL again, use -f to force writing to the same\n"
    "file, or -o to specify a different output filename.\n";

// The checks that depend on the file; 0 when all pass, else 1 (reported; the input is still
// open).
int check_file_options(const char *input_name, const char *output_name, InputFileType type, int64_t *input_size,
                       SamplePositionSpec *skip, SamplePositionSpec *until) {
  const EncoderDecoderOptions &o = option_values;
  const bool from_stdin = std::strcmp(input_name, "-") == 0;
  // -c, -o - and input "-" without -o all name standard output here.
  const bool to_stdout = std::strcmp(output_name, "-") == 0;
  if (o.keep_foreign_metadata) {
    if (from_stdin || to_stdout)
      return report_usage_error("ERROR: --keep-foreign-metadata cannot be used when encoding from stdin or to stdout\n");
    if (type != INPUT_WAVE && type != INPUT_AIFF)
      return report_usage_error("ERROR: --keep-foreign-metadata can only be used with WAVE or AIFF input\n");
  }
  if (!o.force && std::strcmp(output_name, "-") != 0 && grabbag__file_exists(output_name)) {
    print_at_level(stderr, 1,
                   type == INPUT_NATIVE       ? kNativeExistsText
                   : type == INPUT_OGG_NATIVE ? kOggNativeExistsText
                                              : "ERROR: output file %s already exists, use -f to override\n",
                   output_name);
    return 1;
  }
  // Kept chunks and ReplayGain tags go into the finished stream by reopening it: a pipe or
  // socket is refused before anything is written into it.
  if (!to_stdout && (o.keep_foreign_metadata || o.replay_gain) && !output_name_can_seek(output_name)) {
    print_at_level(stderr, 1, "%s: ERROR: %s needs an output that is a seekable file; %s cannot seek\n",
                   grabbag__file_last_component(input_name),
                   o.keep_foreign_metadata ? "--keep-foreign-metadata" : "--replay-gain", output_name);
    return 1;
  }
  if (o.input_size != -1) {
    // Only standard input: a named file, a FIFO included, says itself where it ends.
    if (type != INPUT_RAW || !from_stdin) {
      print_at_level(stderr, 1, "ERROR: can only use --input-size when encoding raw samples from stdin\n");
      return 1;
    }
    *input_size = o.input_size;
  }
  if (o.sector_align) {
    if (type == INPUT_NATIVE || type == INPUT_OGG_NATIVE) {
      print_at_level(stderr, 1, "ERROR: can't use --sector-align when the input file is VELL or Ogg VELL\n");
      return 1;
    }
    if (type == INPUT_RAW && *input_size < 0) {
      print_at_level(stderr, 1, "ERROR: can't use --sector-align when the input size is unknown\n");
      return 1;
    }
  }
  const RawFormatOptions &raw = o.raw_format;
  if (type == INPUT_RAW && (raw.is_big_endian == -1 || raw.is_unsigned == -1 || raw.channels == -1 ||
                            raw.bits_per_sample == -1 || raw.sample_rate == -1))
    return report_usage_error(
        "ERROR: for encoding a raw file you must specify a value for --endian, --sign, --channels, --bps, and "
        "--sample-rate\n");
  if (o.replay_gain && (from_stdin || to_stdout))
    return report_usage_error("ERROR: --replay-gain cannot be used when encoding to stdout\n");
  if (!parse_position_spec(o.skip, skip) || skip->is_relative)
    return report_usage_error("ERROR: invalid value for --skip\n");
  if (!parse_position_spec(o.until, until)) return report_usage_error("ERROR: invalid value for --until\n");
  if (o.until == nullptr) {
    until->is_relative = true;
    until->value_is_samples = true;
    until->spec_value.samples = 0;
  }
  return 0;
}

EncodingOptions fill_encoding_options(const SamplePositionSpec &skip, const SamplePositionSpec &until,
                                      bool is_first_file, bool is_last_file) {
  const EncoderDecoderOptions &o = option_values;
  EncodingOptions e{};
  e.skip = skip;
  e.until = until;
  e.verify = o.verify;
  e.lax = o.lax;
  e.padding_length = o.padding_length;
  e.num_encoder_settings = o.num_encoder_settings;
  std::memcpy(e.encoder_settings, o.encoder_settings, sizeof e.encoder_settings);
  e.seekpoints = o.seekpoints;
  e.num_seekpoints = o.num_seekpoints;
  e.cuesheet = o.cuesheet;
  e.warnings_as_errors = o.warnings_as_errors;
  e.decode_through_errors = o.decode_through_errors;
  e.cued_seekpoints = o.cued_seekpoints;
  e.channel_map_none = o.channel_map_none;
  e.is_first_file = is_first_file;
  e.is_last_file = is_last_file;
  e.carry_buffers = sector_align_carry;
  e.carry_count = &sector_align_carry_count;
  e.replay_gain = o.replay_gain;
  e.ignore_chunk_sizes = o.ignore_chunk_sizes;
  e.sector_align = o.sector_align;
  e.tags = o.tags;
  std::memcpy(e.pictures, o.pictures, sizeof e.pictures);
  e.num_pictures = o.num_pictures;
  e.disable_constant_subframes = o.disable_constant_subframes;
  e.disable_fixed_subframes = o.disable_fixed_subframes;
  e.disable_verbatim_subframes = o.disable_verbatim_subframes;
  e.md5_sum = o.md5_sum;
  return e;
}

// Writes the track's ReplayGain tags into the encoded file; false when reported.
bool tag_track_gain(const char *input_name, const char *written_name, const char *output_name,
                    const grabbag__FileIdentity &written_identity) {
  float gain = 0.0f, peak = 0.0f;
  grabbag__replaygain_track_result(&gain, &peak);
  bool reported = false;
  const char *error = tag_written_output(grabbag__file_last_component(input_name), written_name, written_identity,
                                         GainTags::kReferenceAndTrack, gain, peak, &reported);
  if (error == nullptr) return true;
  if (!reported) print_at_level(stderr, 1, "%s: ERROR writing ReplayGain reference/title tags (%s)\n", output_name, error);
  return false;
}

// Calls the entry for the type; the entry owns the input from here on.
int encode_by_type(InputFileType type, bool is_aifc, FILE *input, int64_t input_size, const char *input_name,
                   const char *written_name, const uint8_t *lead, uint32_t lead_count,
                   const EncodingOptions &options) {
  const EncoderDecoderOptions &o = option_values;
  switch (type) {
    case INPUT_RAW:
      return encode_from_raw(input, input_size, input_name, written_name, lead, lead_count, options, o.raw_format);
    case INPUT_NATIVE:
    case INPUT_OGG_NATIVE:
      return encode_from_native(input, input_size, input_name, written_name, lead, lead_count, options,
                                type == INPUT_OGG_NATIVE);
    default:
      break;
  }
  ForeignMetadata *foreign_metadata = nullptr;
  if (o.keep_foreign_metadata) {
    foreign_metadata = foreign_metadata_create(type == INPUT_WAVE);
    if (foreign_metadata == nullptr) {
      print_at_level(stderr, 1, "ERROR: creating foreign metadata object\n");
      close_input_file(input);
      return 1;
    }
  }
  const int result =
      type == INPUT_AIFF
          ? encode_from_aiff(input, input_size, input_name, written_name, lead, lead_count, options, foreign_metadata,
                             is_aifc)
          : encode_from_wave(input, input_size, input_name, written_name, lead, lead_count, options, foreign_metadata);
  foreign_metadata_destroy(foreign_metadata);
  return result;
}

// True when name leads to a regular file.
bool is_regular_file_behind(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Puts the new stream, written to temp_name, in the place of the input at replaced_name (the
// end of output_name's links). Before the rename it is given the old file's owner, group, mode
// and extended attributes as far as allowed and synced to the disk, so that a crash cannot leave
// an empty file under the name. False when reported: a failed sync removes the new file; a name
// that no longer leads to the file read keeps both.
bool replace_input(const grabbag__FileIdentity &input_identity, const char *replaced_name, const char *output_name,
                   const char *temp_name, const grabbag__FileIdentity &written_identity, const char *base) {
  const auto report_kept = [&] {
    print_at_level(stderr, 1, "ERROR: moving new VELL file %s back on top of original VELL file %s, keeping both\n",
                   temp_name, output_name);
    return false;
  };
  bool is_other_file = false;
  const int old_fd = grabbag__file_open_if_same(replaced_name, &input_identity, O_RDONLY, &is_other_file);
  if (old_fd < 0) return report_kept();
  int fd = grabbag__file_open_if_same(temp_name, &written_identity, O_RDONLY, &is_other_file);
  // A file its owner cannot read (the input's mode is on it) can still be synced when writable.
  if (fd < 0 && !is_other_file && errno == EACCES)
    fd = grabbag__file_open_if_same(temp_name, &written_identity, O_WRONLY, &is_other_file);
  if (fd < 0 && (is_other_file || errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
    close(old_fd);
    report_not_written_file(base, temp_name);
    return false;
  }
  const bool taken_over = fd >= 0 && VELL__metadata_take_over_file(old_fd, fd);
  const int error = errno;
  close(old_fd);
  if (fd >= 0) close(fd);
  if (!taken_over) {
    print_at_level(stderr, 1, "%s: ERROR writing output file %s: %s\n", base, temp_name, std::strerror(error));
    grabbag__file_remove_if_same(temp_name, &written_identity);
    return false;
  }
  // One rename replaces the input: at every moment either the old or the new file is in place.
  // Only while the name still holds the regular file that was read: whatever was put there
  // meanwhile (a device, a FIFO, another file) stays, and so does the new stream.
  if (!VELL__metadata_is_regular_file(replaced_name) || !grabbag__file_is_same_as(replaced_name, &input_identity) ||
      std::rename(temp_name, replaced_name) != 0)
    return report_kept();
  return true;
}

// Encodes one file as encode_one_file does; on success an input to delete joins the waiting
// list.
int encode_input(const char *input_name, bool is_first_file, bool is_last_file) {
  const EncoderDecoderOptions &o = option_values;
  const char *output_name = encoded_output_name(input_name);
  if (output_name == nullptr) {
    print_at_level(stderr, 1, "ERROR: filename too long: %s", input_name);
    return 1;
  }

  const bool from_stdin = std::strcmp(input_name, "-") == 0;
  // Onto itself, a file is re-encoded through a new file renamed over it, which only a regular
  // file may be: a device or FIFO would be replaced by a regular file. Refused before the input
  // is opened, so that such a node is not even read (without -f the output's existence ends the
  // file anyway).
  const bool onto_itself = !from_stdin && grabbag__file_is_same_file(input_name, output_name);
  if (onto_itself && o.force && !is_regular_file_behind(input_name)) {
    print_at_level(stderr, 1, "%s: ERROR: %s is both the input and the output and is not a regular file; it is left alone\n",
                   grabbag__file_last_component(input_name), output_name);
    return 1;
  }
  FILE *input;
  int64_t input_size;
  if (from_stdin) {
    input = grabbag__file_make_stdin_binary();
    input_size = -1;
    use_large_stream_buffer(input, StreamRole::kStandardInput);
  } else {
    input_size = grabbag__file_query_size(input_name);
    input = std::fopen(input_name, "rb");
    if (input == nullptr) {
      print_at_level(stderr, 1, "ERROR: can't open input file %s: %s\n", input_name, std::strerror(errno));
      return 1;
    }
    use_large_stream_buffer(input, StreamRole::kEncodeInput);
  }
  // The file read, which the new one may replace only while the name still leads to it.
  const grabbag__FileIdentity input_identity = from_stdin ? grabbag__FileIdentity{} : grabbag__file_identity_of(input);

  InputFileType type = INPUT_RAW;
  bool is_aifc = false;
  uint8_t lead[kLeadByteCount];
  uint32_t lead_count = 0;
  if (!o.force_raw_format) {
    const InputFileType claimed = type_from_extension(input_name);
    lead_count = static_cast<uint32_t>(std::fread(lead, 1, kLeadByteCount, input));
    if (lead_count == kLeadByteCount) {
      if (std::memcmp(lead, "ID3", 3) == 0) {
        print_at_level(stderr, 1, "ERROR: input file %s has an ID3v2 tag\n", input_name);
        close_input_file(input);
        return 1;
      }
      type = type_from_content(lead, &is_aifc);
    }
    if (type == INPUT_RAW && claimed != INPUT_RAW) {
      warn_input_type_mismatch(input_name, claimed, INPUT_RAW);
      if (o.warnings_as_errors) {
        close_input_file(input);
        return 1;
      }
    }
  }

  SamplePositionSpec skip, until;
  if (check_file_options(input_name, output_name, type, &input_size, &skip, &until) != 0) {
    close_input_file(input);
    return 1;
  }
  EncodingOptions options = fill_encoding_options(skip, until, is_first_file, is_last_file);
  grabbag__FileIdentity written_identity{};
  options.written_identity = &written_identity;

  // Onto itself, the new stream is made beside the file the output name leads to and renamed
  // over that file, so that a symbolic link (or a chain of them) to it stays as it was.
  char *replaced_name = nullptr;
  char *temp_name = nullptr;
  if (onto_itself) {
    VELL__MetadataSimpleIteratorStatus status;
    if (!VELL__metadata_resolve_links(output_name, &replaced_name, &status)) {
      if (status == VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR) {
        print_at_level(stderr, 1, "ERROR allocating memory for tempfile name\n");
      } else {
        print_at_level(stderr, 1, "%s: ERROR: can't create temporary output file %s%s: %s\n",
                       grabbag__file_last_component(input_name), output_name, temp_file_suffix, std::strerror(errno));
      }
      close_input_file(input);
      return 1;
    }
    // A name too long for the folder with the suffix is cut to fit.
    temp_name = VELL__metadata_temp_file_name(replaced_name, temp_file_suffix);
    if (temp_name == nullptr) {
      print_at_level(stderr, 1, "ERROR allocating memory for tempfile name\n");
      std::free(replaced_name);
      close_input_file(input);
      return 1;
    }
    options.create_output_exclusively = true;
  }
  const char *written_name = temp_name != nullptr ? temp_name : output_name;

  int result = encode_by_type(type, is_aifc, input, input_size, input_name, written_name, lead, lead_count, options);

  if (result == 0 && std::strcmp(output_name, "-") != 0) {
    if (o.replay_gain && !tag_track_gain(input_name, written_name, output_name, written_identity)) result = 1;
    // Whether or not the tags went in; a name that no longer leads to the stream fails the file.
    if (!from_stdin && !grabbag__file_copy_mode_and_times_to(input_name, written_name, &written_identity) &&
        result == 0) {
      report_not_written_file(grabbag__file_last_component(input_name), written_name);
      result = 1;
    }
  }

  if (result == 0 && temp_name != nullptr &&
      !replace_input(input_identity, replaced_name, output_name, temp_name, written_identity,
                     grabbag__file_last_component(input_name)))
    result = 1;

  if (result == 0) written_outputs[output_name] = written_identity;
  if (result == 0 && o.delete_input_file && !from_stdin && temp_name == nullptr) inputs_awaiting_removal.push_back(input_name);
  std::free(temp_name);
  std::free(replaced_name);
  return result;
}

}  // namespace

const char *tag_written_output(const char *input_basename, const char *written_name,
                               const grabbag__FileIdentity &identity, GainTags tags, float gain, float peak,
                               bool *reported) {
  FILE *file = reopen_written_output(input_basename, written_name, &identity, O_RDWR, reported);
  if (file == nullptr)
    return *reported ? "" : VELL__MetadataChainStatusNames[VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE];
  const char *error;
  if (tags == GainTags::kAlbum) {
    error = grabbag__replaygain_tag_open_file_album(file, gain, peak, true);
  } else {
    error = grabbag__replaygain_tag_open_file_reference(file, true);
    if (error == nullptr) error = grabbag__replaygain_tag_open_file_track(file, gain, peak, true);
  }
  if (std::fclose(file) != 0 && error == nullptr)
    error = VELL__MetadataChainStatusNames[VELL__METADATA_CHAIN_STATUS_WRITE_ERROR];
  return error;
}

grabbag__FileIdentity encoded_output_identity(const char *output_name) {
  const auto found = written_outputs.find(output_name);
  return found == written_outputs.end() ? grabbag__FileIdentity{} : found->second;
}

int encode_one_file(const char *input_name, bool is_first_file, bool is_last_file) {
  const int result = encode_input(input_name, is_first_file, is_last_file);
  if (result != 0) {
    inputs_awaiting_removal.clear();
    return result;
  }
  // Inputs are removed once none of their samples remain only in the carry.
  if (sector_align_carry_count == 0) {
    for (const std::string &name : inputs_awaiting_removal) std::remove(name.c_str());
    inputs_awaiting_removal.clear();
  }
  return 0;
}
