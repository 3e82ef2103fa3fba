#include "lpc.h"

#include <array>
#include <type_traits>
#include <utility>

#include "bitmath.h"

// All sums are formed in unsigned types: the 32-bit filters are defined modulo 2^32, and the
// 64-bit ones, whose exact sums never come near 2^63 for coefficients of at most 15 bits, stay
// defined even for hostile input. Addition modulo 2^N does not depend on the order of its
// terms, so the unrolled kernels may sum in any order and still match the plain loops.

bool VELL__lpc_needs_64bit(uint32_t bps, uint32_t qlp_coeff_precision, uint32_t order) {
  return bps + qlp_coeff_precision + VELL__floor_log2_32(order) > 32;
}

namespace {

// Arithmetic right shift of the signed reading of a wrapped sum, truncated to 32 bits.
inline uint32_t shifted32(uint32_t sum, int shift) {
  return static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift);
}
inline uint32_t shifted64(uint64_t sum, int shift) {
  return static_cast<uint32_t>(static_cast<int64_t>(sum) >> shift);
}
inline uint64_t product64(int32_t a, int32_t b) {
  return static_cast<uint64_t>(static_cast<int64_t>(a) * static_cast<int64_t>(b));
}

// ---- plain loops ----------------------------------------------------------------------------

// The prediction of x[0] from x[-order..-1], term of the highest coefficient first.
template <bool Wide>
uint32_t predict_plain(const int32_t *x, const int32_t q[], uint32_t order, int shift) {
  if constexpr (Wide) {
    uint64_t sum = 0;
    for (int j = static_cast<int>(order) - 1; j >= 0; j--) sum += product64(q[j], x[-j - 1]);
    return shifted64(sum, shift);
  } else {
    uint32_t sum = 0;
    for (int j = static_cast<int>(order) - 1; j >= 0; j--)
      sum += static_cast<uint32_t>(q[j]) * static_cast<uint32_t>(x[-j - 1]);
    return shifted32(sum, shift);
  }
}

template <bool Wide>
void residual_plain(const int32_t *data, int n, const int32_t q[], uint32_t order, int shift,
                    int32_t residual[]) {
  for (int i = 0; i < n; i++)
    residual[i] = static_cast<int32_t>(static_cast<uint32_t>(data[i]) -
                                       predict_plain<Wide>(data + i, q, order, shift));
}

template <bool Wide>
void reconstruct_plain(const int32_t residual[], int n, const int32_t q[], uint32_t order,
                       int shift, int32_t *data) {
  for (int i = 0; i < n; i++)
    data[i] = static_cast<int32_t>(static_cast<uint32_t>(residual[i]) +
                                   predict_plain<Wide>(data + i, q, order, shift));
}

// ---- kernels unrolled by order ---------------------------------------------------------------

// The residual has no dependency between positions; the compiler vectorises across them.
template <bool Wide, int Order>
[[gnu::always_inline]] inline void residual_body(const int32_t *data, int n, const int32_t qc[], int shift,
                    int32_t residual[]) {
  int32_t q[Order];
  for (int j = 0; j < Order; j++) q[j] = qc[j];
  for (int i = 0; i < n; i++) {
    uint32_t prediction;
    if constexpr (Wide) {
      uint64_t sum = 0;
#pragma GCC unroll 32
      for (int j = 0; j < Order; j++) sum += product64(q[j], data[i - j - 1]);
      prediction = shifted64(sum, shift);
    } else {
      uint32_t sum = 0;
#pragma GCC unroll 32
      for (int j = 0; j < Order; j++)
        sum += static_cast<uint32_t>(q[j]) * static_cast<uint32_t>(data[i - j - 1]);
      prediction = shifted32(sum, shift);
    }
    residual[i] = static_cast<int32_t>(static_cast<uint32_t>(data[i]) - prediction);
  }
}

template <bool Wide, int Order>
void residual_order(const int32_t *data, int n, const int32_t q[], int shift, int32_t residual[]) {
  residual_body<Wide, Order>(data, n, q, shift, residual);
}

