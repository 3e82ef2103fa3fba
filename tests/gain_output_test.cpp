/*
 * Drives the gain output renderer with small hand-computed signals and checks the bytes it writes,
 * the sample values those bytes stand for, and the dither state it leaves behind. Most signals go
 * through render(), which turns one sample vector per channel into an interleaved byte buffer;
 * unpack() reverses the packing for one channel, so that expectations can be written as signed
 * integers. Dither state has to be set up by gain_output__init_dither before a render uses it, and
 * it then carries the history position and per-channel errors from one call to the next. The noise
 * generator is also tested by itself, against a simple model.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "replaygain/gain_output.h"

namespace {

// Layout of one output sample. The helpers take bits / 8 as the byte width, so bits has to be a
// nonzero multiple of 8 here.
struct Format {
  uint32_t bits;
  bool little_endian;
  bool is_unsigned;
};

// Reads back the samples of one channel from interleaved output bytes.
std::vector<int64_t> unpack(const std::vector<uint8_t> &bytes, Format f, uint32_t channels, uint32_t channel) {
  const size_t width = f.bits / 8;
  std::vector<int64_t> out;
  // Starts at the channel's own offset in the first frame and steps by whole frames; a sample cut
  // off at the end of the buffer is dropped.
  for (size_t pos = channel * width; pos + width <= bytes.size(); pos += channels * width) {
    uint64_t v = 0;
    // Assembles the value from its most significant byte down, so little-endian samples are read
    // from their last byte backwards.
    for (size_t b = 0; b < width; b++) v = (v << 8) | bytes[pos + (f.little_endian ? width - 1 - b : b)];
    const uint64_t sign = uint64_t{1} << (f.bits - 1);
    // Unsigned output is the signed value with its top bit flipped; flipping it back leaves plain
    // two's complement. The next line then extends the sign: 8-bit 0x7F becomes 0xFF here, then
    // 0x7F - 0x80 = -1.
    if (f.is_unsigned) v ^= sign;
    out.push_back(static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign));
  }
  return out;
}

// The first channel sets the sample count, so the others must be at least as long. The pointers
// handed over borrow from the input, which has to outlive the call. A return value other than the
// full buffer size fails the calling test.
std::vector<uint8_t> render(const std::vector<std::vector<int32_t>> &in, uint32_t source_bps, Format f, double scale,
                            bool hard_limit, GainOutputDither *dither = nullptr, bool apply_dither = false,
                            size_t *written = nullptr) {
  std::vector<const int32_t *> ptrs;
  for (const auto &ch : in) ptrs.push_back(ch.data());
  const uint32_t n = static_cast<uint32_t>(in[0].size());
  const uint32_t channels = static_cast<uint32_t>(in.size());
  // Exactly the documented size, so that a write past it is caught.
  std::vector<uint8_t> out(size_t{n} * channels * (f.bits / 8), 0xAA);
  size_t bytes = gain_output__render(out.data(), f.little_endian, f.is_unsigned, ptrs.data(), n, channels, source_bps,
                                     f.bits, scale, hard_limit, apply_dither, dither);
  if (written) *written = bytes;
  EXPECT_EQ(bytes, out.size());
  return out;
}

}  // namespace

// At scale 1.0 without dither, and with equal source and target depth, the samples pass unchanged,
// so only byte order, sign convention and interleaving decide the result. For example, -2 at 24
// bits is 0xFFFFFE, stored little-endian as FE FF FF.
TEST(GainOutput, PacksBytes) {
  struct Case {
    const char *what;
    Format format;
    uint32_t source_bps;
    std::vector<std::vector<int32_t>> in;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unsigned 8-bit silence", {8, true, true}, 8, {{0, 1, -1, 127, -128}}, {0x80, 0x81, 0x7F, 0xFF, 0x00}},
      {"signed 8-bit", {8, false, false}, 8, {{0, -1, -128}}, {0x00, 0xFF, 0x80}},
      {"16-bit big-endian", {16, false, false}, 16, {{0x1234, -2}}, {0x12, 0x34, 0xFF, 0xFE}},
      {"16-bit little-endian", {16, true, false}, 16, {{0x1234, -2}}, {0x34, 0x12, 0xFE, 0xFF}},
      {"unsigned 16-bit", {16, true, true}, 16, {{0, -32768}}, {0x00, 0x80, 0x00, 0x00}},
      {"24-bit little-endian", {24, true, false}, 24, {{0x123456, -2}}, {0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF}},
      {"24-bit big-endian", {24, false, false}, 24, {{0x123456}}, {0x12, 0x34, 0x56}},
      {"stereo interleaved", {16, true, false}, 16, {{1, 2}, {-1, -2}}, {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFE, 0xFF}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(render(c.in, c.source_bps, c.format, 1.0, false), c.bytes) << c.what;
  }
}

// Gain, rounding to the target depth, clipping and limiting, read back as sample values.
TEST(GainOutput, SampleValues) {
  // At gain 2.0 an input of 32768 is 1.0 of full scale and becomes 2.0. Above 0.5 the expected
  // curve is 0.5 + 0.5 * tanh((x - 0.5) / 0.5), which gives tanh(3) here. An input of 8000 reaches
  // only about 0.49 and stays linear at 16000.
  const double knee = std::round((0.5 + 0.5 * std::tanh(3.0)) * 32768.0);  // +6 dB through the limiter
  struct Case {
    const char *what;
    uint32_t source_bps, target_bps;
    double scale;
    bool hard_limit;
    std::vector<int32_t> in;
    // Rounding comes before clipping matters: 24-bit 1480 / 256 = 5.78 gives 6, while 8388607 /
    // 256 rounds up to 32768 and has to be held at 32767. The huge gain goes far beyond 32-bit
    // integers, so the result must saturate and not wrap.
    std::vector<int64_t> out;
  } cases[] = {
      {"unity 16 bits", 16, 16, 1.0, false, {0, 1, -1, -2, 1234, -1234, 32767, -32768},
       {0, 1, -1, -2, 1234, -1234, 32767, -32768}},
      {"unity 8 bits", 8, 8, 1.0, false, {0, 1, -1, 127, -128}, {0, 1, -1, 127, -128}},
      {"unity 24 bits", 24, 24, 1.0, false, {0, -1, 8388607, -8388608, -77777}, {0, -1, 8388607, -8388608, -77777}},
      {"24 to 16 rounds to nearest", 24, 16, 1.0, false, {1380, 1480, -1380, -1480, 8388607, -8388608},
       {5, 6, -5, -6, 32767, -32768}},
      {"16 to 24", 16, 24, 1.0, false, {1, -1, -32768}, {256, -256, -8388608}},
      {"full-scale negative 32 bits", 32, 24, 1.0, false, {INT32_MIN, INT32_MAX}, {-8388608, 8388607}},
      {"quarter", 16, 16, 0.25, false, {100, -100, 7, -7, 5, -5}, {25, -25, 2, -2, 1, -1}},
      {"+6 dB clips", 16, 16, 2.0, false, {20000, -20000, 100}, {32767, -32768, 200}},
      {"+6 dB through the limiter", 16, 16, 2.0, true, {32768, -32768, 8000},
       {static_cast<int64_t>(knee), -static_cast<int64_t>(knee), 16000}},
      {"huge gain still clips", 16, 16, 1e12, false, {1, -1, 0}, {32767, -32768, 0}},
  };
  for (const Case &c : cases) {
    const Format f{c.target_bps, true, false};
    EXPECT_EQ(unpack(render({c.in}, c.source_bps, f, c.scale, c.hard_limit), f, 1, 0), c.out) << c.what;
  }
  // Pins the computed limiter value to a literal, so the expectation doesn't rest on the formula
  // alone.
  EXPECT_EQ(knee, 32687.0);
}

// With dither on but no noise (its amplitude is 0 at 24 bits), the rounding offset and the mask
// give back the input exactly, shaped or not.
TEST(GainOutput, DitherWithoutNoiseKeepsTheInput) {
  // At 24 bits the offset is 127.5 and the mask clears the low 8 of 32 bits. A sample s sits at s
  // * 256, and adding 127.5 never reaches the next multiple of 256, so masking returns s, for
  // negative values too.
  const std::vector<int32_t> in = {0, 1, -1, -2, 8388607, -8388608, 123456, -123456};
  const Format f{24, true, false};
  for (int shaping = 0; shaping <= 3; shaping++) {
    GainOutputDither d;
    gain_output__init_dither(&d, 24, shaping);
    ASSERT_EQ(d.amplitude, 0.0f);
    // Reads the second of two identical channels, so a mistake confined to later channels would
    // show.
    EXPECT_EQ(unpack(render({in, in}, 24, f, 1.0, false, &d, true), f, 2, 1), std::vector<int64_t>(in.begin(), in.end()))
        << shaping;
  }
}

TEST(GainOutput, RefusesWhatItCannotRender) {
  std::vector<int32_t> ch(16, 1000);
  // Nine pointers to the same samples are enough to exceed the eight channels that dithering
  // accepts.
  std::vector<const int32_t *> nine(9, ch.data());
  std::vector<uint8_t> out(16 * 9 * 4, 0xAA);
  GainOutputDither d;
  gain_output__init_dither(&d, 16, 1);
  for (uint32_t target : {0u, 4u, 12u, 20u, 32u, 33u}) {
    EXPECT_EQ(0u, gain_output__render(out.data(), true, false, nine.data(), 16, 1, 16, target, 1.0, false, false, &d))
        << target;
  }
  EXPECT_EQ(0u, gain_output__render(out.data(), true, false, nine.data(), 16, 9, 16, 16, 1.0, false, true, &d));
  EXPECT_EQ(0u, gain_output__render(out.data(), true, false, nine.data(), 16, 1, 16, 16, 1.0, false, true, nullptr));
  // A refusal must come before any side effect: no output byte has changed and the dither position
  // hasn't moved, although the state was passed in.
  EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xAA), out);
  EXPECT_EQ(0u, d.position);
  // Without dither any channel count works.
  EXPECT_EQ(16u * 9 * 2, gain_output__render(out.data(), true, false, nine.data(), 16, 9, 16, 16, 1.0, false, false, &d));
}

TEST(GainOutput, InitDither) {
  struct Case {
    uint32_t bits;
    int shaping;
    GainOutputShaping stored;
    // Table value behind the amplitude, which is 0.01 * entry / 2^bits: 81 at 16 bits gives about
    // 0.0000124. An entry of 0 switches the noise off.
    uint8_t table_entry;
  } cases[] = {
      {16, 1, GAIN_OUTPUT_SHAPING_LOW, 81}, {16, 7, GAIN_OUTPUT_SHAPING_HIGH, 88}, {16, -1, GAIN_OUTPUT_SHAPING_NONE, 78},
      {8, 2, GAIN_OUTPUT_SHAPING_MEDIUM, 92}, {24, 0, GAIN_OUTPUT_SHAPING_NONE, 0},  {18, 0, GAIN_OUTPUT_SHAPING_NONE, 67},
  };
  for (const Case &c : cases) {
    // Labels a failure with depth and shaping in one number, such as 167 for 16 bits with shaping
    // 7.
    SCOPED_TRACE(c.bits * 10 + c.shaping);
    GainOutputDither d;
    // Dirties the state first, so the zero checks below prove that initialising resets it. Index 7
    // is the last channel's history.
    d.position = 5;
    d.error_history[7][3] = 1.0f;
    EXPECT_EQ(&d, gain_output__init_dither(&d, c.bits, c.shaping));
    EXPECT_EQ(d.shaping, c.stored);
    EXPECT_EQ(d.amplitude, static_cast<float>(static_cast<double>(0.01f) * c.table_entry / std::ldexp(1.0, c.bits)));
    EXPECT_EQ(d.mask, ~uint64_t{0} << (32 - c.bits));
    // Half of the largest value the masked-off bits can hold: 16 bits leave 16 low bits, so 0.5 *
    // 65535 = 32767.5.
    EXPECT_EQ(d.offset, 0.5 * (std::ldexp(1.0, 32 - c.bits) - 1.0));
    EXPECT_EQ(d.position, 0u);
    EXPECT_EQ(d.error_history[7][3], 0.0f);
  }
  GainOutputDither high, seven;
  gain_output__init_dither(&high, 16, 3);
  gain_output__init_dither(&seven, 16, 7);
  EXPECT_EQ(high.shaping_filter, seven.shaping_filter);
  EXPECT_EQ(high.amplitude, seven.amplitude);
  // Samples the filter's repetition with a period of 16: entry 0 recurs at 16, and entry 15 two
  // periods on at 47.
  EXPECT_EQ(high.shaping_filter[0], high.shaping_filter[16]);
  EXPECT_EQ(high.shaping_filter[15], high.shaping_filter[47]);
}

// The position counts samples per channel modulo 32, whatever the channel count and even when
// dither isn't applied. Calls of 1000 and 50 give 1050 mod 32 = 26, and an empty call leaves it at
// 0.
TEST(GainOutput, HistoryPositionAdvancesByEveryCall) {
  struct Case {
    std::vector<uint32_t> calls;
    bool apply_dither;
    uint32_t position;
  } cases[] = {{{1000, 50}, false, 26}, {{1000, 50}, true, 26}, {{31, 1}, true, 0}, {{0}, true, 0}, {{33}, false, 1}};
  std::vector<int32_t> ch(1000, 7);
  const int32_t *in[2] = {ch.data(), ch.data()};
  std::vector<uint8_t> out(1000 * 2 * 2);
  for (const Case &c : cases) {
    GainOutputDither d;
    gain_output__init_dither(&d, 16, 2);
    for (uint32_t n : c.calls) gain_output__render(out.data(), true, false, in, n, 2, 16, 16, 1.0, false, c.apply_dither, &d);
    EXPECT_EQ(d.position, c.position) << c.calls[0];
  }
}

TEST(GainOutput, NoiseGenerator) {
  GainOutputNoise noise;
  // These values follow from both registers starting at 1: after one step they hold 0x80000000 and
  // 2, whose XOR read as signed is -2147483646.
  EXPECT_EQ(-2147483646.0, gain_output__noise_next(&noise));
  EXPECT_EQ(1073741828.0, gain_output__noise_next(&noise));
  EXPECT_EQ(536870920.0, gain_output__noise_next(&noise));
  // Against a bit-by-bit model of the two feedback registers.
  uint32_t r1 = noise.r1, r2 = noise.r2;
  for (int i = 0; i < 5000; i++) {
    // Both feedback bits are parities of tapped bits and must be taken before the registers shift.
    // r1 moves right and takes its bit at the top, r2 moves left and takes it at the bottom.
    uint32_t b1 = std::popcount(r1 & 0xF5u) & 1u, b2 = std::popcount((r2 >> 25) & 0x63u) & 1u;
    r1 = (r1 >> 1) | (b1 << 31);
    r2 = (r2 << 1) | b2;
    ASSERT_EQ(static_cast<double>(static_cast<int32_t>(r1 ^ r2)), gain_output__noise_next(&noise)) << i;
  }
}

// Dither and noise shaping on every channel a stream can hold: each channel keeps its own
// histories, and the output stays close to the input on average and sample by sample.
TEST(GainOutput, DitherOnEightChannels) {
  const uint32_t channels = 8, n = 4096;
  std::vector<std::vector<int32_t>> in(channels);
  // Each channel holds a constant level of its own. After scaling, neighbours are 900 apart, far
  // outside the tolerances below, so swapped or mixed channels would fail.
  for (uint32_t c = 0; c < channels; c++) in[c].assign(n, static_cast<int32_t>(c * 1000) - 3500);
  const Format f{16, true, false};
  // Stronger shaping moves more noise, and more of it, to high frequencies.
  const double kWorst[4] = {1.0, 4.0, 16.0, 100.0};
  for (int shaping = 0; shaping <= 3; shaping++) {
    SCOPED_TRACE(shaping);
    GainOutputDither d;
    gain_output__init_dither(&d, 16, shaping);
    // Scale 0.9 leaves a fraction of a step for the dither to spread.
    std::vector<uint8_t> bytes;
    // Renders the signal in four calls of 1024 samples sharing one state, so histories have to
    // carry over between calls. Each piece holds whole frames, so the byte buffers can simply be
    // joined.
    for (uint32_t part = 0; part < 4; part++) {
      std::vector<std::vector<int32_t>> piece(channels);
      for (uint32_t c = 0; c < channels; c++) piece[c].assign(in[c].begin() + part * n / 4, in[c].begin() + (part + 1) * n / 4);
      std::vector<uint8_t> b = render(piece, 16, f, 0.9, false, &d, true);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    for (uint32_t c = 0; c < channels; c++) {
      const double want = (static_cast<double>(c) * 1000 - 3500) * 0.9;
      const std::vector<int64_t> got = unpack(bytes, f, channels, c);
      ASSERT_EQ(got.size(), n);
      double sum = 0;
      for (int64_t v : got) {
        sum += static_cast<double>(v);
        // Bounds each single sample, while the mean check after the loop catches a steady bias
        // that would fit within this limit.
        ASSERT_LE(std::fabs(static_cast<double>(v) - want), kWorst[shaping]) << "channel " << c;
      }
      EXPECT_NEAR(sum / n, want, 0.5) << "channel " << c;
      // With shaping on, each channel must have left some nonzero error in its own history;
      // without shaping nothing is required of it.
      if (shaping > 0) {
        bool touched = false;
        for (float e : d.error_history[c]) touched |= e != 0.0f;
        EXPECT_TRUE(touched) << "channel " << c;
      }
    }
  }
}
