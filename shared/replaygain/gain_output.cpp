/*
 * Turns decoded samples into packed output bytes through a domain where full scale is 2^31. Each
 * sample is scaled, optionally limited, given a rounding offset, masked to the rounding depth,
 * shifted down to the target depth, clipped and stored. Dither is added before rounding, and with
 * shaping the rounding error of earlier samples is fed back through a 16-tap filter. The context
 * carries rounding depth, filter, histories and position from block to block, while the noise
 * generator is shared by all contexts.
 */
#include "replaygain/gain_output.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Indexed by bits - 11 - shaping, clamped to 0..9: 16 bits unshaped picks 78, 16 bits at shaping 3
// picks 88, and 24 bits lands on a 0 that turns the dither off.
constexpr uint8_t kDefaultDither[10] = {92, 92, 88, 84, 81, 78, 74, 67, 0, 0};

using ShapingFilter = std::array<float, 48>;

// Each 16-tap filter is stored three times so that 16 consecutive entries can be read from
// any history position 0..31 without wrapping.
constexpr ShapingFilter tripled(const std::array<float, 16> &taps) {
  ShapingFilter f{};
  for (size_t i = 0; i < 48; i++) f[i] = taps[i % 16];
  return f;
}

constexpr ShapingFilter kShapingFilters[4] = {
    tripled({}),
    tripled({0.85018295f, 0.290895969f, -0.0502186604f, -0.235454559f, -0.583627284f, -0.670389771f,
             -0.385668606f, -0.152186632f, -0.0257754307f, 0.141192958f, 0.223988488f, 0.15401727f,
             0.0521616116f, -0.00282237818f, -0.0304279458f, -0.0310978089f}),
    tripled({1.78827596f, 0.955082119f, -0.184476271f, -0.441981256f, -0.884040534f, -1.42218912f,
             -1.02037561f, -0.348617554f, -0.114902303f, 0.124988995f, 0.380658865f, 0.318834901f,
             0.10486839f, -0.0310536176f, -0.0645052493f, -0.0293919835f}),
    tripled({2.89072132f, 2.68932819f, 0.210833594f, -0.983850718f, -1.11047828f, -2.18954086f,
             -2.36498022f, -0.954841316f, -0.239240572f, -0.138652354f, 0.435878426f, 0.659032583f,
             0.24361816f, -0.00235974952f, 0.0184416659f, 0.0172294602f}),
};

constexpr std::array<uint8_t, 256> make_parity() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) {
    unsigned p = 0;
    for (unsigned b = i; b != 0; b >>= 1) p ^= b & 1u;
    t[i] = static_cast<uint8_t>(p);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kParity = make_parity();

GainOutputNoise g_noise;

// Rounding offset for a quantisation step of 2^shift: just under half a step, so that
// clearing the bits below the step afterwards rounds to the nearest step.
double step_offset(uint32_t shift) { return 0.5 * static_cast<double>((uint64_t{1} << shift) - 1u); }

// Nearest integer to a, ties to even, as a signed 64-bit value. Within the usual range adding
// the bias 2^53 - 5*2^31 lands the sum where doubles are whole numbers, so the addition itself
// rounds; values beyond it lie far outside every clip bound and only need to stay ordered.
int64_t round_to_int(double a) {
  // 2.5 plus the bias lies halfway between two whole doubles and goes to the even one, leaving 2;
  // 3.5 gives 4 in the same way.
  constexpr double kBias = 9007188517322752.0;        // 2^53 - 5 * 2^31
  constexpr double kLow = -4503588873912320.0;        // -(2^52 - 5 * 2^31)
  constexpr double kHigh = 10737418240.0;             // 5 * 2^31
  if (a >= kLow && a < kHigh) return static_cast<int64_t>((a + kBias) - kBias);
  constexpr double kLimit = 4611686018427387904.0;    // 2^62
  if (a >= kLimit) return int64_t{1} << 62;
  if (a <= -kLimit) return -(int64_t{1} << 62);
  // NaN fails each comparison above and reaches this line; converting it to an integer would be
  // undefined.
  if (a != a) return 0;
  return static_cast<int64_t>(std::nearbyint(a));
}

int64_t apply_mask(int64_t v, uint64_t mask) { return static_cast<int64_t>(static_cast<uint64_t>(v) & mask); }

// v / 2^shift rounded toward minus infinity (clearing the low bits first makes it exact).
int64_t floor_shift(int64_t v, uint32_t shift) {
  // Plain division truncates toward zero: -3 with shift 1 would give -1, while masking first gives
  // -4 / 2 = -2.
  return apply_mask(v, ~uint64_t{0} << shift) / (int64_t{1} << shift);
}

// Leaves -0.5..0.5 untouched and bends the rest along tanh, which meets the straight part with the
// same value and slope. An input of 1.0 comes out near 0.88.
double limit(double s) {
  if (s < -0.5) return std::tanh((s + 0.5) / 0.5) * 0.5 - 0.5;
  if (s > 0.5) return std::tanh((s - 0.5) / 0.5) * 0.5 + 0.5;
  return s;
}

// The histories stay in place and the caller moves the filter start by p instead, so that the
// value written last meets tap 0 and the oldest one tap 15.
double sum16(const float *history, const float *filter) {
  double acc = 0.0;
  for (int j = 0; j < 16; j++) acc += static_cast<double>(history[j]) * static_cast<double>(filter[j]);
  return acc;
}

}  // namespace

