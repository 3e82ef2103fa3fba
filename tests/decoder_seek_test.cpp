// Seeking: after a seek to any sample, every sample delivered equals the straight decode from
// that sample on, with and without a seek table; targets past the end and inputs that cannot
// seek are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/decode_capture.h"
#include "support/stream_builder.h"

namespace vell_test {
namespace {

struct Stream {
  Audio audio;
  std::vector<FrameSpec> plan;
  HeadSpec head;
  Bytes bytes;
};

// Frames alone, with no marker and no metadata: neither the total nor the block size is known
// before a frame has been read. Empty sizes: fixed 1024-sample blocks numbered by frame, the
// last one short; otherwise variable blocks of those sizes in turn, numbered by sample.
Stream bare_stream(uint64_t length, const std::vector<uint32_t> &sizes = {}) {
  Stream s;
  s.audio = music_audio(2, 16, length, 7);
  const FrameSpec spec{.blocksize = 1024, .assignment = VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE,
                       .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 1}}};
  if (sizes.empty()) {
    s.plan = fixed_plan(s.audio, spec);
  } else {
    for (uint64_t at = 0, i = 0; at < length; i++) {
      FrameSpec frame = spec;
      frame.blocksize = static_cast<uint32_t>(std::min<uint64_t>(sizes[i % sizes.size()], length - at));
      frame.variable_blocksize = true;
      frame.number = at;
      s.plan.push_back(frame);
      at += frame.blocksize;
    }
  }
  s.head.stream_info = false;
  s.bytes = encode(s.audio, s.plan, s.head);
  return s;
}

// 10 frames of 4096 and a short last one of 1000; optionally with a seek table, and optionally
// with the total sample count left unknown.
Stream make_stream(bool seek_table, bool total_known = true, bool frame_sizes = false) {
  Stream s;
  s.audio = music_audio(2, 16, 10 * 4096 + 1000, 41);
  s.plan = fixed_plan(s.audio, {.blocksize = 4096, .assignment = VELL__CHANNEL_ASSIGNMENT_MID_SIDE,
                                .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}});
  s.head.info = stream_info_for(s.audio, 4096, 4096);
  if (!total_known) s.head.info.total_samples = 0;
  if (frame_sizes) {
    s.head.info.min_framesize = 100;
    s.head.info.max_framesize = 20000;
  }
  if (seek_table) {
    // Offsets are relative to the first frame; the table's own size does not change them
    // since a placeholder body of the same size is used to find them.
    std::vector<VELL__SeekPoint> points(4, {VELL__SEEKPOINT_PLACEHOLDER, 0, 0});
    s.head.blocks = {{VELL__METADATA_TYPE_SEEKTABLE, seek_table_body(points), -1}};
    std::vector<size_t> offsets = frame_offsets(s.audio, s.plan, s.head);
    points.clear();
    for (size_t f : {0u, 3u, 7u})
      points.push_back({f * 4096, offsets[f] - offsets[0], 4096});
    points.push_back({VELL__SEEKPOINT_PLACEHOLDER, 0, 0});
    s.head.blocks = {{VELL__METADATA_TYPE_SEEKTABLE, seek_table_body(points), -1}};
  }
  s.bytes = encode(s.audio, s.plan, s.head);
  return s;
}

// Seeks to target, then decodes to the end; returns what was delivered.
Decoded seek_and_decode(const Stream &s, uint64_t target, bool *seek_ok, bool read_metadata_first) {
  DecodeOptions o;
  o.drive = [target, seek_ok, read_metadata_first](VELL__StreamDecoder *d) {
    if (read_metadata_first && !VELL__stream_decoder_process_until_end_of_metadata(d)) return false;
    *seek_ok = VELL__stream_decoder_seek_absolute(d, target);
    if (!*seek_ok) return false;
    return VELL__stream_decoder_process_until_end_of_stream(d);
  };
  return decode(s.bytes, o);
}

void expect_from(const Stream &s, const Decoded &d, uint64_t target) {
  ASSERT_EQ(d.samples.size(), 2u);
  for (uint32_t c = 0; c < 2; c++) {
    std::vector<int32_t> expected(s.audio.samples[c].begin() + static_cast<long>(target), s.audio.samples[c].end());
    EXPECT_TRUE(d.samples[c] == expected) << "channel " << c << ": " << d.samples[c].size() << " vs "
                                          << expected.size();
  }
  ASSERT_FALSE(d.frames.empty());
  EXPECT_EQ(d.frames[0].number.sample_number, target);
}

