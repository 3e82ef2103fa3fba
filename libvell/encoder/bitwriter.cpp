// Growable MSB-first bit buffer: raw fields, zero runs, unary and Rice codes, coded numbers,
// and the CRCs of the bytes written.
#include "bitwriter.h"

#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "byte_order.h"
#include "crc.h"

namespace {

constexpr uint32_t kInitialCapacity = 8192;
constexpr uint32_t kGrowthStep = 1024;

// Makes room for bits more bits. Sizes are worked out in 64 bits: a long zero run or unary code
// may ask for close to 2^32 bits, which must not wrap into a small request.
bool grow(VELL__BitWriter *bw, uint64_t bits) {
  uint64_t needed = uint64_t{bw->words} + (uint64_t{bw->bits} + bits + 31) / 32;
  if (bw->capacity >= needed) return true;
  uint64_t extra = needed - bw->capacity;
  needed = bw->capacity + (extra + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (needed > 0xFFFFFFFFu) return false;
  void *resized = guarded_realloc_product(bw->buffer, sizeof(uint32_t), static_cast<uint32_t>(needed));
  if (resized == nullptr) return false;
  bw->buffer = static_cast<uint32_t *>(resized);
  bw->capacity = static_cast<uint32_t>(needed);
  return true;
}

// The cheap, generous test made before every append of bits bits.
inline bool ensure(VELL__BitWriter *bw, uint64_t bits) {
  return bw->capacity > bw->words + bits || grow(bw, bits);
}

}  // namespace

bool VELL__bitwriter_reserve(VELL__BitWriter *bw, uint64_t bits) { return ensure(bw, bits); }

namespace {

inline uint32_t fold(int32_t v) {
  const uint32_t x = static_cast<uint32_t>(v);
  return (x << 1) ^ (0u - (x >> 31));
}

// 1 to 7 bytes; continuation bytes carry 6 value bits each, most significant group first.
bool append_coded_number(VELL__BitWriter *bw, uint64_t v) {
  if (v < 0x80) return VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(v), 8);
  uint32_t lead, follow;
  if (v < 0x800) {
    lead = 0xC0, follow = 1;
  } else if (v < 0x10000) {
    lead = 0xE0, follow = 2;
  } else if (v < 0x200000) {
    lead = 0xF0, follow = 3;
  } else if (v < 0x4000000) {
    lead = 0xF8, follow = 4;
  } else if (v < 0x80000000) {
    lead = 0xFC, follow = 5;
  } else {
    lead = 0xFE, follow = 6;
  }
  bool ok = VELL__bitwriter_append_raw_uint32(
      bw, lead | static_cast<uint32_t>((v >> (6 * follow)) & (0x3F >> follow)), 8);
  while (follow-- > 0) {
    ok &= VELL__bitwriter_append_raw_uint32(
        bw, 0x80 | static_cast<uint32_t>((v >> (6 * follow)) & 0x3F), 8);
  }
  return ok;
}

}  // namespace

VELL__BitWriter *VELL__bitwriter_new() {
  return static_cast<VELL__BitWriter *>(guarded_calloc(1, sizeof(VELL__BitWriter)));
}

void VELL__bitwriter_delete(VELL__BitWriter *bw) {
  VELL__bitwriter_free(bw);
  std::free(bw);
}

bool VELL__bitwriter_init(VELL__BitWriter *bw) {
  bw->words = bw->bits = 0;
  bw->capacity = kInitialCapacity;
  bw->buffer = static_cast<uint32_t *>(guarded_malloc_product(kInitialCapacity, sizeof(uint32_t)));
  if (bw->buffer == nullptr) {
    bw->capacity = 0;
    return false;
  }
  return true;
}

void VELL__bitwriter_free(VELL__BitWriter *bw) {
  std::free(bw->buffer);
  bw->buffer = nullptr;
  bw->capacity = 0;
  bw->words = bw->bits = 0;
}

void VELL__bitwriter_clear(VELL__BitWriter *bw) { bw->words = bw->bits = 0; }

