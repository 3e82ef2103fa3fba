// Damaged and hostile streams: every kind of damage is reported through the error callback as
// expected, the damaged frame is dropped (or delivered as silence after a CRC-16 mismatch), and
// decoding goes on with the next frame. Fields that would drive undefined arithmetic (wasted
// bits, negative shifts, widths beyond 32 bits, partitions that miss part of the block) count
// as damage too. Misbehaving callbacks cannot hang the decoder or hide an abort.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoder/bitwriter.h"
#include "support/decode_capture.h"
#include "support/stream_builder.h"

namespace vell_test {
namespace {

using Status = VELL__StreamDecoderErrorStatus;
constexpr Status kLostSync = VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
constexpr Status kBadHeader = VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER;
constexpr Status kCrc = VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
constexpr Status kUnparseable = VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM;

void bits(VELL__BitWriter *bw, uint32_t value, uint32_t n) {
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, value, n));
}

// FIXED order 0 whose residual is n zeros, Rice parameter 0: 18 + n bits.
void zero_residual(VELL__BitWriter *bw, uint32_t n) {
  bits(bw, 0x10, 8);
  bits(bw, 0, 2);
  bits(bw, 0, 4);
  bits(bw, 0, 4);
  for (uint32_t i = 0; i < n; i++) bits(bw, 1, 1);
}

using RawSubframe = std::function<void(VELL__BitWriter *, uint32_t)>;

struct DamageCase {
  std::string name;
  std::function<void(FrameSpec *)> modify;                  // the middle frame's spec
  std::function<void(Bytes *, size_t frame_start)> damage;  // bytes of the finished stream
  std::vector<Status> errors;
  bool middle_as_silence = false;
  bool middle_delivered = false;
};

