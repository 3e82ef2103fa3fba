// Fixed and LPC predictors and the bit functions: residual then reconstruction returns the
// input at every order and width, the fast kernels match the plain loops, and the order choice
// and width rules behave at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/bitmath.h"
#include "common/fixed.h"
#include "common/lpc.h"

namespace {

std::vector<int32_t> random_signal(size_t n, uint32_t bps, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> x(n);
  for (auto &v : x) {
    uint32_t r = rng();
    v = bps >= 32 ? static_cast<int32_t>(r) : static_cast<int32_t>(r >> (32 - bps)) - (1 << (bps - 1));
  }
  return x;
}

TEST(BitMath, FloorLog2AndSignedWidth) {
  struct {
    uint64_t v;
    uint32_t log2;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4095, 11}, {4096, 12}, {0xFFFFFFFFu, 31}};
  for (auto c : logs) {
    EXPECT_EQ(VELL__floor_log2_32(static_cast<uint32_t>(c.v)), c.log2) << c.v;
    EXPECT_EQ(VELL__floor_log2_64(c.v), c.log2) << c.v;
  }
  EXPECT_EQ(VELL__floor_log2_64(uint64_t{1} << 63), 63u);
  struct {
    int32_t v;
    uint32_t bits;
  } widths[] = {{0, 0}, {1, 2}, {-1, 2}, {-2, 2}, {3, 3}, {-3, 3}, {4, 4}, {-5, 4},
                {127, 8}, {-128, 8}, {-129, 9}, {INT32_MAX, 32}, {INT32_MIN, 32}};
  for (auto c : widths) {
    EXPECT_EQ(VELL__signed_bit_width_32(c.v), c.bits) << c.v;
    EXPECT_EQ(VELL__signed_bit_width_64(c.v), c.bits) << c.v;
  }
  EXPECT_EQ(VELL__signed_bit_width_64(INT64_MIN), 64u);
}

// Residual then reconstruction with the same warm-up samples returns the input; also for
// full-scale 32-bit noise, where every sum wraps.
TEST(Fixed, RoundTripEveryOrder) {
  for (uint32_t bps : {8u, 16u, 24u, 32u}) {
    std::vector<int32_t> x = random_signal(1000, bps, bps);
    for (uint32_t order = 0; order <= 4; order++) {
      std::vector<int32_t> residual(x.size() - order), y(x.size());
      VELL__fixed_residual(x.data() + order, static_cast<int>(x.size() - order), order, residual.data());
      std::copy(x.begin(), x.begin() + order, y.begin());
      VELL__fixed_reconstruct(residual.data(), static_cast<int>(residual.size()), order, y.data() + order);
      EXPECT_EQ(x, y) << "bps " << bps << " order " << order;
    }
  }
}

// The dispatched residual (AVX2 where present) against its never-vectorised twin: lengths below,
// at and between vector widths, misaligned starts, and full-scale noise where every sum wraps.
TEST(Fixed, ResidualMatchesPortable) {
  for (uint32_t bps : {16u, 24u, 32u}) {
    const std::vector<int32_t> x = random_signal(4200, bps, 40 + bps);
    for (uint32_t order = 0; order <= 4; order++) {
      for (int n : {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100, 4095, 4096}) {
        for (size_t start : {size_t{4}, size_t{5}, size_t{11}}) {
          std::vector<int32_t> a(n + 1, 0x5A5A5A5A), b(n + 1, 0x5A5A5A5A);
          VELL__fixed_residual(x.data() + start, n, order, a.data());
          VELL__fixed_residual_portable(x.data() + start, n, order, b.data());
          ASSERT_EQ(a, b) << "bps " << bps << " order " << order << " n " << n << " start " << start;
        }
      }
    }
  }
}

