// Interleaved PCM bytes to and from per-channel sample arrays: the packing of decoded samples
// into WAVE, AIFF and raw output, and the unpacking of WAVE, AIFF and raw input for the
// encoder. Samples are 1, 2 or 3 bytes wide, little- or big-endian, signed or unsigned.
//
// The fast versions are written so that the compiler vectorises them, with the channel count
// and sample layout fixed at compile time, and are built twice: for the baseline instruction
// set and for AVX2, chosen at run time. The plain versions are their scalar twins, kept for the
// tests that compare the two.
#ifndef VELL_PROGRAM_PCM_PACK_H
#define VELL_PROGRAM_PCM_PACK_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "libvell/format.h"

#if defined(__clang__)
#define VELL_PCM_SCALAR_FUNCTION
#define VELL_PCM_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define VELL_PCM_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define VELL_PCM_SCALAR_LOOP
#endif

namespace pcm_pack_detail {

// Sample bytes in file order, most significant first when big-endian.
template <uint32_t Bytes, bool BigEndian>
[[gnu::always_inline]] inline void store_sample(uint8_t *p, uint32_t v) {
  for (uint32_t b = 0; b < Bytes; b++) p[b] = static_cast<uint8_t>(v >> (8 * (BigEndian ? Bytes - 1 - b : b)));
}

template <uint32_t Bytes, bool BigEndian>
[[gnu::always_inline]] inline uint32_t load_sample(const uint8_t *p) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < Bytes; b++) v |= uint32_t{p[b]} << (8 * (BigEndian ? Bytes - 1 - b : b));
  return v;
}

// Unsigned samples are offset by half the range (the same as flipping the top bit), signed ones
// sign-extended from the sample width.
template <uint32_t Bytes, bool Unsigned>
[[gnu::always_inline]] inline int32_t widen_sample(uint32_t raw) {
  constexpr uint32_t bits = Bytes * 8;
  if constexpr (Unsigned)
    return static_cast<int32_t>(raw) - static_cast<int32_t>(1u << (bits - 1));
  else
    return static_cast<int32_t>(raw << (32 - bits)) >> (32 - bits);
}

template <uint32_t Bytes, bool BigEndian, uint32_t Channels>
[[gnu::always_inline]] inline void pack_body(uint8_t *__restrict out, const int32_t *const buffer[], uint32_t samples,
                                             uint32_t shift, uint32_t flip) {
  const int32_t *__restrict in[Channels];
  for (uint32_t c = 0; c < Channels; c++) in[c] = buffer[c];
  for (uint32_t i = 0; i < samples; i++) {
    uint8_t *p = out + static_cast<size_t>(i) * (Channels * Bytes);
    for (uint32_t c = 0; c < Channels; c++)
      store_sample<Bytes, BigEndian>(p + c * Bytes, (static_cast<uint32_t>(in[c][i]) << shift) ^ flip);
  }
}

template <uint32_t Bytes, bool BigEndian, bool Unsigned, uint32_t Channels>
[[gnu::always_inline]] inline void unpack_body(int32_t *const out[], const uint8_t *__restrict in,
                                               uint32_t wide_samples) {
  int32_t *__restrict o[Channels];
  for (uint32_t c = 0; c < Channels; c++) o[c] = out[c];
  for (uint32_t i = 0; i < wide_samples; i++) {
    const uint8_t *p = in + static_cast<size_t>(i) * (Channels * Bytes);
    for (uint32_t c = 0; c < Channels; c++)
      o[c][i] = widen_sample<Bytes, Unsigned>(load_sample<Bytes, BigEndian>(p + c * Bytes));
  }
}

using PackFunction = void (*)(uint8_t *, const int32_t *const[], uint32_t, uint32_t, uint32_t);
using UnpackFunction = void (*)(int32_t *const[], const uint8_t *, uint32_t);

template <uint32_t Bytes, bool BigEndian, uint32_t Channels>
void pack_baseline(uint8_t *out, const int32_t *const buffer[], uint32_t samples, uint32_t shift, uint32_t flip) {
  pack_body<Bytes, BigEndian, Channels>(out, buffer, samples, shift, flip);
}
template <uint32_t Bytes, bool BigEndian, uint32_t Channels>
__attribute__((target("avx2"))) void pack_avx2(uint8_t *out, const int32_t *const buffer[], uint32_t samples,
                                               uint32_t shift, uint32_t flip) {
  pack_body<Bytes, BigEndian, Channels>(out, buffer, samples, shift, flip);
}
template <uint32_t Bytes, bool BigEndian, bool Unsigned, uint32_t Channels>
void unpack_baseline(int32_t *const out[], const uint8_t *in, uint32_t wide_samples) {
  unpack_body<Bytes, BigEndian, Unsigned, Channels>(out, in, wide_samples);
}
template <uint32_t Bytes, bool BigEndian, bool Unsigned, uint32_t Channels>
__attribute__((target("avx2"))) void unpack_avx2(int32_t *const out[], const uint8_t *in, uint32_t wide_samples) {
  unpack_body<Bytes, BigEndian, Unsigned, Channels>(out, in, wide_samples);
}

// Tables indexed [bytes - 1][big-endian][(unsigned)][channels - 1].
constexpr uint32_t kChannels = VELL__MAX_CHANNELS;

template <bool Avx2, uint32_t Bytes, bool BigEndian, uint32_t... C>
constexpr void fill_pack_row(PackFunction *row, std::integer_sequence<uint32_t, C...>) {
  ((row[C] = Avx2 ? &pack_avx2<Bytes, BigEndian, C + 1> : &pack_baseline<Bytes, BigEndian, C + 1>), ...);
}
template <bool Avx2, uint32_t Bytes, bool BigEndian, bool Unsigned, uint32_t... C>
constexpr void fill_unpack_row(UnpackFunction *row, std::integer_sequence<uint32_t, C...>) {
  ((row[C] = Avx2 ? &unpack_avx2<Bytes, BigEndian, Unsigned, C + 1>
                  : &unpack_baseline<Bytes, BigEndian, Unsigned, C + 1>),
   ...);
}

