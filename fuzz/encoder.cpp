// Encodes fuzzer-chosen settings (presets, and the settings beyond them: exhaustive model
// search, LPC order, coefficient precision and its search, partition orders, mid/side, windows)
// and signals built from fuzzer-chosen shapes (raw samples, full-scale extremes, zero runs ending
// in one full-scale value, constant stretches, squares, wasted low bits, blocks quiet in the
// middle and loud at the ends) with verification on,
// then decodes the stream and demands every sample back, no frame coded far above its verbatim
// size and STREAMINFO frame sizes equal to the smallest and largest frame written. Raw samples
// outside the chosen bit depth must be refused.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvell/stream_encoder.h"
#include "../tests/support/encoder_checks.h"
#include "../tests/support/encoder_harness.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  uint32_t byte() {
    if (size == 0) return 0;
    size--;
    return *data++;
  }
  uint32_t word() { return byte() | byte() << 8; }
};

// Window lists with the number of windows each makes (partial_tukey(n) makes n, punchout_tukey(n)
// n as well).
const struct {
  const char *spec;
  uint32_t windows;
} kWindows[] = {{"tukey(0.5)", 1},
                {"hann", 1},
                {"welch;rectangle", 2},
                {"partial_tukey(2)", 2},
                {"tukey(0.5);partial_tukey(2);punchout_tukey(3)", 6},
                {"gauss(0.2);flattop", 2},
                {"triangle;blackman;bartlett", 3}};

// The largest LPC order of each level's preset.
constexpr uint32_t kLevelLpcOrder[9] = {0, 0, 0, 6, 8, 8, 8, 8, 12};

// Block sizes around the lengths where 32-bit sums of full-scale residuals first wrap, as well
// as short, common and arbitrary ones.
uint32_t pick_blocksize(uint32_t selector, uint32_t word) {
  switch (selector % 4) {
    case 0: return 16 + word % 1200;
    case 1: return 1152 + word % 7100;
    case 2: {
      const uint32_t power = 4 + word % 13;  // 2^4 .. 2^16
      const uint32_t b = (1u << power) + (word >> 4) % 24 - 8;
      return std::clamp(b, 16u, 65535u);
    }
    default: return 16 + word % 65520;
  }
}

// Samples within [lo, hi] from three input bytes.
int32_t sample_in_range(Input &raw, int32_t lo, int32_t hi) {
  const uint32_t b0 = raw.byte(), b1 = raw.byte(), b2 = raw.byte();
  return lo + (int32_t)((b0 | b1 << 8 | b2 << 16) % ((uint32_t)(hi - lo) + 1));
}