// The same loops compiled for AVX2 (eight 32-bit multiplies per instruction), chosen at run
// time.
template <bool Wide, int Order>
[[gnu::target("avx2")]] void residual_order_avx2(const int32_t *data, int n, const int32_t q[],
                                                 int shift, int32_t residual[]) {
  residual_body<Wide, Order>(data, n, q, shift, residual);
}

// Reconstruction is serial: each sample feeds the next prediction, so the time per sample is
// the chain from one sample to the next: the multiply by the first coefficient, one add, the
// shift and the residual add. Every other term only needs samples known at least one position
// earlier; they are summed first (in a tree, so their adds overlap), and the compiler is kept
// from folding the newest term in among them, which would lengthen the chain. The two newest
// samples travel in registers; the older ones are read back from memory, where they were
// stored at least two positions earlier.
template <bool Wide, int Order>
[[gnu::always_inline]] inline void reconstruct_body(const int32_t residual[], int n, const int32_t qc[],
                                                    int shift, int32_t *data) {
  using Sum = std::conditional_t<Wide, uint64_t, uint32_t>;
  auto term = [](int32_t c, int32_t x) -> Sum {
    if constexpr (Wide)
      return product64(c, x);
    else
      return static_cast<uint32_t>(c) * static_cast<uint32_t>(x);
  };
  int32_t q[Order];
  for (int j = 0; j < Order; j++) q[j] = qc[j];
  int32_t newest = data[-1];
  int32_t previous = Order > 1 ? data[-2] : 0;
  for (int i = 0; i < n; i++) {
    const int32_t *x = data + i - 1;  // x[-j] = the sample j+1 positions back
    Sum part[4] = {0, 0, 0, 0};
    if constexpr (Order > 1) part[1] = term(q[1], previous);
#pragma GCC unroll 32
    for (int j = 2; j < Order; j++) part[j & 3] += term(q[j], x[-j]);
    Sum rest = (part[0] + part[1]) + (part[2] + part[3]);
    // An empty asm that claims to change rest: the sum above is finished before the newest
    // term joins it.
    __asm__("" : "+r"(rest));
    const Sum sum = rest + term(q[0], newest);
    uint32_t prediction;
    if constexpr (Wide)
      prediction = shifted64(sum, shift);
    else
      prediction = shifted32(sum, shift);
    previous = newest;
    newest = static_cast<int32_t>(static_cast<uint32_t>(residual[i]) + prediction);
    data[i] = newest;
  }
}

template <bool Wide, int Order>
void reconstruct_order(const int32_t residual[], int n, const int32_t q[], int shift, int32_t *data) {
  reconstruct_body<Wide, Order>(residual, n, q, shift, data);
}
// With BMI2 the shift takes its count from any register, which saves moves on the chain.
template <bool Wide, int Order>
[[gnu::target("bmi2")]] void reconstruct_order_bmi2(const int32_t residual[], int n, const int32_t q[],
                                                    int shift, int32_t *data) {
  reconstruct_body<Wide, Order>(residual, n, q, shift, data);
}

template <bool Wide>
using ReconstructKernel = void (*)(const int32_t[], int, const int32_t[], int, int32_t *);
template <bool Wide>
using ResidualKernel = void (*)(const int32_t *, int, const int32_t[], int, int32_t[]);

// Kernel tables indexed by order (entry 0 unused).
template <bool Wide, int... O>
constexpr std::array<ReconstructKernel<Wide>, 33> reconstruct_table(std::integer_sequence<int, O...>) {
  return {nullptr, reconstruct_order<Wide, O + 1>...};
}
template <bool Wide, int... O>
constexpr std::array<ReconstructKernel<Wide>, 33> reconstruct_table_bmi2(std::integer_sequence<int, O...>) {
  return {nullptr, reconstruct_order_bmi2<Wide, O + 1>...};
}
template <bool Wide, int... O>
constexpr std::array<ResidualKernel<Wide>, 33> residual_table(std::integer_sequence<int, O...>) {
  return {nullptr, residual_order<Wide, O + 1>...};
}
template <bool Wide, int... O>
constexpr std::array<ResidualKernel<Wide>, 33> residual_table_avx2(std::integer_sequence<int, O...>) {
  return {nullptr, residual_order_avx2<Wide, O + 1>...};
}