TEST(Fixed, BestOrderChoice) {
  float bits[5];
  // Silence and n = 0: all sums 0, ties go to order 4, estimates 0.
  std::vector<int32_t> silence(20, 0);
  EXPECT_EQ(VELL__fixed_best_order(silence.data() + 4, 16, bits), 4u);
  for (float b : bits) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(VELL__fixed_best_order(silence.data() + 4, 0, bits), 4u);
  // A constant: t0 > 0, the others 0.
  std::vector<int32_t> constant(20, 7);
  EXPECT_EQ(VELL__fixed_best_order(constant.data() + 4, 16, bits), 4u);
  EXPECT_GT(bits[0], 0.0f);
  EXPECT_EQ(bits[1], 0.0f);
  // A ramp: orders 2 to 4 are exact.
  std::vector<int32_t> ramp(40);
  for (int i = 0; i < 40; i++) ramp[i] = 3 * i - 50;
  EXPECT_EQ(VELL__fixed_best_order(ramp.data() + 4, 36, bits), 4u);
  EXPECT_EQ(bits[2], 0.0f);
  // White noise: order 0 wins, in both widths alike.
  std::vector<int32_t> noise = random_signal(4100, 16, 5);
  float bits64[5];
  EXPECT_EQ(VELL__fixed_best_order(noise.data() + 4, 4096, bits), 0u);
  EXPECT_EQ(VELL__fixed_best_order_64(noise.data() + 4, 4096, bits64), 0u);
  for (int k = 0; k < 5; k++) EXPECT_EQ(bits[k], bits64[k]);
  // A smooth signal favours a high order.
  std::vector<int32_t> sine(4100);
  for (int i = 0; i < 4100; i++) sine[i] = static_cast<int32_t>(20000 * std::sin(i * 0.01));
  EXPECT_GE(VELL__fixed_best_order(sine.data() + 4, 4096, bits), 2u);
}

// The 32-bit sums are taken only up to the longest block whose worst case (alternating extremes,
// order-4 residuals of 2^(bps+3) - 8) stays below 2^32; there both widths choose alike.
TEST(Fixed, ThirtyTwoBitSumsOnlyWhereExact) {
  for (uint32_t bps : {4u, 8u, 16u, 17u, 20u, 24u, 25u}) {
    SCOPED_TRACE(bps);
    const uint32_t longest = (1u << (29 - bps)) - 1;
    EXPECT_TRUE(VELL__fixed_sums_fit_32(longest, bps));
    EXPECT_FALSE(VELL__fixed_sums_fit_32(longest + 1, bps));
    if (longest > 70000) continue;
    for (uint32_t n : {longest, longest + 1}) {
      std::vector<int32_t> x(n + 4);
      for (size_t i = 0; i < x.size(); i++) x[i] = i % 2 ? -(1 << (bps - 1)) : (1 << (bps - 1)) - 1;
      float bits32[5], bits64[5];
      const uint32_t order64 = VELL__fixed_best_order_64(x.data() + 4, n, bits64);
      const uint32_t order32 = VELL__fixed_best_order(x.data() + 4, n, bits32);
      if (VELL__fixed_sums_fit_32(n, bps)) {
        EXPECT_EQ(order32, order64);
        for (int k = 0; k < 5; k++) EXPECT_EQ(bits32[k], bits64[k]) << k;
      }
      // Exact sums put the alternation's smallest residuals, those of order 0, first.
      EXPECT_EQ(order64, 0u);
    }
  }
  EXPECT_FALSE(VELL__fixed_sums_fit_32(1, 29));
  EXPECT_TRUE(VELL__fixed_sums_fit_32(0, 24));
}

struct LpcCase {
  uint32_t bps;
  uint32_t precision;
  int shift;
};

std::vector<int32_t> random_coeffs(uint32_t order, uint32_t precision, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> q(order);
  int32_t limit = (1 << (precision - 1)) - 1;
  for (auto &c : q) c = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
  return q;
}

