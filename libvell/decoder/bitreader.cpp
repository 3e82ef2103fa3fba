// MSB-first bit reader: word buffer, refill through the owner's callback, raw, unary, Rice and
// coded-number reads, and the running CRC-16 of the bytes consumed.
#include "bitreader.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "crc.h"

namespace {

constexpr uint32_t kCapacityWords = 2048;

// The CRC continued over the bytes of word from the byte holding bit position from to its end.
inline uint32_t crc16_fold_tail(uint32_t crc, uint32_t word, uint32_t from) {
  if (from == 0) return VELL__crc16_update_word(crc, word);
  for (uint32_t b = from & ~7u; b < 32; b += 8) {
    crc = VELL__crc16_update_byte(crc, (word >> (24 - b)) & 0xFF);
  }
  return crc;
}

inline uint32_t unconsumed(const VELL__BitReader *br) {
  return (br->words - br->consumed_words) * 32 + br->bytes * 8 - br->consumed_bits;
}

// The current word has been read to its end: fold what remains of it and move to the next.
inline void finish_word(VELL__BitReader *br) {
  br->crc16 = crc16_fold_tail(br->crc16, br->buffer[br->consumed_words], br->crc16_position);
  br->crc16_position = 0;
  br->consumed_words++;
  br->consumed_bits = 0;
}

bool refill(VELL__BitReader *br) {
  if (br->consumed_words > 0) {
    uint32_t keep = br->words - br->consumed_words + (br->bytes > 0 ? 1 : 0);
    std::memmove(br->buffer, br->buffer + br->consumed_words, size_t{keep} * 4);
    br->words -= br->consumed_words;
    br->consumed_words = 0;
  }
  uint32_t room = (br->capacity - br->words) * 4 - br->bytes;
  if (room == 0) return false;
  // The partial word goes back to stream byte order so the new bytes land right after it.
  if (br->bytes > 0) br->buffer[br->words] = VELL__stream_word(br->buffer[br->words]);
  uint8_t *end = reinterpret_cast<uint8_t *>(br->buffer) + size_t{br->words} * 4 + br->bytes;
  size_t received = room;
  if (!br->read_callback(end, &received, br->client_data)) {
    if (br->bytes > 0) br->buffer[br->words] = VELL__stream_word(br->buffer[br->words]);
    return false;
  }
  uint32_t total = br->words * 4 + br->bytes + static_cast<uint32_t>(received);
  for (uint32_t i = br->words; i < (total + 3) / 4; i++) br->buffer[i] = VELL__stream_word(br->buffer[i]);
  br->words = total / 4;
  br->bytes = total % 4;
  return true;
}

// Bytes in stream order, one 8-bit read at a time at the edges and a word at a time between.
// out may be null to discard them.
bool move_bytes(VELL__BitReader *br, uint8_t *out, uint32_t count) {
  uint32_t byte;
  for (; count > 0 && br->consumed_bits != 0; count--) {
    if (!VELL__bitreader_take_raw_uint32(br, &byte, 8)) return false;
    if (out != nullptr) *out++ = static_cast<uint8_t>(byte);
  }
  while (count >= 4) {
    if (br->consumed_words < br->words) {
      if (out != nullptr) {
        uint32_t word = VELL__stream_word(br->buffer[br->consumed_words]);
        std::memcpy(out, &word, 4);
        out += 4;
      }
      br->consumed_words++;
      count -= 4;
    } else if (!refill(br)) {
      return false;
    }
  }
  for (; count > 0; count--) {
    if (!VELL__bitreader_take_raw_uint32(br, &byte, 8)) return false;
    if (out != nullptr) *out++ = static_cast<uint8_t>(byte);
  }
  return true;
}

// A coded number (1 to 6 bytes, or 7 when seven_bytes is allowed). On an invalid code *valid is
// false; the bytes read up to and including the bad one stay consumed and recorded.
bool take_coded_number(VELL__BitReader *br, uint64_t *val, bool *valid, bool seven_bytes,
                       uint8_t *raw, uint32_t *rawlen) {
  uint32_t x;
  *valid = false;
  if (!VELL__bitreader_take_raw_uint32(br, &x, 8)) return false;
  if (raw != nullptr) raw[(*rawlen)++] = static_cast<uint8_t>(x);
  uint64_t v;
  uint32_t follow;
  if (!(x & 0x80)) {
    v = x, follow = 0;
  } else if (!(x & 0x20)) {
    v = x & 0x1F, follow = 1;
  } else if (!(x & 0x10)) {
    v = x & 0x0F, follow = 2;
  } else if (!(x & 0x08)) {
    v = x & 0x07, follow = 3;
  } else if (!(x & 0x04)) {
    v = x & 0x03, follow = 4;
  } else if (!(x & 0x02)) {
    v = x & 0x01, follow = 5;
  } else if (seven_bytes && !(x & 0x01)) {
    v = 0, follow = 6;
  } else {
    return true;
  }
  for (; follow > 0; follow--) {
    if (!VELL__bitreader_take_raw_uint32(br, &x, 8)) return false;
    if (raw != nullptr) raw[(*rawlen)++] = static_cast<uint8_t>(x);
    if ((x & 0xC0) != 0x80) return true;
    v = (v << 6) | (x & 0x3F);
  }
  *val = v;
  *valid = true;
  return true;
}

inline int32_t unfold(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))); }

}  // namespace

