// Builders of WAVE, AIFF/AIFF-C and raw PCM files for tests of vell's readers, and of the parts
// they are made of, so that tests can also assemble damaged or unusual files.
#ifndef VELL_TESTS_SUPPORT_PCM_FILES_H
#define VELL_TESTS_SUPPORT_PCM_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vell_test {

using Channels = std::vector<std::vector<int32_t>>;

inline void put_le(std::string &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void put_be(std::string &out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Interleaved samples in containers of container_bits, each sample first shifted left by
// shift; unsigned samples are offset by half the container's range.
inline std::string pack_samples(const Channels &samples, uint32_t container_bits, bool big_endian, bool is_unsigned,
                                uint32_t shift = 0) {
  std::string out;
  const int bytes = static_cast<int>(container_bits / 8);
  const size_t frames = samples.empty() ? 0 : samples[0].size();
  for (size_t i = 0; i < frames; i++) {
    for (const auto &channel : samples) {
      uint32_t v = static_cast<uint32_t>(channel[i]) << shift;
      if (is_unsigned) v += 1u << (container_bits - 1);
      big_endian ? put_be(out, v, bytes) : put_le(out, v, bytes);
    }
  }
  return out;
}

// One RIFF sub-chunk or AIFF chunk: id, size in the container's byte order, body, pad byte.
inline std::string chunk(const char *id, const std::string &body, bool big_endian) {
  std::string out(id, 4);
  big_endian ? put_be(out, body.size(), 4) : put_le(out, body.size(), 4);
  out += body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}

struct WaveLayout {
  bool extensible = false;
  uint32_t channel_mask = 0;
  uint32_t valid_bits = 0;        // extensible: 0 means the container width
  std::string before_fmt;         // whole chunks placed before "fmt "
  std::string between;            // between "fmt " and "data"
  std::string after_data;         // after "data"
};

inline std::string wave_fmt_body(uint32_t channels, uint32_t container_bits, uint32_t rate, const WaveLayout &layout) {
  std::string fmt;
  const uint32_t block_align = channels * container_bits / 8;
  put_le(fmt, layout.extensible ? 0xFFFE : 1, 2);
  put_le(fmt, channels, 2);
  put_le(fmt, rate, 4);
  put_le(fmt, uint64_t{rate} * block_align, 4);
  put_le(fmt, block_align, 2);
  put_le(fmt, container_bits, 2);
  if (layout.extensible) {
    put_le(fmt, 22, 2);
    put_le(fmt, layout.valid_bits != 0 ? layout.valid_bits : container_bits, 2);
    put_le(fmt, layout.channel_mask, 4);
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  }
  return fmt;
}

// A WAVE file of the samples (significant bits = container width unless valid_bits says less).
inline std::string wave_file(const Channels &samples, uint32_t container_bits, uint32_t rate,
                             const WaveLayout &layout = {}) {
  const uint32_t channels = static_cast<uint32_t>(samples.size());
  const uint32_t shift = layout.valid_bits != 0 ? container_bits - layout.valid_bits : 0;
  std::string body = "WAVE" + layout.before_fmt + chunk("fmt ", wave_fmt_body(channels, container_bits, rate, layout), false) +
                     layout.between +
                     chunk("data", pack_samples(samples, container_bits, false, container_bits == 8, shift), false) +
                     layout.after_data;
  std::string out = "RIFF";
  put_le(out, body.size(), 4);
  return out + body;
}

// The 80-bit extended-precision form of an integer rate.
inline std::string extended_rate(uint32_t rate) {
  std::string out;
  if (rate == 0) return std::string(10, '\0');
  int shift = __builtin_clz(rate);
  put_be(out, 16383 + 31 - shift, 2);
  put_be(out, uint64_t{rate} << shift, 4);
  put_be(out, 0, 4);
  return out;
}

struct AiffLayout {
  bool aifc = false;
  const char *compression = "NONE";  // AIFF-C only
  uint32_t ssnd_offset = 0;
  std::string before_comm;
  std::string between;
  std::string after_ssnd;
};

inline std::string aiff_comm_body(uint32_t channels, uint32_t frames, uint32_t bits, uint32_t rate,
                                  const AiffLayout &layout) {
  std::string comm;
  put_be(comm, channels, 2);
  put_be(comm, frames, 4);
  put_be(comm, bits, 2);
  comm += extended_rate(rate);
  if (layout.aifc) comm += std::string(layout.compression, 4) + std::string("\x0Enot compressed\x00", 16);
  return comm;
}

// An AIFF or AIFF-C file of the samples with bits significant bits.
inline std::string aiff_file(const Channels &samples, uint32_t bits, uint32_t rate, const AiffLayout &layout = {}) {
  const uint32_t channels = static_cast<uint32_t>(samples.size());
  const uint32_t frames = samples.empty() ? 0 : static_cast<uint32_t>(samples[0].size());
  const uint32_t container = (bits + 7) / 8 * 8;
  const bool big_endian = !(layout.aifc && std::string(layout.compression, 4) == "sowt");
  std::string ssnd;
  put_be(ssnd, layout.ssnd_offset, 4);
  put_be(ssnd, 0, 4);
  ssnd += std::string(layout.ssnd_offset, '\x55');
  ssnd += pack_samples(samples, container, big_endian, false, container - bits);
  std::string body = std::string(layout.aifc ? "AIFC" : "AIFF") + layout.before_comm +
                     chunk("COMM", aiff_comm_body(channels, frames, bits, rate, layout), true) + layout.between +
                     chunk("SSND", ssnd, true) + layout.after_ssnd;
  std::string out = "FORM";
  put_be(out, body.size(), 4);
  return out + body;
}

}  // namespace vell_test

#endif
