// Playback gain synthesis: scales decoded integer samples by a linear gain, optionally passes
// them through a soft-knee limiter, rounds them (plainly, or with dither and optional noise
// shaping) to a target depth, clips them and packs them as interleaved 8, 16 or 24-bit bytes.
// Single-threaded: the dither noise generator is shared by every context in the process.
#ifndef VELL_REPLAYGAIN_GAIN_OUTPUT_H
#define VELL_REPLAYGAIN_GAIN_OUTPUT_H

#include <cstddef>
#include <cstdint>

// Dither and noise-shaping state is kept for this many channels (every layout a stream holds).
constexpr uint32_t GAIN_OUTPUT_MAX_CHANNELS = 8;

// Noise-shaping strength; the decoder program names them "no", "low", "medium", "high".
enum GainOutputShaping : int {
  GAIN_OUTPUT_SHAPING_NONE = 0,
  GAIN_OUTPUT_SHAPING_LOW = 1,
  GAIN_OUTPUT_SHAPING_MEDIUM = 2,
  GAIN_OUTPUT_SHAPING_HIGH = 3
};

// One per output stream, owned by the caller (no heap memory). Set up with
// gain_output__init_dither; it then carries its histories and position from one render call to
// the next so that consecutive frames are shaped as one signal.
struct GainOutputDither {
  const float *shaping_filter = nullptr;  // 16 coefficients stored three times (48 entries)
  uint64_t mask = ~0ull;                  // clears the bits below the dither depth
  double offset = 0.0;                    // just under half a step of the dither depth
  float amplitude = 0.0f;                 // noise scale
  float error_history[GAIN_OUTPUT_MAX_CHANNELS][16] = {};
  float dither_history[GAIN_OUTPUT_MAX_CHANNELS][16] = {};
  int32_t previous_random[GAIN_OUTPUT_MAX_CHANNELS] = {};  // used by unshaped dither
  uint32_t position = 0;                  // 0..31, advanced by every render call
  GainOutputShaping shaping = GAIN_OUTPUT_SHAPING_NONE;
};

// Prepares dither for output at `bits` per sample (1..32; larger values act as 32) with the
// given shaping (clamped to 0..3). Clears the histories and the position; the unshaped
// dither's previous random values carry over. Returns dither.
GainOutputDither *gain_output__init_dither(GainOutputDither *dither, uint32_t bits, int shaping);

// Renders wide_samples samples of each of `channels` channels into data, interleaved, at
// target_bps / 8 bytes a sample, little- or big-endian, signed or (unsigned_output) offset
// binary. input holds one array of signed samples per channel at source_bps (1..32) bits;
// scale is the linear gain (1.0 leaves the level unchanged); hard_limit applies the soft-knee
// limiter, which keeps the output inside full scale. With apply_dither the context must be
// initialised and channels at most GAIN_OUTPUT_MAX_CHANNELS; without it dither may be null,
// in which case rounding uses the target depth. data must hold
// wide_samples * channels * target_bps / 8 bytes.
// Returns the number of bytes written; 0 (nothing written) for a target depth other than 8,
// 16 or 24, for dither without a context or with too many channels, or for a size that does
// not fit in size_t.
size_t gain_output__render(uint8_t *data, bool little_endian, bool unsigned_output, const int32_t *const input[],
                           uint32_t wide_samples, uint32_t channels, uint32_t source_bps, uint32_t target_bps,
                           double scale, bool hard_limit, bool apply_dither, GainOutputDither *dither);

// The dither noise generator: two shift registers, both starting at 1. Render draws from one
// process-wide instance that is never reseeded; separate instances serve reproducible checks.
struct GainOutputNoise {
  uint32_t r1 = 1;
  uint32_t r2 = 1;
};
// Steps the generator and returns its next value, a signed 32-bit integer as a double.
double gain_output__noise_next(GainOutputNoise *noise);

#endif