VELL__BitReader *VELL__bitreader_new() {
  return static_cast<VELL__BitReader *>(guarded_calloc(1, sizeof(VELL__BitReader)));
}

void VELL__bitreader_delete(VELL__BitReader *br) {
  VELL__bitreader_free(br);
  std::free(br);
}

bool VELL__bitreader_init(VELL__BitReader *br, VELL__processor_info cpu,
                          VELL__BitReaderReadCallback read_callback, void *client_data) {
  br->words = br->bytes = 0;
  br->consumed_words = br->consumed_bits = 0;
  br->crc16 = br->crc16_position = 0;
  br->capacity = kCapacityWords;
  br->buffer = static_cast<uint32_t *>(guarded_malloc(kCapacityWords * 4));
  if (br->buffer == nullptr) return false;
  br->read_callback = read_callback;
  br->client_data = client_data;
  br->cpu_info = cpu;
  return true;
}

void VELL__bitreader_free(VELL__BitReader *br) {
  std::free(br->buffer);
  br->buffer = nullptr;
  br->capacity = 0;
  br->words = br->bytes = 0;
  br->consumed_words = br->consumed_bits = 0;
  br->read_callback = nullptr;
  br->client_data = nullptr;
}

bool VELL__bitreader_clear(VELL__BitReader *br) {
  br->words = br->bytes = 0;
  br->consumed_words = br->consumed_bits = 0;
  return true;
}

namespace {

void print_word(const VELL__BitReader *br, uint32_t index, uint32_t nbits, FILE *out) {
  std::fprintf(out, "%08X: ", index);
  uint32_t word = br->buffer[index];
  for (uint32_t j = 0; j < nbits; j++) {
    bool consumed = index < br->consumed_words || (index == br->consumed_words && j < br->consumed_bits);
    if (consumed) {
      std::fputc('.', out);
    } else {
      std::fprintf(out, "%01u", (word >> (31 - j)) & 1u);
    }
  }
  std::fputc('\n', out);
}

}  // namespace

void VELL__bitreader_print(const VELL__BitReader *br, FILE *out) {
  if (br == nullptr) {
    std::fprintf(out, "bitreader is NULL\n");
    return;
  }
  std::fprintf(out, "bitreader: capacity=%u words=%u bytes=%u consumed: words=%u, bits=%u\n",
               br->capacity, br->words, br->bytes, br->consumed_words, br->consumed_bits);
  for (uint32_t i = 0; i < br->words; i++) print_word(br, i, 32, out);
  if (br->bytes > 0) print_word(br, br->words, br->bytes * 8, out);
}

void VELL__bitreader_crc16_start(VELL__BitReader *br, uint16_t seed) {
  br->crc16 = seed;
  br->crc16_position = br->consumed_bits;
}

