// Subframe model search: estimates the size of VERBATIM, CONSTANT, FIXED and LPC candidates for
// one channel's block and keeps the smallest, swapping the best and candidate records instead of
// copying them.
#include <cstdlib>
#include <cstring>

#include "bitmath.h"
#include "fixed.h"
#include "lpc.h"
#include "lpc_analysis.h"
#include "stream_encoder_private.h"

namespace {

// The inputs one search call shares with its candidate builders. They take it by const reference,
// yet still write their results through ws, whose two records, residual buffers and partition
// tables are picked by the same 0 or 1 index.
struct SearchContext {
  VELL__StreamEncoder *encoder;
  uint32_t blocksize;
  uint32_t subframe_bps;
  uint32_t rice_parameter_limit;
  uint32_t min_partition_order;
  uint32_t max_partition_order;
  const int32_t *signal;
  VELL__ChannelWorkspace *ws;
};

// The record keeps a pointer to the signal rather than a copy, so the samples must stay alive and
// unchanged while this record is in use. A block of 4096 samples at 16 bits costs 65536 bits plus
// header and wasted bits.
uint32_t try_verbatim(const SearchContext &c, VELL__Subframe *subframe) {
  subframe->type = VELL__SUBFRAME_TYPE_VERBATIM;
  subframe->data.verbatim.samples = c.signal;
  return VELL__SUBFRAME_HEADER_BITS + subframe->wasted_bits + c.blocksize * c.subframe_bps;
}

// Looks at the first sample alone, so the caller must already have proved with is_constant that
// the others equal it.
uint32_t try_constant(const SearchContext &c, VELL__Subframe *subframe) {
  subframe->type = VELL__SUBFRAME_TYPE_CONSTANT;
  subframe->data.constant.value = c.signal[0];
  return VELL__SUBFRAME_HEADER_BITS + subframe->wasted_bits + c.subframe_bps;
}

// Points a FIXED or LPC record at its residual and partition table, chooses the residual
// coding and returns its estimated size in bits. Every residual magnitude is below
// 2^residual_bits.
uint64_t code_residual(const SearchContext &c, uint32_t record, uint32_t order,
                       uint32_t rice_parameter, uint32_t residual_bits, VELL__ResidualCoding *coding,
                       const int32_t **residual_field) {
  // The record index selects the scratch buffers, so building a candidate leaves the residual and
  // partitions of the current best untouched.
  int32_t *residual = c.ws->residual[record];
  coding->method = VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE;
  coding->partitions = &c.ws->partitions[record];
  *residual_field = residual;
  // The first order samples are stored as warm-up, which is why the residual has blocksize - order
  // entries and order must stay below blocksize.
  return VELL__encoder_choose_partition_order(
      c.encoder, residual, c.blocksize - order, order, rice_parameter, c.rice_parameter_limit,
      c.min_partition_order, c.max_partition_order, residual_bits, coding,
      &c.ws->partitions[record]);
}

// Sizes of FIXED and LPC candidates are 64-bit: their residual estimate may pass 2^32, and only a
// size below the best so far (at most 2^32 - 1) is ever kept.
uint64_t try_fixed(const SearchContext &c, uint32_t record, uint32_t order, uint32_t rice_parameter) {
  VELL__Subframe *subframe = &c.ws->subframe[record];
  // The pointer starts order samples in, so the predictor can reach back to signal[0] for its
  // history.
  VELL__fixed_residual(c.signal + order, (int)(c.blocksize - order), order, c.ws->residual[record]);
  VELL__FixedSubframe &fixed = subframe->data.fixed;
  // For 16-bit samples and order 2, magnitudes reach at most 4 * 2^15 = 2^17, which is below the
  // 2^18 promised by passing 16 + 2 bits.
  subframe->type = VELL__SUBFRAME_TYPE_FIXED;
  // An order-k residual is at most 2^k times the largest sample magnitude, 2^(bps-1).
  const uint64_t residual_bits = code_residual(c, record, order, rice_parameter, c.subframe_bps + order,
                                               &fixed.residual_coding, &fixed.residual);
  fixed.order = order;
  for (uint32_t i = 0; i < order; i++) fixed.warmup[i] = c.signal[i];
  return uint64_t{VELL__SUBFRAME_HEADER_BITS} + subframe->wasted_bits + order * c.subframe_bps +
         residual_bits;
}

// A bound on the magnitudes of an LPC residual, as bits: |x| <= 2^(bps-1), and the prediction,
// the sum of each coefficient times its earlier sample shifted down (toward minus infinity, so
// one more at most), is at most (sum |q| * 2^(bps-1) >> shift) + 1 as long as that sum itself
// cannot wrap in 32 bits. 32 when nothing smaller is shown.
uint32_t lpc_residual_bits(const int32_t qlp_coeff[], uint32_t order, int shift, uint32_t bps) {
  // Summed in 64 bits, with each coefficient widened before abs, because the absolute value of the
  // smallest int32_t does not fit in 32 bits.
  uint64_t coefficients = 0;
  for (uint32_t i = 0; i < order; i++) coefficients += (uint64_t)std::abs((int64_t)qlp_coeff[i]);
  const uint64_t prediction_sum = coefficients << (bps - 1);
  if (prediction_sum >= (uint64_t{1} << 31)) return 32;
  // With coefficients 3 and -1, 16-bit samples and shift 1, the sum is 4 * 2^15 = 131072, so
  // largest is 32768 + 65536 + 1 = 98305 and the result is 17 bits.
  const uint64_t largest = (uint64_t{1} << (bps - 1)) + (prediction_sum >> shift) + 1;
  return largest < (uint64_t{1} << 31) ? VELL__floor_log2_64(largest) + 1 : 32;
}

// 0 when the predictor cannot be quantised.
uint64_t try_lpc(const SearchContext &c, uint32_t record, const float lp_coeff[], uint32_t order,
                 uint32_t precision, uint32_t rice_parameter) {
  VELL__StreamEncoderWork *w = c.encoder->work;
  VELL__Subframe *subframe = &c.ws->subframe[record];
  int32_t *residual = c.ws->residual[record];
  const int n = (int)(c.blocksize - order);
  if (c.subframe_bps <= 16) {
    // Caps the precision so that the sum of products fits in 32 bits. At 16 bits and order 8 the
    // limit is 32 - 16 - 3 = 13: each product is at most 2^12 * 2^15 = 2^27, and eight of them
    // reach 2^30. The order must be at least 1 for the logarithm.
    const uint32_t limit = 32 - c.subframe_bps - VELL__floor_log2_32(order);
    if (precision > limit) precision = limit;
  }
  VELL__LPCSubframe &lpc = subframe->data.lpc;
  int shift = 0;
  if (VELL__lpc_quantize(lp_coeff, order, precision, lpc.qlp_coeff, &shift) != 0) return 0;
  // Starts from the 64-bit filter and drops to a narrower one when the sum is reported to fit. The
  // 16-bit filter also needs both samples and coefficients to be at most 16 bits wide.
  VELL__LpcResidualFn filter = w->lpc_residual_64;
  if (!VELL__lpc_needs_64bit(c.subframe_bps, precision, order))
    filter = c.subframe_bps <= 16 && precision <= 16 ? w->lpc_residual_16 : w->lpc_residual_32;
  filter(c.signal + order, n, lpc.qlp_coeff, order, shift, residual);
  subframe->type = VELL__SUBFRAME_TYPE_LPC;
  const uint64_t residual_bits =
      code_residual(c, record, order, rice_parameter, lpc_residual_bits(lpc.qlp_coeff, order, shift, c.subframe_bps),
                    &lpc.residual_coding, &lpc.residual);
  lpc.order = order;
  // This is the precision after the cap above, the one the coefficients were quantised with, and
  // not necessarily the one requested.
  lpc.qlp_coeff_precision = precision;
  lpc.quantization_level = shift;
  // Records are reused, so a higher order tried earlier could have left coefficients beyond this
  // order.
  for (uint32_t i = order; i < VELL__MAX_LPC_ORDER; i++) lpc.qlp_coeff[i] = 0;
  for (uint32_t i = 0; i < order; i++) lpc.warmup[i] = c.signal[i];
  // Each order costs one coefficient and one warm-up sample: order 8 with 13-bit coefficients and
  // 16-bit samples adds 8 * 29 = 232 bits.
  return uint64_t{VELL__SUBFRAME_HEADER_BITS} + subframe->wasted_bits +
         VELL__SUBFRAME_LPC_QLP_COEFF_PRECISION_LEN + VELL__SUBFRAME_LPC_QLP_SHIFT_LEN +
         order * (precision + c.subframe_bps) + residual_bits;
}

// The first Rice parameter from an expected bits-per-sample estimate.
uint32_t first_rice_parameter(double expected, uint32_t limit) {
  // Rounds to nearest, adds one, then stays below limit, which the search sets to the escape
  // parameter. With limit 15, 3.4 gives 4, while 14.2 gives 15 and is lowered to 14. Zero,
  // negative and NaN estimates give 1.
  uint32_t r = expected > 0 ? (uint32_t)(expected + 0.5) : 0;
  r++;
  if (r >= limit) r = limit - 1;
  return r;
}

// Collects differing bits from the whole block, so one deviating sample leaves differ nonzero.
// Needs n of at least 1; a single sample counts as constant.
bool is_constant(const int32_t signal[], uint32_t n) {
  const int32_t first = signal[0];
  uint32_t differ = 0;
  for (uint32_t i = 1; i < n; i++) differ |= (uint32_t)(signal[i] ^ first);
  return differ == 0;
}

}  // namespace

