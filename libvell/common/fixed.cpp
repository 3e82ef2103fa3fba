#include "fixed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "scalar_kernel.h"

namespace {

constexpr double kLn2 = 0.6931471805599453;

// |v| of v read as signed, modulo 2^32 (so 2^31 for INT32_MIN); in this form the compiler uses
// the vector absolute-value instruction.
inline uint32_t abs_u32(uint32_t v) {
  const uint32_t sign = 0u - (v >> 31);
  return (v ^ sign) - sign;
}

// The order with the smallest sum (ties to the higher order) and the expected bits per
// residual sample of every order, from the five sums of absolute residuals.
template <typename Sum>
uint32_t choose_order(Sum t0, Sum t1, Sum t2, Sum t3, Sum t4, uint32_t n, float bits[5]) {
  uint32_t order;
  if (t0 < std::min(std::min(t1, t2), std::min(t3, t4)))
    order = 0;
  else if (t1 < std::min(std::min(t2, t3), t4))
    order = 1;
  else if (t2 < std::min(t3, t4))
    order = 2;
  else if (t3 < t4)
    order = 3;
  else
    order = 4;
  const Sum sums[5] = {t0, t1, t2, t3, t4};
  for (int k = 0; k < 5; k++)
    bits[k] = sums[k] > 0
                  ? static_cast<float>(std::log(kLn2 * static_cast<double>(sums[k]) / n) / kLn2)
                  : 0.0f;
  return order;
}

template <typename Sum>
uint32_t best_order(const int32_t data[], uint32_t n, float bits[5]) {
  // Differences of orders 0..3 at the sample before data[0], all modulo 2^32.
  uint32_t x1 = static_cast<uint32_t>(data[-1]), x2 = static_cast<uint32_t>(data[-2]);
  uint32_t x3 = static_cast<uint32_t>(data[-3]), x4 = static_cast<uint32_t>(data[-4]);
  uint32_t d0 = x1;
  uint32_t d1 = x1 - x2;
  uint32_t d2 = d1 - (x2 - x3);
  uint32_t d3 = d2 - (x2 - 2u * x3 + x4);
  Sum t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t e0 = static_cast<uint32_t>(data[i]);
    uint32_t e1 = e0 - d0;
    uint32_t e2 = e1 - d1;
    uint32_t e3 = e2 - d2;
    uint32_t e4 = e3 - d3;
    t0 += abs_u32(e0);
    t1 += abs_u32(e1);
    t2 += abs_u32(e2);
    t3 += abs_u32(e3);
    t4 += abs_u32(e4);
    d0 = e0;
    d1 = e1;
    d2 = e2;
    d3 = e3;
  }
  return choose_order(t0, t1, t2, t3, t4, n, bits);
}

// The same sums in direct form: every order's residual is formed from the samples themselves,
// so consecutive samples are independent and fill AVX2 lanes. Modulo 2^32 the residuals equal
// the running differences above, so the sums and the choice are the same. This adds position
// p's five magnitudes to t.
template <typename Sum>
[[gnu::always_inline]] inline void add_direct_sums(const int32_t *p, Sum t[5]) {
  const uint32_t x0 = static_cast<uint32_t>(p[0]), x1 = static_cast<uint32_t>(p[-1]);
  const uint32_t x2 = static_cast<uint32_t>(p[-2]), x3 = static_cast<uint32_t>(p[-3]);
  const uint32_t x4 = static_cast<uint32_t>(p[-4]);
  // First differences at p, p-1, p-2, p-3, then each order from two of the order below.
  const uint32_t e1 = x0 - x1, b1 = x1 - x2, c1 = x2 - x3, d1 = x3 - x4;
  const uint32_t e2 = e1 - b1, b2 = b1 - c1, c2 = c1 - d1;
  const uint32_t e3 = e2 - b2, b3 = b2 - c2;
  const uint32_t e4 = e3 - b3;
  t[0] += abs_u32(x0);
  t[1] += abs_u32(e1);
  t[2] += abs_u32(e2);
  t[3] += abs_u32(e3);
  t[4] += abs_u32(e4);
}