uint16_t VELL__bitreader_crc16_value(VELL__BitReader *br) {
  // Positions are bytes; one taken off a byte boundary counts from the start of its byte.
  br->crc16_position &= ~7u;
  for (; br->crc16_position < br->consumed_bits; br->crc16_position += 8) {
    uint32_t byte = (br->buffer[br->consumed_words] >> (24 - br->crc16_position)) & 0xFF;
    br->crc16 = VELL__crc16_update_byte(br->crc16, byte);
  }
  return static_cast<uint16_t>(br->crc16);
}

bool VELL__bitreader_is_byte_aligned(const VELL__BitReader *br) {
  return (br->consumed_bits & 7) == 0;
}

uint32_t VELL__bitreader_bits_to_byte_boundary(const VELL__BitReader *br) {
  return 8 - (br->consumed_bits & 7);
}

uint32_t VELL__bitreader_unconsumed_bits(const VELL__BitReader *br) { return unconsumed(br); }

bool VELL__bitreader_take_raw_uint32(VELL__BitReader *br, uint32_t *val, uint32_t bits) {
  if (bits == 0) {
    *val = 0;
    return true;
  }
  while (unconsumed(br) < bits) {
    if (!refill(br)) return false;
  }
  const uint32_t cb = br->consumed_bits;
  const uint32_t word = br->buffer[br->consumed_words];
  const uint32_t left = 32 - cb;
  if (bits < left) {
    *val = (word << cb) >> (32 - bits);
    br->consumed_bits = cb + bits;
    return true;
  }
  // The rest of the current word is taken, so it is a complete one (the partial word holds at
  // most 24 bits); the remainder, if any, comes from the top of the next word.
  uint32_t v = word & (0xFFFFFFFFu >> cb);
  finish_word(br);
  const uint32_t rest = bits - left;
  if (rest > 0) {
    v = (v << rest) | (br->buffer[br->consumed_words] >> (32 - rest));
    br->consumed_bits = rest;
  }
  *val = v;
  return true;
}

bool VELL__bitreader_take_raw_int32(VELL__BitReader *br, int32_t *val, uint32_t bits) {
  uint32_t u;
  if (!VELL__bitreader_take_raw_uint32(br, &u, bits)) return false;
  if (bits > 0 && bits < 32) {
    const uint32_t sign = 1u << (bits - 1);
    u = (u ^ sign) - sign;
  }
  *val = static_cast<int32_t>(u);
  return true;
}

bool VELL__bitreader_take_raw_uint64(VELL__BitReader *br, uint64_t *val, uint32_t bits) {
  uint32_t hi, lo;
  if (bits <= 32) {
    if (!VELL__bitreader_take_raw_uint32(br, &lo, bits)) return false;
    *val = lo;
    return true;
  }
  if (!VELL__bitreader_take_raw_uint32(br, &hi, bits - 32)) return false;
  if (!VELL__bitreader_take_raw_uint32(br, &lo, 32)) return false;
  *val = (uint64_t{hi} << 32) | lo;
  return true;
}

bool VELL__bitreader_take_uint32_le(VELL__BitReader *br, uint32_t *val) {
  uint32_t v = 0, byte;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    if (!VELL__bitreader_take_raw_uint32(br, &byte, 8)) return false;
    v |= byte << shift;
  }
  *val = v;
  return true;
}

bool VELL__bitreader_skip_bits(VELL__BitReader *br, uint32_t bits) {
  uint32_t scratch;
  if (bits == 0) return true;
  if ((br->consumed_bits & 7) != 0) {
    uint32_t n = VELL__bitreader_bits_to_byte_boundary(br);
    if (n > bits) n = bits;
    if (!VELL__bitreader_take_raw_uint32(br, &scratch, n)) return false;
    bits -= n;
  }
  if (bits / 8 > 0 && !move_bytes(br, nullptr, bits / 8)) return false;
  return VELL__bitreader_take_raw_uint32(br, &scratch, bits % 8);
}

bool VELL__bitreader_skip_bytes(VELL__BitReader *br, uint32_t count) {
  return move_bytes(br, nullptr, count);
}

bool VELL__bitreader_take_bytes(VELL__BitReader *br, uint8_t *val, uint32_t count) {
  return move_bytes(br, val, count);
}