std::vector<DamageCase> cases() {
  auto with_raw = [](RawSubframe r) {
    return [r](FrameSpec *f) { f->subframes = {SubframeSpec{.raw = r}}; };
  };
  std::vector<DamageCase> out = {
      {"header_crc8", nullptr, [](Bytes *s, size_t at) { (*s)[at + 2] ^= 0x01; }, {kBadHeader, kLostSync}},
      {"frame_crc16", nullptr, nullptr, {kCrc}, true},
      {"ff_inside_header", nullptr, [](Bytes *s, size_t at) { (*s)[at + 2] = 0xFF; }, {kBadHeader, kLostSync}},
      {"invalid_coded_number", nullptr, [](Bytes *s, size_t at) { (*s)[at + 4] = 0xFF; }, {kBadHeader, kLostSync}},
      {"rate_code_15", [](FrameSpec *f) { f->rate_code = 15; }, nullptr, {kBadHeader, kLostSync}},
      {"reserved_blocksize_code", [](FrameSpec *f) { f->blocksize_code = 0; }, nullptr, {kUnparseable, kLostSync}},
      {"reserved_channel_code", [](FrameSpec *f) { f->channel_code = 11; }, nullptr, {kUnparseable, kLostSync}},
      {"reserved_sample_size_code", [](FrameSpec *f) { f->size_code = 3; }, nullptr, {kUnparseable, kLostSync}},
      {"reserved_bit_after_sync", [](FrameSpec *f) { f->reserved_bits = 2; }, nullptr, {kUnparseable, kLostSync}},
      {"reserved_bit_in_header", [](FrameSpec *f) { f->reserved_bits = 1; }, nullptr, {kUnparseable, kLostSync}},
      {"subframe_padding_bit", with_raw([](VELL__BitWriter *bw, uint32_t) { bits(bw, 0x90, 8); }), nullptr,
       {kLostSync, kLostSync}},
      {"reserved_subframe_type", with_raw([](VELL__BitWriter *bw, uint32_t) { bits(bw, 0x04, 8); }), nullptr,
       {kUnparseable, kLostSync}},
      {"reserved_type_between_fixed_and_lpc", with_raw([](VELL__BitWriter *bw, uint32_t) { bits(bw, 0x1A, 8); }),
       nullptr, {kUnparseable, kLostSync}},
      {"lpc_precision_15", with_raw([](VELL__BitWriter *bw, uint32_t bps) {
         bits(bw, 0x40, 8);
         bits(bw, 0, bps);
         bits(bw, 15, 4);
       }), nullptr, {kLostSync, kLostSync}},
      {"lpc_negative_shift", with_raw([](VELL__BitWriter *bw, uint32_t bps) {
         bits(bw, 0x40, 8);
         bits(bw, 0, bps);
         bits(bw, 11, 4);
         bits(bw, 0x1F, 5);  // -1
         bits(bw, 1, 12);
         zero_residual(bw, 0);
       }), nullptr, {kLostSync, kLostSync}},
      {"residual_method_2", with_raw([](VELL__BitWriter *bw, uint32_t) {
         bits(bw, 0x10, 8);
         bits(bw, 2, 2);
       }), nullptr, {kUnparseable, kLostSync}},
      {"first_partition_shorter_than_order", with_raw([](VELL__BitWriter *bw, uint32_t bps) {
         bits(bw, 0x16, 8);  // FIXED order 3
         for (int i = 0; i < 3; i++) bits(bw, 0, bps);
         bits(bw, 0, 2);
         bits(bw, 9, 4);  // 1000 >> 9 = 1 value per partition
       }), nullptr, {kLostSync, kLostSync}},
      {"partitions_short_of_block", with_raw([](VELL__BitWriter *bw, uint32_t bps) {
         bits(bw, 0x16, 8);
         for (int i = 0; i < 3; i++) bits(bw, 0, bps);
         bits(bw, 0, 2);
         bits(bw, 4, 4);  // 16 partitions of 62 cover 992 of 1000 samples
       }), nullptr, {kLostSync, kLostSync}},
      {"wasted_bits_at_width", with_raw([](VELL__BitWriter *bw, uint32_t bps) {
         bits(bw, 0x01, 8);  // CONSTANT with a wasted-bits count
         ASSERT_TRUE(VELL__bitwriter_append_unary(bw, bps - 1));
         bits(bw, 0, 8);
       }), nullptr, {kLostSync, kLostSync}},
      {"wasted_bits_beyond_width", with_raw([](VELL__BitWriter *bw, uint32_t) {
         bits(bw, 0x11, 8);
         ASSERT_TRUE(VELL__bitwriter_append_unary(bw, 40));
         bits(bw, 0, 8);
       }), nullptr, {kLostSync, kLostSync}},
      {"frame_padding_not_zero",
       [](FrameSpec *f) {
         f->subframes = {SubframeSpec{.raw = [](VELL__BitWriter *bw, uint32_t) { zero_residual(bw, 1000); }}};
         f->padding_value = 1;
       },
       nullptr, {kLostSync, kLostSync}},
      {"garbage_before_frame", nullptr,
       [](Bytes *s, size_t at) { s->insert(s->begin() + static_cast<long>(at), {0x00, 0x12, 0xFF, 0x00, 0xFF}); },
       {kLostSync}, false, true},
  };
  return out;
}

// Three frames of 1024, 1000 and 1024 samples (variable block size), FIXED order 2.
struct Base {
  Audio audio = music_audio(1, 16, 3048, 21);
  std::vector<FrameSpec> plan;
  Base() {
    SubframeSpec fixed2{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2};
    uint64_t at = 0;
    for (uint32_t bs : {1024u, 1000u, 1024u}) {
      plan.push_back({.blocksize = bs, .variable_blocksize = true, .number = at, .subframes = {fixed2}});
      at += bs;
    }
  }
  std::vector<int32_t> samples(size_t frame) const {
    uint64_t at = 0;
    for (size_t i = 0; i < frame; i++) at += plan[i].blocksize;
    return {audio.samples[0].begin() + static_cast<long>(at),
            audio.samples[0].begin() + static_cast<long>(at + plan[frame].blocksize)};
  }
};

