// AVX2 kernels of the encoder's analysis: the fixed-order choice written in direct form (every
// order's residual from the samples themselves, so that consecutive samples are independent and
// fill vector lanes) and the 32-bit LPC residual over 8 samples at a time. Both wrap modulo
// 2^32 exactly as their portable twins do.
#include "encoder_kernels.h"

#include <cmath>

#include <immintrin.h>

#include "fixed.h"
#include "lpc.h"

namespace {

constexpr double kLn2 = 0.6931471805599453;

inline uint32_t magnitude(uint32_t v) { return (v & 0x80000000u) ? 0u - v : v; }

// Four samples of history, data[-4] to data[-1], must be readable before the block. Sum sets the
// width of the five totals, while the differences themselves stay 32-bit either way.
template <typename Sum>
__attribute__((target("avx2"))) uint32_t best_order_direct(const int32_t data[], uint32_t n,
                                                           float bits[5]) {
  Sum t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  const int count = (int)n;
  for (int i = 0; i < count; i++) {
    const uint32_t x0 = (uint32_t)data[i], x1 = (uint32_t)data[i - 1], x2 = (uint32_t)data[i - 2],
                   x3 = (uint32_t)data[i - 3], x4 = (uint32_t)data[i - 4];
    // Each step subtracts the lower order's difference at the previous sample, spelled out in
    // samples so that nothing carries over between iterations. For 1, 4, 9, 16, 25 with x0 = 25:
    // e1 = 9, e2 = 9 - 7 = 2, e3 = 2 - 2 = 0.
    const uint32_t e1 = x0 - x1;
    const uint32_t e2 = e1 - (x1 - x2);
    const uint32_t e3 = e2 - (x1 - 2u * x2 + x3);
    const uint32_t e4 = e3 - (x1 - 3u * x2 + 3u * x3 - x4);
    t0 += magnitude(x0);
    t1 += magnitude(e1);
    t2 += magnitude(e2);
    t3 += magnitude(e3);
    t4 += magnitude(e4);
  }
  auto min2 = [](Sum a, Sum b) { return a < b ? a : b; };
  uint32_t order;
  // Strict comparisons send a tie to the higher order, so silence after silent history gets order
  // 4. The portable choice breaks ties the same way and the two must agree.
  if (t0 < min2(min2(t1, t2), min2(t3, t4)))
    order = 0;
  else if (t1 < min2(min2(t2, t3), t4))
    order = 1;
  else if (t2 < min2(t3, t4))
    order = 2;
  else if (t3 < t4)
    order = 3;
  else
    order = 4;
  const Sum sums[5] = {t0, t1, t2, t3, t4};
  for (int k = 0; k < 5; k++)
    bits[k] = sums[k] > 0 ? (float)(std::log(kLn2 * (double)sums[k] / n) / kLn2) : 0.0f;
  return order;
}

}  // namespace

bool VELL__encoder_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

uint32_t VELL__fixed_best_order_avx2(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order_direct<uint32_t>(data, n, bits);
}

uint32_t VELL__fixed_best_order_64_avx2(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order_direct<uint64_t>(data, n, bits);
}

// Needs order samples of history before data and an order of at most 32, the size of q. The
// residual buffer must not overlap data, because later blocks still read the original samples as
// history.
__attribute__((target("avx2"))) void VELL__lpc_residual_32_avx2(const int32_t *data, int n,
                                                                const int32_t qlp_coeff[],
                                                                uint32_t order, int shift,
                                                                int32_t residual[]) {
  if (n <= 0 || order == 0) return;
  __m256i q[32];
  for (uint32_t j = 0; j < order; j++) q[j] = _mm256_set1_epi32(qlp_coeff[j]);
  const __m128i count = _mm_cvtsi32_si128(shift);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int j = (int)order - 1; j >= 0; j--) {
      // Lane k gets data[i + k - j - 1], the sample that coefficient j weights for output i + k.
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i - j - 1));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(q[j], x));
    }
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
    // The arithmetic shift rounds toward minus infinity: a sum of -3 with shift 1 predicts -2, not
    // -1.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(residual + i),
                        _mm256_sub_epi32(x, _mm256_sra_epi32(sum, count)));
  }
  // The portable filter takes the last n % 8 samples; for n = 20 it starts at data + 16 and reads
  // its history from just before that.
  if (i < n) VELL__lpc_residual_32(data + i, n - i, qlp_coeff, order, shift, residual + i);
}

VELL__FixedBestOrderFn VELL__encoder_fixed_best_order_routine(bool wide) {
  if (VELL__encoder_has_avx2()) return wide ? VELL__fixed_best_order_64_avx2 : VELL__fixed_best_order_avx2;
  return wide ? VELL__fixed_best_order_64 : VELL__fixed_best_order;
}

VELL__LpcResidualFn VELL__encoder_lpc_residual_32_routine() {
  return VELL__encoder_has_avx2() ? VELL__lpc_residual_32_avx2 : VELL__lpc_residual_32;
}
