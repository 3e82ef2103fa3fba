// Full-scale patterns whose residuals are as large as predictors can make them: every stream must
// decode exactly, no frame may code far above its verbatim size, and STREAMINFO must hold the
// true smallest and largest frame sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/stream_encoder_private.h"
#include "libvell/stream_encoder.h"
#include "support/encoder_checks.h"
#include "support/encoder_harness.h"
#include "support/signal.h"

using namespace vell_test;

namespace {

constexpr uint32_t kWidths[] = {8, 12, 14, 15, 16, 20, 24};
constexpr uint32_t kLevels[] = {0, 5, 8};

struct Layout {
  uint32_t blocksize, channels;
};

// The first block sizes at which the residual magnitudes of some fixed order, and of every
// order, add up to 2^32 or more (in channel 0, or in the side channel, left minus right): where
// 32-bit sums of the order choice, and of the partition sums of whichever order is chosen, would
// first wrap. Made odd so that the whole residual stays in one partition; 0 when even the
// largest block stays below.
std::vector<uint32_t> blocks_past_32_bits(const std::vector<std::vector<int32_t>> &x, bool side) {
  auto at = [&](size_t i) { return side ? int64_t{x[0][i]} - x[1][i] : int64_t{x[0][i]}; };
  int64_t total[5] = {0, 0, 0, 0, 0};
  uint32_t some = 0, every = 0;
  for (size_t i = 4; i < x[0].size() && i < 65535 && every == 0; i++) {
    const int64_t e[5] = {at(i), at(i) - at(i - 1), at(i) - 2 * at(i - 1) + at(i - 2),
                          at(i) - 3 * (at(i - 1) - at(i - 2)) - at(i - 3),
                          at(i) - 4 * (at(i - 1) + at(i - 3)) + 6 * at(i - 2) + at(i - 4)};
    int past = 0;
    for (int k = 0; k < 5; k++) {
      total[k] += e[k] < 0 ? -e[k] : e[k];
      past += total[k] >= (int64_t{1} << 32);
    }
    if (past > 0 && some == 0) some = (uint32_t)(i + 1) | 1u;
    if (past == 5) every = (uint32_t)(i + 1) | 1u;
  }
  return {some, every};
}

// Short and common blocks, the largest, and the blocks at which sums first pass 2^32 for a mono
// channel and for a side channel (one bit wider).
std::vector<Layout> layouts_for(Extreme shape, uint32_t bps, uint64_t seed) {
  std::vector<Layout> out = {{300, 2}, {4608, 1}, {65535, 2}};
  const auto longest = make_extreme(shape, 2, 65536, bps, seed);
  for (uint32_t channels : {1u, 2u})
    for (uint32_t blocksize : blocks_past_32_bits(longest, channels == 2))
      if (blocksize != 0 && blocksize <= 65535) out.push_back({blocksize, channels});
  return out;
}

void check_every_width_and_level(Extreme shape) {
  for (uint32_t bps : kWidths) {
    const uint64_t seed = bps;
    for (const Layout &layout : layouts_for(shape, bps, seed)) {
      for (uint32_t level : kLevels) {
        // One full block and a short last one.
        const uint32_t frames = layout.blocksize + layout.blocksize / 3 + 5;
        SCOPED_TRACE(testing::Message() << extreme_name(shape) << ", " << bps << " bits, " << layout.channels
                                        << " channels, block " << layout.blocksize << ", level " << level);
        EncodeConfig config;
        config.channels = layout.channels;
        config.bits_per_sample = bps;
        config.blocksize = layout.blocksize;
        config.level = level;
        const auto signal = make_extreme(shape, layout.channels, frames, bps, seed);
        const Encoded enc = encode(config, signal);
        ASSERT_TRUE(enc.ok) << VELL__StreamEncoderStateNames[enc.state];
        EXPECT_EQ(check_encoded(enc.sink, signal, bps), "");
      }
    }
  }
}

TEST(EncoderExtremeSignal, AlternatingExtremes) { check_every_width_and_level(Extreme::Alternating); }
TEST(EncoderExtremeSignal, PairsOfExtremes) { check_every_width_and_level(Extreme::Pairs); }
TEST(EncoderExtremeSignal, PeriodThreeSquares) { check_every_width_and_level(Extreme::PeriodThree); }
TEST(EncoderExtremeSignal, FullScaleRandomSigns) { check_every_width_and_level(Extreme::RandomSigns); }

// Blocks quiet in the middle and loud at the ends (mono, one block each). The analysis windows
// barely see the loud ends, so some LPC candidate expects about 0 bits per residual and suggests
// Rice parameter 1, while its residual at the ends sums to billions: each row's signal was found
// by search so that such a candidate's estimate at partition order 0 lies just past a multiple
// of 2^32, where an estimate kept in 32 bits would look like a few bits and win.
struct QuietMiddleCase {
  uint32_t bps, blocksize, level, max_lpc_order;  // max_lpc_order 0: the level's own
  const char *apodization;                         // null: the default window
  QuietMiddle shape;
};

const QuietMiddleCase kQuietMiddle[] = {
    {24, 4096, 8, 32, "hann", {2, 8388607, 12, 18, 6, 6306712, 7689287, 386}},
    {24, 16384, 8, 0, nullptr, {5, 8388607, 10, 5, 5, 6107482, 6210772, 911}},  // Subset settings at 96 kHz
    {24, 32768, 7, 32, "tukey(0.5)", {4, 3103457, 14, 9, 3, 4300260, 0, 1295}},
    {24, 65535, 5, 0, nullptr, {21, 7560492, 13, 6, 1, 4407528, 0, 755}},
    {24, 65535, 6, 0, "hann", {20, 7449531, 13, 1, 4, 4500451, 0, -523}},
    {24, 65535, 8, 0, nullptr, {9, 8056100, 14, 279, 6, 4800060, 0, -65}},
    {16, 65535, 6, 32, "hann", {108, 13058, 5, 7, 5, 6710408, 52, 3832}},
    {16, 65535, 8, 32, "hann", {81, 25739, 8, 48, 4, 3100329, 0, 11947}},
};

TEST(EncoderExtremeSignal, QuietMiddleLoudEnds) {
  for (const QuietMiddleCase &c : kQuietMiddle) {
    SCOPED_TRACE(testing::Message() << c.bps << " bits, block " << c.blocksize << ", level " << c.level
                                    << ", max LPC order " << c.max_lpc_order << ", window "
                                    << (c.apodization ? c.apodization : "default"));
    EncodeConfig config;
    config.channels = 1;
    config.bits_per_sample = c.bps;
    config.sample_rate = 96000;
    config.blocksize = c.blocksize;
    config.level = c.level;
    config.apodization = c.apodization;
    config.tune = [&](VELL__StreamEncoder *e) {
      if (c.max_lpc_order) VELL__stream_encoder_set_max_lpc_order(e, c.max_lpc_order);
    };
    const std::vector<std::vector<int32_t>> signal = {make_quiet_middle(c.shape, c.bps, c.blocksize, c.blocksize)};
    const Encoded enc = encode(config, signal);
    ASSERT_TRUE(enc.ok) << VELL__StreamEncoderStateNames[enc.state];
    EXPECT_EQ(check_encoded(enc.sink, signal, c.bps), "");
  }
}

// The case first reported: 16-bit alternating extremes, fixed prediction only, blocks of 8197.
TEST(EncoderExtremeSignal, SixteenBitAlternationAtLevelZeroStaysNearVerbatim) {
  EncodeConfig config;
  config.channels = 1;
  config.blocksize = 8197;
  config.level = 0;
  const auto signal = make_extreme(Extreme::Alternating, 1, 16394, 16);
  const Encoded enc = encode(config, signal);
  ASSERT_TRUE(enc.ok);
  EXPECT_EQ(check_encoded(enc.sink, signal, 16), "");
  EXPECT_LT(enc.sink.bytes.size(), 2 * 16394 + 9000u);
}

// A frame too large for the 24-bit fields makes its bound unknown (0), never a cut value; the
// other bound stays the true one.
TEST(EncoderExtremeSignal, FrameSizesBeyondTwentyFourBitsAreStoredAsUnknown) {
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(encoder, sink_write, sink_seek, sink_tell, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_OK);
  VELL__StreamEncoderWork *w = encoder->work;
  const VELL__StreamInfo &info = w->streaminfo.data.stream_info;
  struct Step {
    uint64_t bytes;
    uint32_t min, max;  // the fields once this frame is counted
  };
  const std::vector<std::vector<Step>> runs = {
      {{1000, 1000, 1000}, {16777215, 1000, 16777215}, {(1u << 24) + 5, 1000, 0}, {20, 20, 0}},
      {{uint64_t{1} << 33, 0, 0}, {(1u << 24), 0, 0}, {16777215, 16777215, 0}}};
  for (const auto &run : runs) {
    w->smallest_frame_bytes = UINT64_MAX;
    w->largest_frame_bytes = 0;
    for (const Step &s : run) {
      VELL__encoder_note_frame_size(w, s.bytes);
      EXPECT_EQ(info.min_framesize, s.min) << s.bytes;
      EXPECT_EQ(info.max_framesize, s.max) << s.bytes;
    }
  }
  VELL__stream_encoder_finish(encoder);
  VELL__stream_encoder_delete(encoder);
}

}  // namespace