TEST(DecoderDamage, EachKindIsReportedAndDecodingGoesOn) {
  for (const DamageCase &c : cases()) {
    SCOPED_TRACE(c.name);
    Base base;
    if (c.modify) c.modify(&base.plan[1]);
    HeadSpec head;
    head.info = stream_info_for(base.audio, 1000, 1024);
    Bytes stream = encode(base.audio, base.plan, head);
    size_t middle = frame_offsets(base.audio, base.plan, head)[1];
    if (c.damage) c.damage(&stream, middle);
    if (c.name == "frame_crc16") {
      size_t end = frame_offsets(base.audio, base.plan, head)[2];
      stream[end - 1] ^= 0x40;
    }
    write_fuzz_seeds("damage_" + c.name, stream, 1500);
    DecodeOptions options;
    options.md5_checking = false;
    Decoded d = decode(stream, options);
    EXPECT_TRUE(d.process_result);
    EXPECT_EQ(d.state, VELL__STREAM_DECODER_END_OF_STREAM);
    EXPECT_EQ(d.errors, c.errors);
    std::vector<int32_t> expected = base.samples(0);
    if (c.middle_as_silence) expected.insert(expected.end(), 1000, 0);
    if (c.middle_delivered) {
      std::vector<int32_t> m = base.samples(1);
      expected.insert(expected.end(), m.begin(), m.end());
    }
    std::vector<int32_t> last = base.samples(2);
    expected.insert(expected.end(), last.begin(), last.end());
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_TRUE(d.samples[0] == expected);
    EXPECT_EQ(d.frames.size(), (c.middle_as_silence || c.middle_delivered) ? 3u : 2u);
  }
}

// A 32-bit stereo pair coded with a side channel would need 33-bit samples: the frame is
// refused as unparseable rather than decoded wrongly, and the frames around it are kept.
TEST(DecoderDamage, SideChannelOfA32BitStreamIsRefused) {
  Audio audio = noise_audio(2, 32, 3000, 22);
  SubframeSpec verbatim{.type = VELL__SUBFRAME_TYPE_VERBATIM};
  std::vector<FrameSpec> plan = fixed_plan(audio, {.blocksize = 1000, .subframes = {verbatim}});
  plan[1].assignment = VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE;
  // The writer cannot code a 33-bit side channel either: write its samples in 32 bits, which a
  // decoder must never accept as 33.
  plan[1].subframes = {verbatim, SubframeSpec{.raw = [](VELL__BitWriter *bw, uint32_t bps) {
                         EXPECT_EQ(bps, 33u);
                         bits(bw, 0x02, 8);
                         for (int i = 0; i < 1000; i++) bits(bw, 0x12345678, 32);
                       }}};
  DecodeOptions options;
  options.md5_checking = false;
  Decoded d = decode(encode(audio, plan), options);
  ASSERT_FALSE(d.errors.empty());
  EXPECT_EQ(d.errors[0], kUnparseable);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[1].number.sample_number, 2000u);
  std::vector<int32_t> expected(audio.samples[1].begin(), audio.samples[1].begin() + 1000);
  expected.insert(expected.end(), audio.samples[1].begin() + 2000, audio.samples[1].end());
  EXPECT_TRUE(d.samples[1] == expected);
}

// A truncated stream ends the call with false and END_OF_STREAM; every frame before the cut is
// delivered and nothing partly read is leaked (checked by the sanitizer build).
TEST(DecoderDamage, TruncatedStreams) {
  Audio audio = music_audio(2, 16, 5000, 23);
  std::vector<FrameSpec> plan =
      fixed_plan(audio, {.blocksize = 1024, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}});
  HeadSpec head;
  head.blocks.push_back({VELL__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body("vendor", {"A=1", "B=2"}), -1});
  head.blocks.push_back({VELL__METADATA_TYPE_PICTURE, picture_body(3, "image/png", "d", 1, 1, 24, 0, Bytes(50, 7)), -1});
  head.blocks.push_back({VELL__METADATA_TYPE_CUESHEET,
                         cue_sheet_body("", 0, false, {{0, 1, "", false, false, {{0, 1}}}, {5000, 170, "", false, false, {}}}), -1});
  Bytes stream = encode(audio, plan, head);
  std::vector<size_t> offsets = frame_offsets(audio, plan, head);
  size_t head_size = offsets[0];
  for (size_t cut : {size_t{0}, size_t{3}, size_t{40}, head_size - 100, head_size - 20, head_size - 2,
                     offsets[2] + 7, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    DecodeOptions options;
    options.setup = [](VELL__StreamDecoder *d) { VELL__stream_decoder_set_metadata_respond_all(d); };
    Decoded d = decode(part, options);
    EXPECT_FALSE(d.process_result);
    EXPECT_EQ(d.state, VELL__STREAM_DECODER_END_OF_STREAM);
    size_t complete = 0;
    for (size_t i = 0; i < offsets.size(); i++)
      if ((i + 1 < offsets.size() ? offsets[i + 1] : stream.size()) <= cut) complete++;
    EXPECT_EQ(d.frames.size(), complete);
  }
}