constexpr auto kOrders = std::make_integer_sequence<int, 32>{};
template <bool Wide>
constexpr auto kReconstruct = reconstruct_table<Wide>(kOrders);
template <bool Wide>
constexpr auto kReconstructBmi2 = reconstruct_table_bmi2<Wide>(kOrders);
template <bool Wide>
constexpr auto kResidual = residual_table<Wide>(kOrders);
template <bool Wide>
constexpr auto kResidualAvx2 = residual_table_avx2<Wide>(kOrders);

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

bool has_bmi2() {
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  return bmi2;
}

template <bool Wide>
void reconstruct(const int32_t residual[], int n, const int32_t q[], uint32_t order, int shift,
                 int32_t *data, bool allow_bmi2) {
  if (n <= 0 || order == 0 || order > 32) return;
  (allow_bmi2 && has_bmi2() ? kReconstructBmi2<Wide> : kReconstruct<Wide>)[order](residual, n, q, shift, data);
}

template <bool Wide>
void residual(const int32_t *data, int n, const int32_t q[], uint32_t order, int shift,
              int32_t out[], bool allow_avx2) {
  if (n <= 0 || order == 0 || order > 32) return;
  if (allow_avx2 && has_avx2())
    kResidualAvx2<Wide>[order](data, n, q, shift, out);
  else
    kResidual<Wide>[order](data, n, q, shift, out);
}

}  // namespace

void VELL__lpc_residual_32(const int32_t *data, int n, const int32_t q[], uint32_t order,
                           int shift, int32_t out[]) {
  residual<false>(data, n, q, order, shift, out, true);
}
void VELL__lpc_residual_64(const int32_t *data, int n, const int32_t q[], uint32_t order,
                           int shift, int32_t out[]) {
  residual<true>(data, n, q, order, shift, out, true);
}
void VELL__lpc_residual_32_portable(const int32_t *data, int n, const int32_t q[], uint32_t order,
                                    int shift, int32_t out[]) {
  residual<false>(data, n, q, order, shift, out, false);
}
void VELL__lpc_residual_64_portable(const int32_t *data, int n, const int32_t q[], uint32_t order,
                                    int shift, int32_t out[]) {
  residual<true>(data, n, q, order, shift, out, false);
}
void VELL__lpc_reconstruct_32(const int32_t res[], int n, const int32_t q[], uint32_t order,
                              int shift, int32_t *data) {
  reconstruct<false>(res, n, q, order, shift, data, true);
}
void VELL__lpc_reconstruct_64(const int32_t res[], int n, const int32_t q[], uint32_t order,
                              int shift, int32_t *data) {
  reconstruct<true>(res, n, q, order, shift, data, true);
}
void VELL__lpc_reconstruct_32_portable(const int32_t res[], int n, const int32_t q[], uint32_t order,
                                       int shift, int32_t *data) {
  reconstruct<false>(res, n, q, order, shift, data, false);
}
void VELL__lpc_reconstruct_64_portable(const int32_t res[], int n, const int32_t q[], uint32_t order,
                                       int shift, int32_t *data) {
  reconstruct<true>(res, n, q, order, shift, data, false);
}

void VELL__lpc_residual_32_plain(const int32_t *data, int n, const int32_t q[], uint32_t order,
                                 int shift, int32_t out[]) {
  residual_plain<false>(data, n, q, order, shift, out);
}
void VELL__lpc_residual_64_plain(const int32_t *data, int n, const int32_t q[], uint32_t order,
                                 int shift, int32_t out[]) {
  residual_plain<true>(data, n, q, order, shift, out);
}
void VELL__lpc_reconstruct_32_plain(const int32_t res[], int n, const int32_t q[],
                                    uint32_t order, int shift, int32_t *data) {
  reconstruct_plain<false>(res, n, q, order, shift, data);
}
void VELL__lpc_reconstruct_64_plain(const int32_t res[], int n, const int32_t q[],
                                    uint32_t order, int shift, int32_t *data) {
  reconstruct_plain<true>(res, n, q, order, shift, data);
}