// 64-bit sums, left to the vectoriser.
[[gnu::target("avx2")]] uint32_t best_order_64_avx2(const int32_t data[], uint32_t n, float bits[5]) {
  uint64_t t[5] = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < n; i++) add_direct_sums(data + i, t);
  return choose_order(t[0], t[1], t[2], t[3], t[4], n, bits);
}

[[gnu::target("avx2")]] inline __m256i load8(const int32_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

[[gnu::target("avx2")]] inline uint32_t lanes_total(__m256i x) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// 32-bit sums eight positions at a time, with the vector absolute value (which the compiler does
// not find for the unsigned form); the last positions one at a time.
[[gnu::target("avx2")]] uint32_t best_order_32_avx2(const int32_t data[], uint32_t n, float bits[5]) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int32_t *p = data + i;
    const __m256i x0 = load8(p), x1 = load8(p - 1), x2 = load8(p - 2), x3 = load8(p - 3);
    const __m256i x4 = load8(p - 4);
    const __m256i e1 = _mm256_sub_epi32(x0, x1), b1 = _mm256_sub_epi32(x1, x2);
    const __m256i c1 = _mm256_sub_epi32(x2, x3), d1 = _mm256_sub_epi32(x3, x4);
    const __m256i e2 = _mm256_sub_epi32(e1, b1), b2 = _mm256_sub_epi32(b1, c1);
    const __m256i c2 = _mm256_sub_epi32(c1, d1);
    const __m256i e3 = _mm256_sub_epi32(e2, b2), b3 = _mm256_sub_epi32(b2, c2);
    const __m256i e4 = _mm256_sub_epi32(e3, b3);
    s0 = _mm256_add_epi32(s0, _mm256_abs_epi32(x0));
    s1 = _mm256_add_epi32(s1, _mm256_abs_epi32(e1));
    s2 = _mm256_add_epi32(s2, _mm256_abs_epi32(e2));
    s3 = _mm256_add_epi32(s3, _mm256_abs_epi32(e3));
    s4 = _mm256_add_epi32(s4, _mm256_abs_epi32(e4));
  }
  uint32_t t[5] = {lanes_total(s0), lanes_total(s1), lanes_total(s2), lanes_total(s3), lanes_total(s4)};
  for (; i < n; i++) add_direct_sums(data + i, t);
  return choose_order(t[0], t[1], t[2], t[3], t[4], n, bits);
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

bool VELL__fixed_sums_fit_32(uint32_t n, uint32_t bps) {
  return bps + 3 < 32 && (uint64_t{n} << (bps + 3)) < (uint64_t{1} << 32);
}

uint32_t VELL__fixed_best_order(const int32_t data[], uint32_t n, float bits[5]) {
  return has_avx2() ? best_order_32_avx2(data, n, bits) : best_order<uint32_t>(data, n, bits);
}

uint32_t VELL__fixed_best_order_64(const int32_t data[], uint32_t n, float bits[5]) {
  return has_avx2() ? best_order_64_avx2(data, n, bits) : best_order<uint64_t>(data, n, bits);
}

uint32_t VELL__fixed_best_order_portable(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order<uint32_t>(data, n, bits);
}

uint32_t VELL__fixed_best_order_64_portable(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order<uint64_t>(data, n, bits);
}

