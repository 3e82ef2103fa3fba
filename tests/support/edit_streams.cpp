/*
 * Builds test streams byte by byte, reads stream heads back, and moves bytes to and from files.
 * The body builders return a block's content without its header; stream_head adds the marker, the
 * headers and the last-block flag, and parse_shape walks that same layout in the other direction.
 * real_stream encodes once and is shared from then on: simple_layout takes its STREAMINFO and
 * decodes_to_real_audio compares against its samples, so the two agree only when the audio behind
 * the head is real_stream().frames.
 */
#include "support/edit_streams.h"

#include "support/encoder_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Fills from the last byte backwards, so be_bytes(0x1234, 3) gives 00 12 34. Bits above the lowest
// count bytes are dropped.
Bytes be_bytes(uint64_t value, int count) {
  Bytes out(count);
  for (int i = count - 1; i >= 0; i--, value >>= 8) out[i] = static_cast<uint8_t>(value);
  return out;
}

// Lowest byte first, as VORBIS_COMMENT stores its lengths and its count while the other bodies use
// be_bytes: 300 becomes 2C 01 00 00.
Bytes le32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes streaminfo_body(uint64_t total_samples, uint32_t sample_rate, uint32_t channels,
                      uint32_t bits_per_sample) {
  // Four fields share 64 bits: 20 for the rate, 3 for the channels less one, 5 for the bits per
  // sample less one and 36 for the sample count. The defaults give 0A C4 42 F0 00 00 AC 44. A
  // value wider than its field would run into the field above it.
  const uint64_t packed = uint64_t{sample_rate} << 44 | uint64_t{channels - 1} << 41 |
                          uint64_t{bits_per_sample - 1} << 36 | total_samples;
  Bytes md5(16);
  for (int i = 0; i < 16; i++) md5[i] = static_cast<uint8_t>(0xA0 + i);
  return concat({be_bytes(4096, 2), be_bytes(4096, 2), be_bytes(14, 3), be_bytes(9000, 3),
                 be_bytes(packed, 8), md5});
}

Bytes application_body(const char id[4], const Bytes &data) {
  return concat({Bytes(id, id + 4), data});
}

Bytes seektable_body(const std::vector<VELL__SeekPoint> &points) {
  Bytes out;
  // Each point takes 8 + 8 + 2 = 18 bytes. No count is stored, since the block length divided by
  // 18 gives it.
  for (const VELL__SeekPoint &p : points) {
    out = concat({out, be_bytes(p.sample_number, 8), be_bytes(p.stream_offset, 8),
                  be_bytes(p.frame_samples, 2)});
  }
  return out;
}

Bytes vorbis_comment_body(const std::string &vendor, const std::vector<std::string> &comments) {
  Bytes out = concat({le32_bytes(static_cast<uint32_t>(vendor.size())), text_bytes(vendor),
                      le32_bytes(static_cast<uint32_t>(comments.size()))});
  for (const std::string &c : comments) {
    out = concat({out, le32_bytes(static_cast<uint32_t>(c.size())), text_bytes(c)});
  }
  return out;
}

Bytes picture_body(uint32_t type, const std::string &mime, const std::string &description,
                   uint32_t width, uint32_t height, uint32_t depth, uint32_t colors,
                   const Bytes &data) {
  return concat({be_bytes(type, 4), be_bytes(mime.size(), 4), text_bytes(mime),
                 be_bytes(description.size(), 4), text_bytes(description), be_bytes(width, 4),
                 be_bytes(height, 4), be_bytes(depth, 4), be_bytes(colors, 4),
                 be_bytes(data.size(), 4), data});
}

Bytes cuesheet_body(const std::string &catalog, uint64_t lead_in, bool is_cd,
                    const std::vector<RawTrack> &tracks) {
  Bytes fixed(128, 0);
  std::memcpy(fixed.data(), catalog.data(), catalog.size());
  Bytes flags(259, 0);
  flags[0] = is_cd ? 0x80 : 0;
  // The fixed part is 128 + 8 + 259 + 1 = 396 bytes, the last one being the track count. A shorter
  // catalog number is filled up with zeros.
  Bytes out = concat({fixed, be_bytes(lead_in, 8), flags, Bytes{static_cast<uint8_t>(tracks.size())}});
  for (const RawTrack &t : tracks) {
    Bytes isrc(12, 0);
    std::memcpy(isrc.data(), t.isrc.data(), t.isrc.size());
    Bytes track_flags(14, 0);
    // The top bit marks a track that is not audio, so an audio track keeps all 14 bytes zero.
    track_flags[0] = t.audio ? 0 : 0x80;
    // A track takes 36 bytes plus 12 for each of its indices.
    out = concat({out, be_bytes(t.offset, 8), Bytes{t.number}, isrc, track_flags,
                  Bytes{static_cast<uint8_t>(t.indices.size())}});
    for (const auto &[offset, number] : t.indices) {
      out = concat({out, be_bytes(offset, 8), Bytes{number}, Bytes(3, 0)});
    }
  }
  return out;
}