double gain_output__noise_next(GainOutputNoise *noise) {
  // The masks pick the feedback bits. From the initial 1 and 1 the registers become 0x80000000 and
  // 2, so the first value is -2147483646. A register at 0 would stay there, so the start must be
  // nonzero.
  uint32_t b1 = kParity[noise->r1 & 0xF5u];
  uint32_t b2 = kParity[(noise->r2 >> 25) & 0x63u];
  noise->r1 = (noise->r1 >> 1) | (b1 << 31);
  noise->r2 = (noise->r2 << 1) | b2;
  return static_cast<double>(static_cast<int32_t>(noise->r1 ^ noise->r2));
}

GainOutputDither *gain_output__init_dither(GainOutputDither *dither, uint32_t bits, int shaping) {
  if (shaping < 0) shaping = 0;
  if (shaping > 3) shaping = 3;
  if (bits > 32) bits = 32;
  dither->shaping = static_cast<GainOutputShaping>(shaping);
  int index = static_cast<int>(bits) - 11 - shaping;
  if (index < 0) index = 0;
  if (index > 9) index = 9;
  std::memset(dither->error_history, 0, sizeof dither->error_history);
  std::memset(dither->dither_history, 0, sizeof dither->dither_history);
  dither->shaping_filter = kShapingFilters[shaping].data();
  dither->mask = ~uint64_t{0} << (32 - bits);
  // For 16 bits this is 32767.5: half a step, 32768, then rounds up to 65536, while 32767 ends at
  // 65534 and the mask drops it to 0.
  dither->offset = step_offset(32 - bits);
  dither->amplitude = static_cast<float>(static_cast<double>(0.01f) * kDefaultDither[index] / std::ldexp(1.0, static_cast<int>(bits)));
  dither->position = 0;
  return dither;
}

size_t gain_output__render(uint8_t *data, bool little_endian, bool unsigned_output, const int32_t *const input[],
                           uint32_t wide_samples, uint32_t channels, uint32_t source_bps, uint32_t target_bps,
                           double scale, bool hard_limit, bool apply_dither, GainOutputDither *dither) {
  if (target_bps != 8 && target_bps != 16 && target_bps != 24) return 0;
  if (apply_dither && (dither == nullptr || channels > GAIN_OUTPUT_MAX_CHANNELS)) return 0;
  const size_t bytes_per_sample = target_bps / 8;
  size_t total;
  if (__builtin_mul_overflow(static_cast<size_t>(wide_samples), static_cast<size_t>(channels), &total) ||
      __builtin_mul_overflow(total, bytes_per_sample, &total))
    return 0;

  const uint32_t target_shift = 32 - target_bps;
  // A context that is passed sets the rounding depth even when apply_dither is false, so one
  // prepared for 16 bits rounds 24-bit output to 16-bit steps.
  const double offset = dither ? dither->offset : step_offset(target_shift);
  const uint64_t mask = dither ? dither->mask : ~uint64_t{0} << target_shift;
  const int64_t lower = -(int64_t{1} << (target_bps - 1));
  const int64_t upper = -lower - 1;
  // Flipping the top bit adds half the range: in 16 bits -32768 becomes 0 and 0 becomes 0x8000.
  const uint64_t sign_flip = unsigned_output ? uint64_t{1} << (target_bps - 1) : 0;
  const double factor = scale / std::ldexp(1.0, static_cast<int>(source_bps) - 1);
  const uint32_t start = dither ? dither->position : 0;
  const int shaping = dither ? dither->shaping : GAIN_OUTPUT_SHAPING_NONE;

  for (uint32_t c = 0; c < channels; c++) {
    const int32_t *in = input[c];
    for (uint32_t i = 0; i < wide_samples; i++) {
      double s = static_cast<double>(in[i]) * factor;
      if (hard_limit) s = limit(s);
      double x = s * 2147483648.0;
      int64_t v;
      if (!apply_dither) {
        v = apply_mask(round_to_int(x + offset), mask);
      } else if (shaping == GAIN_OUTPUT_SHAPING_NONE) {
        double t = gain_output__noise_next(&g_noise) * static_cast<double>(dither->amplitude);
        x = x + (t - dither->previous_random[c]);
        dither->previous_random[c] = static_cast<int32_t>(t);
        v = apply_mask(round_to_int(x + offset), mask);
      } else {
        const uint32_t p = (start + i) % 32;
        const float *filter = dither->shaping_filter + p;
        float *dh = dither->dither_history[c];
        float *eh = dither->error_history[c];
        double n1 = gain_output__noise_next(&g_noise);
        double n2 = gain_output__noise_next(&g_noise);
        double t = (n1 + n2) * static_cast<double>(dither->amplitude);
        float e = static_cast<float>(t - sum16(dh, filter));
        dh[15 - (p % 16)] = e;
        x = x + static_cast<double>(e);
        // The feedback goes into y, but the stored error is taken against x, which has the dither
        // and not the feedback. It is also taken before clipping, so clipped samples leave no
        // clipping error in the history.
        double y = x + sum16(eh, filter);
        v = apply_mask(round_to_int(y + offset), mask);
        eh[15 - (p % 16)] = static_cast<float>(x - static_cast<double>(v));
      }
      v = floor_shift(v, target_shift);
      if (v < lower) v = lower;
      if (v > upper) v = upper;
      uint64_t bits = static_cast<uint64_t>(v) ^ sign_flip;
      uint8_t *dst = data + (static_cast<size_t>(i) * channels + c) * bytes_per_sample;
      for (size_t b = 0; b < bytes_per_sample; b++) {
        size_t k = little_endian ? b : bytes_per_sample - 1 - b;
        dst[k] = static_cast<uint8_t>(bits >> (8 * b));
      }
    }
  }
  if (dither) dither->position = (dither->position + wide_samples) % 32;
  return total;
}
