// Integer bit functions: floor of the base-2 logarithm and the two's-complement width of a value.
#ifndef LIBVELL_BITMATH_H
#define LIBVELL_BITMATH_H

#include <cstdint>

// floor(log2 v); 0 for v = 0 and v = 1. Inline: the partition search calls them per partition.
inline uint32_t VELL__floor_log2_32(uint32_t v) {
  return 31u - static_cast<uint32_t>(__builtin_clz(v | 1u));
}
inline uint32_t VELL__floor_log2_64(uint64_t v) {
  return 63u - static_cast<uint32_t>(__builtin_clzll(v | 1u));
}
// Bits needed to hold v in two's complement: 0 for 0, 2 for 1 and -1, 32 (64) for the most
// negative value.
uint32_t VELL__signed_bit_width_32(int32_t v);
uint32_t VELL__signed_bit_width_64(int64_t v);

#endif