// Appends count samples of one shape to x, all within [lo, hi] except raw ones when allowed out.
// The quiet-middle shape is laid over the encoder's blocks (from x's start), its settings read
// from the input: the loud ends' length and level, the middle's softness, pitch and partials,
// the seed of the ends' levels and signs, and each block's first and last sample.
void append_shape(std::vector<int32_t> &x, uint32_t kind, uint32_t count, uint32_t param, int32_t lo,
                  int32_t hi, uint32_t bps, uint32_t blocksize, vell_test::Rng &rng, Input &raw,
                  bool keep_in_range) {
  if (kind == 8) {
    vell_test::QuietMiddle shape;
    shape.edge = 1 + raw.word() % 1024;
    shape.loud = sample_in_range(raw, 0, hi);
    shape.quiet_shift = raw.byte() % bps;
    shape.c16 = raw.word();
    shape.partials = 1 + raw.byte() % 6;
    const uint32_t seed_low = raw.word(), seed_high = raw.word();
    shape.seed = seed_low | seed_high << 16 | uint64_t{param} << 32;
    shape.first = sample_in_range(raw, lo, hi);
    shape.last = sample_in_range(raw, lo, hi);
    const uint32_t start = (uint32_t)x.size();
    const std::vector<int32_t> blocks = vell_test::make_quiet_middle(shape, bps, blocksize, start + count);
    x.insert(x.end(), blocks.begin() + start, blocks.end());
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    int32_t v = 0;
    switch (kind) {
      case 0: {  // raw samples, three bytes each
        const uint32_t b0 = raw.byte(), b1 = raw.byte(), b2 = raw.byte();
        v = (int32_t)(b0 << 8 | b1 << 16 | b2 << 24) >> 8;
        if (keep_in_range) v = (int32_t)((uint32_t)v << (32 - bps)) >> (32 - bps);
        break;
      }
      case 1: v = i % 2 ? lo : hi; break;                              // alternating extremes
      case 2: v = i % 4 < 2 ? hi : lo; break;                          // pairs of extremes
      case 3: v = i % (2 + param % 15) < (3 + param % 15) / 2 ? hi : lo; break;  // squares
      case 4: v = rng.next() & 1 ? hi : lo; break;                     // full-scale random signs
      case 5: v = i + 1 == count ? (param & 1 ? lo : hi) : 0; break;   // zeros, then one extreme
      case 6: v = param & 1 ? (param & 2 ? hi : lo) : (int32_t)(param % 256) - 128; break;  // constant
      default: {  // noise with low bits cleared
        const uint32_t wasted = param % bps;
        v = (int32_t)rng.uniform(lo, hi);
        v = (int32_t)((uint32_t)v & ~((1u << wasted) - 1));
        break;
      }
    }
    if (kind == 6 && !(param & 1)) v = std::clamp(v, lo, hi);
    x.push_back(v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size < 12) return 0;
  Input in{bytes, size};
  const uint32_t channels = 1 + in.byte() % 8;
  const uint32_t bps = 4 + in.byte() % 21;
  const uint32_t block_selector = in.byte();
  const uint32_t blocksize = pick_blocksize(block_selector, in.word());
  const uint32_t level = in.byte() % 9;
  const uint32_t flags = in.byte();
  const uint32_t more = in.byte();
  const uint32_t lpc_order = in.byte() % 33;
  const uint32_t precision = in.byte() % 12;  // 0 automatic, else 5..15
  const uint32_t partition_orders = in.byte();
  const uint32_t channel_mode = in.byte() % 4;
  const uint32_t wasted_everywhere = in.byte() % 8 % bps;
  const bool keep_in_range = (flags & 1) == 0;
  const bool exhaustive = flags & 2, precision_search = flags & 4;

  // The heavier the search, the fewer samples, so that one run stays near a second at most under
  // the sanitizers. The work per sample of a searched channel: a share for what every setting
  // does (fixed orders, partitions, verification), and for every window and precision the
  // residual of each LPC order tried, which costs its order (levels 7 and 8 search every order
  // of their own); mid and side are searched besides the two channels.
  const bool searches_every_order = exhaustive || level >= 7;
  const uint32_t window_count = more & 1 ? kWindows[(more >> 1) % (sizeof kWindows / sizeof kWindows[0])].windows : 1;
  const uint32_t max_order = flags & 8 ? std::min(lpc_order, blocksize) : kLevelLpcOrder[level];
  const uint64_t per_window = searches_every_order ? uint64_t{max_order} * (max_order + 1) / 2 : max_order;
  const uint64_t work = 150 + window_count * (precision_search ? 11 : 1) * per_window;
  const uint32_t searched = channels + (flags & 64 && channels == 2 ? 2 : 0);
  const uint32_t budget = (uint32_t)std::min<uint64_t>(200000, 30000000 / work) * channels / searched;
  const int32_t hi = (int32_t)((1u << (bps - 1)) - 1), lo = -hi - 1;

  // Shapes of channel 0 (and of each channel when they are independent) from the segments that
  // follow: kind, length, parameter; raw samples read the bytes after the segment list.
  std::vector<uint32_t> segments;
  const uint32_t segment_count = in.byte() % 9;
  for (uint32_t s = 0; s < segment_count; s++) {
    segments.push_back(in.byte());
    segments.push_back(in.word());
    segments.push_back(in.byte());
  }
  std::vector<std::vector<int32_t>> signal(channels);
  for (uint32_t c = 0; c < channels; c++) {
    if (c > 0 && channel_mode != 2) {
      // Copies of channel 0: the same, the opposite extremes on odd channels, or delayed.
      signal[c] = signal[0];
      if (channel_mode == 1 && c % 2 == 1)
        for (auto &v : signal[c]) v = std::clamp(-1 - v, lo, hi);
      if (channel_mode == 3 && !signal[c].empty())
        std::rotate(signal[c].begin(), signal[c].begin() + (c % signal[c].size()), signal[c].end());
      continue;
    }
    vell_test::Rng rng(c + 1);
    for (size_t s = 0; s + 2 < segments.size(); s += 3) {
      const uint32_t room = budget / channels - (uint32_t)std::min<size_t>(signal[c].size(), budget / channels);
      append_shape(signal[c], segments[s] % 9, std::min(segments[s + 1], room), segments[s + 2], lo, hi, bps,
                   blocksize, rng, in, keep_in_range);
    }
  }
  // Independent channels may come out of different lengths: cut all to the shortest.
  size_t frames = signal[0].size();
  for (const auto &x : signal) frames = std::min(frames, x.size());
  for (auto &x : signal) x.resize(frames);
  bool in_range = true;
  for (auto &x : signal)
    for (auto &v : x) {
      if (wasted_everywhere && v >= lo && v <= hi) v = (int32_t)((uint32_t)v & ~((1u << wasted_everywhere) - 1));
      in_range &= v >= lo && v <= hi;
    }

  vell_test::EncodeConfig config;
  config.channels = channels;
  config.bits_per_sample = bps;
  config.blocksize = blocksize;
  config.level = level;
  config.verify = true;
  if (more & 1) config.apodization = kWindows[(more >> 1) % (sizeof kWindows / sizeof kWindows[0])].spec;
  config.tune = [&](VELL__StreamEncoder *e) {
    if (exhaustive) VELL__stream_encoder_set_do_exhaustive_model_search(e, true);
    if (precision_search) VELL__stream_encoder_set_do_qlp_coeff_prec_search(e, true);
    if (flags & 8) VELL__stream_encoder_set_max_lpc_order(e, std::min(lpc_order, blocksize));
    if (flags & 16) VELL__stream_encoder_set_qlp_coeff_precision(e, precision ? precision + 4 : 0);
    if (flags & 32) {
      VELL__stream_encoder_set_min_residual_partition_order(e, partition_orders & 15);
      VELL__stream_encoder_set_max_residual_partition_order(e, partition_orders >> 4);
    }
    if (flags & 64) {
      VELL__stream_encoder_set_do_mid_side_stereo(e, true);
      VELL__stream_encoder_set_loose_mid_side_stereo(e, (flags & 128) != 0);
    }
  };
  const vell_test::Encoded enc = vell_test::encode(config, signal, vell_test::Feed::RandomChunks);
  if (!in_range) {
    if (enc.ok || enc.state != VELL__STREAM_ENCODER_UNINITIALIZED) abort();
    return 0;
  }
  if (!enc.ok) {
    fprintf(stderr, "encoding failed: %s\n", VELL__StreamEncoderStateNames[enc.state]);
    abort();
  }
  const std::string problem = vell_test::check_encoded(enc.sink, signal, bps);
  if (!problem.empty()) {
    fprintf(stderr, "%u channels, %u bits, block %u, level %u: %s\n", channels, bps, blocksize, level,
            problem.c_str());
    abort();
  }
  return 0;
}
