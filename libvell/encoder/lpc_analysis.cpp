// The encoder's choice of predictor depends on every float of this analysis, so the summation
// orders below are fixed: the vector kernels spread the lags of one position over their lanes
// and add each lag's terms in the same increasing order as the scalar kernel.
#include "lpc_analysis.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr int kMaxShift = (1 << (VELL__SUBFRAME_LPC_QLP_SHIFT_LEN - 1)) - 1;  // 15
constexpr int kMinShift = -(1 << (VELL__SUBFRAME_LPC_QLP_SHIFT_LEN - 1));     // -16

// Adds the terms of positions start..n-1 to the running sums autoc[0..lags-1]. While a whole
// run of lags fits in the block every lag gets a term; near the end only the lags that still
// have a partner sample do.
inline void autocorrelation_continue(const float *x, uint32_t n, uint32_t lags, float *autoc,
                                     uint32_t start) {
  uint32_t i = start;
  for (; i < n && n - i >= lags; i++) {
    const float d = x[i];
    for (uint32_t k = 0; k < lags; k++) autoc[k] += d * x[i + k];
  }
  for (; i < n; i++) {
    const float d = x[i];
    for (uint32_t k = 0; k < n - i; k++) autoc[k] += d * x[i + k];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define VELL_LPC_X86 1
typedef float Vec4 __attribute__((vector_size(16)));
typedef float Vec8 __attribute__((vector_size(32)));

// V vectors of W lanes hold the sums of lags 0..V*W-1 (those at or past lags are computed and
// thrown away). Each position broadcasts its sample and adds one product per lane, so lane k
// sees exactly the additions of the scalar kernel's lag k, in the same order. The vector loop
// stops where its widest read would pass the block; the scalar kernel finishes from there.
template <typename Vec, uint32_t V>
[[gnu::always_inline]] inline void autocorrelation_lanes(const float *x, uint32_t n, uint32_t lags,
                                                         float *autoc) {
  constexpr uint32_t W = sizeof(Vec) / sizeof(float);
  constexpr uint32_t span = V * W;
  Vec sum[V];
  for (uint32_t v = 0; v < V; v++) sum[v] = Vec{};
  uint32_t i = 0;
  for (; i < n && n - i >= span; i++) {
    const float d = x[i];
    for (uint32_t v = 0; v < V; v++) {
      Vec lane;
      __builtin_memcpy(&lane, x + i + v * W, sizeof lane);
      sum[v] += d * lane;
    }
  }
  float lanes[span];
  __builtin_memcpy(lanes, sum, sizeof lanes);
  for (uint32_t k = 0; k < lags; k++) autoc[k] = lanes[k];
  autocorrelation_continue(x, n, lags, autoc, i);
}

// Picks the vector count for lags at compile time, so that the sums stay in registers.
template <typename Vec, uint32_t V, uint32_t MaxV>
[[gnu::always_inline]] inline void autocorrelation_pick(const float *x, uint32_t n, uint32_t lags,
                                                        float *autoc, uint32_t vectors) {
  if constexpr (V <= MaxV) {
    if (vectors == V) {
      autocorrelation_lanes<Vec, V>(x, n, lags, autoc);
      return;
    }
    autocorrelation_pick<Vec, V + 1, MaxV>(x, n, lags, autoc, vectors);
  } else {
    VELL__lpc_autocorrelation_scalar(x, n, lags, autoc);
  }
}

constexpr uint32_t kMaxLags = VELL__MAX_LPC_ORDER + 1;

__attribute__((target("avx"))) void autocorrelation_avx(const float data[], uint32_t n,
                                                        uint32_t lags, float autoc[]) {
  autocorrelation_pick<Vec8, 1, (kMaxLags + 7) / 8>(data, n, lags, autoc, (lags + 7) / 8);
}
#endif

VELL__LpcAutocorrelationFunction pick_autocorrelation() {
  const VELL__LpcAutocorrelationFunction avx = VELL__lpc_autocorrelation_avx();
  return avx != nullptr ? avx : VELL__lpc_autocorrelation_vector;
}

}  // namespace

void VELL__lpc_apply_window(const int32_t samples[], const float window[], float out[], uint32_t n) {
  for (uint32_t i = 0; i < n; i++) out[i] = (float)samples[i] * window[i];
}

void VELL__lpc_autocorrelation_scalar(const float data[], uint32_t n, uint32_t lags, float autoc[]) {
  for (uint32_t k = 0; k < lags; k++) autoc[k] = 0.0f;
  autocorrelation_continue(data, n, lags, autoc, 0);
}

void VELL__lpc_autocorrelation_vector(const float data[], uint32_t n, uint32_t lags, float autoc[]) {
#ifdef VELL_LPC_X86
  autocorrelation_pick<Vec4, 1, (kMaxLags + 3) / 4>(data, n, lags, autoc, (lags + 3) / 4);
#else
  VELL__lpc_autocorrelation_scalar(data, n, lags, autoc);
#endif
}

VELL__LpcAutocorrelationFunction VELL__lpc_autocorrelation_avx() {
#ifdef VELL_LPC_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) return autocorrelation_avx;
#endif
  return nullptr;
}

void VELL__lpc_autocorrelation(const float data[], uint32_t n, uint32_t lags, float autoc[]) {
  static const VELL__LpcAutocorrelationFunction kernel = pick_autocorrelation();
  kernel(data, n, lags, autoc);
}

void VELL__lpc_levinson_durbin(const float autoc[], uint32_t *max_order,
                               float lp_coeff[][VELL__MAX_LPC_ORDER], double error[]) {
  if (*max_order > VELL__MAX_LPC_ORDER) *max_order = VELL__MAX_LPC_ORDER;
  const uint32_t max = *max_order;
  double lpc[VELL__MAX_LPC_ORDER];
  double err = autoc[0];
  for (uint32_t i = 0; i < max; i++) {
    // The reflection coefficient of this order.
    double r = -autoc[i + 1];
    for (uint32_t j = 0; j < i; j++) r -= lpc[j] * autoc[i - j];
    r /= err;

    // Update the filter in place, pairwise from both ends, then the middle of an odd count.
    lpc[i] = r;
    uint32_t j = 0;
    for (; j < (i >> 1); j++) {
      const double t = lpc[j];
      lpc[j] += r * lpc[i - 1 - j];
      lpc[i - 1 - j] += r * t;
    }
    if (i & 1) lpc[j] += lpc[j] * r;

    err *= (1.0 - r * r);

    // The stored predictor is the negated filter, so that a prediction is a plain weighted sum.
    for (j = 0; j <= i; j++) lp_coeff[i][j] = (float)(-lpc[j]);
    error[i] = err;

    // A perfect predictor: higher orders have nothing left to remove.
    if (err == 0.0) {
      *max_order = i + 1;
      return;
    }
  }
}

int VELL__lpc_quantize(const float lp_coeff[], uint32_t order, uint32_t precision,
                       int32_t qlp_coeff[], int *shift) {
  if (precision == 0 || precision > VELL__MAX_QLP_COEFF_PRECISION) return VELL__LPC_QUANTIZE_INVALID;
  const int32_t qmax = (1 << (precision - 1)) - 1;
  const int32_t qmin = -(1 << (precision - 1));

  // A degenerate block can leave infinities or NaNs from the recursion; they have no integer
  // form, and converting them would be undefined.
  double cmax = 0.0;
  for (uint32_t i = 0; i < order; i++) {
    if (!std::isfinite(lp_coeff[i])) return VELL__LPC_QUANTIZE_INVALID;
    const double d = std::fabs((double)lp_coeff[i]);
    if (d > cmax) cmax = d;
  }
  if (cmax <= 0.0) return VELL__LPC_QUANTIZE_ALL_ZERO;

  // The shift that lets the largest coefficient just fit in precision bits.
  int log2cmax;
  (void)std::frexp(cmax, &log2cmax);
  int s = (int)precision - log2cmax - 1;
  if (s > kMaxShift) s = kMaxShift;
  if (s < kMinShift) return VELL__LPC_QUANTIZE_SHIFT_TOO_SMALL;

  // Round half away from zero, carrying each coefficient's rounding error into the next. A
  // negative shift cannot be stored, so the coefficients are scaled down instead. All values
  // stay below 2^15 plus the carried error, well inside int32.
  // Scaling by a power of two is exact in double, so multiplying by 2^s equals dividing by
  // 2^-s.
  const double scale = s >= 0 ? (double)(1 << s) : 1.0 / (double)(1 << -s);
  double err = 0.0;
  for (uint32_t i = 0; i < order; i++) {
    err += lp_coeff[i] * scale;
    int32_t q = err >= 0.0 ? (int32_t)(err + 0.5) : (int32_t)(err - 0.5);
    if (q > qmax) q = qmax;
    else if (q < qmin) q = qmin;
    err -= q;
    qlp_coeff[i] = q;
  }
  *shift = s >= 0 ? s : 0;
  return VELL__LPC_QUANTIZE_OK;
}

double VELL__lpc_expected_bits_scaled(double error, double error_scale) {
  if (error == 0.0) return 0.0;
  // A negative energy is rounding damage and a NaN a broken recursion: neither may look cheap.
  if (!(error > 0.0)) return 1e32;
  const double bits = 0.5 * std::log(error_scale * error) / kLn2;
  if (bits < 0.0) return 0.0;
  return bits >= 0.0 ? bits : 1e32;
}

double VELL__lpc_expected_bits(double error, uint32_t samples) {
  return VELL__lpc_expected_bits_scaled(error, 0.5 * kLn2 * kLn2 / samples);
}

uint32_t VELL__lpc_best_order(const double error[], uint32_t max_order, uint32_t total_samples,
                              uint32_t overhead_bits_per_order) {
  const double error_scale = 0.5 * kLn2 * kLn2 / total_samples;
  uint32_t best = 1;
  double best_bits = 4294967295.0;
  for (uint32_t k = 1; k <= max_order; k++) {
    const uint32_t residual_samples = total_samples - k;
    const uint32_t overhead = k * overhead_bits_per_order;
    const double bits =
        VELL__lpc_expected_bits_scaled(error[k - 1], error_scale) * residual_samples + overhead;
    if (bits < best_bits) {
      best = k;
      best_bits = bits;
    }
  }
  return best;
}
