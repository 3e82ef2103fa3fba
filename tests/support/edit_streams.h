// Test helpers for the editing layers: head-of-stream bytes built by hand (independently of the
// library's block codec), a real encoded stream, files and owning handles for chains and
// iterators.
#ifndef TESTS_SUPPORT_EDIT_STREAMS_H
#define TESTS_SUPPORT_EDIT_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libvell/metadata.h"
#include "support/memory_stream.h"
#include "support/scratch_dir.h"

using Bytes = std::vector<uint8_t>;

// ---- bytes of the stream head ----------------------------------------------------------------

Bytes be_bytes(uint64_t value, int count);
Bytes le32_bytes(uint32_t value);
Bytes text_bytes(const std::string &text);
Bytes concat(std::initializer_list<Bytes> parts);

// One block as stored: a header and the body (the header's length is the body's size unless
// length says otherwise).
struct RawBlock {
  uint32_t type;
  Bytes body;
  int64_t length = -1;  // header length when >= 0
};

Bytes streaminfo_body(uint64_t total_samples = 44100, uint32_t sample_rate = 44100,
                      uint32_t channels = 2, uint32_t bits_per_sample = 16);
Bytes application_body(const char id[4], const Bytes &data);
Bytes seektable_body(const std::vector<VELL__SeekPoint> &points);
Bytes vorbis_comment_body(const std::string &vendor, const std::vector<std::string> &comments);
Bytes picture_body(uint32_t type, const std::string &mime, const std::string &description,
                   uint32_t width, uint32_t height, uint32_t depth, uint32_t colors,
                   const Bytes &data);
struct RawTrack {
  uint64_t offset;
  uint8_t number;
  std::string isrc;
  bool audio;
  std::vector<std::pair<uint64_t, uint8_t>> indices;
};
Bytes cuesheet_body(const std::string &catalog, uint64_t lead_in, bool is_cd,
                    const std::vector<RawTrack> &tracks);

// The marker and the blocks (the last one flagged), optionally behind an ID3v2 tag of
// id3_size body bytes.
Bytes stream_head(const std::vector<RawBlock> &blocks, int64_t id3_size = -1);
// count bytes of deterministic stand-in audio.
Bytes audio_bytes(size_t count, uint32_t seed = 1);

// A real stream, encoded once by the library's encoder: its STREAMINFO body, its frames and the
// samples they hold.
struct RealStream {
  Bytes streaminfo;
  Bytes frames;
  std::vector<std::vector<int32_t>> samples;
};
const RealStream &real_stream();
// Success when stream decodes, with its MD5 signature checked, to exactly real_stream()'s
// samples.
testing::AssertionResult decodes_to_real_audio(const Bytes &stream);

// A head of the real STREAMINFO, VORBIS_COMMENT (vendor "test vendor", comments as given) and PADDING of
// padding bytes (none when negative); real_stream().frames make the audio after it.
std::vector<RawBlock> simple_layout(const std::vector<std::string> &comments, int64_t padding);

// ---- files -----------------------------------------------------------------------------------

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
bool file_exists(const std::string &path);  // without following a final link

// ---- owning handles --------------------------------------------------------------------------

struct ChainDeleter {
  void operator()(VELL__MetadataChain *chain) const { VELL__metadata_chain_delete(chain); }
};
using ChainPtr = std::unique_ptr<VELL__MetadataChain, ChainDeleter>;
struct ChainIteratorDeleter {
  void operator()(VELL__MetadataIterator *it) const { VELL__metadata_iterator_delete(it); }
};
using ChainIteratorPtr = std::unique_ptr<VELL__MetadataIterator, ChainIteratorDeleter>;
struct SimpleIteratorDeleter {
  void operator()(VELL__MetadataSimpleIterator *it) const {
    VELL__metadata_simple_iterator_delete(it);
  }
};
using SimpleIteratorPtr = std::unique_ptr<VELL__MetadataSimpleIterator, SimpleIteratorDeleter>;

// The blocks of a stream as (type, length, is_last), parsed by hand from its bytes, and where the
// audio begins. Empty when the head cannot be parsed.
struct BlockShape {
  uint32_t type;
  uint32_t length;
  bool is_last;
  bool operator==(const BlockShape &) const = default;
};
void PrintTo(const BlockShape &shape, std::ostream *out);
struct StreamShape {
  std::vector<BlockShape> blocks;
  size_t marker_offset = 0;  // past an ID3v2 tag
  size_t audio_offset = 0;
};
StreamShape parse_shape(const Bytes &stream);
std::string describe(const std::vector<BlockShape> &blocks);

#endif