void VELL__bitwriter_print(const VELL__BitWriter *bw, FILE *out) {
  if (bw == nullptr) {
    std::fprintf(out, "bitwriter is NULL\n");
    return;
  }
  std::fprintf(out, "bitwriter: capacity=%u words=%u bits=%u total_bits=%u\n", bw->capacity,
               bw->words, bw->bits, VELL__bitwriter_total_bits(bw));
  for (uint32_t i = 0; i < bw->words; i++) {
    const uint32_t word = VELL__stream_word(bw->buffer[i]);
    std::fprintf(out, "%08X: ", i);
    for (uint32_t j = 0; j < 32; j++) std::fprintf(out, "%01u", (word >> (31 - j)) & 1u);
    std::fputc('\n', out);
  }
  if (bw->bits > 0) {
    std::fprintf(out, "%08X: ", bw->words);
    for (uint32_t j = 0; j < bw->bits; j++) {
      std::fprintf(out, "%01u", (bw->accum >> (bw->bits - 1 - j)) & 1u);
    }
    std::fputc('\n', out);
  }
}

bool VELL__bitwriter_crc16(VELL__BitWriter *bw, uint16_t *crc) {
  const uint8_t *bytes;
  size_t count;
  if (!VELL__bitwriter_get_buffer(bw, &bytes, &count)) return false;
  *crc = VELL__crc16_compute(bytes, static_cast<uint32_t>(count));
  VELL__bitwriter_release_buffer(bw);
  return true;
}

bool VELL__bitwriter_crc8(VELL__BitWriter *bw, uint8_t *crc) {
  const uint8_t *bytes;
  size_t count;
  if (!VELL__bitwriter_get_buffer(bw, &bytes, &count)) return false;
  *crc = VELL__crc8_compute(bytes, static_cast<uint32_t>(count));
  VELL__bitwriter_release_buffer(bw);
  return true;
}

bool VELL__bitwriter_is_byte_aligned(const VELL__BitWriter *bw) { return (bw->bits & 7) == 0; }

uint32_t VELL__bitwriter_total_bits(const VELL__BitWriter *bw) { return bw->words * 32 + bw->bits; }

bool VELL__bitwriter_get_buffer(VELL__BitWriter *bw, const uint8_t **buffer, size_t *bytes) {
  if ((bw->bits & 7) != 0) return false;
  if (bw->bits > 0) {
    if (bw->words == bw->capacity && !grow(bw, 32)) return false;
    // The pending whole bytes go after the completed words without being counted as written.
    bw->buffer[bw->words] = VELL__stream_word(bw->accum << (32 - bw->bits));
  }
  *buffer = reinterpret_cast<const uint8_t *>(bw->buffer);
  *bytes = size_t{bw->words} * 4 + bw->bits / 8;
  return true;
}

void VELL__bitwriter_release_buffer(VELL__BitWriter *) {}

bool VELL__bitwriter_append_zeroes(VELL__BitWriter *bw, uint32_t bits) {
  if (bits == 0) return true;
  if (!ensure(bw, bits)) return false;
  if (bw->bits > 0) {
    const uint32_t room = 32 - bw->bits;
    const uint32_t m = bits < room ? bits : room;
    bw->accum <<= m;
    bw->bits += m;
    if (bw->bits < 32) return true;
    bw->buffer[bw->words++] = VELL__stream_word(bw->accum);
    bw->bits = 0;
    bits -= m;
  }
  const uint32_t whole = bits / 32;
  std::memset(bw->buffer + bw->words, 0, size_t{whole} * 4);
  bw->words += whole;
  if (bits % 32 > 0) {
    bw->accum = 0;
    bw->bits = bits % 32;
  }
  return true;
}

bool VELL__bitwriter_append_raw_uint32(VELL__BitWriter *bw, uint32_t val, uint32_t bits) {
  if (bits == 0) return true;
  if (!ensure(bw, bits)) return false;
  const uint32_t room = 32 - bw->bits;
  if (bits < room) {
    bw->accum = (bw->accum << bits) | val;
    bw->bits += bits;
  } else if (bw->bits > 0) {
    bw->accum = (bw->accum << room) | (val >> (bits - room));
    bw->buffer[bw->words++] = VELL__stream_word(bw->accum);
    bw->accum = val;
    bw->bits = bits - room;
  } else {
    bw->buffer[bw->words++] = VELL__stream_word(val);
    bw->accum = val;
  }
  return true;
}

bool VELL__bitwriter_append_raw_int32(VELL__BitWriter *bw, int32_t val, uint32_t bits) {
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(val) & mask, bits);
}

