// Deterministic test and benchmark signals: silence, a constant, full-scale noise, a sine, a
// music-like mix (a few partials with slowly varying amplitude plus a little noise), a signal
// with wasted low bits, full-scale extremes and blocks quiet in the middle and loud at the ends.
// Header-only so benchmarks and the demo can use it without linking the test support library.
#ifndef VELL_TESTS_SUPPORT_SIGNAL_H
#define VELL_TESTS_SUPPORT_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace vell_test {

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t uniform(int64_t lo, int64_t hi) {
    return lo + (int64_t)(next() % (uint64_t)(hi - lo + 1));
  }
  double unit() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
};

enum class Signal { Silence, Constant, Noise, Sine, Music, WastedBits };

inline const char *signal_name(Signal s) {
  switch (s) {
    case Signal::Silence: return "silence";
    case Signal::Constant: return "constant";
    case Signal::Noise: return "noise";
    case Signal::Sine: return "sine";
    case Signal::Music: return "music";
    case Signal::WastedBits: return "wasted";
  }
  return "?";
}

inline int32_t clamp_to_bps(double v, uint32_t bps) {
  const double hi = (double)((int64_t{1} << (bps - 1)) - 1), lo = -hi - 1;
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return (int32_t)std::lround(v);
}

// One array per channel of `frames` samples within `bps` bits.
inline std::vector<std::vector<int32_t>> make_signal(Signal kind, uint32_t channels, uint32_t frames,
                                                     uint32_t bps, uint32_t sample_rate = 44100,
                                                     uint64_t seed = 1) {
  std::vector<std::vector<int32_t>> out(channels, std::vector<int32_t>(frames));
  Rng rng(seed);
  const int64_t hi = (int64_t{1} << (bps - 1)) - 1, lo = -hi - 1;
  const double full = (double)hi;
  const double two_pi = 6.283185307179586;
  for (uint32_t c = 0; c < channels; c++) {
    auto &x = out[c];
    switch (kind) {
      case Signal::Silence:
        break;
      case Signal::Constant:
        for (auto &v : x) v = (int32_t)(hi / 3 + 1 - (int64_t)c);
        break;
      case Signal::Noise:
        for (auto &v : x) v = (int32_t)rng.uniform(lo, hi);
        break;
      case Signal::Sine:
        for (uint32_t i = 0; i < frames; i++)
          x[i] = clamp_to_bps(0.8 * full * std::sin(two_pi * (440.0 + 30.0 * c) * i / sample_rate), bps);
        break;
      case Signal::Music:
      case Signal::WastedBits: {
        const double partial_hz[4] = {110.0, 220.5, 331.0, 587.3};
        for (uint32_t i = 0; i < frames; i++) {
          const double t = (double)i / sample_rate;
          double v = 0;
          for (int k = 0; k < 4; k++) {
            const double envelope = 0.5 + 0.5 * std::sin(two_pi * 0.3 * (k + 1) * t + c + k);
            v += 0.18 * envelope * std::sin(two_pi * (partial_hz[k] * (1.0 + 0.01 * c)) * t + 0.7 * k);
          }
          v += 0.002 * (rng.unit() - 0.5);
          x[i] = clamp_to_bps(v * full, bps);
        }
        if (kind == Signal::WastedBits) {
          // Keep the top bits only, so every sample shares the same trailing zero bits.
          const uint32_t wasted = bps > 4 ? 2 + (c % 2) : 1;
          for (auto &v : x) v = (int32_t)((uint32_t)v & ~((1u << wasted) - 1));
        }
        break;
      }
    }
  }
  return out;
}

// Full-scale patterns whose residuals reach the largest magnitudes every predictor order can give.
enum class Extreme { Alternating, Pairs, PeriodThree, RandomSigns };