TEST(DecoderSeek, EveryTargetMatchesTheStraightDecode) {
  const uint64_t total = 10 * 4096 + 1000;
  const uint64_t targets[] = {0, 1, 4095, 4096, 10000, 20480, total / 2, 10 * 4096, 10 * 4096 + 1, total - 1};
  for (bool table : {false, true})
    for (bool total_known : {true, false})
      for (bool frame_sizes : {false, true}) {
        Stream s = make_stream(table, total_known, frame_sizes);
        for (uint64_t target : targets)
          for (bool metadata_first : {false, true}) {
            SCOPED_TRACE("table " + std::to_string(table) + " total " + std::to_string(total_known) + " sizes " +
                         std::to_string(frame_sizes) + " target " + std::to_string(target) + " metadata " +
                         std::to_string(metadata_first));
            bool ok = false;
            Decoded d = seek_and_decode(s, target, &ok, metadata_first);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(d.errors.empty());
            expect_from(s, d, target);
            // A decoder that has sought never reports an MD5 mismatch.
            EXPECT_TRUE(d.finish_result);
          }
      }
}

// A target inside a frame is delivered as the rest of that frame.
TEST(DecoderSeek, TrimmedFirstFrame) {
  Stream s = make_stream(false);
  bool ok = false;
  Decoded d = seek_and_decode(s, 10000, &ok, false);
  ASSERT_TRUE(ok);
  ASSERT_GE(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[0].blocksize, 2288u);
  EXPECT_EQ(d.frames[0].number.sample_number, 10000u);
  EXPECT_EQ(d.frames[1].number.sample_number, 12288u);
  // The last sample of the stream: one sample.
  d = seek_and_decode(s, 10 * 4096 + 999, &ok, false);
  ASSERT_TRUE(ok);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].blocksize, 1u);
}

TEST(DecoderSeek, Refusals) {
  Stream s = make_stream(true);
  bool ok = true;
  // At or past the end.
  seek_and_decode(s, 10 * 4096 + 1000, &ok, false);
  EXPECT_FALSE(ok);
  seek_and_decode(s, 10 * 4096 + 1000, &ok, true);
  EXPECT_FALSE(ok);
  // Without a seek callback.
  DecodeOptions o;
  o.seekable = false;
  o.drive = [&ok](VELL__StreamDecoder *d) {
    ok = VELL__stream_decoder_seek_absolute(d, 5);
    return VELL__stream_decoder_get_state(d) == VELL__STREAM_DECODER_SEARCH_FOR_METADATA;
  };
  Decoded d = decode(s.bytes, o);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(d.process_result);  // state unchanged
  // Past the end of a stream whose length is unknown to STREAMINFO: the search fails.
  Stream unknown = make_stream(false, false);
  Decoded past = seek_and_decode(unknown, 10 * 4096 + 5000, &ok, false);
  EXPECT_FALSE(ok);
  EXPECT_EQ(past.state, VELL__STREAM_DECODER_SEEK_ERROR);
}

// Seek points whose offsets lie beyond the stream, wrap past 2^64 or whose sample numbers
// are unusable give no bounds: the search goes on without them and still lands exactly. A table
// that lies within the stream may make the seek fail, but only as a clean SEEK_ERROR.
TEST(DecoderSeek, HostileSeekTables) {
  struct Case {
    std::vector<VELL__SeekPoint> points;
    bool may_fail;
  } cases[] = {
      {{{0, 0, 4096}, {20480, 0x4BFB75C4E0160A01ull, 4096}}, false},
      {{{0, 0x4BFB75C4E0160A01ull, 4096}, {20480, 0x5BFB75C4E0160A01ull, 4096}}, false},
      {{{0, 0xFFFFFFFFFFFFFFF0ull, 4096}, {20480, 0xFFFFFFFFFFFFFFF0ull, 4096}}, false},
      {{{4096, 0, 0}, {8192, 0, 4096}, {VELL__SEEKPOINT_PLACEHOLDER, 1, 1}}, true},
      {{{0, 0, 4096}, {36864, 10, 4096}}, true},
      {{{0, 50000, 4096}, {36864, 10, 4096}}, true},
  };
  for (size_t t = 0; t < std::size(cases); t++) {
    Stream s = make_stream(false);
    s.head.blocks = {{VELL__METADATA_TYPE_SEEKTABLE, seek_table_body(cases[t].points), -1}};
    s.bytes = encode(s.audio, s.plan, s.head);
    for (uint64_t target : {0u, 5000u, 30000u, 41000u}) {
      SCOPED_TRACE("table " + std::to_string(t) + " target " + std::to_string(target));
      bool ok = false;
      Decoded d = seek_and_decode(s, target, &ok, false);
      if (!ok && cases[t].may_fail) {
        EXPECT_EQ(d.state, VELL__STREAM_DECODER_SEEK_ERROR);
        continue;
      }
      ASSERT_TRUE(ok);
      expect_from(s, d, target);
    }
  }
}