namespace {

// residual = x[0] - prediction from x[-order..-1], modulo 2^32 exactly like the reconstruction.
template <int Order>
[[gnu::always_inline]] inline int32_t fixed_residual_at(const int32_t *p) {
  auto x = [p](int i) { return static_cast<uint32_t>(p[i]); };
  if constexpr (Order == 1) return static_cast<int32_t>(x(0) - x(-1));
  if constexpr (Order == 2) return static_cast<int32_t>(x(0) - 2u * x(-1) + x(-2));
  if constexpr (Order == 3) return static_cast<int32_t>(x(0) - 3u * (x(-1) - x(-2)) - x(-3));
  return static_cast<int32_t>(x(0) - 4u * (x(-1) + x(-3)) + 6u * x(-2) + x(-4));
}

// Positions are independent: the compiler vectorises across them, four lanes in the baseline
// build and eight in the AVX2 one chosen at run time.
template <int Order>
void fixed_residual_plain(const int32_t *data, int n, int32_t residual[]) {
  for (int i = 0; i < n; i++) residual[i] = fixed_residual_at<Order>(data + i);
}

template <int Order>
[[gnu::target("avx2")]] void fixed_residual_avx2(const int32_t *data, int n, int32_t residual[]) {
  for (int i = 0; i < n; i++) residual[i] = fixed_residual_at<Order>(data + i);
}

template <int Order>
VELL_SCALAR_FUNCTION void fixed_residual_scalar(const int32_t *data, int n, int32_t residual[]) {
  VELL_SCALAR_LOOP
  for (int i = 0; i < n; i++) residual[i] = fixed_residual_at<Order>(data + i);
}

using FixedResidualKernel = void (*)(const int32_t *, int, int32_t[]);

// Orders 1 to 4 of each coding.
constexpr FixedResidualKernel kPlain[4] = {fixed_residual_plain<1>, fixed_residual_plain<2>,
                                           fixed_residual_plain<3>, fixed_residual_plain<4>};
constexpr FixedResidualKernel kAvx2[4] = {fixed_residual_avx2<1>, fixed_residual_avx2<2>,
                                          fixed_residual_avx2<3>, fixed_residual_avx2<4>};
constexpr FixedResidualKernel kScalar[4] = {fixed_residual_scalar<1>, fixed_residual_scalar<2>,
                                            fixed_residual_scalar<3>, fixed_residual_scalar<4>};

void fixed_residual(const int32_t data[], int n, uint32_t order, int32_t residual[],
                    const FixedResidualKernel kernels[4]) {
  if (n <= 0 || order > 4) return;
  if (order == 0)
    std::memcpy(residual, data, sizeof(int32_t) * static_cast<size_t>(n));
  else
    kernels[order - 1](data, n, residual);
}

}  // namespace

void VELL__fixed_residual(const int32_t data[], int n, uint32_t order, int32_t residual[]) {
  fixed_residual(data, n, order, residual, has_avx2() ? kAvx2 : kPlain);
}

void VELL__fixed_residual_portable(const int32_t data[], int n, uint32_t order, int32_t residual[]) {
  fixed_residual(data, n, order, residual, kScalar);
}

void VELL__fixed_reconstruct(const int32_t residual[], int n, uint32_t order, int32_t data[]) {
  if (n <= 0) return;
  // The history is kept in locals so that each sample depends on registers, not on the store
  // of the previous one.
  switch (order) {
    case 0:
      std::memcpy(data, residual, sizeof(int32_t) * static_cast<size_t>(n));
      break;
    case 1: {
      uint32_t x1 = static_cast<uint32_t>(data[-1]);
      for (int i = 0; i < n; i++) {
        x1 += static_cast<uint32_t>(residual[i]);
        data[i] = static_cast<int32_t>(x1);
      }
      break;
    }
    case 2: {
      uint32_t x1 = static_cast<uint32_t>(data[-1]), x2 = static_cast<uint32_t>(data[-2]);
      for (int i = 0; i < n; i++) {
        uint32_t x0 = static_cast<uint32_t>(residual[i]) + 2u * x1 - x2;
        data[i] = static_cast<int32_t>(x0);
        x2 = x1;
        x1 = x0;
      }
      break;
    }
    case 3: {
      uint32_t x1 = static_cast<uint32_t>(data[-1]), x2 = static_cast<uint32_t>(data[-2]);
      uint32_t x3 = static_cast<uint32_t>(data[-3]);
      for (int i = 0; i < n; i++) {
        uint32_t x0 = static_cast<uint32_t>(residual[i]) + 3u * (x1 - x2) + x3;
        data[i] = static_cast<int32_t>(x0);
        x3 = x2;
        x2 = x1;
        x1 = x0;
      }
      break;
    }
    case 4: {
      uint32_t x1 = static_cast<uint32_t>(data[-1]), x2 = static_cast<uint32_t>(data[-2]);
      uint32_t x3 = static_cast<uint32_t>(data[-3]), x4 = static_cast<uint32_t>(data[-4]);
      for (int i = 0; i < n; i++) {
        uint32_t x0 = static_cast<uint32_t>(residual[i]) + 4u * (x1 + x3) - 6u * x2 - x4;
        data[i] = static_cast<int32_t>(x0);
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x0;
      }
      break;
    }
    default:
      break;
  }
}
