// Conversion between a host 32-bit word and four stream bytes (most significant byte first).
#ifndef LIBVELL_BYTE_ORDER_H
#define LIBVELL_BYTE_ORDER_H

#include <bit>
#include <cstdint>

// The word whose memory bytes are x's value read big-endian; the conversion is its own inverse.
inline uint32_t VELL__stream_word(uint32_t x) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(x);
  return x;
}

#endif
