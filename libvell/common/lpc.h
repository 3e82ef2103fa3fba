// Quantised linear prediction: the residual (encoder) and reconstruction (decoder) filters in
// 32-bit and 64-bit arithmetic, and the rule both sides use to choose between them.
//
// Coefficient j multiplies the sample j+1 positions before the predicted one; the prediction is
// the weighted sum shifted right arithmetically by shift (0..31) bits. The 32-bit filters wrap
// every product and sum modulo 2^32; the 64-bit ones sum in 64 bits and keep the low 32 bits of
// the shifted sum. Every pointer addresses the first position to predict; the order samples
// before it must be valid.
#ifndef LIBVELL_LPC_H
#define LIBVELL_LPC_H

#include <cstdint>

// True when a subframe of bps bits (side-channel bit included, wasted bits removed) with this
// coefficient precision and order needs the 64-bit filters.
bool VELL__lpc_needs_64bit(uint32_t bps, uint32_t qlp_coeff_precision, uint32_t order);

// residual[i] = data[i] - prediction, i = 0..n-1; nothing for n <= 0. order 1..32.
void VELL__lpc_residual_32(const int32_t *data, int n, const int32_t qlp_coeff[], uint32_t order,
                           int shift, int32_t residual[]);
void VELL__lpc_residual_64(const int32_t *data, int n, const int32_t qlp_coeff[], uint32_t order,
                           int shift, int32_t residual[]);
// data[i] = residual[i] + prediction, i = 0..n-1 in order; nothing for n <= 0. order 1..32.
void VELL__lpc_reconstruct_32(const int32_t residual[], int n, const int32_t qlp_coeff[],
                              uint32_t order, int shift, int32_t *data);
void VELL__lpc_reconstruct_64(const int32_t residual[], int n, const int32_t qlp_coeff[],
                              uint32_t order, int shift, int32_t *data);

// The residual filters without the AVX2 kernels and the reconstruction without the BMI2 ones,
// which the filters above pick at run time when the processor has them (kept for tests and
// benchmarks).
void VELL__lpc_residual_32_portable(const int32_t *data, int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t residual[]);
void VELL__lpc_residual_64_portable(const int32_t *data, int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t residual[]);
void VELL__lpc_reconstruct_32_portable(const int32_t residual[], int n, const int32_t qlp_coeff[],
                                       uint32_t order, int shift, int32_t *data);
void VELL__lpc_reconstruct_64_portable(const int32_t residual[], int n, const int32_t qlp_coeff[],
                                       uint32_t order, int shift, int32_t *data);

// The plain loops the fast filters above must match bit for bit (kept for tests).
void VELL__lpc_residual_32_plain(const int32_t *data, int n, const int32_t qlp_coeff[],
                                 uint32_t order, int shift, int32_t residual[]);
void VELL__lpc_residual_64_plain(const int32_t *data, int n, const int32_t qlp_coeff[],
                                 uint32_t order, int shift, int32_t residual[]);
void VELL__lpc_reconstruct_32_plain(const int32_t residual[], int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t *data);
void VELL__lpc_reconstruct_64_plain(const int32_t residual[], int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t *data);

#endif