bool VELL__bitreader_take_unary(VELL__BitReader *br, uint32_t *val) {
  uint32_t count = 0;
  for (;;) {
    while (br->consumed_words < br->words) {
      const uint32_t b = br->buffer[br->consumed_words] << br->consumed_bits;
      if (b != 0) {
        const uint32_t zeros = static_cast<uint32_t>(__builtin_clz(b));
        *val = count + zeros;
        br->consumed_bits += zeros + 1;
        if (br->consumed_bits == 32) finish_word(br);
        return true;
      }
      count += 32 - br->consumed_bits;
      finish_word(br);
    }
    // Only the partial word is left: its held bits are examined, the rest is not data.
    const uint32_t held = br->bytes * 8;
    if (held > br->consumed_bits) {
      const uint32_t mask = 0xFFFFFFFFu << (32 - held);
      const uint32_t b = (br->buffer[br->consumed_words] & mask) << br->consumed_bits;
      if (b != 0) {
        const uint32_t zeros = static_cast<uint32_t>(__builtin_clz(b));
        *val = count + zeros;
        br->consumed_bits += zeros + 1;
        return true;
      }
      count += held - br->consumed_bits;
      br->consumed_bits = held;
    }
    if (!refill(br)) return false;
  }
}

namespace {

// One code as its folded (unsigned) value.
bool take_rice_folded(VELL__BitReader *br, uint32_t *val, uint32_t parameter) {
  uint32_t q, low;
  if (!VELL__bitreader_take_unary(br, &q)) return false;
  if (!VELL__bitreader_take_raw_uint32(br, &low, parameter)) return false;
  *val = (q << parameter) | low;
  return true;
}

}  // namespace

bool VELL__bitreader_take_rice_signed(VELL__BitReader *br, int32_t *val, uint32_t parameter) {
  uint32_t u;
  if (!take_rice_folded(br, &u, parameter)) return false;
  *val = unfold(u);
  return true;
}

