// Checks of an encoder's output for the encoder tests and the encoder fuzz target: the input's
// MD5 signature and a full decode that compares samples, frame sizes and STREAMINFO.
#ifndef VELL_TESTS_SUPPORT_ENCODER_CHECKS_H
#define VELL_TESTS_SUPPORT_ENCODER_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/md5.h"
#include "encoder_harness.h"

namespace vell_test {

// The MD5 signature of the samples as the encoder sees them, (bps + 7) / 8 bytes each.
inline std::vector<uint8_t> input_md5(const std::vector<std::vector<int32_t>> &signal, uint32_t bps) {
  VELL__MD5Context ctx;
  VELL__md5_init(&ctx);
  std::vector<const int32_t *> ch;
  for (auto &c : signal) ch.push_back(c.data());
  const uint32_t frames = signal.empty() ? 0 : (uint32_t)signal[0].size();
  if (frames) VELL__md5_accumulate(&ctx, ch.data(), (uint32_t)signal.size(), frames, (bps + 7) / 8);
  std::vector<uint8_t> digest(16);
  VELL__md5_final(digest.data(), &ctx);
  return digest;
}

// Decodes an encoder's output and tells what is wrong with it ("" when nothing): every sample
// and the MD5 signature come back, no frame takes more than frame_byte_limit, and STREAMINFO
// holds the smallest and largest frame written (0 for a size its 24-bit fields cannot hold).
inline std::string check_encoded(const MemorySink &sink, const std::vector<std::vector<int32_t>> &signal,
                                 uint32_t bps) {
  const Decoded d = decode(sink.bytes);
  if (!d.finished || d.errors != 0) return "the stream does not decode cleanly";
  if (!d.streaminfo_seen) return "no STREAMINFO";
  const uint32_t frames = signal.empty() ? 0 : (uint32_t)signal[0].size();
  if (frames > 0 && d.samples != signal) return "decoded samples differ";
  if (!std::equal(d.info.md5sum, d.info.md5sum + 16, input_md5(signal, bps).begin()))
    return "MD5 signature differs";
  if (d.frames != sink.frame_sizes.size()) return "frame count differs";
  size_t smallest = SIZE_MAX, largest = 0;
  for (size_t i = 0; i < sink.frame_sizes.size(); i++) {
    const size_t n = sink.frame_sizes[i];
    if (n > d.frame_limits[i])
      return "frame " + std::to_string(i) + " takes " + std::to_string(n) + " bytes, more than " +
             std::to_string(d.frame_limits[i]);
    smallest = std::min(smallest, n);
    largest = std::max(largest, n);
  }
  const size_t kField = (size_t{1} << 24) - 1;
  const uint32_t want_min = smallest == SIZE_MAX ? (uint32_t)kField : smallest <= kField ? (uint32_t)smallest : 0;
  const uint32_t want_max = largest <= kField ? (uint32_t)largest : 0;
  if (d.info.min_framesize != want_min || d.info.max_framesize != want_max)
    return "STREAMINFO frame sizes " + std::to_string(d.info.min_framesize) + ".." +
           std::to_string(d.info.max_framesize) + ", frames written " + std::to_string(smallest) +
           ".." + std::to_string(largest);
  return "";
}

}  // namespace vell_test

#endif