bool VELL__bitwriter_append_raw_uint64(VELL__BitWriter *bw, uint64_t val, uint32_t bits) {
  if (bits <= 32) return VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(val), bits);
  return VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(val >> 32), bits - 32) &&
         VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(val), 32);
}

bool VELL__bitwriter_append_uint32_le(VELL__BitWriter *bw, uint32_t val) {
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    if (!VELL__bitwriter_append_raw_uint32(bw, (val >> shift) & 0xFF, 8)) return false;
  }
  return true;
}

bool VELL__bitwriter_append_bytes(VELL__BitWriter *bw, const uint8_t vals[], uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (!VELL__bitwriter_append_raw_uint32(bw, vals[i], 8)) return false;
  }
  return true;
}

bool VELL__bitwriter_append_unary(VELL__BitWriter *bw, uint32_t val) {
  if (val < 32) return VELL__bitwriter_append_raw_uint32(bw, 1, val + 1);
  return VELL__bitwriter_append_zeroes(bw, val) && VELL__bitwriter_append_raw_uint32(bw, 1, 1);
}

uint32_t VELL__bitwriter_rice_bits(int32_t val, uint32_t parameter) {
  return 1 + parameter + (fold(val) >> parameter);
}

bool VELL__bitwriter_append_rice_signed(VELL__BitWriter *bw, int32_t val, uint32_t parameter) {
  const uint32_t u = fold(val);
  const uint32_t q = u >> parameter;
  const uint32_t pattern = (1u << parameter) | (u & ((1u << parameter) - 1));
  if (q <= 31 - parameter) return VELL__bitwriter_append_raw_uint32(bw, pattern, q + parameter + 1);
  return VELL__bitwriter_append_zeroes(bw, q) &&
         VELL__bitwriter_append_raw_uint32(bw, pattern, parameter + 1);
}

bool VELL__bitwriter_append_rice_signed_block(VELL__BitWriter *bw, const int32_t *vals,
                                              uint32_t count, uint32_t parameter) {
  const uint32_t k = parameter;
  const uint32_t marker = 1u << k;
  const uint32_t low_mask = marker - 1;
  // Codes are shifted into a 64-bit copy of the accumulator; at most one word completes per
  // short code. Bits above the pending ones are left as they fall.
  uint64_t acc = bw->accum;
  uint32_t pending = bw->bits;
  uint32_t words = bw->words;
  uint32_t capacity = bw->capacity;
  uint32_t *buf = bw->buffer;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t u = fold(vals[i]);
    const uint32_t q = u >> k;
    if (uint64_t{words} + pending + q + 1 >= capacity) {
      bw->words = words;
      bw->bits = pending;
      if (!grow(bw, uint64_t{q} + k + 1)) {
        bw->accum = static_cast<uint32_t>(acc);
        return false;
      }
      buf = bw->buffer;
      capacity = bw->capacity;
    }
    if (q <= 31 - k) {
      const uint32_t len = q + k + 1;
      acc = (acc << len) | (marker | (u & low_mask));
      pending += len;
      if (pending >= 32) {
        pending -= 32;
        buf[words++] = VELL__stream_word(static_cast<uint32_t>(acc >> pending));
      }
    } else {
      bw->accum = static_cast<uint32_t>(acc);
      bw->bits = pending;
      bw->words = words;
      if (!VELL__bitwriter_append_zeroes(bw, q) ||
          !VELL__bitwriter_append_raw_uint32(bw, marker | (u & low_mask), k + 1)) {
        return false;
      }
      acc = bw->accum;
      pending = bw->bits;
      words = bw->words;
      capacity = bw->capacity;
      buf = bw->buffer;
    }
  }
  bw->accum = static_cast<uint32_t>(acc);
  bw->bits = pending;
  bw->words = words;
  return true;
}

bool VELL__bitwriter_append_utf8_uint32(VELL__BitWriter *bw, uint32_t val) {
  return append_coded_number(bw, val);
}

bool VELL__bitwriter_append_utf8_uint64(VELL__BitWriter *bw, uint64_t val) {
  return append_coded_number(bw, val);
}

bool VELL__bitwriter_pad_to_byte(VELL__BitWriter *bw) {
  if ((bw->bits & 7) == 0) return true;
  return VELL__bitwriter_append_zeroes(bw, 8 - (bw->bits & 7));
}
