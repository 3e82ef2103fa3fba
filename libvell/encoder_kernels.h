// Vectorised twins of the fixed-order choice and the 32-bit LPC residual filter, for the
// encoder's installable routines. Each gives bit for bit the result of its portable twin
// (VELL__fixed_best_order, VELL__fixed_best_order_64, VELL__lpc_residual_32); the wider
// instruction sets are chosen at run time, never assumed.
#ifndef LIBVELL_ENCODER_KERNELS_H
#define LIBVELL_ENCODER_KERNELS_H

#include <cstdint>

typedef uint32_t (*VELL__FixedBestOrderFn)(const int32_t data[], uint32_t n,
                                           float residual_bits_per_sample[5]);
typedef void (*VELL__LpcResidualFn)(const int32_t *data, int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t residual[]);

// The fastest order choice this processor runs: 64-bit sums when wide is set.
VELL__FixedBestOrderFn VELL__encoder_fixed_best_order_routine(bool wide);
// The fastest 32-bit LPC residual filter this processor runs.
VELL__LpcResidualFn VELL__encoder_lpc_residual_32_routine();

// The AVX2 kernels themselves; call only when the processor has AVX2.
uint32_t VELL__fixed_best_order_avx2(const int32_t data[], uint32_t n, float bits[5]);
uint32_t VELL__fixed_best_order_64_avx2(const int32_t data[], uint32_t n, float bits[5]);
void VELL__lpc_residual_32_avx2(const int32_t *data, int n, const int32_t qlp_coeff[],
                                uint32_t order, int shift, int32_t residual[]);
bool VELL__encoder_has_avx2();

#endif
