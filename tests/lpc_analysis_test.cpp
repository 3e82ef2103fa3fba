/*
 * Tests the steps that turn a block of samples into quantised predictor coefficients: windowing,
 * autocorrelation, the Levinson-Durbin recursion, quantisation, and the bit estimates that choose
 * an order. The tests follow that path, and several feed one step's output into the next, as when
 * a degenerate recursion goes on to the quantiser and the estimate. Expected values are worked out
 * by hand, recomputed in a plain loop or taken from a scalar reference. Random input comes from
 * fixed seeds, so a failure can be repeated. Output arrays are often filled with a marker first,
 * to show writes where none belong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "encoder/lpc_analysis.h"
#include "encoder/window.h"

namespace {

// ------------------------------------------------------------------------------------------
// Windowing and autocorrelation
// ------------------------------------------------------------------------------------------

TEST(LpcApplyWindow, ProductInSinglePrecision) {
  // 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216 before the
  // multiplication. A product formed in double and rounded afterwards could differ in the last
  // bit, and the comparison below is exact.
  const int32_t samples[] = {0, 1, -1, 16777217, -8388607, 2147483647};
  const float window[] = {1.0f, 0.5f, 0.3f, 1.0f, 0.75f, 0.1f};
  float out[6];
  VELL__lpc_apply_window(samples, window, out, 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], (float)samples[i] * window[i]) << i;
}

// Gives the same block for the same n and seed, with values spanning the 16-bit sample range. The
// special values go in only when n is above 10, which keeps index 9 inside the vector.
std::vector<float> random_block(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-32768.0f, 32768.0f);
  std::vector<float> x(n);
  for (float &v : x) v = d(rng);
  // Some exact zeros and tiny values exercise the sign of zero and denormal products.
  if (n > 10) {
    x[3] = 0.0f;
    x[7] = -0.0f;
    x[9] = 1e-30f;
  }
  return x;
}

using Kernel = VELL__LpcAutocorrelationFunction;

// Lists the kernels to hold against the scalar one. The AVX getter returns null where that kernel
// is not available, and the entry is then left out rather than failing the test.
std::vector<std::pair<std::string, Kernel>> kernels() {
  std::vector<std::pair<std::string, Kernel>> k = {{"vector", VELL__lpc_autocorrelation_vector},
                                                   {"dispatched", VELL__lpc_autocorrelation}};
  if (Kernel avx = VELL__lpc_autocorrelation_avx()) k.push_back({"avx", avx});
  return k;
}

TEST(LpcAutocorrelation, KernelsMatchScalarBitForBit) {
  // Lengths around the vector spans and lag counts past the block's end.
  const uint32_t lengths[] = {1, 2, 3, 7, 8, 9, 16, 31, 33, 40, 41, 100, 1152, 4096, 4097};
  uint32_t seed = 1;
  for (uint32_t n : lengths) {
    const std::vector<float> x = random_block(n, seed++);
    // The highest order needs one lag more than its number, since lag 0 is counted too.
    for (uint32_t lags = 1; lags <= VELL__MAX_LPC_ORDER + 1; lags++) {
      float expected[VELL__MAX_LPC_ORDER + 1];
      VELL__lpc_autocorrelation_scalar(x.data(), n, lags, expected);
      for (const auto &[name, kernel] : kernels()) {
        // One element more than the largest lag count, so there is always an element behind the
        // results.
        float got[VELL__MAX_LPC_ORDER + 2];
        // The repeated byte 0x55 makes an ordinary finite float, not a NaN, so untouched elements
        // compare equal in the check below.
        std::memset(got, 0x55, sizeof got);
        kernel(x.data(), n, lags, got);
        // Comparing bytes also tells 0.0 from -0.0, which a float comparison would accept as
        // equal.
        ASSERT_EQ(0, std::memcmp(got, expected, lags * sizeof(float)))
            << name << " n=" << n << " lags=" << lags;
        // got[lags] is the first element behind the results. It must still match the array's last
        // element, which received the same fill.
        ASSERT_EQ(got[lags], got[VELL__MAX_LPC_ORDER + 1]) << name << ": wrote past lags";
      }
    }
  }
}

TEST(LpcAutocorrelation, IsTheAutocorrelation) {
  // By hand: lag 0 is 1 + 4 + 9 = 14, lag 1 is 1*2 + 2*3 = 8 and lag 2 is 1*3 = 3.
  const float x[] = {1, 2, 3};
  float a[5];
  VELL__lpc_autocorrelation_scalar(x, 3, 5, a);
  const float expected[] = {14, 8, 3, 0, 0};  // lags past the block are 0
  for (int k = 0; k < 5; k++) EXPECT_EQ(a[k], expected[k]) << k;

  // Against a double-precision sum, and lag by lag in increasing position order.
  const auto y = random_block(1000, 99);
  float b[13];
  VELL__lpc_autocorrelation(y.data(), 1000, 13, b);
  for (uint32_t k = 0; k < 13; k++) {
    // The sum is kept in float on purpose. Float addition depends on its order, so the exact match
    // below holds only if the kernel adds the products of a lag in this same order.
    float seq = 0.0f;
    double ref = 0.0;
    for (uint32_t i = 0; i + k < 1000; i++) {
      seq += y[i] * y[i + k];
      ref += (double)y[i] * y[i + k];
    }
    EXPECT_EQ(b[k], seq) << k;
    // At lags above 0 the random products largely cancel, so a relative bound alone would be too
    // tight. The added 1e6 is under a thousandth of the largest single product, 32768 * 32768.
    EXPECT_NEAR(b[k], ref, std::fabs(ref) * 1e-4 + 1e6) << k;
  }
}

// Lag 0 must be exactly zero, not just small, so that a plain comparison can recognise silence.
// The recursion divides by this value, and a later test shows what a zero there leads to.
TEST(LpcAutocorrelation, SilentBlockGivesZeroLagZero) {
  std::vector<int32_t> samples(4096, 0);
  std::vector<float> window(4096), windowed(4096);
  VELL__apodization_tukey(window.data(), 4096, 0.5f);
  VELL__lpc_apply_window(samples.data(), window.data(), windowed.data(), 4096);
  float a[9];
  VELL__lpc_autocorrelation(windowed.data(), 4096, 9, a);
  EXPECT_EQ(a[0], 0.0f);
}

// ------------------------------------------------------------------------------------------
// Levinson-Durbin
// ------------------------------------------------------------------------------------------

TEST(LpcLevinsonDurbin, RecoversAnAutoregressiveProcess) {
  // x[n] = 1.6 x[n-1] - 0.8 x[n-2] + noise
  const uint32_t n = 1 << 16;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 100.0);
  std::vector<float> x(n);
  // The history stays in double. Only the stored sample is rounded to float, so rounding does not
  // feed back into the process.
  double x1 = 0, x2 = 0;
  for (uint32_t i = 0; i < n; i++) {
    const double v = 1.6 * x1 - 0.8 * x2 + noise(rng);
    x[i] = (float)v;
    // The older value has to be moved before x1 is overwritten, or both terms would use the newest
    // sample.
    x2 = x1;
    x1 = v;
  }
  float autoc[5];
  VELL__lpc_autocorrelation(x.data(), n, 5, autoc);
  float lp[VELL__MAX_LPC_ORDER][VELL__MAX_LPC_ORDER];
  double err[VELL__MAX_LPC_ORDER];
  // Goes in as the order wanted and comes back as the order reached. Order 4 needs the five lags 0
  // to 4 computed above.
  uint32_t max_order = 4;
  VELL__lpc_levinson_durbin(autoc, &max_order, lp, err);
  ASSERT_EQ(max_order, 4u);

  // Row order - 1 holds the coefficients of that order. For this process the lag-1 correlation is
  // 1.6 / (1 + 0.8), about 0.889.
  EXPECT_NEAR(lp[0][0], 1.6 / 1.8, 0.02);  // order 1: the lag-1 correlation
  EXPECT_NEAR(lp[1][0], 1.6, 0.02);
  EXPECT_NEAR(lp[1][1], -0.8, 0.02);
  for (uint32_t order = 3; order <= 4; order++) {
    EXPECT_NEAR(lp[order - 1][0], 1.6, 0.03) << order;
    EXPECT_NEAR(lp[order - 1][1], -0.8, 0.03) << order;
    // Coefficients beyond the two real ones have nothing left to predict, so they stay near zero.
    for (uint32_t j = 2; j < order; j++) EXPECT_NEAR(lp[order - 1][j], 0.0, 0.03) << order;
  }
  // The residual energy falls sharply up to the true order and then stays.
  EXPECT_LT(err[1], err[0] * 0.5);
  EXPECT_LE(err[2], err[1]);
  EXPECT_NEAR(err[3] / err[1], 1.0, 0.01);
  // The error is a sum over the block. Divided by n it comes to the variance of the noise, 100
  // squared, here within 5 percent.
  EXPECT_NEAR(err[1] / n, 100.0 * 100.0, 100.0 * 100.0 * 0.05);
}

TEST(LpcLevinsonDurbin, StopsAtAPerfectPredictor) {
  // A constant block: the order-1 predictor "same as before" leaves no error.
  const float autoc[] = {8, 8, 8, 8, 8, 8, 8, 8, 8};
  float lp[VELL__MAX_LPC_ORDER][VELL__MAX_LPC_ORDER];
  double err[VELL__MAX_LPC_ORDER];
  // The marker 42 is neither a coefficient nor an error this input can produce, so a surviving 42
  // proves that the row was not written.
  for (auto &row : lp)
    for (float &v : row) v = 42.0f;
  for (double &e : err) e = 42.0;
  uint32_t max_order = 8;
  // Order 1 gives the coefficient 8 / 8 = 1 and the error 8 * (1 - 1 * 1) = 0. Going on would
  // divide by that zero, so the recursion ends and lowers max_order from 8 to 1.
  VELL__lpc_levinson_durbin(autoc, &max_order, lp, err);
  EXPECT_EQ(max_order, 1u);
  EXPECT_EQ(lp[0][0], 1.0f);
  EXPECT_EQ(err[0], 0.0);
  EXPECT_EQ(lp[1][0], 42.0f);  // nothing written past the perfect order
  EXPECT_EQ(err[1], 42.0);
}

// ------------------------------------------------------------------------------------------
// Quantisation
// ------------------------------------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LpcQuantize, Table) {
  // One call and its outcome. In rows that fail, q and shift are placeholders that the loop does
  // not compare.
  struct Case {
    const char *what;
    std::vector<float> coeff;
    // Bits per value with the sign included: 5 bits hold -16 to 15. So 15.9 rounds to 16, is
    // clamped to 15, and the remaining 0.9 turns the following 0 into 1.
    uint32_t precision;
    int result;
    // Each rounding error is added to the next value. With shift 1, 5.3 becomes 10.6 and rounds to
    // 11, leaving -0.4; then 0.6 - 0.4 = 0.2 gives 0, and 0.6 + 0.2 = 0.8 gives 1.
    std::vector<int32_t> q;
    // The reported shift does not go below 0. For 100 at 5 bits a shift of -3 would be needed, so
    // the value itself is scaled: 100 / 8 = 12.5 rounds to 13 and the shift is 0.
    int shift;
  } cases[] = {
      {"exact", {1.5f, -0.75f}, 12, 0, {1536, -768}, 10},
      {"error feedback", {5.3f, 0.3f, 0.3f}, 5, 0, {11, 0, 1}, 1},
      {"half away from zero, both signs", {-0.625f, 0.625f}, 3, 0, {-3, 3}, 2},
      {"clamped, remainder carried", {15.9f, 0.0f}, 5, 0, {15, 1}, 0},
      {"shift capped at 15", {3e-7f, -1e-7f}, 15, 0, {0, 0}, 15},
      {"negative shift scales down", {100.0f}, 5, 0, {13}, 0},
      {"shift -16 still fits", {600000.0f}, 5, 0, {9}, 0},
      {"shift below -16", {1048576.0f}, 5, VELL__LPC_QUANTIZE_SHIFT_TOO_SMALL, {}, 0},
      {"all zero", {0.0f, -0.0f, 0.0f}, 12, VELL__LPC_QUANTIZE_ALL_ZERO, {}, 0},
      {"no coefficients", {}, 12, VELL__LPC_QUANTIZE_ALL_ZERO, {}, 0},
      {"infinite", {0.5f, kInf}, 12, VELL__LPC_QUANTIZE_INVALID, {}, 0},
      {"minus infinite", {-kInf}, 12, VELL__LPC_QUANTIZE_INVALID, {}, 0},
      {"NaN", {kNaN, 0.5f}, 12, VELL__LPC_QUANTIZE_INVALID, {}, 0},
      {"precision 0", {0.5f}, 0, VELL__LPC_QUANTIZE_INVALID, {}, 0},
      {"precision 16", {0.5f}, 16, VELL__LPC_QUANTIZE_INVALID, {}, 0},
  };
  for (const Case &c : cases) {
    int32_t q[VELL__MAX_LPC_ORDER];
    // 777 here and 99 for the shift are markers that show whether a refused call wrote to its
    // outputs.
    for (int32_t &v : q) v = 777;
    int shift = 99;
    const int result = VELL__lpc_quantize(c.coeff.data(), (uint32_t)c.coeff.size(), c.precision, q, &shift);
    EXPECT_EQ(result, c.result) << c.what;
    if (c.result == VELL__LPC_QUANTIZE_OK) {
      EXPECT_EQ(std::vector<int32_t>(q, q + c.coeff.size()), c.q) << c.what;
      EXPECT_EQ(shift, c.shift) << c.what;
    } else {
      EXPECT_EQ(shift, 99) << c.what << ": wrote the shift on failure";
      EXPECT_EQ(q[0], 777) << c.what << ": wrote coefficients on failure";
    }
  }
}

TEST(LpcQuantize, ValuesFitThePrecisionAndRebuildTheCoefficients) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-4.0f, 4.0f);
  for (uint32_t precision = 5; precision <= 15; precision++) {
    for (uint32_t order : {1u, 2u, 8u, 12u, 32u}) {
      float c[VELL__MAX_LPC_ORDER];
      for (uint32_t i = 0; i < order; i++) c[i] = d(rng);
      int32_t q[VELL__MAX_LPC_ORDER];
      int shift;
      ASSERT_EQ(VELL__lpc_quantize(c, order, precision, q, &shift), 0);
      // Coefficients of at most 4 in size need no scaling down even at 5 bits, so this input never
      // reaches the negative-shift path.
      ASSERT_GE(shift, 0);
      ASSERT_LE(shift, 15);
      double err = 0;
      for (uint32_t i = 0; i < order; i++) {
        // The range is that of a signed number: at precision 5 the limits are 15 and -16.
        ASSERT_LE(q[i], (1 << (precision - 1)) - 1);
        ASSERT_GE(q[i], -(1 << (precision - 1)));
        // With error feedback, the running sum of the quantised values tracks the running sum
        // of the scaled coefficients within half a step (plus what clamping pushed on).
        err += c[i] * std::ldexp(1.0, shift) - q[i];
        // Rounding accounts for half a step. The rest of the bound leaves room for a value clamped
        // at the upper limit, whose excess is carried on.
        ASSERT_LE(std::fabs(err), 1.5) << precision << " " << order;
      }
    }
  }
}

TEST(LpcQuantize, RefusesWhatADegenerateRecursionLeaves) {
  // A zero lag-0 value (which the model search never lets through) breaks the recursion.
  const float autoc[] = {0, 1, 1, 1, 1};
  float lp[VELL__MAX_LPC_ORDER][VELL__MAX_LPC_ORDER];
  double err[VELL__MAX_LPC_ORDER];
  uint32_t max_order = 4;
  VELL__lpc_levinson_durbin(autoc, &max_order, lp, err);
  // Dividing by the zero lag leaves infinite or NaN coefficients at order 1, and the later orders
  // build on them, so every order reached is checked.
  for (uint32_t order = 1; order <= max_order; order++) {
    int32_t q[VELL__MAX_LPC_ORDER];
    int shift;
    EXPECT_EQ(VELL__lpc_quantize(lp[order - 1], order, 12, q, &shift), VELL__LPC_QUANTIZE_INVALID) << order;
    // The estimate must be high as well, so that such an order cannot win the choice before the
    // quantiser gets to refuse it.
    EXPECT_GE(VELL__lpc_expected_bits(err[order - 1], 4096), 32.0) << order;
  }
}

// ------------------------------------------------------------------------------------------
// Expected bits and best order
// ------------------------------------------------------------------------------------------

TEST(LpcExpectedBits, Values) {
  const double ln2 = std::numbers::ln2;
  EXPECT_DOUBLE_EQ(0.5 * ln2 * ln2, 0.2402265069591007);
  // The estimate is 0.5 * log2(scale * error), so dividing by scale in the table cancels this
  // factor and leaves round logarithms.
  const double scale = 0.5 * ln2 * ln2 / 4096;
  struct Case {
    double error, bits;
  } cases[] = {
      {0.0, 0.0},
      {-1.0, 1e32},
      {std::numeric_limits<double>::quiet_NaN(), 1e32},
      {1e-300, 0.0},               // below one bit is no bits
      {4.0 / scale, 1.0},          // 0.5 * log2(4)
      {1024.0 / scale, 5.0},       // 0.5 * log2(1024)
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
  };
  // Both entry points run on the same rows. The first derives the scale from the block length
  // 4096, the second is given it.
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(VELL__lpc_expected_bits(c.error, 4096), c.bits) << c.error;
    EXPECT_DOUBLE_EQ(VELL__lpc_expected_bits_scaled(c.error, scale), c.bits) << c.error;
  }
}

TEST(LpcBestOrder, SmallestEstimateLowerOrderOnTies) {
  const uint32_t n = 4096;
  const double scale = 0.5 * std::numbers::ln2 * std::numbers::ln2 / n;
  // The inverse of the estimate: 5 bits per sample means scale * error = 2^10 = 1024.
  auto error_for_bits = [&](double bits) { return std::exp2(2 * bits) / scale; };

  // Order 3 clearly best.
  double e1[] = {error_for_bits(8), error_for_bits(7), error_for_bits(5), error_for_bits(4.99)};
  // The result is an order, one more than the array index. Order 4 saves 0.01 bits per sample,
  // about 41 bits over the block, so it wins when orders cost nothing and loses at 100 bits each.
  EXPECT_EQ(VELL__lpc_best_order(e1, 4, n, 0), 4u);
  EXPECT_EQ(VELL__lpc_best_order(e1, 4, n, 100), 3u);  // the overhead outweighs the gain

  // Equal estimates: the lower order stays.
  double e2[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(VELL__lpc_best_order(e2, 3, n, 0), 1u);
  EXPECT_EQ(VELL__lpc_best_order(e2, 3, n, 21), 1u);

  // Nothing below the starting bound: order 1.
  double e3[] = {-1.0, std::numeric_limits<double>::quiet_NaN()};
  // Both errors are estimated at 1e32 bits, as in the table above, so no candidate is accepted and
  // the default remains.
  EXPECT_EQ(VELL__lpc_best_order(e3, 2, n, 20), 1u);

  // A broken order does not look cheap.
  double e4[] = {error_for_bits(6), std::numeric_limits<double>::quiet_NaN(), error_for_bits(5)};
  // The NaN at order 2 is passed over. Order 3 saves about one bit on each of 4096 samples against
  // order 1, far more than two further orders cost at 20 bits each.
  EXPECT_EQ(VELL__lpc_best_order(e4, 3, n, 20), 3u);
}

}  // namespace
