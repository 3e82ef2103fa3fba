/*
 * Predicts samples by polynomials of order 0 to 4, which amounts to taking repeated differences.
 * The order choice totals the magnitudes of all five differences in one pass and picks the
 * smallest total; the residual step writes the differences of one order, and reconstruction undoes
 * it given the same order and history. That history lies directly before data[0]: four samples for
 * the choice, order samples for the other two. Arithmetic modulo 2^32 makes the round trip exact
 * even where a difference overflows.
 */
#include "fixed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kLn2 = 0.6931471805599453;

// Works on the bit pattern: 0x80000000 maps to itself and counts as 2^31, where negating it as
// int32_t would overflow.
inline uint32_t abs_u32(uint32_t v) { return (v & 0x80000000u) ? 0u - v : v; }

template <typename Sum>
uint32_t best_order(const int32_t data[], uint32_t n, float bits[5]) {
  // Differences of orders 0..3 at the sample before data[0], all modulo 2^32.
  uint32_t x1 = static_cast<uint32_t>(data[-1]), x2 = static_cast<uint32_t>(data[-2]);
  uint32_t x3 = static_cast<uint32_t>(data[-3]), x4 = static_cast<uint32_t>(data[-4]);
  // With 1, 4, 9, 16 before the block these start as 16, 7, 2, 0, and a first sample of 25 then
  // gives e1 = 9, e2 = 2, e3 = 0.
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
  // Estimates log2(ln 2 * mean magnitude): a mean of 100 gives about 6.1 bits, a mean of 1 about
  // -0.5, with no clamp at 0. The zero test avoids log(0) and, for n = 0, the division.
  for (int k = 0; k < 5; k++)
    bits[k] = sums[k] > 0
                  ? static_cast<float>(std::log(kLn2 * static_cast<double>(sums[k]) / n) / kLn2)
                  : 0.0f;
  return order;
}

}  // namespace

// These totals wrap beyond 2^32 - 1. A fourth difference can reach 16 times the peak sample, so
// 16-bit input with n = 4096 stays within 2^31.
uint32_t VELL__fixed_best_order(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order<uint32_t>(data, n, bits);
}

uint32_t VELL__fixed_best_order_64(const int32_t data[], uint32_t n, float bits[5]) {
  return best_order<uint64_t>(data, n, bits);
}

void VELL__fixed_residual(const int32_t data[], int n, uint32_t order, int32_t residual[]) {
  if (n <= 0) return;
  // Unsigned arithmetic: the prediction wraps modulo 2^32 exactly like the reconstruction.
  auto x = [data](int i) { return static_cast<uint32_t>(data[i]); };
  switch (order) {
    case 0:
      std::memcpy(residual, data, sizeof(int32_t) * static_cast<size_t>(n));
      break;
    case 1:
      for (int i = 0; i < n; i++) residual[i] = static_cast<int32_t>(x(i) - x(i - 1));
      break;
    case 2:
      for (int i = 0; i < n; i++)
        residual[i] = static_cast<int32_t>(x(i) - 2u * x(i - 1) + x(i - 2));
      break;
    case 3:
      for (int i = 0; i < n; i++)
        residual[i] = static_cast<int32_t>(x(i) - 3u * (x(i - 1) - x(i - 2)) - x(i - 3));
      break;
    case 4:
      // Fourth powers 0, 1, 16, 81, 256 leave 256 - 4 * (81 + 1) + 6 * 16 + 0 = 24.
      for (int i = 0; i < n; i++)
        residual[i] = static_cast<int32_t>(x(i) - 4u * (x(i - 1) + x(i - 3)) + 6u * x(i - 2) +
                                           x(i - 4));
      break;
    default:
      break;
  }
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
        // The older value moves first; updating x1 before x2 would lose the sample x2 needs.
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
    // An order above 4 leaves data as it was.
    default:
      break;
  }
}