// Tries verbatim first, then either constant or fixed followed by LPC. Record best holds the
// smallest candidate so far and record !best is scratch; a win flips the index, so the loser
// becomes the next scratch record.
void VELL__encoder_search_subframe_model(VELL__StreamEncoder *encoder, uint32_t min_partition_order,
                                         uint32_t max_partition_order, uint32_t blocksize,
                                         uint32_t subframe_bps, const int32_t signal[],
                                         VELL__ChannelWorkspace *ws) {
  const VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  // The Rice limit follows the stream's sample width, not subframe_bps, so a channel block with a
  // different width still uses the same limit.
  SearchContext c{encoder,
                  blocksize,
                  subframe_bps,
                  s->bits_per_sample > 16
                      ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER
                      : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER,
                  min_partition_order,
                  max_partition_order,
                  signal,
                  ws};
  const uint32_t limit = c.rice_parameter_limit;
  uint32_t best = 0;
  uint32_t best_bits;
  // Blocks under 4 samples get verbatim even when it is disabled, because no other model is tried
  // for them below.
  if (w->disable_verbatim_subframes && blocksize >= 4)
    best_bits = VELL__NO_SUBFRAME_YET;
  else
    best_bits = try_verbatim(c, &ws->subframe[0]);

  if (blocksize >= 4) {
    float fixed_bits[VELL__MAX_FIXED_ORDER + 1];
    const VELL__FixedBestOrderFn best_order = VELL__fixed_sums_fit_32(blocksize - 4, subframe_bps)
                                                  ? w->fixed_best_order
                                                  : w->fixed_best_order_64;
    // Analysis starts at the fifth sample so that four earlier ones are available as history.
    const uint32_t guess = best_order(signal + 4, blocksize - 4, fixed_bits);
    // The order-1 estimate is a cheap gate for the full scan, but cannot replace it: in 9, 5, 5,
    // 5, 5, 5 the differences from the fifth sample on are zero, yet the first sample differs.
    const bool constant =
        !w->disable_constant_subframes && fixed_bits[1] == 0.0f && is_constant(signal, blocksize);
    if (constant) {
      const uint32_t bits = try_constant(c, &ws->subframe[!best]);
      if (bits < best_bits) {
        best = !best;
        best_bits = bits;
      }
    } else {
      // Disabled fixed prediction is still tried when LPC is off and verbatim was skipped, since
      // otherwise no predictor would be tried.
      if (!w->disable_fixed_subframes || (s->max_lpc_order == 0 && best_bits == VELL__NO_SUBFRAME_YET)) {
        uint32_t min_order = guess, max_order = guess;
        if (s->do_exhaustive_model_search) {
          min_order = 0;
          max_order = VELL__MAX_FIXED_ORDER;
        }
        // Keeps at least one residual sample. If the guess itself is too high, min_order exceeds
        // max_order and the loop does not run.
        if (max_order >= blocksize) max_order = blocksize - 1;
        for (uint32_t order = min_order; order <= max_order; order++) {
          // An estimate at or above the raw sample width promises no gain over verbatim.
          if (fixed_bits[order] >= (float)subframe_bps) continue;
          const uint64_t bits = try_fixed(c, !best, order, first_rice_parameter(fixed_bits[order], limit));
          // The strict comparison keeps the earlier candidate on a tie, and also guarantees that
          // the narrowing below loses nothing.
          if (bits < best_bits) {
            best = !best;
            best_bits = (uint32_t)bits;
          }
        }
      }
      if (s->max_lpc_order > 0) {
        uint32_t max_order = s->max_lpc_order < blocksize ? s->max_lpc_order : blocksize - 1;
        if (max_order > 0) {
          float autoc[VELL__MAX_LPC_ORDER + 1];
          double lpc_error[VELL__MAX_LPC_ORDER];
          for (uint32_t a = 0; a < s->num_apodizations; a++) {
            VELL__lpc_apply_window(signal, w->window[a], w->windowed_signal, blocksize);
            // Lags 0 to max_order are needed, hence one more than the order.
            w->autocorrelation(w->windowed_signal, blocksize, max_order + 1, autoc);
            // Lag 0 is the energy of the windowed block. Levinson-Durbin divides by it, so a
            // silent window is skipped.
            if (autoc[0] == 0.0f) continue;
            VELL__lpc_levinson_durbin(autoc, &max_order, w->lp_coeff, lpc_error);
            uint32_t min_order = 1;
            if (!s->do_exhaustive_model_search) {
              // The cost of one more order: a warm-up sample plus a coefficient, for example 16 +
              // 14 = 30 bits.
              const uint32_t overhead =
                  subframe_bps + (s->do_qlp_coeff_prec_search ? VELL__MIN_QLP_COEFF_PRECISION
                                                              : s->qlp_coeff_precision);
              max_order = VELL__lpc_best_order(lpc_error, max_order, blocksize, overhead);
              min_order = max_order;
            }
            if (max_order >= blocksize) max_order = blocksize - 1;
            for (uint32_t order = min_order; order <= max_order; order++) {
              const double expected = VELL__lpc_expected_bits(lpc_error[order - 1], blocksize - order);
              // Also skips a non-finite estimate from a degenerate analysis.
              if (!(expected < (double)subframe_bps)) continue;
              const uint32_t rice_parameter = first_rice_parameter(expected, limit);
              uint32_t min_precision = s->qlp_coeff_precision, max_precision = s->qlp_coeff_precision;
              if (s->do_qlp_coeff_prec_search) {
                min_precision = VELL__MIN_QLP_COEFF_PRECISION;
                if (subframe_bps > 17) {
                  max_precision = VELL__MAX_QLP_COEFF_PRECISION;
                } else {
                  const uint32_t room = 32u - subframe_bps - order;  // wraps when negative
                  max_precision = room < VELL__MAX_QLP_COEFF_PRECISION ? room : VELL__MAX_QLP_COEFF_PRECISION;
                  // Raising a small room to the minimum lets the loop below try at least one
                  // precision.
                  if (max_precision < VELL__MIN_QLP_COEFF_PRECISION)
                    max_precision = VELL__MIN_QLP_COEFF_PRECISION;
                }
              }
              for (uint32_t precision = min_precision; precision <= max_precision; precision++) {
                const uint64_t bits =
                    try_lpc(c, !best, w->lp_coeff[order - 1], order, precision, rice_parameter);
                // Zero reports failed quantisation; without this test it would win as the smallest
                // size.
                if (bits > 0 && bits < best_bits) {
                  best = !best;
                  best_bits = (uint32_t)bits;
                }
              }
            }
          }
        }
      }
    }
  }
  // Reached when verbatim was skipped and no candidate was kept, for example because the estimates
  // were too high. No flip has happened then, so best is still 0.
  if (best_bits == VELL__NO_SUBFRAME_YET) best_bits = try_verbatim(c, &ws->subframe[best]);
  ws->best = best;
  ws->best_bits = best_bits;
}