Bytes stream_head(const std::vector<RawBlock> &blocks, int64_t id3_size) {
  Bytes out;
  if (id3_size >= 0) {
    const auto n = static_cast<uint32_t>(id3_size);
    // The tag size is stored with 7 bits to a byte, the top bits staying clear: 300 is 2 * 128 +
    // 44, stored as 00 00 02 2C. An id3_size of 0 still writes the 10-byte tag header, and only a
    // negative one leaves the tag out.
    out = concat({text_bytes("ID3"), Bytes{4, 0, 0},
                  Bytes{static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
                        static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)},
                  Bytes(n, 0x55)});
  }
  out = concat({out, text_bytes("vElL")});
  for (size_t i = 0; i < blocks.size(); i++) {
    const RawBlock &b = blocks[i];
    // An explicit length changes only the header. The body is still written whole, so a test can
    // make the two disagree.
    const uint64_t length = b.length >= 0 ? static_cast<uint64_t>(b.length) : b.body.size();
    // The top bit flags the last block and the low seven hold the type: a PADDING block (type 1)
    // at the end starts with 0x81.
    const uint8_t first = static_cast<uint8_t>((i + 1 == blocks.size() ? 0x80 : 0) | b.type);
    out = concat({out, Bytes{first}, be_bytes(length, 3), b.body});
  }
  return out;
}

Bytes audio_bytes(size_t count, uint32_t seed) {
  Bytes out(count);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; i++) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // The 32-bit arithmetic wraps by design, and the same seed gives the same bytes on each run.
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  // A frame sync code up front, as real audio would start.
  if (count >= 2) {
    out[0] = 0xFF;
    out[1] = 0xF8;
  }
  return out;
}

const RealStream &real_stream() {
  // Runs on the first call only. If the lambda throws, the static stays uninitialized and the next
  // call tries again.
  static const RealStream stream = [] {
    RealStream made;
    made.samples = vell_test::make_signal(vell_test::Signal::Music, 2, 9000, 16);
    vell_test::EncodeConfig config;
    config.blocksize = 1152;
    const vell_test::Encoded encoded = vell_test::encode(config, made.samples);
    const StreamShape shape = parse_shape(encoded.sink.bytes);
    // Has to come before blocks[0] is used below, because parse_shape returns no blocks for a head
    // it cannot follow.
    if (!encoded.ok || shape.blocks.empty()) throw std::runtime_error("cannot encode a stream");
    // Skips the 4-byte marker and the 4-byte header of the first block, which is STREAMINFO.
    const size_t body = shape.marker_offset + 8;
    made.streaminfo.assign(encoded.sink.bytes.begin() + body,
                           encoded.sink.bytes.begin() + body + shape.blocks[0].length);
    made.frames.assign(encoded.sink.bytes.begin() + shape.audio_offset, encoded.sink.bytes.end());
    return made;
  }();
  return stream;
}

testing::AssertionResult decodes_to_real_audio(const Bytes &stream) {
  const vell_test::Decoded decoded = vell_test::decode(stream);
  if (!decoded.finished) return testing::AssertionFailure() << "the MD5 check failed";
  if (decoded.errors != 0) return testing::AssertionFailure() << decoded.errors << " decoding errors";
  if (decoded.samples != real_stream().samples) return testing::AssertionFailure() << "samples differ";
  return testing::AssertionSuccess();
}

std::vector<RawBlock> simple_layout(const std::vector<std::string> &comments, int64_t padding) {
  std::vector<RawBlock> blocks = {{VELL__METADATA_TYPE_STREAMINFO, real_stream().streaminfo},
                                  {VELL__METADATA_TYPE_VORBIS_COMMENT,
                                   vorbis_comment_body("test vendor", comments)}};
  // A padding of 0 still adds a PADDING block, one with an empty body.
  if (padding >= 0) {
    blocks.push_back({VELL__METADATA_TYPE_PADDING, Bytes(static_cast<size_t>(padding), 0)});
  }
  return blocks;
}

// ---- files -----------------------------------------------------------------------------------

Bytes read_file(const std::string &path) {
  // A file that cannot be opened reads as empty bytes, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) {
  struct stat st;
  // A symbolic link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

StreamShape parse_shape(const Bytes &stream) {
  StreamShape shape;
  size_t at = 0;
  if (stream.size() >= 10 && std::memcmp(stream.data(), "ID3", 3) == 0) {
    // Undoes the 7-bit packing and adds the 10-byte tag header: 00 00 02 2C puts the marker at 10
    // + 300 = 310.
    at = 10 + (size_t{stream[6]} << 21 | size_t{stream[7]} << 14 | size_t{stream[8]} << 7 |
               stream[9]);
  }
  if (stream.size() < at + 4 || std::memcmp(stream.data() + at, "vElL", 4) != 0) return {};
  shape.marker_offset = at;
  at += 4;
  for (;;) {
    // Also ends the walk when no block carries the last flag: the headers run out and the result
    // is empty.
    if (stream.size() < at + 4) return {};
    const BlockShape block{stream[at] & 0x7Fu,
                           uint32_t{stream[at + 1]} << 16 | uint32_t{stream[at + 2]} << 8 |
                               stream[at + 3],
                           (stream[at] & 0x80) != 0};
    at += 4 + block.length;
    // The walk trusts the header's length, not any real body. A block may end exactly at the end
    // of the stream, which leaves audio_offset equal to the stream's size.
    if (at > stream.size()) return {};
    shape.blocks.push_back(block);
    if (block.is_last) break;
  }
  shape.audio_offset = at;
  return shape;
}

void PrintTo(const BlockShape &shape, std::ostream *out) { *out << describe({shape}); }

// A STREAMINFO of 34 bytes and a last PADDING of 100 read "0:34 1:100L ", trailing space included.
std::string describe(const std::vector<BlockShape> &blocks) {
  std::string out;
  for (const BlockShape &b : blocks) {
    out += std::to_string(b.type) + ":" + std::to_string(b.length) + (b.is_last ? "L " : " ");
  }
  return out;
}