// A read callback that answers CONTINUE with no bytes forever, without an eof callback, is
// given up on after a bounded number of tries: the decoder aborts instead of spinning.
TEST(DecoderDamage, EndlessEmptyReadsAbort) {
  struct Counter {
    uint32_t reads = 0;
  } counter;
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  auto read = [](const VELL__StreamDecoder *, uint8_t[], size_t *bytes, void *cd) {
    static_cast<Counter *>(cd)->reads++;
    *bytes = 0;
    return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const VELL__StreamDecoder *, const VELL__Frame *, const int32_t *const[], void *) {
    return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {};
  ASSERT_EQ(VELL__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr,
                                             error, &counter),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_FALSE(VELL__stream_decoder_process_until_end_of_stream(decoder));
  EXPECT_EQ(VELL__stream_decoder_get_state(decoder), VELL__STREAM_DECODER_ABORTED);
  EXPECT_EQ(counter.reads, VELL__STREAM_DECODER_MAX_EMPTY_READS);
  VELL__stream_decoder_delete(decoder);
}

// A read callback that claims more bytes than it was offered is not believed: the decoder
// aborts instead of reading past its buffer.
TEST(DecoderDamage, OverlongReadCountAborts) {
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  auto read = [](const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes, void *) {
    buffer[0] = 0;
    *bytes += 1;
    return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const VELL__StreamDecoder *, const VELL__Frame *, const int32_t *const[], void *) {
    return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {};
  ASSERT_EQ(VELL__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr,
                                             error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_FALSE(VELL__stream_decoder_process_until_end_of_stream(decoder));
  EXPECT_EQ(VELL__stream_decoder_get_state(decoder), VELL__STREAM_DECODER_ABORTED);
  VELL__stream_decoder_delete(decoder);
}

// Occasional empty reads are fine: a callback that delivers one byte after every empty answer
// decodes the whole stream.
TEST(DecoderDamage, InterleavedEmptyReadsStillDecode) {
  Audio audio = music_audio(1, 16, 3000, 24);
  Bytes stream = encode(audio, fixed_plan(audio, {.blocksize = 1024, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 1}}}));
  struct Input {
    const Bytes *bytes;
    size_t at = 0;
    bool empty_next = true;
    std::vector<int32_t> samples{};
  } in{&stream};
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  auto read = [](const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes, void *cd) {
    Input *in = static_cast<Input *>(cd);
    if (in->at == in->bytes->size()) return VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    in->empty_next = !in->empty_next;
    *bytes = in->empty_next ? 0 : 1;
    if (*bytes) buffer[0] = (*in->bytes)[in->at++];
    return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const VELL__StreamDecoder *, const VELL__Frame *f, const int32_t *const b[], void *cd) {
    auto *in = static_cast<Input *>(cd);
    in->samples.insert(in->samples.end(), b[0], b[0] + f->header.blocksize);
    return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {};
  ASSERT_EQ(VELL__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr,
                                             error, &in),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(decoder));
  EXPECT_TRUE(in.samples == audio.samples[0]);
  VELL__stream_decoder_delete(decoder);
}

// A write callback that aborts leaves the decoder ABORTED, where it stays until flush or reset.
TEST(DecoderDamage, AbortingWriteCallbackIsVisible) {
  Audio audio = music_audio(1, 16, 5000, 25);
  Bytes stream = encode(audio, fixed_plan(audio, {.blocksize = 1024, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}}));
  DecodeOptions options;
  int frames = 0;
  options.on_frame = [&frames](const VELL__Frame *) {
    return ++frames == 2 ? VELL__STREAM_DECODER_WRITE_STATUS_ABORT : VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  Decoded d = decode(stream, options);
  EXPECT_FALSE(d.process_result);
  EXPECT_EQ(d.state, VELL__STREAM_DECODER_ABORTED);
  EXPECT_EQ(d.frames.size(), 2u);
}

}  // namespace
}  // namespace vell_test
