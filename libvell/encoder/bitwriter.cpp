// Growable MSB-first bit buffer: raw fields, zero runs, unary and Rice codes, coded numbers,
// and the CRCs of the bytes written.
#include "bitwriter.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "alloc.h"
#include "byte_order.h"
#include "crc.h"

namespace {

constexpr uint32_t kInitialCapacity = 8192;
constexpr uint32_t kGrowthStep = 1024;

// Makes the buffer at least needed words long, in growth steps.
bool grow_to(VELL__BitWriter *bw, uint64_t needed) {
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

// Makes room for bits more bits. Sizes are worked out in 64 bits: a long zero run or unary code
// may ask for close to 2^32 bits, which must not wrap into a small request.
bool grow(VELL__BitWriter *bw, uint64_t bits) {
  return grow_to(bw, uint64_t{bw->words} + (uint64_t{bw->bits} + bits + 31) / 32);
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

namespace {

// The Rice block is written at byte granularity: the completed bytes go straight into the buffer
// and a 64-bit container holds the n (< 8) bits of the byte in progress at its top. Each code is
// placed under them and the whole container stored at the byte in progress, so that a code costs
// no test of whether a word is complete; the bytes stored past the last complete one are zero
// and are overwritten by the next store.
struct RiceCursor {
  uint64_t byte;  // offset of the byte in progress
  uint64_t acc;   // its n bits at the top, zeros below
  uint32_t n;
};

inline void store_stream64(uint8_t *at, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(at, &v, 8);
}

// Takes over the writer's pending bits; the whole bytes among them are stored in the buffer
// (the caller has made room for them).
inline RiceCursor rice_open(VELL__BitWriter *bw) {
  RiceCursor c{uint64_t{bw->words} * 4 + bw->bits / 8, 0, bw->bits & 7};
  if (bw->bits > 0) {
    const uint32_t top = bw->accum << (32 - bw->bits);
    if (bw->bits >= 8) bw->buffer[bw->words] = VELL__stream_word(top);
    c.acc = (uint64_t{top} << 32) << (bw->bits & 24);
  }
  return c;
}

// Hands the position back as completed words and pending bits. The buffer is only read for
// whole bytes of the pending word, which this block or rice_open stored.
inline void rice_close(VELL__BitWriter *bw, const RiceCursor &c) {
  const uint32_t whole = static_cast<uint32_t>(c.byte & 3);
  bw->words = static_cast<uint32_t>(c.byte >> 2);
  bw->bits = whole * 8 + c.n;
  uint32_t accum = 0;
  if (whole > 0) accum = VELL__stream_word(bw->buffer[bw->words]) >> (32 - whole * 8);
  if (c.n > 0) accum = (accum << c.n) | static_cast<uint32_t>(c.acc >> (64 - c.n));
  bw->accum = accum;
}

// Appends a code of len bits (len <= 56, nothing above them set) at p.
inline void rice_put(uint8_t *&p, uint64_t &acc, uint32_t &n, uint64_t code, uint32_t len) {
  const uint32_t total = n + len;
  acc |= code << (64 - total);
  store_stream64(p, acc);
  p += total >> 3;
  acc <<= total & 56;
  n = total & 7;
}

// Values per room check; a fast code takes at most 7 bytes.
constexpr uint32_t kRiceChunk = 512;
constexpr uint32_t kLongestFastCode = 56;

// Groups of eight values: folding, lengths and codes in vector lanes, codes joined in pairs (or
// fours where they fit the container together) and placed by rice_put. Stops at the first
// group with a pair too long for the container (k <= 26 for any pair to fit); returns the
// values written.
// The position comes in and goes out by value: kept behind references it would be reloaded after
// every store into the buffer, which may alias anything.
struct RiceState {
  uint8_t *p;
  uint64_t acc;
  uint32_t n;
  uint32_t done;
};

__attribute__((target("avx2"))) RiceState rice_groups_avx2(RiceState state, const int32_t *vals,
                                                          uint32_t count, uint32_t k) {
  uint8_t *p = state.p;
  uint64_t acc = state.acc;
  uint32_t n = state.n;
  const __m256i marker = _mm256_set1_epi32(static_cast<int>(1u << k));
  const __m256i low = _mm256_set1_epi32(static_cast<int>((1u << k) - 1));
  const __m256i k1 = _mm256_set1_epi32(static_cast<int>(k + 1));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m256i lo32 = _mm256_set1_epi64x(0xFFFFFFFF);
  // Both unary parts of a pair together may hold this many zeros.
  const __m256i pair_room = _mm256_set1_epi64x(static_cast<int64_t>(kLongestFastCode - 2 * (k + 1)));
  const __m256i room = _mm256_set1_epi64x(kLongestFastCode);
  alignas(32) uint64_t codes[4], lens[4];
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(vals + i));
    const __m256i u = _mm256_xor_si256(_mm256_slli_epi32(v, 1), _mm256_srai_epi32(v, 31));
    const __m256i q = _mm256_srl_epi32(u, shift);
    // Unary parts summed in 64-bit lanes, where they cannot wrap.
    const __m256i q_pair = _mm256_add_epi64(_mm256_and_si256(q, lo32), _mm256_srli_epi64(q, 32));
    if (!_mm256_testz_si256(_mm256_cmpgt_epi64(q_pair, pair_room), _mm256_cmpgt_epi64(q_pair, pair_room)))
      break;
    const __m256i len = _mm256_add_epi32(q, k1);
    const __m256i code = _mm256_or_si256(_mm256_and_si256(u, low), marker);
    // The earlier value of each pair goes first, above the later one.
    const __m256i len_second = _mm256_srli_epi64(len, 32);
    const __m256i pair = _mm256_or_si256(_mm256_sllv_epi64(_mm256_and_si256(code, lo32), len_second),
                                         _mm256_srli_epi64(code, 32));
    const __m256i pair_len = _mm256_add_epi64(_mm256_and_si256(len, lo32), len_second);
    // Pairs 0 and 1 (2 and 3) joined in lanes 0 (2).
    const __m256i first = _mm256_unpacklo_epi64(pair, pair), second = _mm256_unpackhi_epi64(pair, pair);
    const __m256i first_len = _mm256_unpacklo_epi64(pair_len, pair_len);
    const __m256i second_len = _mm256_unpackhi_epi64(pair_len, pair_len);
    const __m256i four_len = _mm256_add_epi64(first_len, second_len);
    const __m256i too_long = _mm256_cmpgt_epi64(four_len, room);
    if (_mm256_testz_si256(too_long, too_long)) {
      const __m256i four = _mm256_or_si256(_mm256_sllv_epi64(first, second_len), second);
      _mm256_store_si256(reinterpret_cast<__m256i *>(codes), four);
      _mm256_store_si256(reinterpret_cast<__m256i *>(lens), four_len);
      rice_put(p, acc, n, codes[0], static_cast<uint32_t>(lens[0]));
      rice_put(p, acc, n, codes[2], static_cast<uint32_t>(lens[2]));
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i *>(codes), pair);
      _mm256_store_si256(reinterpret_cast<__m256i *>(lens), pair_len);
      for (int j = 0; j < 4; j++) rice_put(p, acc, n, codes[j], static_cast<uint32_t>(lens[j]));
    }
  }
  return {p, acc, n, i};
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

bool append_rice_block(VELL__BitWriter *bw, const int32_t *vals, uint32_t count, uint32_t k,
                       bool use_avx2) {
  if (count == 0) return true;
  const uint32_t marker = 1u << k;
  const uint32_t low_mask = marker - 1;
  use_avx2 = use_avx2 && k + 1 <= kLongestFastCode / 2;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t chunk = count - i < kRiceChunk ? count - i : kRiceChunk;
    // Room for the chunk's fast codes and the 8-byte store after the last of them.
    const uint64_t at = uint64_t{bw->words} * 4 + bw->bits / 8;
    if (!grow_to(bw, (at + uint64_t{chunk} * 8 + 16 + 3) / 4)) return false;
    RiceCursor c = rice_open(bw);
    uint8_t *const base = reinterpret_cast<uint8_t *>(bw->buffer);
    uint8_t *p = base + c.byte;
    uint64_t acc = c.acc;
    uint32_t n = c.n;
    const uint32_t end = i + chunk;
    bool long_code = false;
    while (i < end) {
      // After a group the vector path stops at, that group value by value.
      uint32_t group_end = end;
      if (use_avx2 && end - i >= 8) {
        const RiceState after = rice_groups_avx2({p, acc, n, 0}, vals + i, end - i, k);
        p = after.p;
        acc = after.acc;
        n = after.n;
        i += after.done;
        group_end = end - i < 8 ? end : i + 8;
      }
      while (i < group_end) {
        // Two codes at a time where they fit the container together, else one.
        if (i + 1 < group_end) {
          const uint32_t u0 = fold(vals[i]), u1 = fold(vals[i + 1]);
          const uint64_t len0 = uint64_t{u0 >> k} + k + 1, len1 = uint64_t{u1 >> k} + k + 1;
          if (len0 + len1 <= kLongestFastCode) {
            const uint64_t code =
                (uint64_t{marker | (u0 & low_mask)} << len1) | (marker | (u1 & low_mask));
            rice_put(p, acc, n, code, static_cast<uint32_t>(len0 + len1));
            i += 2;
            continue;
          }
        }
        const uint32_t u = fold(vals[i]);
        const uint64_t len = uint64_t{u >> k} + k + 1;
        if (len > kLongestFastCode) {
          long_code = true;
          break;
        }
        rice_put(p, acc, n, marker | (u & low_mask), static_cast<uint32_t>(len));
        i++;
      }
      if (long_code) break;
    }
    c.byte = static_cast<uint64_t>(p - base);
    c.acc = acc;
    c.n = n;
    rice_close(bw, c);
    if (long_code) {
      // A long unary part: a zero run, then the marker and low bits.
      const uint32_t u = fold(vals[i]);
      if (!VELL__bitwriter_append_zeroes(bw, u >> k) ||
          !VELL__bitwriter_append_raw_uint32(bw, marker | (u & low_mask), k + 1))
        return false;
      i++;
    }
  }
  return true;
}

}  // namespace

bool VELL__bitwriter_append_rice_signed_block(VELL__BitWriter *bw, const int32_t *vals,
                                              uint32_t count, uint32_t parameter) {
  return append_rice_block(bw, vals, count, parameter, kHasAvx2);
}

bool VELL__bitwriter_append_rice_signed_block_portable(VELL__BitWriter *bw, const int32_t *vals,
                                                       uint32_t count, uint32_t parameter) {
  return append_rice_block(bw, vals, count, parameter, false);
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
