// Round trips through the stream decoder: fixture streams built with the bit writer from known
// samples (residuals from the library's own predictors) decode to exactly those samples, and
// the decoder's MD5 agrees with the signature. Each fixture is also written as a fuzzing seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decode_capture.h"
#include "support/stream_builder.h"

namespace vell_test {
namespace {

// Audio whose samples have w low zero bits.
Audio with_wasted_bits(Audio audio, uint32_t w) {
  // The right shift drops the low w bits and the left shift puts zeros in their place. The left
  // shift runs on uint32_t so that no negative value is shifted left. With w = 1, -5 becomes -3
  // and then -6, so values round towards minus infinity and stay within the bit depth.
  for (auto &c : audio.samples)
    for (auto &s : c) s = static_cast<int32_t>(static_cast<uint32_t>(s >> w) << w);
  return audio;
}

SubframeSpec fixed(uint32_t order, ResidualSpec residual = {}) {
  SubframeSpec s;
  s.type = VELL__SUBFRAME_TYPE_FIXED;
  s.order = order;
  s.residual = residual;
  return s;
}

// The predictor is fitted to the first 4096 samples of one channel at most, but the spec may then
// serve later blocks or even other audio. A poor fit is harmless here: it only makes the residual
// larger, and the samples must still come back exactly.
SubframeSpec lpc_for(const Audio &audio, uint32_t channel, uint32_t order, uint32_t precision,
                     ResidualSpec residual = {}) {
  SubframeSpec s;
  s.type = VELL__SUBFRAME_TYPE_LPC;
  s.order = order;
  s.precision = precision;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(audio.length(), 4096));
  // The returned shift and the coefficients belong together, so both are taken from the same call.
  s.shift = quantized_lpc(audio.samples[channel].data(), n, order, precision, &s.coeffs);
  s.residual = residual;
  return s;
}

SubframeSpec simple(VELL__SubframeType type) {
  SubframeSpec s;
  s.type = type;
  return s;
}

// One stream to build: the plan holds a FrameSpec per frame in stream order, and its block sizes
// must add up to the length of the audio, because the decoded samples are compared with the whole
// of it.
struct Fixture {
  std::string name;
  Audio audio;
  std::vector<FrameSpec> plan;
  HeadSpec head;
};

// Builds the stream, decodes it and compares samples, frame headers and signature with the
// fixture. The ASSERTs leave this helper and not the calling test, so a loop over fixtures goes on
// after a failure.
void expect_round_trip(const Fixture &f, size_t chunk = 0) {
  Bytes stream = encode(f.audio, f.plan, f.head);
  DecodeOptions options;
  options.chunk = chunk;
  Decoded d = decode(stream, options);
  EXPECT_TRUE(d.process_result) << f.name;
  EXPECT_EQ(d.state, VELL__STREAM_DECODER_END_OF_STREAM) << f.name;
  EXPECT_TRUE(d.errors.empty()) << f.name << ": " << d.errors.size() << " errors, first "
                                << (d.errors.empty() ? 0u : static_cast<uint32_t>(d.errors[0]));
  // Both sizes are settled first, since the loops below index frames, plan and channels in step.
  ASSERT_EQ(d.frames.size(), f.plan.size()) << f.name;
  ASSERT_EQ(d.samples.size(), f.audio.channels) << f.name;
  // Comparing inside EXPECT_TRUE keeps a failure from printing the sample vectors.
  for (uint32_t c = 0; c < f.audio.channels; c++)
    EXPECT_TRUE(d.samples[c] == f.audio.samples[c]) << f.name << " channel " << c;
  // Frames carry sample numbers and the header values they were written with.
  uint64_t at = 0;
  for (size_t i = 0; i < d.frames.size(); i++) {
    // In the plan, a stream of fixed block size may number its frames by count and a variable one
    // by sample, yet the decoder is expected to report samples for both: frame 2 of the 300-sample
    // blocks in lpc_orders has number 2 in the plan and 600 here.
    EXPECT_EQ(d.frames[i].number_type, VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER);
    EXPECT_EQ(d.frames[i].number.sample_number, at) << f.name << " frame " << i;
    EXPECT_EQ(d.frames[i].blocksize, f.plan[i].blocksize);
    EXPECT_EQ(d.frames[i].sample_rate, f.audio.sample_rate);
    EXPECT_EQ(d.frames[i].bits_per_sample, f.audio.bits_per_sample);
    EXPECT_EQ(d.frames[i].channel_assignment, f.plan[i].assignment);
    at += f.plan[i].blocksize;
  }
  EXPECT_TRUE(d.finish_result) << f.name << ": MD5 mismatch";
}

// Builds the streams shared by the tests below. They are rebuilt on each call, and the names serve
// as trace labels, seed names and the key by which the short-read test picks its fixtures.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  auto add = [&out](std::string name, Audio audio, FrameSpec spec, HeadSpec head = {}) {
    // The plan must be made before the next line moves the audio away.
    std::vector<FrameSpec> plan = fixed_plan(audio, spec);
    out.push_back({std::move(name), std::move(audio), std::move(plan), std::move(head)});
  };
  const Audio music = music_audio(2, 16, 10000, 1);
  const ResidualSpec rice2{VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2, 3, {}, -1};
  // Partition order 0 keeps one partition, which suits block lengths that do not divide evenly.
  // The bps LPC fixtures need that: 1500 samples in blocks of 700 leave a tail of 100, which 8
  // partitions could not share.
  const ResidualSpec rice2_flat{VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2, 0, {}, -1};
  // Partition order 2 makes 2^2 = 4 partitions, hence four flags; escapes2 has order 1 and two
  // flags.
  const ResidualSpec escapes{VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE, 2, {true, false, true, false}, -1};
  const ResidualSpec escapes2{VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2, 1, {false, true}, -1};

  {
    Audio constant = music;
    // The channels get different values, so a mix-up of the two would show, and the right one sits
    // at the lowest 16-bit value.
    for (uint32_t c = 0; c < 2; c++) std::fill(constant.samples[c].begin(), constant.samples[c].end(), c ? -32768 : 1234);
    // One subframe spec stands for both channels here: the list may be shorter than the channel
    // count.
    add("constant", constant, {.blocksize = 4096, .subframes = {simple(VELL__SUBFRAME_TYPE_CONSTANT)}});
  }
  add("verbatim", music, {.blocksize = 1152, .subframes = {simple(VELL__SUBFRAME_TYPE_VERBATIM)}});
  for (uint32_t order = 0; order <= 4; order++)
    add("fixed" + std::to_string(order), music, {.blocksize = 4096, .subframes = {fixed(order)}});
  add("fixed_rice2_escape", music, {.blocksize = 4096, .subframes = {fixed(2, escapes2)}});
  // 5000 samples make two blocks of 2048 and a tail of 904, which still divides into four
  // partitions of 226.
  add("fixed_escape_partitions", noise_audio(1, 20, 5000, 2), {.blocksize = 2048, .subframes = {fixed(1, escapes)}});
  // The short last block (1024) still splits into 2^8 partitions.
  const Audio partitioned = music_audio(2, 16, 2 * 4608 + 1024, 14);
  // At order 8 a full block has partitions of 4608 / 256 = 18 samples and the last block of 1024 /
  // 256 = 4. That is still more than the 2 warm-up samples which the first partition gives up to
  // the order 2 predictor.
  for (uint32_t po = 0; po <= 8; po++)
    add("partition_order" + std::to_string(po), partitioned,
        {.blocksize = 4608, .subframes = {fixed(2, {VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE, po, {}, -1})}});
  add("lpc8_rice2", music, {.blocksize = 4096, .subframes = {lpc_for(music, 0, 8, 12, rice2), lpc_for(music, 1, 8, 12, rice2)}});
  // Channel assignments, also at widths where the side channel needs its extra bit in full.
  for (auto [assignment, name] : {std::pair{VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE, "left_side"},
                                  std::pair{VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE, "right_side"},
                                  std::pair{VELL__CHANNEL_ASSIGNMENT_MID_SIDE, "mid_side"}}) {
    add(std::string(name), music, {.blocksize = 4096, .assignment = assignment, .subframes = {fixed(2)}});
    // The coefficients come from the 16-bit music and not from this noise, so they predict badly
    // and the residuals grow large.
    add(std::string(name) + "_24", noise_audio(2, 24, 3000, 3),
        {.blocksize = 1024, .assignment = assignment, .subframes = {lpc_for(music, 0, 4, 15, rice2)}});
    // The difference of two 31-bit samples reaches 2^30 - 1 + 2^30 = 2^31 - 1, the largest value
    // an int32_t holds, so this is the widest side signal that fits one.
    add(std::string(name) + "_31", noise_audio(2, 31, 600, 4),
        {.blocksize = 200, .assignment = assignment, .subframes = {fixed(1, rice2)}});
  }
  for (uint32_t channels = 1; channels <= 8; channels++)
    add("channels" + std::to_string(channels), music_audio(channels, 16, 3000, channels),
        {.blocksize = 1000, .subframes = {fixed(2), simple(VELL__SUBFRAME_TYPE_VERBATIM), fixed(0)}});
  for (uint32_t bps = 4; bps <= 32; bps++) {
    Audio a = noise_audio(1, bps, 1500, bps);
    Audio m = music_audio(1, bps, 1500, bps);
    // Even positions keep the noise and odd ones take the music, so neighbouring samples are
    // unrelated and the fixed predictors meet large residuals.
    for (size_t i = 0; i < a.samples[0].size(); i++) a.samples[0][i] = i % 2 ? m.samples[0][i] : a.samples[0][i];
    // bps % 5 walks through the fixed orders 0 to 4 as the width grows; 32 bits, for instance,
    // gets order 2.
    add("bps" + std::to_string(bps), a,
        {.blocksize = 512, .subframes = {fixed(bps % 5, rice2_flat)}});
    // The LPC order runs through 1 to 12 in the same way: 32 bits gives 32 % 12 + 1 = 9. Widths
    // below 8 bits use 4-bit coefficients, the others 13-bit ones.
    add("bps" + std::to_string(bps) + "_lpc", m,
        {.blocksize = 700, .subframes = {lpc_for(m, 0, bps % 12 + 1, bps < 8 ? 4 : 13, rice2_flat)}});
  }
  // Block size codes 1..5 and 8..15, and the tails of codes 6 and 7. STREAMINFO cannot hold a
  // block size of 65536: that stream has none, and the first frame fixes the block size.
  for (uint32_t bs : {192u, 576u, 1152u, 2304u, 4608u, 256u, 512u, 1024u, 2048u, 8192u, 16384u, 32768u,
                      1u, 100u, 255u, 257u, 1000u, 65535u, 65536u}) {
    HeadSpec head;
    head.stream_info = bs < 65536;
    // Twice the block size plus 3 gives two full blocks and a tail of 3 samples, enough for the 2
    // warm-up samples of order 2. A block of 1 has no room for them, so it uses order 0 and
    // becomes five frames.
    add("blocksize" + std::to_string(bs), music_audio(1, 16, bs * 2 + 3, bs),
        {.blocksize = bs, .subframes = {fixed(bs >= 4 ? 2 : 0)}}, head);
  }
  // Sample rates: table codes, the three tails, and one only STREAMINFO can give.
  for (uint32_t rate : {8000u, 44100u, 96000u, 192000u, 22000u, 11025u, 100010u, 100001u, 655350u}) {
    Audio a = music_audio(1, 16, 5000, rate);
    a.sample_rate = rate;
    add("rate" + std::to_string(rate), a, {.blocksize = 2048, .subframes = {fixed(1)}});
  }
  {
    Audio a = music;
    FrameSpec spec{.blocksize = 1024, .rate_from_stream_info = true, .size_from_stream_info = true, .subframes = {fixed(2)}};
    add("header_refers_to_stream_info", a, spec);
  }
  for (uint32_t w : {1u, 3u, 15u}) {
    Audio a = with_wasted_bits(music, w);
    SubframeSpec s = fixed(2);
    // The spec must name no more wasted bits than the samples really have at zero. With w = 15 a
    // 16-bit sample has one bit left, so its value is 0 or -32768.
    s.wasted_bits = w;
    SubframeSpec c = simple(VELL__SUBFRAME_TYPE_VERBATIM);
    c.wasted_bits = w;
    add("wasted" + std::to_string(w), a, {.blocksize = 4096, .subframes = {s, c}});
  }
  {
    // Left and side keep the left's wasted bits; the LPC works on the shifted signal.
    Audio a = with_wasted_bits(music_audio(2, 24, 5000, 9), 4);
    std::vector<int32_t> scaled(4096);
    for (size_t i = 0; i < scaled.size(); i++) scaled[i] = a.samples[0][i] >> 4;
    SubframeSpec s;
    s.type = VELL__SUBFRAME_TYPE_LPC;
    s.order = 10;
    s.precision = 14;
    s.wasted_bits = 4;
    s.shift = quantized_lpc(scaled.data(), 4096, 10, 14, &s.coeffs);
    // Both channels are multiples of 16, so their difference is one too, and a single spec with 4
    // wasted bits fits the left and the side subframe.
    add("wasted_lpc_left_side", a, {.blocksize = 4096, .assignment = VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE, .subframes = {s}});
  }
  {
    HeadSpec head;
    head.id3_body_bytes = 300;
    head.blocks.push_back({VELL__METADATA_TYPE_PADDING, Bytes(100, 0), -1});
    head.blocks.push_back({77, Bytes{1, 2, 3, 4, 5}, -1});
    head.blocks.push_back({VELL__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body("v", {"A=b"}), -1});
    // The empty body checks that a block of length zero is stepped over like the longer ones.
    head.blocks.push_back({126, Bytes{}, -1});
    add("id3_and_unknown_blocks", music, {.blocksize = 4096, .subframes = {fixed(2)}}, head);
  }
  {
    // Variable block sizes, numbered by sample.
    Audio a = music_audio(2, 16, 1000 + 37 + 4096 + 1 + 600 + 2266, 12);
    Fixture f{"variable_blocksize", a, {}, {}};
    uint64_t at = 0;
    for (uint32_t bs : {1000u, 37u, 4096u, 1u, 600u, 2266u}) {
      // Blocks of 4 samples or fewer fall back to verbatim, here the block of 1, which could not
      // hold the 3 warm-up samples of fixed(3). The number is the first sample of the block, as
      // variable block sizes require.
      f.plan.push_back({.blocksize = bs, .variable_blocksize = true, .number = at,
                        .assignment = bs > 4 ? VELL__CHANNEL_ASSIGNMENT_MID_SIDE : VELL__CHANNEL_ASSIGNMENT_INDEPENDENT,
                        .subframes = {bs > 4 ? fixed(3) : simple(VELL__SUBFRAME_TYPE_VERBATIM)}});
      at += bs;
    }
    out.push_back(f);
  }
  {
    // Every LPC order at several precisions, with the shifts the quantiser picks.
    Audio a = music_audio(1, 16, 3 * 32 * 300, 13);
    Fixture f{"lpc_orders", a, {}, {}};
    for (uint32_t order = 1; order <= 32; order++)
      for (uint32_t precision : {5u, 12u, 15u}) {
        // Each frame is fitted to its own 300 samples: the frames planned so far, times 300, give
        // the start of the next one.
        uint64_t at = f.plan.size() * 300;
        SubframeSpec s;
        s.type = VELL__SUBFRAME_TYPE_LPC;
        s.order = order;
        s.precision = precision;
        s.shift = quantized_lpc(a.samples[0].data() + at, 300, order, precision, &s.coeffs);
        // Odd orders use the second coding method and even ones the first, and multiples of 3 set
        // the escape flag. Four partitions of 300 / 4 = 75 samples are used below order 16, and a
        // single one from there on.
        s.residual = {order % 2, order < 16 ? 2u : 0u, {order % 3 == 0}, -1};
        // The block size is fixed, so the number is the frame's index, read before the push adds
        // the frame.
        f.plan.push_back({.blocksize = 300, .number = f.plan.size(), .subframes = {s}});
      }
    out.push_back(f);
  }
  return out;
}

