/*
 * Checks, bit for bit, what the encoder's framing functions put into a bit writer for frame
 * headers, metadata blocks and subframes with their residual. The expected streams are literal
 * bytes or come from the Bits builder, and one long residual is decoded again with Reader, so the
 * library's output is not judged by its own code. A Writer wraps one library bit writer, usually a
 * fresh one per case; its bytes() pads and copies out what was written. Refusal tests pass records
 * that can't be carried and mostly also demand that no bit was written before the refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder/bitwriter.h"
#include "encoder/framing.h"
#include "libvell/format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-8, polynomial 0x07, bit by bit: independent of the library's tables.
uint8_t crc8(const Bytes &bytes) {
  // Starts at 0 and takes each byte from its top bit down; the cast drops the bit shifted out. The
  // byte 0x01 becomes 0x80 after seven shifts, and the eighth gives 0x07.
  uint8_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (uint8_t)((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// MSB-first bit builder for expected streams.
struct Bits {
  Bytes bytes;
  uint32_t used = 0;  // bits in the last byte
  // Appends the low n bits of value, highest first, and ignores the bits above them. A byte is
  // added only when a bit needs it, so no empty byte trails the stream. put(1, 3) followed by
  // put(11, 4) gives 001 1011, which is the byte 0x36 with used at 7.
  void put(uint64_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (used == 0 || used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> used);
      used++;
    }
  }
  void put_bytes(const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) put(static_cast<const uint8_t *>(p)[i], 8);
  }
  // For vorbis comment lengths, which run least significant byte first, unlike the other fields:
  // 32 becomes 20 00 00 00.
  void put_le32(uint32_t v) {
    for (int i = 0; i < 4; i++) put((v >> (8 * i)) & 0xFF, 8);
  }
  // Folds the sign into the lowest bit, then writes the quotient in unary and the low k bits as
  // they are. For -4 with k = 2, u is 7: one zero, the stop bit, then 11. The negation is done in
  // 64 bits because the smallest int32_t has no positive counterpart in 32. k must stay below 32.
  void rice(int32_t v, uint32_t k) {
    const uint32_t u = v >= 0 ? 2u * (uint32_t)v : 2u * (uint32_t)(-(int64_t)v) - 1u;
    for (uint32_t q = u >> k; q > 0; q--) put(0, 1);
    put(1, 1);
    put(u & ((1u << k) - 1u), k);
  }
  // Calling the last byte full makes the next put open a new one; the bits skipped are already
  // zero.
  void pad() { used = 8; }
};

// MSB-first bit reader over the writer's output.
struct Reader {
  // A reference, so the bytes must be held in a named variable for as long as the reader is used.
  const Bytes &bytes;
  size_t bit = 0;
  uint32_t get(uint32_t n) {
    uint32_t v = 0;
    // at() throws when the stream is too short, so a missing bit ends the test instead of reading
    // past the vector.
    for (uint32_t i = 0; i < n; i++, bit++) v = (v << 1) | ((bytes.at(bit / 8) >> (7 - bit % 8)) & 1);
    return v;
  }
  // Undoes Bits::rice. With u = 7 the shift gives 3 and the odd low bit gives a mask of -1, and 3
  // ^ -1 is -4.
  int32_t rice(uint32_t k) {
    uint32_t q = 0;
    while (get(1) == 0) q++;
    const uint32_t u = (q << k) | get(k);
    return (int32_t)(u >> 1) ^ -(int32_t)(u & 1);
  }
};

// Owns one library bit writer for the length of a scope. It must not be copied, since the
// destructor deletes the raw pointer it holds.
class Writer {
 public:
  Writer() {
    bw_ = VELL__bitwriter_new();
    // EXPECT is used because the fatal ASSERT forms can't appear in a constructor. The && keeps
    // init from being called on a null pointer.
    EXPECT_TRUE(bw_ != nullptr && VELL__bitwriter_init(bw_));
  }
  ~Writer() { VELL__bitwriter_delete(bw_); }
  VELL__BitWriter *get() { return bw_; }
  // The bytes so far, padded with zero bits to a whole byte.
  Bytes bytes() {
    // Padding changes the writer itself, so a test that needs the exact bit count must call bits()
    // before bytes().
    EXPECT_TRUE(VELL__bitwriter_pad_to_byte(bw_));
    const uint8_t *p;
    size_t n;
    EXPECT_TRUE(VELL__bitwriter_get_buffer(bw_, &p, &n));
    // The bytes are copied before the buffer is released, so the result doesn't depend on the
    // writer's storage.
    Bytes out(p, p + n);
    VELL__bitwriter_release_buffer(bw_);
    return out;
  }
  uint32_t bits() { return VELL__bitwriter_total_bits(bw_); }

 private:
  VELL__BitWriter *bw_;
};

// ------------------------------------------------------------------------------------------
// Frame header
// ------------------------------------------------------------------------------------------

VELL__FrameHeader frame_header(uint32_t blocksize, uint32_t rate, uint32_t channels,
                               VELL__ChannelAssignment assignment, uint32_t bps, bool by_sample,
                               uint64_t number) {
  VELL__FrameHeader h{};
  h.blocksize = blocksize;
  h.sample_rate = rate;
  h.channels = channels;
  h.channel_assignment = assignment;
  h.bits_per_sample = bps;
  // The number type decides which member receives the number below. It also separates the second
  // header byte, 0xF9 by sample and 0xF8 by frame.
  h.number_type = by_sample ? VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER : VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER;
  if (by_sample)
    h.number.sample_number = number;
  else
    h.number.frame_number = (uint32_t)number;
  return h;
}

// The argument is a copy, and the CRC is computed over it before push_back runs, so the checksum
// doesn't include itself.
Bytes with_crc(Bytes b) {
  b.push_back(crc8(b));
  return b;
}

// In the first case, C9 joins block size code 12 with rate code 9, and 18 joins channels minus one
// with sample size code 4 shifted left by one. Sizes without a code of their own follow the coded
// number minus one, so 1000 ends as 03 E7 (999) and 65536 as FF FF. With both tails present, the
// block size comes before the rate. Sample number 4096 takes three bytes in the UTF-8 style, E1 80
// 80.
TEST(FramingHeader, KnownBytes) {
  const auto I = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  struct Case {
    const char *what;
    VELL__FrameHeader header;
    Bytes expected;  // without the CRC-8
  } cases[] = {
      {"4096 @ 44100, stereo, 16 bit, frame 0", frame_header(4096, 44100, 2, I, 16, false, 0),
       {0xFF, 0xF8, 0xC9, 0x18, 0x00}},
      {"variable 1000 @ 44100, mono, sample 4096", frame_header(1000, 44100, 1, I, 16, true, 4096),
       {0xFF, 0xF9, 0x79, 0x08, 0xE1, 0x80, 0x80, 0x03, 0xE7}},
      {"100 samples: 8-bit tail", frame_header(100, 48000, 1, I, 8, false, 1),
       {0xFF, 0xF8, 0x6A, 0x02, 0x01, 99}},
      {"rate 22000: kHz tail", frame_header(4096, 22000, 1, I, 24, false, 0),
       {0xFF, 0xF8, 0xCC, 0x0C, 0x00, 22}},
      {"rate 11025: Hz tail", frame_header(4096, 11025, 1, I, 20, false, 0),
       {0xFF, 0xF8, 0xCD, 0x0A, 0x00, 0x2B, 0x11}},
      {"rate 100010: tens tail", frame_header(4096, 100010, 1, I, 12, false, 0),
       {0xFF, 0xF8, 0xCE, 0x04, 0x00, 0x27, 0x11}},
      {"rate 100001: no code, no tail", frame_header(4096, 100001, 1, I, 16, false, 0),
       {0xFF, 0xF8, 0xC0, 0x08, 0x00}},
      {"both tails, 32 bit, 8 channels", frame_header(1000, 11025, 8, I, 32, false, 0x80),
       {0xFF, 0xF8, 0x7D, 0x70, 0xC2, 0x80, 0x03, 0xE7, 0x2B, 0x11}},
      {"largest frame number", frame_header(192, 96000, 2, VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE, 16, false, 0x7FFFFFFF),
       {0xFF, 0xF8, 0x1B, 0x88, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {"largest sample number, 65536 samples", frame_header(65536, 8000, 2, VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE, 16, true, 0xFFFFFFFFFull),
       {0xFF, 0xF9, 0x74, 0x98, 0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xFF, 0xFF}},
      {"mid/side", frame_header(4608, 192000, 2, VELL__CHANNEL_ASSIGNMENT_MID_SIDE, 16, false, 5),
       {0xFF, 0xF8, 0x53, 0xA8, 0x05}},
  };
  for (const Case &c : cases) {
    Writer w;
    ASSERT_TRUE(VELL__framing_write_frame_header(&c.header, w.get())) << c.what;
    // Tested before bytes(), whose padding would hide a header that ends inside a byte.
    EXPECT_EQ(w.bits() % 8, 0u) << c.what;
    EXPECT_EQ(w.bytes(), with_crc(c.expected)) << c.what;
  }
}

TEST(FramingHeader, RefusesWhatItCannotCarry) {
  const auto I = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  // Most rows lie just outside a limit whose last good value is used above: 65536 samples, 8
  // channels, a frame number of 31 bits, a sample number of 36 bits.
  const VELL__FrameHeader refused[] = {
      frame_header(0, 44100, 2, I, 16, false, 0),
      frame_header(65537, 44100, 2, I, 16, false, 0),
      frame_header(4096, 44100, 0, I, 16, false, 0),
      frame_header(4096, 44100, 9, I, 16, false, 0),
      frame_header(4096, 44100, 2, (VELL__ChannelAssignment)4, 16, false, 0),
      frame_header(4096, 44100, 2, I, 16, false, 0x80000000u),
      frame_header(4096, 44100, 2, I, 16, true, 0x1000000000ull),
  };
  for (const VELL__FrameHeader &h : refused) {
    Writer w;
    EXPECT_FALSE(VELL__framing_write_frame_header(&h, w.get()));
    EXPECT_EQ(w.bits(), 0u);
  }
  // A writer already holding bits would put them under the CRC.
  Writer w;
  // Eight bits leave the writer aligned, so the refusal depends on it being non-empty and not on a
  // broken byte boundary.
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w.get(), 1, 8));
  const VELL__FrameHeader h = frame_header(4096, 44100, 2, I, 16, false, 0);
  EXPECT_FALSE(VELL__framing_write_frame_header(&h, w.get()));
}

// ------------------------------------------------------------------------------------------
// Metadata blocks
// ------------------------------------------------------------------------------------------

Bytes header(bool last, uint32_t type, uint32_t length) {
  // The last-block flag shares the first byte with the 7-bit type; the length follows in 24 bits,
  // highest byte first. The type must be below 128, or it would run into the flag.
  return {(uint8_t)((last ? 0x80 : 0) | type), (uint8_t)(length >> 16), (uint8_t)(length >> 8), (uint8_t)length};
}

Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes one block, header and body, into a writer of its own.
Bytes write_block(const VELL__MetadataObject &block) {
  Writer w;
  EXPECT_TRUE(VELL__framing_write_metadata_block(&block, w.get()));
  return w.bytes();
}

// The length is stored as given and not worked out from the contents, so the caller must supply
// the right one, or a wrong one on purpose for the refusal test.
VELL__MetadataObject object(VELL__MetadataType type, uint32_t length, bool last = false) {
  VELL__MetadataObject o{};
  o.type = type;
  o.length = length;
  o.is_last = last;
  return o;
}

TEST(FramingMetadata, StreamInfo) {
  VELL__MetadataObject o = object(VELL__METADATA_TYPE_STREAMINFO, 34);
  VELL__StreamInfo &si = o.data.stream_info;
  si.min_blocksize = 4096;
  si.max_blocksize = 4608;
  si.min_framesize = 0x123456;
  si.max_framesize = 0xABCDEF;
  si.sample_rate = 44100;
  si.channels = 2;
  si.bits_per_sample = 16;
  si.total_samples = 0x923456789ull;
  for (int i = 0; i < 16; i++) si.md5sum[i] = (uint8_t)(0xA0 + i);
  Bits b;
  b.put(4096, 16);
  b.put(4608, 16);
  b.put(0x123456, 24);
  b.put(0xABCDEF, 24);
  b.put(44100, 20);
  // Channels and bits per sample are stored minus one: 2 becomes 1 and 16 becomes 15. With the
  // 20-bit rate and the 36-bit total they fill 64 bits, which brings the body to 34 bytes.
  b.put(1, 3);
  b.put(15, 5);
  b.put(0x923456789ull, 36);
  b.put_bytes(si.md5sum, 16);
  EXPECT_EQ(write_block(o), concat(header(false, 0, 34), b.bytes));

  // A total beyond the 36-bit field keeps its low bits and leaves the other fields intact.
  si.total_samples = (1ull << 40) | 1;
  // The 4 skips the block header. The total starts at bit 108 of the body, so byte 13 holds the
  // last four bits of the 15 for sample size and then the top four of the total, giving F0. Had
  // bit 40 spilled over, it would have changed the fields in front.
  const Bytes out = write_block(o);
  EXPECT_EQ(out[4 + 13], 0xF0);  // bits-per-sample field, then the top 4 total bits
  EXPECT_EQ(out[4 + 17], 0x01);
}

TEST(FramingMetadata, PaddingApplicationSeekTableUnknown) {
  EXPECT_EQ(write_block(object(VELL__METADATA_TYPE_PADDING, 0, true)), header(true, 1, 0));
  EXPECT_EQ(write_block(object(VELL__METADATA_TYPE_PADDING, 3)), concat(header(false, 1, 3), {0, 0, 0}));

  uint8_t app_data[] = {1, 2, 3};
  VELL__MetadataObject app = object(VELL__METADATA_TYPE_APPLICATION, 7);
  std::memcpy(app.data.application.id, "riff", 4);
  app.data.application.data = app_data;
  EXPECT_EQ(write_block(app), concat(header(false, 2, 7), {'r', 'i', 'f', 'f', 1, 2, 3}));
  // The length counts the 4-byte id, so 4 means no data at all, and a null data pointer is then
  // accepted.
  app.length = 4;
  app.data.application.data = nullptr;
  EXPECT_EQ(write_block(app), concat(header(false, 2, 4), {'r', 'i', 'f', 'f'}));

  VELL__SeekPoint points[] = {{0x0102030405060708ull, 0x1112131415161718ull, 0x2122},
                              {VELL__SEEKPOINT_PLACEHOLDER, 0, 0}};
  // A point takes 8 + 8 + 2 = 18 bytes, so two need 36. The placeholder is written out like a
  // normal point.
  VELL__MetadataObject st = object(VELL__METADATA_TYPE_SEEKTABLE, 36);
  st.data.seek_table = {2, points};
  Bits b;
  b.put(points[0].sample_number, 64);
  b.put(points[0].stream_offset, 64);
  b.put(points[0].frame_samples, 16);
  b.put(VELL__SEEKPOINT_PLACEHOLDER, 64);
  b.put(0, 64);
  b.put(0, 16);
  EXPECT_EQ(write_block(st), concat(header(false, 3, 36), b.bytes));

  uint8_t raw[] = {9, 8, 7, 6, 5};
  // A type without a layout of its own: its body is copied as raw bytes and length tells how many.
  VELL__MetadataObject unknown = object((VELL__MetadataType)100, 5, true);
  unknown.data.unknown.data = raw;
  EXPECT_EQ(write_block(unknown), concat(header(true, 100, 5), {9, 8, 7, 6, 5}));
}

TEST(FramingMetadata, VorbisCommentCarriesTheLibraryVendor) {
  const std::string vendor = VELL__library_vendor_string;
  ASSERT_EQ(vendor.size(), 32u);

  uint8_t abc[] = "abc";
  // The length must match the block as given: 4 + 3 for the vendor and 4 for the comment count.
  // The block written has length 40 instead, because the library's 32-byte vendor string replaces
  // "abc" and the length is recomputed.
  VELL__MetadataObject vc = object(VELL__METADATA_TYPE_VORBIS_COMMENT, 11);
  vc.data.vorbis_comment.vendor_string = {3, abc};
  Bits b;
  b.put_le32(32);
  b.put_bytes(vendor.data(), 32);
  b.put_le32(0);
  EXPECT_EQ(write_block(vc), concat(header(false, 4, 40), b.bytes));

  // The encoder's own empty comment block.
  VELL__MetadataObject empty = object(VELL__METADATA_TYPE_VORBIS_COMMENT, 8, true);
  // The expected body is the same b as before, since the vendor held by the block has no influence
  // on the output.
  EXPECT_EQ(write_block(empty), concat(header(true, 4, 40), b.bytes));

  // Comments follow the vendor, lengths least significant byte first.
  uint8_t c1[] = "TITLE=x", c2[] = "A=";
  VELL__VorbisCommentEntry comments[] = {{7, c1}, {2, c2}, {0, nullptr}};
  uint8_t long_vendor[40];
  std::memset(long_vendor, 'v', sizeof long_vendor);
  // Given: 8 bytes of counts, the 40-byte vendor, then comments of 4 + 7, 4 + 2 and 4 + 0 bytes.
  // Written: the vendor shrinks to 32, which leaves 8 + 32 + 21 = 61. The third comment has length
  // 0, so its null pointer is acceptable.
  VELL__MetadataObject full = object(VELL__METADATA_TYPE_VORBIS_COMMENT, 8 + 40 + 11 + 6 + 4);
  full.data.vorbis_comment = {{40, long_vendor}, 3, comments};
  Bits e;
  e.put_le32(32);
  e.put_bytes(vendor.data(), 32);
  e.put_le32(3);
  e.put_le32(7);
  e.put_bytes(c1, 7);
  e.put_le32(2);
  e.put_bytes(c2, 2);
  e.put_le32(0);
  EXPECT_EQ(write_block(full), concat(header(false, 4, 8 + 32 + 21), e.bytes));
}

TEST(FramingMetadata, CueSheet) {
  VELL__CueSheetIndex indices0[] = {{0, 1}};
  VELL__CueSheetIndex indices1[] = {{588, 0}, {1176, 1}};
  // The fixed part is 128 + 8 + 1 + 258 + 1 = 396 bytes. A track adds 8 + 1 + 12 + 1 + 13 + 1 = 36
  // and an index 8 + 1 + 3 = 12, for a total of 540.
  VELL__MetadataObject cs = object(VELL__METADATA_TYPE_CUESHEET, 396 + 3 * 36 + 3 * 12);
  VELL__CueSheet &c = cs.data.cue_sheet;
  std::strcpy(c.media_catalog_number, "1234567890123");
  c.lead_in = 88200;
  c.is_cd = true;
  VELL__CueSheetTrack tracks[3] = {};
  tracks[0] = {0, 1, "ABCDE1234567", 0, 1, 1, indices0};
  tracks[1] = {44100, 2, "", 1, 0, 2, indices1};
  tracks[2] = {88200, 170, "", 0, 0, 0, nullptr};
  c.num_tracks = 3;
  c.tracks = tracks;

  Bits b;
  // The catalog number fills its whole 128-byte field, not just the length of its text.
  b.put_bytes(c.media_catalog_number, 128);
  b.put(88200, 64);
  // The CD flag is a single bit; the 7 bits and 258 bytes after it are zero fill.
  b.put(1, 1);
  b.put(0, 7);
  for (int i = 0; i < 258; i++) b.put(0, 8);
  b.put(3, 8);
  for (const VELL__CueSheetTrack &t : tracks) {
    b.put(t.offset, 64);
    b.put(t.number, 8);
    // Twelve bytes are written whatever the text, so an empty code comes out as zeros.
    b.put_bytes(t.isrc, 12);
    b.put(t.type, 1);
    b.put(t.pre_emphasis, 1);
    b.put(0, 6);
    for (int i = 0; i < 13; i++) b.put(0, 8);
    b.put(t.num_indices, 8);
    for (int i = 0; i < t.num_indices; i++) {
      b.put(t.indices[i].offset, 64);
      b.put(t.indices[i].number, 8);
      b.put(0, 24);
    }
  }
  // Checks the hand-built body first, so a slip in the expectation isn't taken for an error in the
  // writer.
  ASSERT_EQ(b.bytes.size(), 396u + 108 + 36);
  EXPECT_EQ(write_block(cs), concat(header(false, 5, 540), b.bytes));
}

TEST(FramingMetadata, Picture) {
  char mime[] = "image/png";
  uint8_t description[] = "cover";
  uint8_t data[100];
  for (int i = 0; i < 100; i++) data[i] = (uint8_t)i;
  // The eight 32-bit fields make 32 bytes, and the two texts and the data add 9, 5 and 100. The
  // text lengths are found from their terminators, which are neither counted nor written.
  VELL__MetadataObject p = object(VELL__METADATA_TYPE_PICTURE, 32 + 9 + 5 + 100, true);
  p.data.picture = {VELL__PICTURE_TYPE_COVER_FRONT, mime, description, 500, 400, 24, 0, 100, data};
  Bits b;
  b.put(3, 32);
  b.put(9, 32);
  b.put_bytes(mime, 9);
  b.put(5, 32);
  b.put_bytes(description, 5);
  for (uint32_t v : {500u, 400u, 24u, 0u, 100u}) b.put(v, 32);
  b.put_bytes(data, 100);
  EXPECT_EQ(write_block(p), concat(header(true, 6, 146), b.bytes));
}

TEST(FramingMetadata, RefusesBlocksWhoseLengthOrContentsDoNotAgree) {
  uint8_t abc[] = "abc";
  char mime[] = "image/png";
  uint8_t empty[] = "";
  VELL__SeekPoint point{};
  // Declared ahead of the list because the blocks in it keep pointers to these locals until the
  // loop at the end.
  VELL__CueSheetTrack tracks[256] = {};

  std::vector<std::pair<const char *, VELL__MetadataObject>> refused;
  refused.push_back({"STREAMINFO not 34 bytes", object(VELL__METADATA_TYPE_STREAMINFO, 40)});
  refused.push_back({"APPLICATION shorter than its id", object(VELL__METADATA_TYPE_APPLICATION, 2)});
  refused.push_back({"APPLICATION data missing", object(VELL__METADATA_TYPE_APPLICATION, 10)});
  auto st = object(VELL__METADATA_TYPE_SEEKTABLE, 20);
  st.data.seek_table = {1, &point};
  refused.push_back({"SEEKTABLE length not 18 per point", st});
  // The contents need 4 + 3 + 4 = 11 bytes, so 12 is one too many.
  auto vc = object(VELL__METADATA_TYPE_VORBIS_COMMENT, 12);
  vc.data.vorbis_comment.vendor_string = {3, abc};
  refused.push_back({"VORBIS_COMMENT length off", vc});
  auto vc2 = object(VELL__METADATA_TYPE_VORBIS_COMMENT, 8 + 4 + 5);
  VELL__VorbisCommentEntry missing = {5, nullptr};
  vc2.data.vorbis_comment = {{0, nullptr}, 1, &missing};
  refused.push_back({"comment bytes missing", vc2});
  // Here the length does agree with 256 tracks. The refusal comes from the count, which has to fit
  // in one byte.
  auto cs = object(VELL__METADATA_TYPE_CUESHEET, 396 + 256 * 36);
  cs.data.cue_sheet.num_tracks = 256;
  cs.data.cue_sheet.tracks = tracks;
  refused.push_back({"CUESHEET with 256 tracks", cs});
  auto cs2 = object(VELL__METADATA_TYPE_CUESHEET, 400);
  refused.push_back({"CUESHEET length off", cs2});
  // The description is empty and takes no bytes, so the right length would be 41; 42 is what
  // counting its terminator would give.
  auto pic = object(VELL__METADATA_TYPE_PICTURE, 32 + 9 + 1);
  pic.data.picture = {VELL__PICTURE_TYPE_OTHER, mime, empty, 0, 0, 0, 0, 0, nullptr};
  refused.push_back({"PICTURE length off", pic});
  auto pic2 = object(VELL__METADATA_TYPE_PICTURE, 32);
  refused.push_back({"PICTURE texts missing", pic2});
  refused.push_back({"unknown body missing", object((VELL__MetadataType)50, 3)});
  refused.push_back({"type 127", object((VELL__MetadataType)127, 0)});
  // One more than the largest length a 24-bit field can hold.
  refused.push_back({"PADDING past 24 bits", object(VELL__METADATA_TYPE_PADDING, 1u << 24)});

  for (const auto &[what, block] : refused) {
    Writer w;
    EXPECT_FALSE(VELL__framing_write_metadata_block(&block, w.get())) << what;
    // The block must be judged before its header goes out, or a refusal would leave a header
    // without a body in the stream.
    EXPECT_EQ(w.bits(), 0u) << what;
  }
}

// ------------------------------------------------------------------------------------------
// Subframes and residual
// ------------------------------------------------------------------------------------------

struct Table {
  // Owns the arrays that table points into, so it must stay in place: a copy's table would refer
  // to the original's vectors. parameter must be declared before raw_bits, because the default for
  // raw_bits takes its size from parameter.
  std::vector<uint32_t> parameter, raw_bits;
  VELL__RicePartitionTable table;
  explicit Table(std::vector<uint32_t> p, std::vector<uint32_t> raw = {})
      : parameter(std::move(p)), raw_bits(raw.empty() ? std::vector<uint32_t>(parameter.size(), 0) : std::move(raw)) {
    // Finds the smallest order whose entry count covers the parameters: one entry gives 0 and four
    // give 2.
    uint32_t order = 0;
    while ((1u << order) < parameter.size()) order++;
    table = {parameter.data(), raw_bits.data(), order};
  }
};

// The result points at t.table, so t must live as long as the coding is used.
VELL__ResidualCoding coding(const Table &t, uint32_t order, bool rice2 = false) {
  return {rice2 ? VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2 : VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE,
          order, &t.table};
}

TEST(FramingSubframe, HeaderBytes) {
  static const int32_t zero[4] = {};
  struct Case {
    const char *what;
    // The lambdas below capture their record by value, as they run after the block that built it
    // has ended. Whatever a record points to is therefore static.
    std::function<bool(VELL__BitWriter *)> write;
    Bits expected;
  };
  std::vector<Case> cases;
  {
    Bits b;
    b.put(0x00, 8);
    b.put(0xFD, 8);
    VELL__ConstantSubframe c{-3};
    cases.push_back({"CONSTANT", [c](VELL__BitWriter *bw) { return VELL__framing_write_constant_subframe(&c, 8, 0, bw); }, b});
  }
  {
    Bits b;
    // The header byte is the type shifted left by one, with the wasted-bits flag lowest: 1 << 1 |
    // 1 here. FIXED order 2 gives (8 | 2) << 1 = 14 hex, and LPC order 8 with the flag gives (32 |
    // 7) << 1 | 1 = 4F hex.
    b.put(0x03, 8);
    b.put(1, 1);  // one wasted bit: unary 0
    b.put(0x0001, 16);
    b.put(0xFFFF, 16);
    static const int32_t samples[] = {1, -1};
    VELL__VerbatimSubframe v{samples};
    // The samples take the full 16 bits passed in although one bit is wasted, so the width given
    // is the one left after the wasted bits are removed.
    cases.push_back({"VERBATIM, wasted 1", [v](VELL__BitWriter *bw) { return VELL__framing_write_verbatim_subframe(&v, 2, 16, 1, bw); }, b});
  }
  {
    Bits b;
    b.put(0x14, 8);
    b.put(5, 12);
    // Warm-up samples are cut to the sample width in two's complement, so -7 in 12 bits is FF9.
    b.put(-7 & 0xFFF, 12);
    b.put(0, 2);
    b.put(0, 4);
    b.put(3, 4);
    for (int v : {0, 0}) b.rice(v, 3);
    VELL__FixedSubframe f{};
    f.order = 2;
    f.warmup[0] = 5;
    f.warmup[1] = -7;
    f.residual = zero;
    // Static because the record copied into the lambda keeps a pointer to this table.
    static Table t3({3});
    f.residual_coding = coding(t3, 0);
    cases.push_back({"FIXED order 2", [f](VELL__BitWriter *bw) { return VELL__framing_write_fixed_subframe(&f, 2, 12, 0, bw); }, b});
  }
  {
    Bits b;
    b.put(0x4F, 8);
    b.put(1, 3);  // three wasted bits: 0 0 1
    for (int i = 0; i < 8; i++) b.put(i, 8);
    // The precision is stored minus one, so 12 becomes 11. The shift follows as a signed 5-bit
    // number.
    b.put(11, 4);
    b.put(10, 5);
    for (int i = 0; i < 8; i++) b.put((uint32_t)(i * 100 - 400) & 0xFFF, 12);
    b.put(0, 2);
    b.put(0, 4);
    b.put(0, 4);
    b.rice(0, 0);
    VELL__LPCSubframe l{};
    l.order = 8;
    l.qlp_coeff_precision = 12;
    l.quantization_level = 10;
    for (int i = 0; i < 8; i++) {
      l.warmup[i] = i;
      l.qlp_coeff[i] = i * 100 - 400;
    }
    l.residual = zero;
    static Table t0({0});
    l.residual_coding = coding(t0, 0);
    cases.push_back({"LPC order 8, wasted 3", [l](VELL__BitWriter *bw) { return VELL__framing_write_lpc_subframe(&l, 1, 8, 3, bw); }, b});
  }
  {
    Bits b;
    b.put(0x7E, 8);
    for (int i = 0; i < 32; i++) b.put(0, 5);
    b.put(0, 4);
    b.put(31, 5);  // shift -1
    for (int i = 0; i < 32; i++) b.put(1, 1);  // coefficient -1 in 1 bit
    b.put(0, 2);
    b.put(0, 4);
    // All 32 samples of this block are warm-up, so no residual value follows. The method, the
    // partition order and the one parameter are still written.
    b.put(1, 4);
    VELL__LPCSubframe l{};
    l.order = 32;
    l.qlp_coeff_precision = 1;
    l.quantization_level = -1;
    for (int32_t &q : l.qlp_coeff) q = -1;
    l.residual = zero;
    static Table t1({1});
    l.residual_coding = coding(t1, 0);
    cases.push_back({"LPC order 32, negative shift", [l](VELL__BitWriter *bw) { return VELL__framing_write_lpc_subframe(&l, 0, 5, 0, bw); }, b});
  }
  for (Case &c : cases) {
    Writer w;
    ASSERT_TRUE(c.write(w.get())) << c.what;
    // The two sides can be compared as whole bytes because both fill the last one with zero bits.
    c.expected.pad();
    EXPECT_EQ(w.bytes(), c.expected.bytes) << c.what;
  }
}

TEST(FramingResidual, PartitionsSplitTheBlockAfterTheWarmUp) {
  // A 4096-sample block, order-8 predictor, partition order 2: 1016, 1024, 1024, 1024 values.
  std::vector<int32_t> residual(4088);
  // Runs from -18 to 18 over and over, so both signs occur in each partition and a value read from
  // the wrong place is likely to show.
  for (size_t i = 0; i < residual.size(); i++) residual[i] = (int32_t)(i % 37) - 18;
  Table t({2, 3, 4, 5});
  VELL__LPCSubframe l{};
  l.order = 8;
  l.qlp_coeff_precision = 10;
  l.residual = residual.data();
  l.residual_coding = coding(t, 2);
  Writer w;
  ASSERT_TRUE(VELL__framing_write_lpc_subframe(&l, 4088, 16, 0, w.get()));
  const uint32_t total = w.bits();
  const Bytes out = w.bytes();

  Reader r{out};
  // Skips the header byte, 8 warm-up samples of 16 bits, the precision, the shift and 8
  // coefficients of 10 bits: 225 bits, after which the residual starts.
  r.bit = 8 + 8 * 16 + 4 + 5 + 8 * 10;
  EXPECT_EQ(r.get(2), 0u);
  EXPECT_EQ(r.get(4), 2u);
  size_t at = 0;
  for (uint32_t j = 0; j < 4; j++) {
    EXPECT_EQ(r.get(4), t.parameter[j]);
    // 4096 >> 2 is 1024 samples per partition; the first gives up 8 of them to the warm-up.
    const size_t count = j == 0 ? 1016 : 1024;
    // ASSERT, since after one wrong code the reader is out of step and the rest would fail as
    // well.
    for (size_t i = 0; i < count; i++, at++) ASSERT_EQ(r.rice(t.parameter[j]), residual[at]) << j << " " << i;
  }
  EXPECT_EQ(at, residual.size());
  // Compared with the count taken before padding, which shows that the writer added nothing after
  // the last code.
  EXPECT_EQ(r.bit, total);
}

TEST(FramingResidual, ParameterFieldsAndEscapes) {
  // -64 is the lowest value that 7 bits can hold in two's complement, so the 7-bit escape case is
  // an exact fit.
  const int32_t values[] = {3, -4, 5, -64};
  struct Case {
    const char *what;
    // A raw_bits other than 0 selects the escape: the highest parameter code, then the width in 5
    // bits, then plain values. The code has 4 bits under Rice and 5 under RICE2, so 15 and 31 are
    // taken and 14 is the largest normal Rice parameter.
    uint32_t parameter, raw_bits;
    bool rice2;
    std::function<void(Bits &)> expected;
  } cases[] = {
      {"Rice parameter 14", 14, 0, false,
       [&](Bits &b) {
         b.put(0b1110, 4);
         for (int32_t v : values) b.rice(v, 14);
       }},
      {"escape, 7 raw bits", 0, 7, false,
       [&](Bits &b) {
         b.put(0b1111, 4);
         b.put(0b00111, 5);
         for (int32_t v : values) b.put((uint32_t)v & 0x7F, 7);
       }},
      {"RICE2 parameter 20", 20, 0, true,
       [&](Bits &b) {
         b.put(20, 5);
         for (int32_t v : values) b.rice(v, 20);
       }},
      {"RICE2 escape, 31 raw bits", 0, 31, true,
       [&](Bits &b) {
         b.put(31, 5);
         b.put(31, 5);
         for (int32_t v : values) b.put((uint32_t)v, 31);
       }},
  };
  for (const Case &c : cases) {
    Table t({c.parameter}, {c.raw_bits});
    VELL__FixedSubframe f{};
    f.order = 0;
    f.residual = values;
    f.residual_coding = coding(t, 0, c.rice2);
    Writer w;
    ASSERT_TRUE(VELL__framing_write_fixed_subframe(&f, 4, 8, 0, w.get())) << c.what;
    Bits b;
    // FIXED order 0 has no warm-up, so the residual's method field follows the header byte
    // directly.
    b.put(0x10, 8);
    b.put(c.rice2 ? 1 : 0, 2);
    b.put(0, 4);
    c.expected(b);
    b.pad();
    EXPECT_EQ(w.bytes(), b.bytes) << c.what;
  }
}

TEST(FramingSubframe, RefusesUndecodableRecords) {
  const int32_t residual[64] = {};
  // The last three tables hold what the fields can't express: 15 and 31 are the escape codes
  // themselves, and a raw width of 32 needs a sixth bit.
  Table one({4}), four({4, 4, 4, 4}), escape15({15}), rice2_31({31}), wide_raw({0}, {32});
  struct Case {
    const char *what;
    uint32_t order, precision;
    int shift;
    VELL__ResidualCoding coding;
    // Together with the order this makes a block of 64 samples, except in the uneven row, where 1
    // + 62 = 63 doesn't divide into four partitions. With order 20 the split is even, but the
    // first partition has 16 samples, fewer than the warm-up takes.
    uint32_t residual_samples;
    bool lpc;
  } cases[] = {
      {"partition order 16", 1, 12, 0, coding(one, 16), 63, true},
      {"table smaller than the order", 1, 12, 0, coding(one, 2), 63, true},
      {"uneven split", 1, 12, 0, coding(four, 2), 62, true},
      {"first partition negative", 20, 12, 0, coding(four, 2), 44, true},
      {"parameter 15 without escape", 1, 12, 0, coding(escape15, 0), 63, true},
      {"parameter 31 under RICE2 without escape", 1, 12, 0, coding(rice2_31, 0, true), 63, true},
      {"raw width past 5 bits", 1, 12, 0, coding(wide_raw, 0), 63, true},
      {"unknown method", 1, 12, 0, {(VELL__ResidualCodingMethod)2, 0, &one.table}, 63, true},
      {"no table", 1, 12, 0, {VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE, 0, nullptr}, 63, true},
      {"LPC order 0", 0, 12, 0, coding(one, 0), 64, true},
      {"LPC order 33", 33, 12, 0, coding(one, 0), 31, true},
      {"precision 0", 1, 0, 0, coding(one, 0), 63, true},
      {"precision 16", 1, 16, 0, coding(one, 0), 63, true},
      {"shift 16", 1, 12, 16, coding(one, 0), 63, true},
      {"shift -17", 1, 12, -17, coding(one, 0), 63, true},
      {"FIXED order 5", 5, 0, 0, coding(one, 0), 59, false},
  };
  for (const Case &c : cases) {
    Writer w;
    bool ok;
    // Both record kinds are filled from the same row; precision and shift have no place in a FIXED
    // subframe and are left unused there.
    if (c.lpc) {
      VELL__LPCSubframe l{};
      l.order = c.order;
      l.qlp_coeff_precision = c.precision;
      l.quantization_level = c.shift;
      l.residual = residual;
      l.residual_coding = c.coding;
      ok = VELL__framing_write_lpc_subframe(&l, c.residual_samples, 16, 0, w.get());
    } else {
      VELL__FixedSubframe f{};
      f.order = c.order;
      f.residual = residual;
      f.residual_coding = c.coding;
      ok = VELL__framing_write_fixed_subframe(&f, c.residual_samples, 16, 0, w.get());
    }
    EXPECT_FALSE(ok) << c.what;
    // The residual settings sit late in a subframe, so they must be checked before the header and
    // warm-up go out.
    EXPECT_EQ(w.bits(), 0u) << c.what;
  }
  Writer w;
  VELL__VerbatimSubframe v{nullptr};
  // Sixteen samples are announced but none supplied, so the call must fail rather than read
  // through the null pointer.
  EXPECT_FALSE(VELL__framing_write_verbatim_subframe(&v, 16, 16, 0, w.get()));
}

}  // namespace