// Seeking again after decoding part of the stream, backwards and forwards.
TEST(DecoderSeek, RepeatedSeeks) {
  Stream s = make_stream(false);
  Session session(s.bytes);
  ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
  for (uint64_t target : {30000u, 5u, 41000u, 4096u}) {
    SCOPED_TRACE(target);
    session.out = {};
    ASSERT_TRUE(VELL__stream_decoder_seek_absolute(session.decoder, target));
    ASSERT_TRUE(VELL__stream_decoder_process_single(session.decoder));
    ASSERT_TRUE(VELL__stream_decoder_process_single(session.decoder));
    ASSERT_EQ(session.out.samples.size(), 2u);
    const std::vector<int32_t> &got = session.out.samples[0];
    ASSERT_FALSE(got.empty());
    std::vector<int32_t> expected(s.audio.samples[0].begin() + static_cast<long>(target),
                                  s.audio.samples[0].begin() + static_cast<long>(target + got.size()));
    EXPECT_TRUE(got == expected);
  }
}

// Without STREAMINFO a frame number is placed by the stream's nominal block size, never by a
// short frame's own: every sample is a target, sample-exact, even when the seek is the first
// thing the decoder does and lands on the short last frame first.
TEST(DecoderSeek, WithoutStreamInfo) {
  struct Case {
    const char *name;
    uint64_t length;
    std::vector<uint32_t> sizes;
    uint32_t random_targets;  // 0: every sample
  } cases[] = {
      {"fixed, short last frame", 4 * 1024 + 333, {}, 0},
      {"fixed, long", 60 * 1024 + 333, {}, 150},
      {"variable", 24000, {1000, 4096, 17, 2500, 576, 4608, 333}, 150},
  };
  for (const Case &c : cases) {
    Stream s = bare_stream(c.length, c.sizes);
    std::vector<uint64_t> targets;
    if (c.random_targets == 0) {
      for (uint64_t t = 0; t < c.length; t++) targets.push_back(t);
    } else {
      std::mt19937_64 random(c.length);
      for (uint32_t i = 0; i < c.random_targets; i++) targets.push_back(random() % c.length);
      targets.insert(targets.end(), {0, 1, c.length - 334, c.length - 333, c.length - 1});
    }
    for (uint64_t target : targets) {
      SCOPED_TRACE(std::string(c.name) + " target " + std::to_string(target));
      bool ok = false;
      Decoded d = seek_and_decode(s, target, &ok, false);
      ASSERT_TRUE(ok);
      EXPECT_TRUE(d.errors.empty());
      expect_from(s, d, target);
    }
    // One past the last sample: nothing to land on.
    bool ok = true;
    Decoded past = seek_and_decode(s, c.length, &ok, false);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(past.state, VELL__STREAM_DECODER_SEEK_ERROR) << c.name;
  }
}

// Repeated seeks on a stream without STREAMINFO, starting with the short last frame.
TEST(DecoderSeek, RepeatedSeeksWithoutStreamInfo) {
  Stream s = bare_stream(4 * 1024 + 333);
  Session session(s.bytes);
  ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
  for (uint64_t target : {4200u, 1400u, 3000u, 4428u, 0u, 4100u}) {
    SCOPED_TRACE(target);
    session.out = {};
    ASSERT_TRUE(VELL__stream_decoder_seek_absolute(session.decoder, target));
    ASSERT_TRUE(VELL__stream_decoder_process_single(session.decoder));
    ASSERT_EQ(session.out.samples.size(), 2u);
    ASSERT_EQ(session.out.frames[0].number.sample_number, target);
    const std::vector<int32_t> &got = session.out.samples[0];
    std::vector<int32_t> expected(s.audio.samples[0].begin() + static_cast<long>(target),
                                  s.audio.samples[0].begin() + static_cast<long>(target + got.size()));
    EXPECT_TRUE(got == expected);
  }
}

