// Reads a native stream file back through the library decoder: every sample, every metadata
// block (as owned copies) and whether the audio matches the STREAMINFO MD5; and the MD5 that
// a list of samples must have.
#ifndef VELL_TESTS_SUPPORT_STREAM_FILE_H
#define VELL_TESTS_SUPPORT_STREAM_FILE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libvell/metadata.h"
#include "common/md5.h"
#include "support/decode_capture.h"
#include "support/metadata_objects.h"
#include "support/program_run.h"

namespace vell_test {

struct StreamFile {
  bool readable = false;  // decoded to its end without any damage report
  bool md5_matches = false;
  std::vector<std::vector<int32_t>> samples;
  std::vector<MetadataObjectPtr> blocks;  // STREAMINFO first
  const VELL__StreamInfo *info() const { return blocks.empty() ? nullptr : &blocks[0]->data.stream_info; }
  // The first block of the type, or null.
  const VELL__MetadataObject *find(uint32_t type) const {
    for (const auto &b : blocks)
      if (b->type == type) return b.get();
    return nullptr;
  }
  std::vector<uint32_t> types() const {
    std::vector<uint32_t> t;
    for (const auto &b : blocks) t.push_back(b->type);
    return t;
  }
};

inline StreamFile read_stream_bytes(const std::string &bytes) {
  StreamFile file;
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  DecodeOptions options;
  options.setup = [](VELL__StreamDecoder *d) { VELL__stream_decoder_set_metadata_respond_all(d); };
  options.on_metadata = [&file](const VELL__MetadataObject *block) {
    file.blocks.emplace_back(VELL__metadata_object_clone(block));
  };
  Decoded decoded = decode(data, options);
  file.samples = std::move(decoded.samples);
  file.readable = decoded.process_result && decoded.errors.empty() && !file.blocks.empty() &&
                  file.blocks[0]->type == VELL__METADATA_TYPE_STREAMINFO;
  file.md5_matches = decoded.finish_result;
  if (file.info() != nullptr && file.samples.empty()) file.samples.resize(file.info()->channels);
  return file;
}

inline StreamFile read_stream_file(const std::string &path) { return read_stream_bytes(read_text(path)); }

inline std::array<uint8_t, 16> md5_of_samples(const std::vector<std::vector<int32_t>> &samples, uint32_t bits) {
  VELL__MD5Context context;
  VELL__md5_init(&context);
  std::vector<const int32_t *> arrays;
  for (const auto &c : samples) arrays.push_back(c.data());
  const uint32_t frames = samples.empty() ? 0 : static_cast<uint32_t>(samples[0].size());
  if (frames > 0)
    VELL__md5_accumulate(&context, arrays.data(), static_cast<uint32_t>(samples.size()), frames, (bits + 7) / 8);
  std::array<uint8_t, 16> digest;
  VELL__md5_final(digest.data(), &context);
  return digest;
}

// The text of every comment of a VORBIS_COMMENT block.
inline std::vector<std::string> comments_of(const VELL__MetadataObject *block) {
  std::vector<std::string> out;
  if (block == nullptr) return out;
  const VELL__VorbisComment &vc = block->data.vorbis_comment;
  for (uint32_t i = 0; i < vc.num_comments; i++)
    out.emplace_back(reinterpret_cast<const char *>(vc.comments[i].entry), vc.comments[i].length);
  return out;
}

}  // namespace vell_test

#endif