// For every order 1..32, both widths and several precisions and shifts: residual then
// reconstruction returns the input, and the fast kernels (AVX2 where the processor has it, and
// the portable ones) equal the plain loops.
TEST(Lpc, RoundTripAndKernelsMatchPlainLoops) {
  const LpcCase cases[] = {{16, 12, 10}, {24, 15, 14}, {8, 4, 0}, {32, 15, 15}, {20, 12, 9}};
  for (const auto &c : cases) {
    std::vector<int32_t> x = random_signal(600, c.bps, c.bps * 31 + c.precision);
    for (uint32_t order = 1; order <= 32; order++) {
      std::vector<int32_t> q = random_coeffs(order, c.precision, order * 7 + c.bps);
      const int n = static_cast<int>(x.size() - order);
      for (bool wide : {false, true}) {
        auto residual_fn = wide ? VELL__lpc_residual_64 : VELL__lpc_residual_32;
        auto residual_plain = wide ? VELL__lpc_residual_64_plain : VELL__lpc_residual_32_plain;
        auto restore_fn = wide ? VELL__lpc_reconstruct_64 : VELL__lpc_reconstruct_32;
        auto restore_plain = wide ? VELL__lpc_reconstruct_64_plain : VELL__lpc_reconstruct_32_plain;
        auto residual_portable = wide ? VELL__lpc_residual_64_portable : VELL__lpc_residual_32_portable;
        auto restore_portable = wide ? VELL__lpc_reconstruct_64_portable : VELL__lpc_reconstruct_32_portable;
        std::vector<int32_t> r(n), r_plain(n), r_portable(n);
        residual_fn(x.data() + order, n, q.data(), order, c.shift, r.data());
        residual_plain(x.data() + order, n, q.data(), order, c.shift, r_plain.data());
        residual_portable(x.data() + order, n, q.data(), order, c.shift, r_portable.data());
        ASSERT_EQ(r, r_plain) << "residual, order " << order << " wide " << wide;
        ASSERT_EQ(r_portable, r_plain) << "portable residual, order " << order << " wide " << wide;
        std::vector<int32_t> y(x.size()), y_plain(x.size()), y_portable(x.size());
        std::copy(x.begin(), x.begin() + order, y.begin());
        std::copy(x.begin(), x.begin() + order, y_plain.begin());
        std::copy(x.begin(), x.begin() + order, y_portable.begin());
        restore_fn(r.data(), n, q.data(), order, c.shift, y.data() + order);
        restore_plain(r.data(), n, q.data(), order, c.shift, y_plain.data() + order);
        restore_portable(r.data(), n, q.data(), order, c.shift, y_portable.data() + order);
        ASSERT_EQ(y, x) << "round trip, bps " << c.bps << " order " << order << " wide " << wide;
        ASSERT_EQ(y_plain, x) << "plain round trip, order " << order;
        ASSERT_EQ(y_portable, x) << "portable round trip, order " << order << " wide " << wide;
        // A residual of random words wraps the sums: the kernels must still match the plain loop.
        std::vector<int32_t> noise = random_signal(n, 32, order + 5 * c.bps);
        std::vector<int32_t> z(y_plain), z_plain(y_plain), z_portable(y_plain);
        restore_fn(noise.data(), n, q.data(), order, c.shift, z.data() + order);
        restore_plain(noise.data(), n, q.data(), order, c.shift, z_plain.data() + order);
        restore_portable(noise.data(), n, q.data(), order, c.shift, z_portable.data() + order);
        ASSERT_EQ(z, z_plain) << "wrapping restore, order " << order << " wide " << wide;
        ASSERT_EQ(z_portable, z_plain) << "wrapping portable restore, order " << order << " wide " << wide;
      }
    }
  }
}

TEST(Lpc, ArithmeticEdges) {
  // A negative sum shifts toward minus infinity: prediction of -3 * 1 >> 1 is -2.
  int32_t data[2] = {-3, 0};
  int32_t residual[1] = {0};
  const int32_t one[1] = {1};
  VELL__lpc_reconstruct_32(residual, 1, one, 1, 1, data + 1);
  EXPECT_EQ(data[1], -2);
  VELL__lpc_reconstruct_64(residual, 1, one, 1, 1, data + 1);
  EXPECT_EQ(data[1], -2);
  // Width rule.
  EXPECT_TRUE(VELL__lpc_needs_64bit(24, 15, 32));
  EXPECT_FALSE(VELL__lpc_needs_64bit(16, 12, 8));
  EXPECT_FALSE(VELL__lpc_needs_64bit(20, 12, 1));
  EXPECT_TRUE(VELL__lpc_needs_64bit(21, 12, 1));
  // Where no 32-bit sum wraps, both widths agree.
  std::vector<int32_t> x = random_signal(500, 12, 3);
  std::vector<int32_t> q = random_coeffs(8, 10, 4);
  std::vector<int32_t> r32(492), r64(492);
  VELL__lpc_residual_32(x.data() + 8, 492, q.data(), 8, 9, r32.data());
  VELL__lpc_residual_64(x.data() + 8, 492, q.data(), 8, 9, r64.data());
  EXPECT_EQ(r32, r64);
  // A count of 0 or less writes nothing.
  int32_t untouched[4] = {1, 2, 3, 99};
  VELL__lpc_reconstruct_32(residual, 0, one, 1, 0, untouched + 3);
  VELL__lpc_reconstruct_32(residual, -5, one, 1, 0, untouched + 3);
  VELL__fixed_reconstruct(residual, 0, 1, untouched + 3);
  EXPECT_EQ(untouched[3], 99);
}

}  // namespace