struct PackTables {
  PackFunction pack[3][2][kChannels];
  UnpackFunction unpack[3][2][2][kChannels];
};

template <bool Avx2>
constexpr PackTables make_tables() {
  PackTables t{};
  constexpr auto channels = std::make_integer_sequence<uint32_t, kChannels>{};
  fill_pack_row<Avx2, 1, false>(t.pack[0][0], channels);
  fill_pack_row<Avx2, 1, true>(t.pack[0][1], channels);
  fill_pack_row<Avx2, 2, false>(t.pack[1][0], channels);
  fill_pack_row<Avx2, 2, true>(t.pack[1][1], channels);
  fill_pack_row<Avx2, 3, false>(t.pack[2][0], channels);
  fill_pack_row<Avx2, 3, true>(t.pack[2][1], channels);
  fill_unpack_row<Avx2, 1, false, false>(t.unpack[0][0][0], channels);
  fill_unpack_row<Avx2, 1, false, true>(t.unpack[0][0][1], channels);
  fill_unpack_row<Avx2, 1, true, false>(t.unpack[0][1][0], channels);
  fill_unpack_row<Avx2, 1, true, true>(t.unpack[0][1][1], channels);
  fill_unpack_row<Avx2, 2, false, false>(t.unpack[1][0][0], channels);
  fill_unpack_row<Avx2, 2, false, true>(t.unpack[1][0][1], channels);
  fill_unpack_row<Avx2, 2, true, false>(t.unpack[1][1][0], channels);
  fill_unpack_row<Avx2, 2, true, true>(t.unpack[1][1][1], channels);
  fill_unpack_row<Avx2, 3, false, false>(t.unpack[2][0][0], channels);
  fill_unpack_row<Avx2, 3, false, true>(t.unpack[2][0][1], channels);
  fill_unpack_row<Avx2, 3, true, false>(t.unpack[2][1][0], channels);
  fill_unpack_row<Avx2, 3, true, true>(t.unpack[2][1][1], channels);
  return t;
}

inline constexpr PackTables kBaselineTables = make_tables<false>();
inline constexpr PackTables kAvx2Tables = make_tables<true>();

inline const PackTables &tables() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? kAvx2Tables : kBaselineTables;
}

}  // namespace pcm_pack_detail

// The value written for a sample: shifted up to the container width, the top bit flipped
// for unsigned output.
inline uint32_t pcm_pack_flip(uint32_t bytes, bool is_unsigned) { return is_unsigned ? 1u << (bytes * 8 - 1) : 0u; }

// Interleaves samples per channel of channels (1 to the format's most) arrays into out as
// bytes-wide (1 to 3) samples, each shifted left by shift with flip xored in; returns the bytes
// written.
inline size_t pcm_pack(uint8_t *out, const int32_t *const buffer[], uint32_t samples, uint32_t channels,
                       uint32_t bytes, bool big_endian, uint32_t shift, uint32_t flip) {
  pcm_pack_detail::tables().pack[bytes - 1][big_endian][channels - 1](out, buffer, samples, shift, flip);
  return size_t{samples} * channels * bytes;
}

VELL_PCM_SCALAR_FUNCTION inline size_t pcm_pack_scalar(uint8_t *out, const int32_t *const buffer[], uint32_t samples,
                                                       uint32_t channels, uint32_t bytes, bool big_endian,
                                                       uint32_t shift, uint32_t flip) {
  uint8_t *p = out;
  VELL_PCM_SCALAR_LOOP
  for (uint32_t i = 0; i < samples; i++) {
    for (uint32_t ch = 0; ch < channels; ch++) {
      const uint32_t v = (static_cast<uint32_t>(buffer[ch][i]) << shift) ^ flip;
      for (uint32_t b = 0; b < bytes; b++) p[b] = static_cast<uint8_t>(v >> (8 * (big_endian ? bytes - 1 - b : b)));
      p += bytes;
    }
  }
  return static_cast<size_t>(p - out);
}

// Splits wide_samples interleaved samples of channels channels, bytes wide (1 to 3), into the
// arrays as signed values.
inline void pcm_unpack(int32_t *const out[], const uint8_t *in, uint32_t wide_samples, uint32_t channels,
                       uint32_t bytes, bool big_endian, bool is_unsigned) {
  pcm_pack_detail::tables().unpack[bytes - 1][big_endian][is_unsigned][channels - 1](out, in, wide_samples);
}

VELL_PCM_SCALAR_FUNCTION inline void pcm_unpack_scalar(int32_t *const out[], const uint8_t *in, uint32_t wide_samples,
                                                       uint32_t channels, uint32_t bytes, bool big_endian,
                                                       bool is_unsigned) {
  const uint32_t bits = bytes * 8;
  const uint8_t *p = in;
  VELL_PCM_SCALAR_LOOP
  for (uint32_t i = 0; i < wide_samples; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      uint32_t raw = 0;
      for (uint32_t b = 0; b < bytes; b++) raw = (raw << 8) | p[big_endian ? b : bytes - 1 - b];
      out[c][i] = is_unsigned ? static_cast<int32_t>(raw) - static_cast<int32_t>(1u << (bits - 1))
                              : static_cast<int32_t>(raw << (32 - bits)) >> (32 - bits);
      p += bytes;
    }
  }
}

#endif
