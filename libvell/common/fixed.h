// The polynomial predictors of orders 0 to 4: the encoder's order choice, the residual of a chosen
// order and the decoder's reconstruction. All arithmetic wraps modulo 2^32 on both sides, so
// reconstruction always returns the samples the residual was computed from.
#ifndef LIBVELL_FIXED_H
#define LIBVELL_FIXED_H

#include <cstdint>

// Picks the order (0..4) with the smallest sum of absolute residuals over data[0..n-1] (ties go
// to the higher order); data[-4..-1] must be valid. Stores log2(ln 2 * mean |residual|) per
// order in residual_bits_per_sample (0.0 for a zero sum). Sums wrap modulo 2^32.
uint32_t VELL__fixed_best_order(const int32_t data[], uint32_t n,
                                float residual_bits_per_sample[5]);
// The same with 64-bit sums, for signals whose 32-bit sums could wrap.
uint32_t VELL__fixed_best_order_64(const int32_t data[], uint32_t n,
                                   float residual_bits_per_sample[5]);
// Whether the 32-bit sums of VELL__fixed_best_order are exact for n samples of bps bits: a
// residual of order k is at most 2^k times the largest sample magnitude 2^(bps-1), so with order
// 4 every sum stays below n * 2^(bps+3).
bool VELL__fixed_sums_fit_32(uint32_t n, uint32_t bps);
// Both choose an AVX2 kernel at run time when the processor has one; these portable twins give
// the same results bit for bit (kept for tests).
uint32_t VELL__fixed_best_order_portable(const int32_t data[], uint32_t n,
                                         float residual_bits_per_sample[5]);
uint32_t VELL__fixed_best_order_64_portable(const int32_t data[], uint32_t n,
                                            float residual_bits_per_sample[5]);
// residual[i] = data[i] - prediction of the given order from data[i-order..i-1], i in 0..n-1.
// Nothing is written for n <= 0 or order > 4.
// Chooses an AVX2 kernel at run time when the processor has one.
void VELL__fixed_residual(const int32_t data[], int n, uint32_t order, int32_t residual[]);
// The same one sample at a time, never vectorised (kept for tests).
void VELL__fixed_residual_portable(const int32_t data[], int n, uint32_t order, int32_t residual[]);
// data[i] = residual[i] + prediction, for i = 0..n-1 in order; data[-order..-1] hold the
// warm-up samples. Nothing is written for n <= 0 or order > 4.
void VELL__fixed_reconstruct(const int32_t residual[], int n, uint32_t order, int32_t data[]);

#endif
