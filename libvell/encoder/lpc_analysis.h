// LPC analysis of one channel's block: windowing, autocorrelation, Levinson-Durbin recursion,
// order estimate and quantisation of the chosen predictor. Pure functions over caller buffers.
#ifndef LIBVELL_LPC_ANALYSIS_H
#define LIBVELL_LPC_ANALYSIS_H

#include <cstdint>

#include "libvell/format.h"

// out[i] = samples[i] * window[i] in single precision, i < n.
void VELL__lpc_apply_window(const int32_t samples[], const float window[], float out[], uint32_t n);

// The autocorrelation entry the encoder installs.
typedef void (*VELL__LpcAutocorrelationFunction)(const float data[], uint32_t n, uint32_t lags,
                                                 float autoc[]);

// autoc[k] = sum over i of data[i] * data[i + k] for k < lags, each product and each running
// sum rounded to float and the terms of every lag added in increasing i. Lags at or beyond n
// come out 0. Picks the widest vector kernel the processor runs; every kernel gives bit for
// bit the result of the scalar one.
void VELL__lpc_autocorrelation(const float data[], uint32_t n, uint32_t lags, float autoc[]);
// The plain scalar kernel, the reference for the others.
void VELL__lpc_autocorrelation_scalar(const float data[], uint32_t n, uint32_t lags,
                                      float autoc[]);
// The baseline vector kernel (SSE2 on x86-64, the scalar one elsewhere).
void VELL__lpc_autocorrelation_vector(const float data[], uint32_t n, uint32_t lags,
                                      float autoc[]);
// The AVX kernel, or null when this processor or build has none.
VELL__LpcAutocorrelationFunction VELL__lpc_autocorrelation_avx();

// Levinson-Durbin recursion in double precision over autoc[0..*max_order] (autoc[0] must be
// non-zero, 1 <= *max_order <= 32). Row k-1 of lp_coeff receives the predictor of order k
// (entry j weighs the sample j+1 back) and error[k-1] its residual energy. When some order's
// error comes out exactly 0, *max_order is lowered to it and nothing past it is written.
// Degenerate input may leave non-finite coefficients; the quantiser refuses those.
void VELL__lpc_levinson_durbin(const float autoc[], uint32_t *max_order,
                               float lp_coeff[][VELL__MAX_LPC_ORDER], double error[]);

// Results of VELL__lpc_quantize.
constexpr int VELL__LPC_QUANTIZE_OK = 0;
constexpr int VELL__LPC_QUANTIZE_SHIFT_TOO_SMALL = 1;  // the coefficients are too large
constexpr int VELL__LPC_QUANTIZE_ALL_ZERO = 2;
constexpr int VELL__LPC_QUANTIZE_INVALID = 3;  // a non-finite coefficient, or precision not 1..15

// Quantises lp_coeff[0..order-1] to signed precision-bit integers with a shift (0..15 on
// success) so that the largest just fits, rounding half away from zero with the rounding error
// carried into the next coefficient. Writes qlp_coeff and *shift only on success (0).
int VELL__lpc_quantize(const float lp_coeff[], uint32_t order, uint32_t precision,
                       int32_t qlp_coeff[], int *shift);

// Expected bits per residual sample for a prediction error over samples samples: 0 for an
// error of 0, 1e32 for a negative or NaN error (rounding damage), never negative.
double VELL__lpc_expected_bits(double error, uint32_t samples);
// The same with the scale 0.5 * ln(2)^2 / samples precomputed.
double VELL__lpc_expected_bits_scaled(double error, double error_scale);

// The order 1..max_order whose estimated subframe size (expected bits times the residual count
// plus order times overhead_bits_per_order) is smallest; ties go to the lower order.
uint32_t VELL__lpc_best_order(const double error[], uint32_t max_order, uint32_t total_samples,
                              uint32_t overhead_bits_per_order);

#endif
