// The encoder's output is fixed by its settings: every level and the settings beyond the presets
// must keep producing exactly the bytes recorded here, whatever is done to make the encoder
// faster. The fixture is made with integer arithmetic only (resonators and a congruential noise
// source), so it is the same on every machine, and the digest is computed here, independently
// of the library's own checksums.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "support/encoder_harness.h"

using namespace vell_test;

namespace {

// Music-like integer signal: three two-pole resonators with slowly beating amplitudes, a little
// noise, channels correlated but not equal, scaled to bps bits.
std::vector<std::vector<int32_t>> fixture(uint32_t channels, uint32_t frames, uint32_t bps, uint32_t seed) {
  std::vector<std::vector<int32_t>> out(channels, std::vector<int32_t>(frames));
  uint32_t lcg = 12345u + seed;
  const int64_t coeff[3] = {32600, 32100, 30900};  // 2cos(w) in Q14: low, mid and higher partials
  const int64_t hi = (int64_t{1} << (bps - 1)) - 1, lo = -hi - 1;
  for (uint32_t c = 0; c < channels; c++) {
    int64_t y1[3] = {0, 0, 0}, y2[3] = {4000, 3000 + 200 * c, 2000};
    for (uint32_t i = 0; i < frames; i++) {
      int64_t mix = 0;
      for (int k = 0; k < 3; k++) {
        const int64_t y = ((coeff[k] - 40 * c) * y1[k] >> 14) - y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        const int64_t beat = 8 + ((i >> (10 + k)) % 8);  // amplitude steps of a few thousand samples
        mix += y * beat / 16;
      }
      lcg = lcg * 1664525u + 1013904223u;
      mix += static_cast<int32_t>(lcg >> 24) - 128;
      int64_t v = bps >= 16 ? mix << (bps - 16) : mix >> (16 - bps);
      v = v > hi ? hi : v < lo ? lo : v;
      out[c][i] = static_cast<int32_t>(v);
    }
  }
  return out;
}

uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct DigestCase {
  const char *what;
  uint32_t channels, bits_per_sample, sample_rate, frames, level;
  uint32_t blocksize = 0;
  const char *apodization = nullptr;
  bool exhaustive = false, precision_search = false;
  uint32_t max_lpc_order = 0;  // 0: the level's
  uint32_t min_partition_order = 0, max_partition_order = 0;  // both 0: the level's
  uint64_t size = 0, digest = 0;
};

// Recorded from the encoder before any speed work; a change here is a change of the format's
// output and needs a reason of its own.
const DigestCase kCases[] = {
    {"16-bit stereo, level 0", 2, 16, 44100, 20000, 0, 0, nullptr, false, false, 0, 0, 0, 55369, 0x6f3154f93041ab5d},
    {"16-bit stereo, level 1", 2, 16, 44100, 20000, 1, 0, nullptr, false, false, 0, 0, 0, 55688, 0x5bdba56f25f50b5b},
    {"16-bit stereo, level 2", 2, 16, 44100, 20000, 2, 0, nullptr, false, false, 0, 0, 0, 55363, 0x1247721a32d9af6f},
    {"16-bit stereo, level 3", 2, 16, 44100, 20000, 3, 0, nullptr, false, false, 0, 0, 0, 53671, 0x715be36cf1fa2cd1},
    {"16-bit stereo, level 4", 2, 16, 44100, 20000, 4, 0, nullptr, false, false, 0, 0, 0, 53437, 0x3de8c1cdea655b7c},
    {"16-bit stereo, level 5", 2, 16, 44100, 20000, 5, 0, nullptr, false, false, 0, 0, 0, 53420, 0x18da4bfffdaad6a7},
    {"16-bit stereo, level 6", 2, 16, 44100, 20000, 6, 0, nullptr, false, false, 0, 0, 0, 53481, 0x365af3ff2de3c589},
    {"16-bit stereo, level 7", 2, 16, 44100, 20000, 7, 0, nullptr, false, false, 0, 0, 0, 53448, 0x7ce1a5b53ccca436},
    {"16-bit stereo, level 8", 2, 16, 44100, 20000, 8, 0, nullptr, false, false, 0, 0, 0, 53234, 0x7242cf109cde5e93},
    {"24-bit stereo, level 0", 2, 24, 96000, 15000, 0, 0, nullptr, false, false, 0, 0, 0, 64624, 0xd0eb965a83fff81c},
    {"24-bit stereo, level 5", 2, 24, 96000, 15000, 5, 0, nullptr, false, false, 0, 0, 0, 66174, 0xe476e084ae8aad52},
    {"24-bit stereo, level 8", 2, 24, 96000, 15000, 8, 0, nullptr, false, false, 0, 0, 0, 66085, 0xc933f81cbcc96d94},
    {"8-bit mono, level 8", 1, 8, 22050, 9000, 8, 0, nullptr, false, false, 0, 0, 0, 3542, 0x5315f8b3fe9a806c},
    {"20-bit 6 channels, level 5", 6, 20, 48000, 9000, 5, 0, nullptr, false, false, 0, 0, 0, 86914, 0x48d2fda4670e398e},
    {"exhaustive and precision search", 2, 16, 44100, 12000, 8, 0, nullptr, true, true, 0, 0, 0, 31832, 0x3ee4ce05943ac158},
    {"order 32, windows", 2, 16, 44100, 12000, 8, 0, "tukey(0.5);partial_tukey(2);punchout_tukey(3);welch",
     false, false, 32, 0, 0, 30910, 0x0820a4643b6c6bf7},
    {"block 1152, partition orders 0 to 8", 2, 16, 44100, 12000, 5, 1152, nullptr, false, false, 0, 0, 8, 31928, 0x7daea666b2468d96},
    {"block 192, level 3", 2, 16, 44100, 6000, 3, 192, nullptr, false, false, 0, 0, 0, 16677, 0xf08d98c7cbd0424a},
    {"block 16, level 8", 2, 16, 44100, 3000, 8, 16, nullptr, false, false, 0, 0, 0, 11229, 0x818e6f917c3be8ad},
    {"odd block 4607, level 6", 2, 24, 44100, 12000, 6, 4607, nullptr, false, false, 0, 0, 0, 51479, 0xdd50789a86e645d9},
};

TEST(EncoderOutputDigest, EveryLevelAndSettingKeepsItsBytes) {
  const bool print = std::getenv("VELL_PRINT_DIGESTS") != nullptr;
  for (const DigestCase &c : kCases) {
    SCOPED_TRACE(c.what);
    const auto signal = fixture(c.channels, c.frames, c.bits_per_sample, c.level + c.channels);
    MemorySink sink;
    VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
    ASSERT_NE(encoder, nullptr);
    EncodeConfig config;
    config.channels = c.channels;
    config.bits_per_sample = c.bits_per_sample;
    config.sample_rate = c.sample_rate;
    config.blocksize = c.blocksize;
    config.level = c.level;
    config.verify = true;
    config.apodization = c.apodization;
    apply(encoder, config);
    if (c.exhaustive) VELL__stream_encoder_set_do_exhaustive_model_search(encoder, true);
    if (c.precision_search) VELL__stream_encoder_set_do_qlp_coeff_prec_search(encoder, true);
    if (c.max_lpc_order) VELL__stream_encoder_set_max_lpc_order(encoder, c.max_lpc_order);
    if (c.max_partition_order) {
      VELL__stream_encoder_set_min_residual_partition_order(encoder, c.min_partition_order);
      VELL__stream_encoder_set_max_residual_partition_order(encoder, c.max_partition_order);
    }
    ASSERT_EQ(VELL__stream_encoder_init_stream(encoder, sink_write, sink_seek, sink_tell, nullptr, &sink),
              VELL__STREAM_ENCODER_INIT_STATUS_OK);
    const bool fed = feed(encoder, signal, Feed::Whole);
    const bool finished = VELL__stream_encoder_finish(encoder);
    VELL__stream_encoder_delete(encoder);
    ASSERT_TRUE(fed && finished);
    const uint64_t digest = fnv1a(sink.bytes);
    if (print) std::printf("    %s: %zu, 0x%016" PRIx64 "\n", c.what, sink.bytes.size(), digest);
    EXPECT_EQ(sink.bytes.size(), c.size);
    EXPECT_EQ(digest, c.digest);

    // And the stream is still what it claims: every sample back, MD5 checked.
    const Decoded decoded = decode(sink.bytes);
    EXPECT_TRUE(decoded.finished);
    EXPECT_EQ(decoded.samples, signal);
  }
}

}  // namespace
