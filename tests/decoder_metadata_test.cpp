// Metadata reading: the marker search (ID3v2 skip, garbage, streams that start with frames),
// the parsed contents of every block type, the respond/ignore filter with APPLICATION id
// exceptions, and damaged bodies whose inner lengths disagree with their block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/decode_capture.h"
#include "support/stream_builder.h"

namespace vell_test {
namespace {

// Builds small encoded streams in memory, decodes them and compares three things: the metadata
// types delivered, the errors reported and the samples that come out. A HeadSpec describes what
// precedes the frames. stream_with() joins it to one fixed audio clip and frame plan, so
// expect_audio() can check any result against that same clip. Most tests run decode() with options
// whose setup hook changes the metadata filter and whose on_metadata hook inspects blocks as they
// arrive. The audio check shows that whatever happened in the metadata left the decoder at the
// right place for the frames.
constexpr VELL__StreamDecoderErrorStatus kLostSync = VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
constexpr VELL__StreamDecoderErrorStatus kUnparseable = VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM;

// Generated once and handed out by reference, so the encoder input and the expected samples are
// the same object. The clip has 2 channels, 16 bits and 3000 samples, and the STREAMINFO checks
// below repeat those numbers.
const Audio &test_audio() {
  static const Audio audio = music_audio(2, 16, 3000, 31);
  return audio;
}

// 3000 samples in blocks of 1024 give three frames: 1024, 1024 and a last one of 952.
std::vector<FrameSpec> test_plan() {
  return fixed_plan(test_audio(), {.blocksize = 1024, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}});
}

Bytes stream_with(HeadSpec head) { return encode(test_audio(), test_plan(), std::move(head)); }

void expect_audio(const Decoded &d) {
  // A failed ASSERT returns from this helper only and the calling test goes on. It is still needed
  // here, since indexing samples[1] is invalid when fewer than two channels were delivered.
  ASSERT_EQ(d.samples.size(), 2u);
  EXPECT_TRUE(d.samples[0] == test_audio().samples[0]);
  EXPECT_TRUE(d.samples[1] == test_audio().samples[1]);
}

DecodeOptions respond_all() {
  DecodeOptions o;
  o.setup = [](VELL__StreamDecoder *d) { VELL__stream_decoder_set_metadata_respond_all(d); };
  return o;
}

// Four raw bytes with no terminating zero, so ids have to be compared with memcmp over 4 bytes and
// never as C strings.
const uint8_t kIdA[4] = {'a', 'a', 'a', 'a'};
const uint8_t kIdB[4] = {'b', 'b', 'b', 'b'};

// The payload counts up from 0, so each byte tells its own position: with data = 3 it is 0, 1, 2.
// With data = 0 the body is the id alone.
Bytes application_body(const uint8_t id[4], size_t data) {
  Bytes b(id, id + 4);
  for (size_t i = 0; i < data; i++) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// Eight blocks, which arrive after STREAMINFO as types 1, 2, 2, 3, 4, 5, 6, 100. The filter tests
// depend on this order and on the two APPLICATION blocks having different ids. The type 100 block
// has to stay last, because the parse test expects is_last on it.
HeadSpec every_kind_of_block() {
  HeadSpec head;
  head.blocks = {
      {VELL__METADATA_TYPE_PADDING, Bytes(7, 0), -1},
      {VELL__METADATA_TYPE_APPLICATION, application_body(kIdA, 3), -1},
      {VELL__METADATA_TYPE_APPLICATION, application_body(kIdB, 0), -1},
      {VELL__METADATA_TYPE_SEEKTABLE, seek_table_body({{0, 0, 1024}, {2048, 100, 1024}}), -1},
      {VELL__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body("vendor", {"TITLE=x", "", "A=b"}), -1},
      {VELL__METADATA_TYPE_CUESHEET,
       cue_sheet_body("1234567890123", 88200, true,
                      {{0, 1, "ABCDE1234567", false, true, {{0, 0}, {588, 1}}}, {2940, 170, "", true, false, {}}}),
       -1},
      {VELL__METADATA_TYPE_PICTURE, picture_body(3, "image/png", "front", 10, 20, 24, 0, Bytes(100, 9)), -1},
      {100, Bytes{9, 8, 7}, -1},
  };
  return head;
}

TEST(DecoderMetadata, DefaultFilterDeliversStreamInfoOnly) {
  // Nothing sets a filter here. The eight other blocks must be passed over without an error, and
  // the audio after them must still match.
  Decoded d = decode(stream_with(every_kind_of_block()));
  EXPECT_EQ(d.metadata_types, std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO});
  EXPECT_TRUE(d.errors.empty());
  expect_audio(d);
  EXPECT_TRUE(d.finish_result);
}

TEST(DecoderMetadata, EveryBlockIsParsed) {
  // Starts from respond_all() because the default filter would let only STREAMINFO reach the
  // callback.
  DecodeOptions options = respond_all();
  int seen = 0;
  options.on_metadata = [&seen](const VELL__MetadataObject *b) {
    // Counted before the switch, so a block is included even if an ASSERT below leaves the lambda
    // early. Such an ASSERT ends the checks for that one block, not the decode.
    seen++;
    switch (b->type) {
      case VELL__METADATA_TYPE_STREAMINFO:
        EXPECT_EQ(b->length, 34u);
        // Still 1024 although the last frame has 952 samples: the short final block does not lower
        // the minimum.
        EXPECT_EQ(b->data.stream_info.min_blocksize, 1024u);
        EXPECT_EQ(b->data.stream_info.channels, 2u);
        EXPECT_EQ(b->data.stream_info.bits_per_sample, 16u);
        EXPECT_EQ(b->data.stream_info.total_samples, 3000u);
        break;
      case VELL__METADATA_TYPE_PADDING:
        EXPECT_EQ(b->length, 7u);
        break;
      case VELL__METADATA_TYPE_APPLICATION:
        // Both APPLICATION blocks come through this case. The one with kIdA has three payload
        // bytes, the last being 2; the other has no payload, which is expected as a null pointer
        // and not as an empty buffer.
        if (std::memcmp(b->data.application.id, kIdA, 4) == 0) {
          ASSERT_NE(b->data.application.data, nullptr);
          EXPECT_EQ(b->data.application.data[2], 2);
        } else {
          EXPECT_EQ(b->data.application.data, nullptr);
        }
        break;
      case VELL__METADATA_TYPE_SEEKTABLE:
        ASSERT_EQ(b->data.seek_table.num_points, 2u);
        EXPECT_EQ(b->data.seek_table.points[1].sample_number, 2048u);
        EXPECT_EQ(b->data.seek_table.points[1].stream_offset, 100u);
        EXPECT_EQ(b->data.seek_table.points[1].frame_samples, 1024u);
        break;
      case VELL__METADATA_TYPE_VORBIS_COMMENT: {
        const VELL__VorbisComment &vc = b->data.vorbis_comment;
        EXPECT_STREQ(reinterpret_cast<const char *>(vc.vendor_string.entry), "vendor");
        ASSERT_EQ(vc.num_comments, 3u);
        EXPECT_EQ(vc.comments[0].length, 7u);
        EXPECT_STREQ(reinterpret_cast<const char *>(vc.comments[0].entry), "TITLE=x");
        // The empty comment keeps its place in the list, so the count is 3, but its entry is null
        // and must not be read as a string.
        EXPECT_EQ(vc.comments[1].entry, nullptr);
        break;
      }
      case VELL__METADATA_TYPE_CUESHEET: {
        const VELL__CueSheet &cs = b->data.cue_sheet;
        EXPECT_STREQ(cs.media_catalog_number, "1234567890123");
        EXPECT_EQ(cs.lead_in, 88200u);
        EXPECT_TRUE(cs.is_cd);
        ASSERT_EQ(cs.num_tracks, 2u);
        EXPECT_STREQ(cs.tracks[0].isrc, "ABCDE1234567");
        EXPECT_EQ(cs.tracks[0].pre_emphasis, 1u);
        EXPECT_EQ(cs.tracks[0].type, 0u);
        ASSERT_EQ(cs.tracks[0].num_indices, 2u);
        EXPECT_EQ(cs.tracks[0].indices[1].offset, 588u);
        EXPECT_EQ(cs.tracks[0].indices[1].number, 1u);
        EXPECT_EQ(cs.tracks[1].number, 170u);
        EXPECT_EQ(cs.tracks[1].type, 1u);
        // A track without indices has a null index array, so num_indices must be looked at before
        // indices is used.
        EXPECT_EQ(cs.tracks[1].indices, nullptr);
        break;
      }
      case VELL__METADATA_TYPE_PICTURE: {
        const VELL__Picture &p = b->data.picture;
        EXPECT_EQ(p.type, VELL__PICTURE_TYPE_COVER_FRONT);
        EXPECT_STREQ(p.mime_type, "image/png");
        EXPECT_STREQ(reinterpret_cast<const char *>(p.description), "front");
        EXPECT_EQ(p.width, 10u);
        EXPECT_EQ(p.height, 20u);
        EXPECT_EQ(p.depth, 24u);
        EXPECT_EQ(p.data_length, 100u);
        // Index 99 is the last of the 100 picture bytes, so this fails if the data was cut short.
        EXPECT_EQ(p.data[99], 9);
        break;
      }
      default:
        // Reached by the type 100 block alone. A type the decoder has no structure for is
        // delivered as raw bytes.
        EXPECT_EQ(b->type, 100u);
        EXPECT_EQ(b->length, 3u);
        EXPECT_EQ(b->data.unknown.data[0], 9);
        EXPECT_TRUE(b->is_last);
        break;
    }
  };
  Decoded d = decode(stream_with(every_kind_of_block()), options);
  // STREAMINFO plus the eight blocks of every_kind_of_block().
  EXPECT_EQ(seen, 9);
  EXPECT_TRUE(d.errors.empty());
  expect_audio(d);
}

TEST(DecoderMetadata, RespondAndIgnoreFilters) {
  // The types are raw codes in stream order: 0 STREAMINFO, 1 PADDING, 2 APPLICATION, 3 SEEKTABLE,
  // 4 VORBIS_COMMENT, 5 CUESHEET, 6 PICTURE. A code appears once per delivered block, so 2 is
  // listed twice when both APPLICATION blocks pass.
  struct Case {
    const char *name;
    std::function<void(VELL__StreamDecoder *)> setup;
    std::vector<uint32_t> types;
  } cases[] = {
      {"respond vorbis comment",
       [](VELL__StreamDecoder *d) { VELL__stream_decoder_set_metadata_respond(d, VELL__METADATA_TYPE_VORBIS_COMMENT); },
       {0, 4}},
      {"respond all, ignore one application",
       [](VELL__StreamDecoder *d) {
         VELL__stream_decoder_set_metadata_respond_all(d);
         // With the type delivered, an id exception means "leave this one out": the kIdA block
         // goes and the kIdB block stays, giving a single 2.
         VELL__stream_decoder_set_metadata_ignore_application(d, kIdA);
       },
       {0, 1, 2, 3, 4, 5, 6, 100}},
      {"ignore all, respond one application",
       [](VELL__StreamDecoder *d) {
         // This drops STREAMINFO from delivery as well, yet expect_audio() must still hold: the
         // filter decides what the callback sees, not what the decoder can decode. The id
         // exception now means "let this one in".
         VELL__stream_decoder_set_metadata_ignore_all(d);
         VELL__stream_decoder_set_metadata_respond_application(d, kIdB);
       },
       {2}},
      {"respond application clears the exceptions",
       [](VELL__StreamDecoder *d) {
         VELL__stream_decoder_set_metadata_respond_application(d, kIdB);
         // Must come after the id call to show the clearing. If kIdB stayed listed once the whole
         // type is delivered, it would count as an id to leave out and only one 2 would arrive.
         VELL__stream_decoder_set_metadata_respond(d, VELL__METADATA_TYPE_APPLICATION);
         VELL__stream_decoder_set_metadata_ignore(d, VELL__METADATA_TYPE_STREAMINFO);
       },
       {2, 2}},
      {"unknown types by code",
       [](VELL__StreamDecoder *d) {
         // Code 127 is refused and the filter goes on working, while 100 is accepted although it
         // has no named type.
         EXPECT_FALSE(VELL__stream_decoder_set_metadata_respond(d, static_cast<VELL__MetadataType>(127)));
         EXPECT_TRUE(VELL__stream_decoder_set_metadata_respond(d, static_cast<VELL__MetadataType>(100)));
       },
       {0, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOptions o;
    o.setup = c.setup;
    Decoded d = decode(stream_with(every_kind_of_block()), o);
    EXPECT_EQ(d.metadata_types, c.types);
    expect_audio(d);
  }
}

// The id list starts with room for 16 ids and grows as needed.
TEST(DecoderMetadata, ManyApplicationIds) {
  DecodeOptions o;
  o.setup = [](VELL__StreamDecoder *d) {
    for (uint8_t i = 0; i < 40; i++) {
      uint8_t id[4] = {'x', 'y', 'z', i};
      ASSERT_TRUE(VELL__stream_decoder_set_metadata_respond_application(d, id));
    }
    // The 41st id, and the only one that matches a block. It is added last, so it is found only if
    // the list still works after growing past 16. The kIdB block matches nothing and stays out,
    // hence one 2.
    ASSERT_TRUE(VELL__stream_decoder_set_metadata_respond_application(d, kIdA));
  };
  Decoded d = decode(stream_with(every_kind_of_block()), o);
  EXPECT_EQ(d.metadata_types, (std::vector<uint32_t>{0, 2}));
}

TEST(DecoderMetadata, MarkerSearch) {
  const Bytes plain = stream_with({});
  // Errors are counted per run of garbage, not per byte: three stray bytes give one LOST_SYNC. A
  // partial marker ends a run, so the zero after it starts a second one. In the ID3 case the
  // 10-byte header gives a size of 2, which covers 0xAA and 0xBB; only the final 0x00 is garbage.
  struct Case {
    const char *name;
    Bytes prefix;
    std::vector<VELL__StreamDecoderErrorStatus> errors;
  } cases[] = {
      {"garbage run", {0x00, 0x01, 0x02}, {kLostSync}},
      {"two runs split by a partial marker", {0x00, 'v', 'E', 0x00}, {kLostSync, kLostSync}},
      {"id3 prefix followed by garbage", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB, 0x00}, {kLostSync}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = c.prefix;
    s.insert(s.end(), plain.begin(), plain.end());
    Decoded d = decode(s);
    EXPECT_EQ(d.errors, c.errors);
    EXPECT_EQ(d.metadata_types, std::vector<uint32_t>{0});
    expect_audio(d);
  }
  // A large ID3v2 tag whose body looks like stream data is skipped by its size alone.
  HeadSpec head;
  // ID3v2 sizes hold 7 bits per byte, so 257 is stored as 0, 0, 2, 1 (2 * 128 + 1). Read with 8
  // bits per byte it would be 513, and the skip would run past the tag.
  head.id3_body_bytes = 257;
  Decoded d = decode(stream_with(head));
  EXPECT_TRUE(d.errors.empty());
  expect_audio(d);
}

// Without marker and metadata the decoder goes straight to the frames.
TEST(DecoderMetadata, StreamThatStartsWithFrames) {
  HeadSpec head;
  head.stream_info = false;
  Decoded d = decode(stream_with(head));
  EXPECT_TRUE(d.errors.empty());
  EXPECT_TRUE(d.metadata_types.empty());
  expect_audio(d);
  EXPECT_TRUE(d.finish_result);  // no signature to compare with
  // Header values that only STREAMINFO could give are then unparseable.
  std::vector<FrameSpec> plan = test_plan();
  // Only this flag differs from the stream that decoded above, so the failure comes from the
  // missing STREAMINFO alone.
  for (auto &f : plan) f.size_from_stream_info = true;
  Decoded refs = decode(encode(test_audio(), plan, head));
  EXPECT_TRUE(refs.frames.empty());
  ASSERT_FALSE(refs.errors.empty());
  EXPECT_EQ(refs.errors[0], kUnparseable);
}

// Takes the body by value, so the intact original can be reused for the next case. The length
// never changes, and the patch has to fit inside the body because the index is not checked.
Bytes patched(Bytes body, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) body[at++] = b;
  return body;
}

// A body whose inner lengths or counts exceed what its block holds is reported once, skipped by
// its header length and not delivered; the blocks after it and the audio are read normally.
TEST(DecoderMetadata, DamagedBodiesAreSkippedByTheirLength) {
  // Layout behind the offsets: vendor length at 0, "vendor" at 4, comment count at 10, first
  // comment length at 14, its text at 18. Numbers are little-endian, so the patched count is
  // 0x40000000; times 4 bytes per length field that is 2^32, which wraps to 0 in 32 bits.
  const Bytes vc = vorbis_comment_body("vendor", {"A=1"});
  // Big-endian, unlike the comments. The MIME length is at 4 and its 9 characters at 8, so the
  // description length is at 17. "desc" ends at 25, and four 32-bit fields put the data length at
  // 41. Changing either string moves the later offsets.
  const Bytes pic = picture_body(3, "image/png", "desc", 1, 1, 24, 0, Bytes(20, 1));
  // The track count is the byte at 395 and the first track starts at 396, with its index count 35
  // bytes in. The body holds one track with one index, so counts of 200 and 255 run far past its
  // end.
  const Bytes cue = cue_sheet_body("", 0, false, {{0, 1, "", false, false, {{0, 1}}}});
  struct Case {
    const char *name;
    uint32_t type;
    Bytes body;
  } cases[] = {
      {"vendor length", VELL__METADATA_TYPE_VORBIS_COMMENT, patched(vc, 0, {0xF0, 0xFF, 0xFF, 0xFF})},
      {"comment count", VELL__METADATA_TYPE_VORBIS_COMMENT, patched(vc, 10, {0x00, 0x00, 0x00, 0x40})},
      {"comment length", VELL__METADATA_TYPE_VORBIS_COMMENT, patched(vc, 14, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"comment body cut", VELL__METADATA_TYPE_VORBIS_COMMENT, Bytes(vc.begin(), vc.end() - 2)},
      {"mime length", VELL__METADATA_TYPE_PICTURE, patched(pic, 4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"description length", VELL__METADATA_TYPE_PICTURE, patched(pic, 17, {0x10, 0x00, 0x00, 0x00})},
      {"picture data length", VELL__METADATA_TYPE_PICTURE, patched(pic, 41, {0xFF, 0xFF, 0xFF, 0x00})},
      {"cue sheet track count", VELL__METADATA_TYPE_CUESHEET, patched(cue, 395, {200})},
      {"cue sheet index count", VELL__METADATA_TYPE_CUESHEET, patched(cue, 396 + 35, {255})},
      {"cue sheet too short", VELL__METADATA_TYPE_CUESHEET, Bytes(100, 0)},
      {"application without id", VELL__METADATA_TYPE_APPLICATION, Bytes{'a', 'b'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeadSpec head;
    // The padding block is the probe: it is delivered as type 1 only if the decoder resumed
    // exactly at the end of the damaged body.
    head.blocks = {{c.type, c.body, -1}, {VELL__METADATA_TYPE_PADDING, Bytes(5, 0), -1}};
    Decoded d = decode(stream_with(head), respond_all());
    EXPECT_EQ(d.errors, std::vector<VELL__StreamDecoderErrorStatus>{kUnparseable});
    EXPECT_EQ(d.metadata_types, (std::vector<uint32_t>{0, 1}));
    expect_audio(d);
    EXPECT_TRUE(d.finish_result);
  }
}

// A STREAMINFO too short for its fields is damage, not a skip of 4 GiB: it is reported, no
// STREAMINFO is kept, and the frames decode on their own header values.
TEST(DecoderMetadata, ShortStreamInfo) {
  HeadSpec head;
  // Leaves out the builder's own STREAMINFO, so the damaged one below is the only one in the
  // stream.
  head.stream_info = false;
  // 10 - 34 in unsigned 32-bit arithmetic is 4294967272, the skip of nearly 4 GiB that must not
  // happen. The padding arrives only if just the 10 bytes were stepped over.
  head.blocks = {{VELL__METADATA_TYPE_STREAMINFO, Bytes(10, 0x11), -1}, {VELL__METADATA_TYPE_PADDING, Bytes(3, 0), -1}};
  Decoded d = decode(stream_with(head), respond_all());
  EXPECT_EQ(d.errors, std::vector<VELL__StreamDecoderErrorStatus>{kUnparseable});
  EXPECT_EQ(d.metadata_types, std::vector<uint32_t>{1});
  expect_audio(d);
}

// Bodies longer than their content: the rest is stepped over and the block still delivered;
// a STREAMINFO of 40 bytes is read by its 34.
TEST(DecoderMetadata, SlackAfterTheContentIsSkipped) {
  HeadSpec head;
  Bytes vc = vorbis_comment_body("v", {"A=1"});
  vc.insert(vc.end(), {1, 2, 3, 4, 5});
  Bytes table = seek_table_body({{0, 0, 1024}, {1024, 50, 1024}});
  table.insert(table.end(), {9, 9, 9, 9});
  head.info = stream_info_for(test_audio(), 1024, 1024);
  // The first block below is a hand-made STREAMINFO of 34 + 6 bytes; the builder's own would add a
  // second type 0 to the expected list.
  head.stream_info = false;
  Bytes si = stream_info_body(head.info);
  si.insert(si.end(), 6, 0xEE);
  head.blocks = {{VELL__METADATA_TYPE_STREAMINFO, si, -1},
                 {VELL__METADATA_TYPE_VORBIS_COMMENT, vc, -1},
                 {VELL__METADATA_TYPE_SEEKTABLE, table, -1},
                 {VELL__METADATA_TYPE_SEEKTABLE, Bytes(10, 0), -1}};
  DecodeOptions o = respond_all();
  std::vector<uint32_t> points;
  o.on_metadata = [&points](const VELL__MetadataObject *b) {
    // At 18 bytes per point the first table has 40 bytes, so 2 points and 4 left over. The second
    // has 10 bytes, so no point at all, and is still delivered.
    if (b->type == VELL__METADATA_TYPE_SEEKTABLE) points.push_back(b->data.seek_table.num_points);
    if (b->type == VELL__METADATA_TYPE_VORBIS_COMMENT) {
      EXPECT_EQ(b->data.vorbis_comment.num_comments, 1u);
    }
  };
  Decoded d = decode(stream_with(head), o);
  EXPECT_TRUE(d.errors.empty());
  EXPECT_EQ(d.metadata_types, (std::vector<uint32_t>{0, 4, 3, 3}));
  // A second, empty seek table replaces the first without being taken for a memory failure.
  EXPECT_EQ(points, (std::vector<uint32_t>{2, 0}));
  expect_audio(d);
  EXPECT_TRUE(d.finish_result);
}

TEST(DecoderMetadata, FirstFrameOffset) {
  Bytes s = stream_with({});
  // Uses a Session instead of decode() because the decoder has to be stopped and queried between
  // the metadata and the first frame.
  Session session(s);
  ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
  ASSERT_TRUE(VELL__stream_decoder_process_until_end_of_metadata(session.decoder));
  uint64_t offset = 0;
  ASSERT_TRUE(VELL__stream_decoder_get_byte_offset(session.decoder, &offset));
  // 4 bytes of marker, 4 of block header and 34 of STREAMINFO, with no other block in the stream.
  EXPECT_EQ(offset, 42u);
}

}  // namespace
}  // namespace vell_test
