// Block codec: every body type against hand-built bytes in both directions, the checks that
// keep a body inside its declared length, and the checks made before a block is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "metadata/metadata_codec.h"
#include "support/edit_streams.h"
#include "support/metadata_objects.h"

namespace {

using Status = VELL__MetadataSimpleIteratorStatus;

// Reads one body of the given type and declared length from bytes (which may run on past it).
struct ReadResult {
  Status status;
  MetadataObjectPtr object;
  int64_t consumed;
};
// Declares the length on the object before the codec runs, because the body reader takes the
// block's size from there and not from the size of the input. The caller can therefore pass a
// length that is shorter or longer than the bytes supplied. The stream starts at the body, with no
// header in front, so its final position is the number of body bytes consumed.
ReadResult read_body(uint32_t type, uint32_t length, const Bytes &bytes) {
  MemoryStream in(bytes);
  MetadataObjectPtr object = new_object(type);
  object->length = length;
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  const Status status = VELL__block_codec_read_body(&in, cb.read, cb.seek, object.get());
  return {status, std::move(object), in.position};
}

// Writes header and body into one stream, so the result starts with the 4 header bytes. The checks
// are EXPECT and not ASSERT because a fatal gtest assertion can only be used in a function
// returning void; after a failed write the partial bytes are still returned.
Bytes write_block(const VELL__MetadataObject *object) {
  MemoryStream out;
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  EXPECT_TRUE(VELL__block_codec_write_header(&out, cb.write, object));
  EXPECT_TRUE(VELL__block_codec_write_body(&out, cb.write, object));
  return out.data;
}

TEST(BlockCodec, HeaderFields) {
  // Two headers back to back, then one stray byte. 0x84 is the last-block bit 0x80 plus type 4,
  // and 00 00 28 is the big-endian length 40. 0x7F has the top bit clear and the largest 7-bit
  // type, 127, with the largest 24-bit length behind it.
  MemoryStream in(Bytes{0x84, 0x00, 0x00, 0x28, 0x7F, 0xFF, 0xFF, 0xFF, 0x01});
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  bool is_last;
  uint32_t type, length;
  ASSERT_TRUE(VELL__block_codec_read_header(&in, cb.read, &is_last, &type, &length));
  EXPECT_TRUE(is_last);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(length, 40u);
  ASSERT_TRUE(VELL__block_codec_read_header(&in, cb.read, &is_last, &type, &length));
  EXPECT_FALSE(is_last);
  EXPECT_EQ(type, 127u);  // reported as stored; the callers refuse it
  EXPECT_EQ(length, 0xFFFFFFu);
  // Only the byte 0x01 is left, so a 4-byte header cannot be completed and the read must fail.
  EXPECT_FALSE(VELL__block_codec_read_header(&in, cb.read, &is_last, &type, &length));

  MetadataObjectPtr padding = new_object(VELL__METADATA_TYPE_PADDING);
  padding->is_last = true;
  // Three different bytes, so a wrong byte order would show. Only the header is written here: 0x80
  // for the last block plus padding's type 1 gives 0x81, then 01 23 45.
  padding->length = 0x012345;
  MemoryStream out;
  ASSERT_TRUE(VELL__block_codec_write_header(&out, cb.write, padding.get()));
  EXPECT_EQ(out.data, (Bytes{0x81, 0x01, 0x23, 0x45}));
}

// Each body type: the hand-built bytes read into the expected object, and that object writes
// exactly those bytes again.
TEST(BlockCodec, EveryBodyTypeBothWays) {
  struct Case {
    const char *name;
    uint32_t type;
    Bytes body;
    // May be null when a type has no contents to inspect, as with padding; the loop tests it
    // before calling.
    std::function<void(const VELL__MetadataObject *)> check;
  };
  // Declared outside the table because the picture check captures it by reference and compares
  // against it when the loop runs.
  const Bytes picture_data = audio_bytes(100, 7);
  const std::vector<Case> cases = {
      {"streaminfo", VELL__METADATA_TYPE_STREAMINFO, streaminfo_body(0xFEDCBA987ull, 655350, 8, 32),
       [](const VELL__MetadataObject *o) {
         // The builder arguments are picked to need wide fields: 0xFEDCBA987 takes 36 bits, so
         // keeping only 32 would yield 0xEDCBA987, and 655350 does not fit in 16 bits. The block
         // size, frame size and MD5 values come from the builder's own defaults.
         const VELL__StreamInfo &si = o->data.stream_info;
         EXPECT_EQ(si.min_blocksize, 4096u);
         EXPECT_EQ(si.max_framesize, 9000u);
         EXPECT_EQ(si.sample_rate, 655350u);
         EXPECT_EQ(si.channels, 8u);
         EXPECT_EQ(si.bits_per_sample, 32u);
         EXPECT_EQ(si.total_samples, 0xFEDCBA987ull);
         EXPECT_EQ(si.md5sum[15], 0xAF);
       }},
      {"padding", VELL__METADATA_TYPE_PADDING, Bytes(2500, 0), nullptr},
      {"application", VELL__METADATA_TYPE_APPLICATION, application_body("abcd", {1, 2, 3}),
       [](const VELL__MetadataObject *o) {
         // Compared as exactly four bytes, so the check does not depend on a terminating NUL after
         // the id.
         EXPECT_EQ(std::memcmp(o->data.application.id, "abcd", 4), 0);
         EXPECT_EQ(o->data.application.data[2], 3);
       }},
      {"application without data", VELL__METADATA_TYPE_APPLICATION, application_body("wxyz", {}),
       [](const VELL__MetadataObject *o) { EXPECT_EQ(o->data.application.data, nullptr); }},
      {"seektable", VELL__METADATA_TYPE_SEEKTABLE,
       seektable_body({{0, 0, 4096}, {4096, 12345, 4096}, {VELL__SEEKPOINT_PLACEHOLDER, 0, 0}}),
       [](const VELL__MetadataObject *o) {
         ASSERT_EQ(o->data.seek_table.num_points, 3u);
         EXPECT_EQ(o->data.seek_table.points[1].stream_offset, 12345u);
         EXPECT_EQ(o->data.seek_table.points[2].sample_number, VELL__SEEKPOINT_PLACEHOLDER);
       }},
      {"empty seektable", VELL__METADATA_TYPE_SEEKTABLE, {},
       [](const VELL__MetadataObject *o) { EXPECT_EQ(o->data.seek_table.points, nullptr); }},
      {"vorbis comment", VELL__METADATA_TYPE_VORBIS_COMMENT,
       vorbis_comment_body("vendor", {"A=1", "TITLE=x", "B="}),
       [](const VELL__MetadataObject *o) {
         const VELL__VorbisComment &vc = o->data.vorbis_comment;
         EXPECT_EQ(entry_text(vc.vendor_string), "vendor");
         EXPECT_EQ(comment_texts(o), (std::vector<std::string>{"A=1", "TITLE=x", "B="}));
         // Length 3 is kept in a 4-byte buffer ending in NUL.
         EXPECT_EQ(vc.comments[0].entry[3], 0);
       }},
      {"vorbis comment without vendor", VELL__METADATA_TYPE_VORBIS_COMMENT,
       vorbis_comment_body("", {}),
       [](const VELL__MetadataObject *o) {
         // A zero-length vendor string is held as a null pointer, so code using the entry has to
         // go by its length. The 8 bytes of the body are the vendor length and the comment count,
         // 4 bytes each.
         EXPECT_EQ(o->data.vorbis_comment.vendor_string.entry, nullptr);
         EXPECT_EQ(o->data.vorbis_comment.vendor_string.length, 0u);
         EXPECT_EQ(o->length, 8u);
       }},
      {"cuesheet", VELL__METADATA_TYPE_CUESHEET,
       cuesheet_body("1234567890123", 88200, true,
                     {{0, 1, "ABCDE1234567", true, {{0, 1}, {588, 2}}},
                      {44100, 2, "", false, {{0, 1}}},
                      {88200, 170, "", true, {}}}),
       [](const VELL__MetadataObject *o) {
         const VELL__CueSheet &cs = o->data.cue_sheet;
         EXPECT_STREQ(cs.media_catalog_number, "1234567890123");
         EXPECT_EQ(cs.lead_in, 88200u);
         EXPECT_TRUE(cs.is_cd);
         ASSERT_EQ(cs.num_tracks, 3u);
         EXPECT_STREQ(cs.tracks[0].isrc, "ABCDE1234567");
         EXPECT_EQ(cs.tracks[0].num_indices, 2u);
         EXPECT_EQ(cs.tracks[0].indices[1].offset, 588u);
         // The track built with false as its fourth value reads back as type 1.
         EXPECT_EQ(cs.tracks[1].type, 1u);
         EXPECT_EQ(cs.tracks[2].number, 170u);
         // A track without index points has a null index array, not an empty allocation.
         EXPECT_EQ(cs.tracks[2].indices, nullptr);
         // 396 bytes of fixed part, 36 for each of the 3 tracks and 12 for each of the 2 + 1 + 0
         // index points: 540 in total.
         EXPECT_EQ(o->length, 396u + 3 * 36 + 3 * 12);
       }},
      {"picture", VELL__METADATA_TYPE_PICTURE,
       picture_body(3, "image/png", "", 100, 50, 24, 0, picture_data),
       [&picture_data](const VELL__MetadataObject *o) {
         const VELL__Picture &p = o->data.picture;
         EXPECT_EQ(p.type, VELL__PICTURE_TYPE_COVER_FRONT);
         EXPECT_STREQ(p.mime_type, "image/png");
         // An empty description is a one-byte buffer holding NUL.
         ASSERT_NE(p.description, nullptr);
         EXPECT_EQ(p.description[0], 0);
         EXPECT_EQ(p.height, 50u);
         ASSERT_EQ(p.data_length, 100u);
         EXPECT_EQ(std::memcmp(p.data, picture_data.data(), 100), 0);
         // Eight 4-byte fields make 32 bytes; adding 9 for the MIME type, 0 for the description
         // and 100 of data gives 141.
         EXPECT_EQ(o->length, 141u);
       }},
      {"picture without data", VELL__METADATA_TYPE_PICTURE,
       picture_body(0, "", "d\xC3\xA9", 0, 0, 0, 0, {}),
       [](const VELL__MetadataObject *o) {
         // Unlike the application, seek table and unknown bodies, a picture with no data does not
         // read back as a null pointer, so emptiness must be judged by data_length.
         ASSERT_NE(o->data.picture.data, nullptr);  // a one-byte buffer
         EXPECT_EQ(o->data.picture.data_length, 0u);
         EXPECT_STREQ(reinterpret_cast<const char *>(o->data.picture.description), "d\xC3\xA9");
       }},
      {"unknown type", 99, {9, 8, 7, 6, 5},
       [](const VELL__MetadataObject *o) { EXPECT_EQ(o->data.unknown.data[4], 5); }},
      {"empty unknown type", 126, {},
       [](const VELL__MetadataObject *o) { EXPECT_EQ(o->data.unknown.data, nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Trailing bytes that belong to the next block must be left alone.
    ReadResult r = read_body(c.type, static_cast<uint32_t>(c.body.size()),
                             concat({c.body, Bytes{0x81, 0, 0, 0}}));
    // Fatal, since the checks below rely on a fully read object; a failure here ends the whole
    // test and the remaining cases do not run.
    ASSERT_EQ(r.status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);
    EXPECT_EQ(r.consumed, static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(r.object->length, c.body.size());
    if (c.check) c.check(r.object.get());
    EXPECT_TRUE(VELL__block_codec_is_writable(r.object.get()));
    // Sets the bit that the expected header byte carries: type 99, for example, becomes 0x80 | 99
    // = 0xE3, followed by the 3-byte length.
    r.object->is_last = true;
    const Bytes written = write_block(r.object.get());
    const Bytes expected = concat({Bytes{static_cast<uint8_t>(0x80 | c.type)},
                                   be_bytes(c.body.size(), 3), c.body});
    EXPECT_EQ(written, expected);
  }
}

TEST(BlockCodec, PaddingIsWrittenInKilobyteCalls) {
  const struct {
    uint32_t length;
    // Sizes of the successive write calls. The remainder is written even when it is zero: 2048
    // gives two full calls and one of 0 bytes, and an empty block still makes one call of 0 bytes.
    // 2500 leaves 2500 - 2048 = 452.
    std::vector<size_t> calls;
  } cases[] = {{2500, {1024, 1024, 452}}, {2048, {1024, 1024, 0}}, {0, {0}}, {5, {5}}};
  for (const auto &c : cases) {
    MetadataObjectPtr padding = new_object(VELL__METADATA_TYPE_PADDING);
    padding->length = c.length;
    MemoryStream out;
    ASSERT_TRUE(VELL__block_codec_write_body(&out, memory_callbacks().write, padding.get()));
    EXPECT_EQ(out.write_calls, c.calls) << c.length;
    EXPECT_EQ(out.data, Bytes(c.length, 0));
  }
}

// Bodies whose contents do not add up to the declared length: refused without reading past
// the block, and without allocating for sizes the block cannot hold.
TEST(BlockCodec, BodiesThatDisagreeWithTheirLengthAreBadMetadata) {
  struct Case {
    const char *name;
    uint32_t type;
    uint32_t length;
    Bytes bytes;
  };
  // 16 bytes: vendor length 4, vendor 1, count 4, comment length 4, comment 3. The
  // overlong-comment case keeps this size but claims 4 bytes where 3 remain.
  const Bytes vc = vorbis_comment_body("v", {"A=1"});
  // 32 + 9 + 1 + 2 = 44 bytes. Declaring 43 leaves room for one of the two data bytes.
  const Bytes pic = picture_body(3, "image/png", "x", 1, 1, 1, 0, {1, 2});
  // 396 + 36 + 12 = 444 bytes. Declaring 12 fewer keeps the track but cuts off its only index
  // point.
  const Bytes cue = cuesheet_body("", 0, false, {{0, 1, "", true, {{0, 1}}}});
  // Several inputs hold more bytes than the declared length, so running out of input cannot be
  // what stops the reader; the length check has to. A 40-byte seek table is two 18-byte points and
  // 4 bytes over. The NUL case passes an explicit length of 9, as the string would otherwise end
  // at "ima"; its size equals that of the valid picture, so only the NUL can cause the refusal.
  const std::vector<Case> cases = {
      {"short streaminfo", VELL__METADATA_TYPE_STREAMINFO, 33, streaminfo_body()},
      {"long streaminfo", VELL__METADATA_TYPE_STREAMINFO, 40, concat({streaminfo_body(), Bytes(6)})},
      {"application shorter than its id", VELL__METADATA_TYPE_APPLICATION, 2, {'a', 'b', 'c', 'd'}},
      {"seektable with a partial point", VELL__METADATA_TYPE_SEEKTABLE, 40, Bytes(40)},
      {"vendor longer than the block", VELL__METADATA_TYPE_VORBIS_COMMENT, 8,
       concat({le32_bytes(0xFFFFFFF0u), Bytes(16)})},
      {"comment count beyond the block", VELL__METADATA_TYPE_VORBIS_COMMENT, 8,
       concat({le32_bytes(0), le32_bytes(0xFFFFFFFFu), Bytes(64)})},
      {"comment longer than the block", VELL__METADATA_TYPE_VORBIS_COMMENT,
       static_cast<uint32_t>(vc.size()),
       concat({le32_bytes(1), text_bytes("v"), le32_bytes(1), le32_bytes(4), text_bytes("A=1"),
               Bytes(8)})},
      {"vorbis comment with bytes left over", VELL__METADATA_TYPE_VORBIS_COMMENT,
       static_cast<uint32_t>(vc.size() + 1), concat({vc, Bytes(1)})},
      {"cuesheet shorter than its fixed part", VELL__METADATA_TYPE_CUESHEET, 300, Bytes(400)},
      {"cuesheet tracks beyond the block", VELL__METADATA_TYPE_CUESHEET,
       static_cast<uint32_t>(cue.size() - 12), cue},
      {"cuesheet with bytes left over", VELL__METADATA_TYPE_CUESHEET,
       static_cast<uint32_t>(cue.size() + 3), concat({cue, Bytes(3)})},
      {"mime type longer than the block", VELL__METADATA_TYPE_PICTURE, 40,
       concat({be_bytes(3, 4), be_bytes(0x7FFFFFFF, 4), Bytes(64)})},
      {"picture data beyond the block", VELL__METADATA_TYPE_PICTURE,
       static_cast<uint32_t>(pic.size() - 1), pic},
      {"picture with bytes left over", VELL__METADATA_TYPE_PICTURE,
       static_cast<uint32_t>(pic.size() + 2), concat({pic, Bytes(2)})},
      {"mime type with an embedded NUL", VELL__METADATA_TYPE_PICTURE,
       static_cast<uint32_t>(pic.size()),
       picture_body(3, std::string("ima\0e/png", 9), "x", 1, 1, 1, 0, {1, 2})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = read_body(c.type, c.length, c.bytes);
    EXPECT_EQ(r.status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
    // Stopping early is fine, but the position may not pass the end of the block, where the next
    // header would begin.
    EXPECT_LE(r.consumed, int64_t{c.length});
  }
}

// A body that runs past the end of the input, by one byte or by far, whatever its type: PADDING
// is not read, but it may not claim bytes that are not there either.
TEST(BlockCodec, TruncatedInputIsReadError) {
  const Bytes bodies[] = {streaminfo_body(), vorbis_comment_body("vendor", {"A=1"}),
                          picture_body(1, "image/png", "d", 1, 1, 1, 0, {1, 2, 3}),
                          cuesheet_body("", 0, false, {{0, 1, "", true, {{0, 1}}}}),
                          seektable_body({{1, 2, 3}}), application_body("abcd", {1}),
                          Bytes(300), Bytes(5)};
  // Parallel to bodies: entry i is the type of body i, so both arrays must be extended together
  // and in the same order.
  const uint32_t types[] = {VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_VORBIS_COMMENT,
                            VELL__METADATA_TYPE_PICTURE,    VELL__METADATA_TYPE_CUESHEET,
                            VELL__METADATA_TYPE_SEEKTABLE,  VELL__METADATA_TYPE_APPLICATION,
                            VELL__METADATA_TYPE_PADDING,    99};
  for (size_t i = 0; i < std::size(bodies); i++) {
    SCOPED_TRACE(types[i]);
    // Drops the final byte while the full size is still declared. The contents agree with the
    // length, so the result is a read error and not bad metadata.
    Bytes cut(bodies[i].begin(), bodies[i].end() - 1);
    ReadResult r = read_body(types[i], static_cast<uint32_t>(bodies[i].size()), cut);
    EXPECT_EQ(r.status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  }
  EXPECT_EQ(read_body(VELL__METADATA_TYPE_PADDING, 200000, Bytes(10)).status,
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  // The boundary: padding that ends exactly at the end of the input is accepted, as is empty
  // padding on empty input below.
  EXPECT_EQ(read_body(VELL__METADATA_TYPE_PADDING, 10, Bytes(10)).status,
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);
  EXPECT_EQ(read_body(VELL__METADATA_TYPE_PADDING, 0, {}).status,
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);
}

TEST(BlockCodec, WritableBlocks) {
  struct Case {
    const char *name;
    uint32_t type;
    // Brings a fresh object into the state under test; null leaves it as created. An ASSERT inside
    // an edit returns from that lambda only, so the loop still goes on to check the object.
    std::function<void(VELL__MetadataObject *)> edit;
    bool writable;
  };
  // Most refusals are a length that disagrees with the contents or a count or length with no
  // buffer behind it. The others probe field limits: 255 tracks fit in one byte and 256 do not,
  // and 1 << 24 bytes of picture data is already one more than a 24-bit length can express.
  const std::vector<Case> cases = {
      {"new streaminfo", VELL__METADATA_TYPE_STREAMINFO, nullptr, true},
      {"streaminfo of 35 bytes", VELL__METADATA_TYPE_STREAMINFO,
       [](VELL__MetadataObject *o) { o->length = 35; }, false},
      {"largest padding", VELL__METADATA_TYPE_PADDING,
       [](VELL__MetadataObject *o) { o->length = VELL__MAX_METADATA_BLOCK_LENGTH; }, true},
      {"padding past a header's reach", VELL__METADATA_TYPE_PADDING,
       [](VELL__MetadataObject *o) { o->length = VELL__MAX_METADATA_BLOCK_LENGTH + 1; }, false},
      {"application of 3 bytes", VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) { o->length = 3; }, false},
      {"application data missing", VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) { o->length = 10; }, false},
      {"vorbis comment length off by one", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) { o->length++; }, false},
      {"comment entry missing", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(o, text_entry("A=b"), true));
         std::free(o->data.vorbis_comment.comments[0].entry);
         // Nulled after the free so that the pointer does not dangle when the object is released.
         // The entry's length is left as it was, which gives the mismatch to be refused.
         o->data.vorbis_comment.comments[0].entry = nullptr;
       },
       false},
      {"255 cue sheet tracks", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) { ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 255)); },
       true},
      {"256 cue sheet tracks", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) { ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 256)); },
       false},
      {"picture larger than a block", VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         ASSERT_TRUE(VELL__metadata_object_picture_set_data(
             o, static_cast<uint8_t *>(std::calloc(1 << 24, 1)), 1 << 24, false));
       },
       false},
      {"seektable points missing", VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         o->data.seek_table.num_points = 1;
         // 18 bytes is the right length for one point, so the missing array is the only thing
         // wrong.
         o->length = 18;
       },
       false},
      {"unknown data missing", 50, [](VELL__MetadataObject *o) { o->length = 1; }, false},
  };
  for (const Case &c : cases) {
    MetadataObjectPtr object = new_object(c.type);
    if (c.edit) c.edit(object.get());
    EXPECT_EQ(VELL__block_codec_is_writable(object.get()), c.writable) << c.name;
    // Brings the count back in line with the absent array before the object is destroyed at the
    // end of this iteration. The check above is non-fatal, so this runs even when it fails.
    if (c.type == VELL__METADATA_TYPE_SEEKTABLE) object->data.seek_table.num_points = 0;
  }
}

}  // namespace