namespace {

// Decodes values from the complete words as far as they go, storing them folded (the sign in
// the lowest bit; the caller unfolds the whole block in one pass): returns the end of the values
// decoded and leaves the reader's position and CRC just past them. The codes are read from a
// 64-bit cache holding `avail` (at most 63) valid bits, left-justified, with zeros below them, so
// a code whose one bit or low bits lie past them shows up as not fitting and ends the run.
// kLzcnt selects a leading-zero count that is defined for 0 (64); the portable count sets the
// lowest bit first (63). Either way an all-zero cache gives a length beyond any `avail`.
template <bool kLzcnt>
__attribute__((always_inline)) inline uint32_t *rice_block_from_words(VELL__BitReader *br,
                                                                      uint32_t *out,
                                                                      uint32_t *const end,
                                                                      const uint32_t k) {
  const uint32_t *const buf = br->buffer;
  const uint32_t *const last = buf + br->words;
  const uint32_t *next = buf + br->consumed_words;
  const uint32_t *fold_next = next;
  uint32_t crc = br->crc16;
  uint32_t crc_from = br->crc16_position;
  uint32_t avail = 32 - br->consumed_bits;
  uint64_t cache = uint64_t{*next++ << br->consumed_bits} << 32;
  if (avail < 32 && next < last) {
    cache |= uint64_t{*next++} << (32 - avail);
    avail += 32;
  }
  while (out != end) {
    uint32_t zeros;
    if constexpr (kLzcnt) {
      uint64_t z;
      __asm__("lzcnt %1, %0" : "=r"(z) : "r"(cache));
      zeros = static_cast<uint32_t>(z);
    } else {
      zeros = static_cast<uint32_t>(__builtin_clzll(cache | 1));
    }
    const uint32_t len = zeros + k + 1;
    if (len > avail) break;
    // The top k + 1 bits after the zeros are the one bit and the low bits; adding
    // (zeros - 1) << k takes the one bit off again and puts the unary part above them.
    const uint32_t top = static_cast<uint32_t>((cache << zeros) >> (63 - k));
    const uint32_t u = ((zeros - 1) << k) + top;
    cache <<= len;
    avail -= len;
    *out++ = u;
    if (avail < 32 && next < last) {
      // Every valid bit lies in word next - 1: the word before it has been read through.
      if (fold_next + 2 <= next) {
        crc = crc16_fold_tail(crc, *fold_next++, crc_from);
        crc_from = 0;
      }
      cache |= uint64_t{*next++} << (32 - avail);
      avail += 32;
    }
  }
  const uint32_t position = static_cast<uint32_t>(next - buf) * 32 - avail;
  const uint32_t *const current = buf + position / 32;
  for (; fold_next < current; fold_next++) {
    crc = crc16_fold_tail(crc, *fold_next, crc_from);
    crc_from = 0;
  }
  br->consumed_words = position / 32;
  br->consumed_bits = position % 32;
  br->crc16 = crc;
  br->crc16_position = crc_from;
  return out;
}

using RiceBlockKernel = uint32_t *(*)(VELL__BitReader *, uint32_t *, uint32_t *, uint32_t);

uint32_t *rice_block_portable(VELL__BitReader *br, uint32_t *out, uint32_t *end, uint32_t k) {
  return rice_block_from_words<false>(br, out, end, k);
}

// Variable shifts without the count register and a one-cycle zero count shorten the chain
// from one code to the next.
__attribute__((target("bmi2,lzcnt"))) uint32_t *rice_block_bmi2(VELL__BitReader *br,
                                                                uint32_t *out, uint32_t *end,
                                                                uint32_t k) {
  return rice_block_from_words<true>(br, out, end, k);
}

RiceBlockKernel pick_rice_block_kernel() {
  __builtin_cpu_init();
  // LZCNT is reported in bit 5 of ECX of the extended leaf (not every compiler names it).
  unsigned eax, ebx, ecx, edx;
  const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0;
  if (lzcnt && __builtin_cpu_supports("bmi2")) return rice_block_bmi2;
  return rice_block_portable;
}

bool take_rice_block(VELL__BitReader *br, int32_t *vals, uint32_t count, uint32_t parameter,
                     RiceBlockKernel kernel) {
  // The folded values share the output's storage (same size, unsigned view).
  uint32_t *const folded = reinterpret_cast<uint32_t *>(vals);
  uint32_t *out = folded;
  uint32_t *const end = folded + count;
  while (out != end) {
    if (br->consumed_words < br->words) {
      out = kernel(br, out, end, parameter);
      if (out == end) break;
    }
    // A long unary part, the end of the complete words, or a refill: one value the plain way.
    if (!take_rice_folded(br, out, parameter)) return false;
    out++;
  }
  // A plain loop the compiler vectorises.
  for (uint32_t i = 0; i < count; i++) vals[i] = unfold(folded[i]);
  return true;
}

}  // namespace

bool VELL__bitreader_take_rice_signed_block(VELL__BitReader *br, int32_t vals[], uint32_t count,
                                            uint32_t parameter) {
  static const RiceBlockKernel kernel = pick_rice_block_kernel();
  return take_rice_block(br, vals, count, parameter, kernel);
}

bool VELL__bitreader_take_rice_signed_block_portable(VELL__BitReader *br, int32_t vals[],
                                                     uint32_t count, uint32_t parameter) {
  return take_rice_block(br, vals, count, parameter, rice_block_portable);
}

bool VELL__bitreader_take_utf8_uint32(VELL__BitReader *br, uint32_t *val, uint8_t *raw,
                                      uint32_t *rawlen) {
  uint64_t v = 0;
  bool valid;
  if (!take_coded_number(br, &v, &valid, false, raw, rawlen)) return false;
  *val = valid ? static_cast<uint32_t>(v) : 0xFFFFFFFFu;
  return true;
}

bool VELL__bitreader_take_utf8_uint64(VELL__BitReader *br, uint64_t *val, uint8_t *raw,
                                      uint32_t *rawlen) {
  uint64_t v = 0;
  bool valid;
  if (!take_coded_number(br, &v, &valid, true, raw, rawlen)) return false;
  *val = valid ? v : 0xFFFFFFFFFFFFFFFFull;
  return true;
}