// Frame 0 cut off, no STREAMINFO: once two frames with different numbers have been read, the
// earlier one gives the nominal block size, so the short last frame is still placed right, in
// a straight decode and when a seek reaches it.
TEST(DecoderSeek, WithoutStreamInfoOrFirstFrame) {
  Stream s = bare_stream(4 * 1024 + 333);
  const std::vector<size_t> offsets = frame_offsets(s.audio, s.plan, s.head);
  const Bytes cut(s.bytes.begin() + static_cast<long>(offsets[1]), s.bytes.end());
  Decoded straight = decode(cut);
  ASSERT_EQ(straight.frames.size(), 4u);
  for (uint32_t f = 0; f < 4; f++) EXPECT_EQ(straight.frames[f].number.sample_number, (f + 1) * 1024u);
  Stream tail = s;
  tail.bytes = cut;
  for (auto &channel : tail.audio.samples) channel.erase(channel.begin(), channel.begin() + 1024);
  for (uint64_t target : {4096u, 4200u, 4428u, 1024u, 3000u}) {
    SCOPED_TRACE(target);
    bool ok = false;
    Decoded d = seek_and_decode(tail, target, &ok, false);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(d.frames.empty());
    EXPECT_EQ(d.frames[0].number.sample_number, target);
    EXPECT_TRUE(d.samples[0] == std::vector<int32_t>(tail.audio.samples[0].begin() + static_cast<long>(target - 1024),
                                                     tail.audio.samples[0].end()));
  }
}

// A seek that fails leaves the input anywhere: every process call refuses until a flush, and
// the state says why (ABORTED when a callback aborted, SEEK_ERROR otherwise). After the flush
// the decoder seeks and decodes again.
TEST(DecoderSeek, ProcessCallsRefuseAfterAFailedSeek) {
  struct Case {
    const char *name;
    bool total_known;
    uint64_t target;
    bool metadata_read;  // before the seek
    bool abort_write, abort_read;
    VELL__StreamDecoderState state;
  } cases[] = {
      {"write callback aborts the target frame", true, 10000, true, true, false, VELL__STREAM_DECODER_ABORTED},
      {"read callback aborts in the search", true, 30000, true, false, true, VELL__STREAM_DECODER_ABORTED},
      {"read callback aborts in the metadata", true, 30000, false, false, true, VELL__STREAM_DECODER_ABORTED},
      {"past the end of a stream of unknown length", false, 10 * 4096 + 5000, true, false, false,
       VELL__STREAM_DECODER_SEEK_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s = make_stream(false, c.total_known);
    bool aborting = false, aborted = false;  // each callback aborts once
    DecodeOptions o;
    o.on_frame = [&](const VELL__Frame *) {
      const bool now = aborting && c.abort_write && !aborted;
      aborted = aborted || now;
      return now ? VELL__STREAM_DECODER_WRITE_STATUS_ABORT : VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    o.abort_read = [&](const MemoryInput &in) {
      const bool now = aborting && c.abort_read && !aborted && (!c.metadata_read || in.position > 1000);
      aborted = aborted || now;
      return now;
    };
    Session session(s.bytes, o);
    ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
    VELL__StreamDecoder *d = session.decoder;
    if (c.metadata_read) {
      ASSERT_TRUE(VELL__stream_decoder_process_until_end_of_metadata(d));
    }
    aborting = true;
    EXPECT_FALSE(VELL__stream_decoder_seek_absolute(d, c.target));
    EXPECT_EQ(VELL__stream_decoder_get_state(d), c.state);
    EXPECT_FALSE(VELL__stream_decoder_process_single(d));
    EXPECT_FALSE(VELL__stream_decoder_process_until_end_of_metadata(d));
    EXPECT_FALSE(VELL__stream_decoder_process_until_end_of_stream(d));
    EXPECT_FALSE(VELL__stream_decoder_skip_single_frame(d));
    EXPECT_FALSE(VELL__stream_decoder_seek_absolute(d, 5000));
    EXPECT_EQ(VELL__stream_decoder_get_state(d), c.state);
    ASSERT_TRUE(VELL__stream_decoder_flush(d));
    session.out = {};
    ASSERT_TRUE(VELL__stream_decoder_seek_absolute(d, 5000));
    ASSERT_TRUE(VELL__stream_decoder_process_until_end_of_stream(d));
    expect_from(s, session.out, 5000);
  }
}

}  // namespace
}  // namespace vell_test
