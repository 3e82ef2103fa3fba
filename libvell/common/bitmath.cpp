#include "bitmath.h"

namespace {

// A negative value needs as many bits as its complement, which is non-negative; a non-negative
// value needs its significant bits plus the sign bit. -1 (complement 0) still needs 2 bits.
template <typename S, typename U>
uint32_t signed_bit_width(S v) {
  if (v == 0) return 0;
  if (v == -1) return 2;
  U magnitude = v < 0 ? static_cast<U>(~v) : static_cast<U>(v);
  uint32_t bits = 0;
  while (magnitude != 0) {
    magnitude >>= 1;
    bits++;
  }
  return bits + 1;
}

}  // namespace

uint32_t VELL__signed_bit_width_32(int32_t v) { return signed_bit_width<int32_t, uint32_t>(v); }
uint32_t VELL__signed_bit_width_64(int64_t v) { return signed_bit_width<int64_t, uint64_t>(v); }