TEST(StreamDecoderRoundTrip, EveryFixtureDecodesExactly) {
  // The seeds are written after the comparison but do not depend on it, since a failed check does
  // not leave this loop.
  for (const Fixture &f : fixtures()) {
    SCOPED_TRACE(f.name);
    expect_round_trip(f);
    write_fuzz_seeds(f.name, encode(f.audio, f.plan, f.head), static_cast<uint32_t>(f.audio.length() / 2));
  }
}

// The input arrives in pieces as small as one byte: the same samples come out.
TEST(StreamDecoderRoundTrip, ShortReadsGiveTheSameResult) {
  std::vector<Fixture> all = fixtures();
  // These names must match those given in fixtures(): a name without a match runs no check.
  for (const char *name : {"lpc8_rice2", "variable_blocksize", "fixed_escape_partitions", "id3_and_unknown_blocks"})
    for (size_t chunk : {1u, 3u, 4093u})
      for (const Fixture &f : all)
        if (f.name == name) {
          SCOPED_TRACE(std::string(name) + " chunk " + std::to_string(chunk));
          expect_round_trip(f, chunk);
        }
}

TEST(StreamDecoderRoundTrip, DeliversTheSubframeTypesAsWritten) {
  Audio a = music_audio(2, 16, 4096, 5);
  SubframeSpec lpc = lpc_for(a, 1, 6, 12);
  // Exactly 4096 samples make one frame of two channels, so two subframe types are expected, in
  // channel order.
  std::vector<FrameSpec> plan = {{.blocksize = 4096, .subframes = {simple(VELL__SUBFRAME_TYPE_VERBATIM), lpc}}};
  Decoded d = decode(encode(a, plan));
  ASSERT_EQ(d.subframe_types.size(), 2u);
  EXPECT_EQ(d.subframe_types[0], VELL__SUBFRAME_TYPE_VERBATIM);
  EXPECT_EQ(d.subframe_types[1], VELL__SUBFRAME_TYPE_LPC);
}

TEST(StreamDecoderRoundTrip, WrongSignatureFailsFinish) {
  Audio a = music_audio(2, 16, 5000, 6);
  std::vector<FrameSpec> plan = fixed_plan(a, {.blocksize = 1024, .subframes = {fixed(2)}});
  HeadSpec head;
  head.info = stream_info_for(a, 1024, 1024);
  // Flipping one bit is the smallest difference the comparison at finish has to notice.
  head.info.md5sum[5] ^= 1;
  Decoded d = decode(encode(a, plan, head));
  // The frames themselves are intact and still delivered; the mismatch shows in the result of
  // finish.
  EXPECT_EQ(d.frames.size(), plan.size());
  EXPECT_FALSE(d.finish_result);
  // Without checking, or with an all-zero signature, finish succeeds.
  DecodeOptions off;
  off.md5_checking = false;
  EXPECT_TRUE(decode(encode(a, plan, head), off).finish_result);
  std::fill(std::begin(head.info.md5sum), std::end(head.info.md5sum), 0);
  EXPECT_TRUE(decode(encode(a, plan, head)).finish_result);
}

}  // namespace
}  // namespace vell_test