inline const char *extreme_name(Extreme e) {
  switch (e) {
    case Extreme::Alternating: return "alternating extremes";
    case Extreme::Pairs: return "pairs of extremes";
    case Extreme::PeriodThree: return "period-3 square";
    case Extreme::RandomSigns: return "full-scale random signs";
  }
  return "?";
}

// Each sample is the largest or the smallest value of bps bits; every second channel holds the
// opposite extreme of the first, so that a side channel spans its full width too.
inline std::vector<std::vector<int32_t>> make_extreme(Extreme kind, uint32_t channels, uint32_t frames,
                                                      uint32_t bps, uint64_t seed = 1) {
  std::vector<std::vector<int32_t>> out(channels, std::vector<int32_t>(frames));
  Rng rng(seed);
  const int32_t hi = (int32_t)((int64_t{1} << (bps - 1)) - 1), lo = -hi - 1;
  for (uint32_t i = 0; i < frames; i++) {
    bool high = false;
    switch (kind) {
      case Extreme::Alternating: high = i % 2 == 0; break;
      case Extreme::Pairs: high = i % 4 < 2; break;
      case Extreme::PeriodThree: high = i % 3 == 0; break;
      case Extreme::RandomSigns: high = (rng.next() & 1) != 0; break;
    }
    for (uint32_t c = 0; c < channels; c++) out[c][i] = (high != (c % 2 == 1)) ? hi : lo;
  }
  return out;
}

// A block quiet in its middle and loud at its ends, in every block of blocksize samples: a soft
// mix of `partials` slow sines (together full scale >> quiet_shift, the lowest c16 / 16 cycles
// per block) under the first and last `edge` samples, which are loud (7/8 to all of `loud`,
// random signs); the block's very first and last samples, to which the analysis windows give
// no weight, are `first` and `last`. Windowed analysis barely sees the loud ends, so the
// predictors it finds may fit the middle and meet the ends with enormous residuals.
struct QuietMiddle {
  uint32_t edge;
  int32_t loud;
  uint32_t quiet_shift, c16, partials;
  uint64_t seed;
  int32_t first, last;
};

inline std::vector<int32_t> make_quiet_middle(const QuietMiddle &shape, uint32_t bps, uint32_t blocksize,
                                              uint32_t frames) {
  std::vector<int32_t> x(frames);
  Rng rng(shape.seed);
  const int64_t full = (int64_t{1} << (bps - 1)) - 1;
  const double quiet = (double)(full >> shape.quiet_shift);
  const uint32_t partials = shape.partials > 0 ? shape.partials : 1;
  for (uint32_t start = 0; start < frames; start += blocksize) {
    const uint32_t n = frames - start < blocksize ? frames - start : blocksize;
    int32_t *block = x.data() + start;
    for (uint32_t i = 0; i < n; i++) {
      double v = 0;
      for (uint32_t k = 0; k < partials; k++)
        v += quiet / partials * std::sin(6.283185307179586 * (shape.c16 / 16.0) * (1 + 0.37 * k) * i / n + k);
      block[i] = (int32_t)std::lround(v);
    }
    for (uint32_t i = 0; i < shape.edge && i < n / 2; i++) {
      for (const uint32_t at : {i, n - 1 - i}) {
        const int64_t m = std::llround((double)shape.loud * (0.875 + 0.125 * rng.unit()));
        block[at] = (int32_t)((rng.next() & 1) ? m : -m);
      }
    }
    block[0] = shape.first;
    block[n - 1] = shape.last;
  }
  return x;
}

// The same samples interleaved channel by channel.
inline std::vector<int32_t> interleave(const std::vector<std::vector<int32_t>> &channels) {
  if (channels.empty()) return {};
  const size_t frames = channels[0].size(), k = channels.size();
  std::vector<int32_t> out(frames * k);
  for (size_t i = 0; i < frames; i++)
    for (size_t c = 0; c < k; c++) out[i * k + c] = channels[c][i];
  return out;
}

}  // namespace vell_test

#endif
