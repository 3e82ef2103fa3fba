// Encodes fuzzer-chosen settings and samples with verification on, then decodes the stream and
// demands the same samples back. Samples outside the chosen bit depth must be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvell/stream_encoder.h"
#include "../tests/support/encoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  const uint32_t channels = 1 + data[0] % 8;
  const uint32_t bps = 4 + data[1] % 21;
  const uint32_t blocksize = 16 + (uint32_t)(data[2] | data[3] << 8) % 1200;
  const uint32_t level = data[4] % 9;
  const bool keep_in_range = (data[5] & 1) == 0;
  data += 6;
  size -= 6;
  const uint32_t frames = (uint32_t)(size / (3 * channels));
  if (frames > 20000) return 0;
  std::vector<std::vector<int32_t>> signal(channels, std::vector<int32_t>(frames));
  const int32_t hi = (int32_t)((1u << (bps - 1)) - 1), lo = -hi - 1;
  bool in_range = true;
  for (uint32_t i = 0; i < frames; i++)
    for (uint32_t c = 0; c < channels; c++) {
      const uint8_t *p = data + 3 * (size_t{i} * channels + c);
      int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
      if (keep_in_range) v = (int32_t)((uint32_t)v << (32 - bps)) >> (32 - bps);
      in_range &= v >= lo && v <= hi;
      signal[c][i] = v;
    }
  vell_test::EncodeConfig config;
  config.channels = channels;
  config.bits_per_sample = bps;
  config.blocksize = blocksize;
  config.level = level;
  config.verify = true;
  const vell_test::Encoded enc = vell_test::encode(config, signal, vell_test::Feed::RandomChunks);
  if (!in_range) {
    if (enc.ok || enc.state != VELL__STREAM_ENCODER_UNINITIALIZED) abort();
    return 0;
  }
  if (!enc.ok) abort();
  const vell_test::Decoded d = vell_test::decode(enc.sink.bytes);
  if (!d.finished) abort();
  if (frames > 0 && d.samples != signal) abort();
  return 0;
}
