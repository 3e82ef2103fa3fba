// vell's input readers on arbitrary files: WAVE and AIFF/AIFF-C headers (with and without
// keeping their foreign chunks), native streams to re-encode, and the loading of foreign chunks
// back from a stream. The input's last byte also picks some reader options, only in the
// combinations the program itself accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "encode_readers.h"
#include "foreign_metadata.h"
#include "libvell/metadata.h"
#include "utils.h"
#include "../tests/support/scratch_dir.h"

namespace {

// The files of one run, in a directory of this process's own under TMPDIR, which goes with
// everything in it when the process ends.
struct Scratch {
  ScratchDir dir;
  std::string input = dir.path("input"), output = dir.path("output.vell"), sidecar = dir.path("restored");
  Scratch() {
    if (!dir.ok()) std::abort();
  }
};

int32_t carry_buffers[2][kSectorAlignSamples];
uint32_t carry_count = 0;

EncodingOptions options_for(uint8_t flags, VELL__MetadataObject *tags) {
  EncodingOptions o{};
  o.skip.value_is_samples = true;
  o.until.is_relative = true;
  o.until.value_is_samples = true;
  o.ignore_chunk_sizes = (flags & 0x20) != 0;
  if (flags & 0x01) o.skip.spec_value.samples = 3;
  // --until is refused with --ignore-chunk-sizes.
  if ((flags & 0x02) && !o.ignore_chunk_sizes) o.until.spec_value.samples = -2;
  o.padding_length = (flags & 0x04) ? 0 : -1;
  o.num_encoder_settings = 1;
  o.encoder_settings[0].kind = SETTING_COMPRESSION_LEVEL;
  o.encoder_settings[0].setting_value.integer = 1;
  o.seekpoints = "";
  o.num_seekpoints = -1;
  o.verify = (flags & 0x08) != 0;
  o.channel_map_none = (flags & 0x10) != 0;
  // --sector-align is refused with --ignore-chunk-sizes, --skip and --until.
  o.sector_align = (flags & 0x40) != 0 && !o.ignore_chunk_sizes && (flags & 0x03) == 0;
  o.is_first_file = true;
  o.is_last_file = (flags & 0x80) != 0;
  o.carry_buffers = carry_buffers;
  o.carry_count = &carry_count;
  o.tags = tags;
  o.md5_sum = true;
  return o;
}

bool write_file(const std::string &name, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Opens the input as the driver does and hands it to the entry for its kind, with what the
// driver would refuse left out: foreign chunks only for WAVE and AIFF and never with
// --ignore-chunk-sizes, --sector-align never for native input nor for raw input of unknown size.
void encode(const Scratch &s, EncodingOptions options, bool keep_foreign) {
  FILE *input = std::fopen(s.input.c_str(), "rb");
  if (input == nullptr) return;
  uint8_t lead[12];
  const uint32_t lead_count = static_cast<uint32_t>(std::fread(lead, 1, sizeof lead, input));
  const bool full = lead_count == 12;
  const bool wave = full && std::memcmp(lead, "RIFF", 4) == 0 && std::memcmp(lead + 8, "WAVE", 4) == 0;
  const bool aiff = full && std::memcmp(lead, "FORM", 4) == 0 &&
                    (std::memcmp(lead + 8, "AIFF", 4) == 0 || std::memcmp(lead + 8, "AIFC", 4) == 0);
  const bool native = full && std::memcmp(lead, "vElL", 4) == 0;
  const int64_t size = -1;
  if (keep_foreign && (options.ignore_chunk_sizes || !(wave || aiff))) {
    std::fclose(input);
    return;
  }
  if (!wave && !aiff) options.sector_align = false;
  if (wave || aiff) {
    ForeignMetadata *fm = keep_foreign ? foreign_metadata_create(wave) : nullptr;
    if (wave)
      encode_from_wave(input, size, s.input.c_str(), s.output.c_str(), lead, lead_count, options, fm);
    else
      encode_from_aiff(input, size, s.input.c_str(), s.output.c_str(), lead, lead_count, options, fm,
                       lead[11] == 'C');
    if (fm != nullptr && access(s.output.c_str(), F_OK) == 0) {
      // What was stored must load back as the same chunk list.
      ForeignMetadata *loaded = foreign_metadata_create(wave);
      const char *error = nullptr;
      if (!foreign_metadata_load_from_native(loaded, s.output.c_str(), &error)) std::abort();
      if (loaded->num_chunks != fm->num_chunks || loaded->format_chunk_index != fm->format_chunk_index ||
          loaded->audio_chunk_index != fm->audio_chunk_index)
        std::abort();
      foreign_metadata_destroy(loaded);
    }
    foreign_metadata_destroy(fm);
  } else if (native) {
    encode_from_native(input, size, s.input.c_str(), s.output.c_str(), lead, lead_count, options, false);
  } else {
    RawFormatOptions raw{0, 0, 2, 16, 44100};
    encode_from_raw(input, size, s.input.c_str(), s.output.c_str(), lead, lead_count, options, raw);
  }
  std::remove(s.output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Scratch scratch;
  static VELL__MetadataObject *tags = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  verbosity = 0;
  if (!write_file(scratch.input, data, size)) return 0;
  const uint8_t flags = size > 12 ? data[size - 1] : 0;
  carry_count = 0;
  encode(scratch, options_for(flags, tags), false);
  encode(scratch, options_for(flags, tags), true);

  // Foreign chunks loaded from any stream, restored into a scratch file.
  for (bool wave : {true, false}) {
    ForeignMetadata *fm = foreign_metadata_create(wave);
    const char *error = nullptr;
    if (foreign_metadata_load_from_native(fm, scratch.input.c_str(), &error) &&
        write_file(scratch.sidecar, data, size < 64 ? size : 64)) {
      if (FILE *output = std::fopen(scratch.sidecar.c_str(), "r+b")) {
        foreign_metadata_restore_into_stream(fm, scratch.input.c_str(), output, 12, 40, 60, &error);
        std::fclose(output);
      }
    }
    foreign_metadata_destroy(fm);
  }
  std::remove(scratch.input.c_str());
  std::remove(scratch.sidecar.c_str());
  return 0;
}
