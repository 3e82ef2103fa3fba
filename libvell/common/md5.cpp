// MD5 (RFC 1321) and the packing of per-channel samples into the byte stream it digests.
#include "md5.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "alloc.h"

namespace {

// Computes an MD5 digest over raw bytes or over per-channel samples, which are first packed into
// an interleaved little-endian stream. Samples go through the packing routines into a stack or
// heap buffer, then through the update, which feeds 64-byte blocks to the transform. The context
// carries the chaining words, a 64-bit byte count split over two words, the unfinished block and a
// reusable heap buffer. A context must be initialised first, may then be updated repeatedly, and
// is finished once, which also frees the heap buffer.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Assembling the word from bytes works on either byte order and at any alignment, which matters
// because the update passes the caller's pointer straight to the transform.
inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The pending block is filled and read as bytes, so its words hold stream order rather than native
// values until the transform decodes them.
inline uint8_t *block_bytes(VELL__MD5Context *ctx) { return reinterpret_cast<uint8_t *>(ctx->in); }

// The count must stay within 1 to 31, since 0 would shift right by the full width, which is
// undefined. The steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// A bitwise choice: where a bit of x is set the result takes y, elsewhere z. This form needs no
// complement of x.
inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector between x and y.
inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return f1(z, x, y); }
inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The first word argument is the one updated; the other three are only read. Callers add the round
// constant to the message word beforehand, and all sums wrap modulo 2^32.
#define VELL_MD5_STEP(f, w, x, y, z, data, s) (w += f(x, y, z) + (data), w = rotl(w, s) + x)

// One 64-byte block into the four chaining words.
void transform(uint32_t buf[4], const uint8_t *block) {
  // The block is decoded once up front because each of the four rounds reads all sixteen words in
  // a different order.
  uint32_t in[16];
  for (int i = 0; i < 16; i++) in[i] = load_le32(block + 4 * i);
  uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

  // Instead of moving values between registers, the arguments rotate: a, d, c and b are updated in
  // turn, so every step depends on the one before and the order is fixed.
  VELL_MD5_STEP(f1, a, b, c, d, in[0] + 0xd76aa478u, 7);
  VELL_MD5_STEP(f1, d, a, b, c, in[1] + 0xe8c7b756u, 12);
  VELL_MD5_STEP(f1, c, d, a, b, in[2] + 0x242070dbu, 17);
  VELL_MD5_STEP(f1, b, c, d, a, in[3] + 0xc1bdceeeu, 22);
  VELL_MD5_STEP(f1, a, b, c, d, in[4] + 0xf57c0fafu, 7);
  VELL_MD5_STEP(f1, d, a, b, c, in[5] + 0x4787c62au, 12);
  VELL_MD5_STEP(f1, c, d, a, b, in[6] + 0xa8304613u, 17);
  VELL_MD5_STEP(f1, b, c, d, a, in[7] + 0xfd469501u, 22);
  VELL_MD5_STEP(f1, a, b, c, d, in[8] + 0x698098d8u, 7);
  VELL_MD5_STEP(f1, d, a, b, c, in[9] + 0x8b44f7afu, 12);
  VELL_MD5_STEP(f1, c, d, a, b, in[10] + 0xffff5bb1u, 17);
  VELL_MD5_STEP(f1, b, c, d, a, in[11] + 0x895cd7beu, 22);
  VELL_MD5_STEP(f1, a, b, c, d, in[12] + 0x6b901122u, 7);
  VELL_MD5_STEP(f1, d, a, b, c, in[13] + 0xfd987193u, 12);
  VELL_MD5_STEP(f1, c, d, a, b, in[14] + 0xa679438eu, 17);
  VELL_MD5_STEP(f1, b, c, d, a, in[15] + 0x49b40821u, 22);

  // The second round visits word (5k + 1) mod 16 at step k, giving 1, 6, 11, 0 and so on.
  VELL_MD5_STEP(f2, a, b, c, d, in[1] + 0xf61e2562u, 5);
  VELL_MD5_STEP(f2, d, a, b, c, in[6] + 0xc040b340u, 9);
  VELL_MD5_STEP(f2, c, d, a, b, in[11] + 0x265e5a51u, 14);
  VELL_MD5_STEP(f2, b, c, d, a, in[0] + 0xe9b6c7aau, 20);
  VELL_MD5_STEP(f2, a, b, c, d, in[5] + 0xd62f105du, 5);
  VELL_MD5_STEP(f2, d, a, b, c, in[10] + 0x02441453u, 9);
  VELL_MD5_STEP(f2, c, d, a, b, in[15] + 0xd8a1e681u, 14);
  VELL_MD5_STEP(f2, b, c, d, a, in[4] + 0xe7d3fbc8u, 20);
  VELL_MD5_STEP(f2, a, b, c, d, in[9] + 0x21e1cde6u, 5);
  VELL_MD5_STEP(f2, d, a, b, c, in[14] + 0xc33707d6u, 9);
  VELL_MD5_STEP(f2, c, d, a, b, in[3] + 0xf4d50d87u, 14);
  VELL_MD5_STEP(f2, b, c, d, a, in[8] + 0x455a14edu, 20);
  VELL_MD5_STEP(f2, a, b, c, d, in[13] + 0xa9e3e905u, 5);
  VELL_MD5_STEP(f2, d, a, b, c, in[2] + 0xfcefa3f8u, 9);
  VELL_MD5_STEP(f2, c, d, a, b, in[7] + 0x676f02d9u, 14);
  VELL_MD5_STEP(f2, b, c, d, a, in[12] + 0x8d2a4c8au, 20);

  // Here the word index is (3k + 5) mod 16: 5, 8, 11, 14, 1.
  VELL_MD5_STEP(f3, a, b, c, d, in[5] + 0xfffa3942u, 4);
  VELL_MD5_STEP(f3, d, a, b, c, in[8] + 0x8771f681u, 11);
  VELL_MD5_STEP(f3, c, d, a, b, in[11] + 0x6d9d6122u, 16);
  VELL_MD5_STEP(f3, b, c, d, a, in[14] + 0xfde5380cu, 23);
  VELL_MD5_STEP(f3, a, b, c, d, in[1] + 0xa4beea44u, 4);
  VELL_MD5_STEP(f3, d, a, b, c, in[4] + 0x4bdecfa9u, 11);
  VELL_MD5_STEP(f3, c, d, a, b, in[7] + 0xf6bb4b60u, 16);
  VELL_MD5_STEP(f3, b, c, d, a, in[10] + 0xbebfbc70u, 23);
  VELL_MD5_STEP(f3, a, b, c, d, in[13] + 0x289b7ec6u, 4);
  VELL_MD5_STEP(f3, d, a, b, c, in[0] + 0xeaa127fau, 11);
  VELL_MD5_STEP(f3, c, d, a, b, in[3] + 0xd4ef3085u, 16);
  VELL_MD5_STEP(f3, b, c, d, a, in[6] + 0x04881d05u, 23);
  VELL_MD5_STEP(f3, a, b, c, d, in[9] + 0xd9d4d039u, 4);
  VELL_MD5_STEP(f3, d, a, b, c, in[12] + 0xe6db99e5u, 11);
  VELL_MD5_STEP(f3, c, d, a, b, in[15] + 0x1fa27cf8u, 16);
  VELL_MD5_STEP(f3, b, c, d, a, in[2] + 0xc4ac5665u, 23);

  // The last round uses 7k mod 16: 0, 7, 14, 5.
  VELL_MD5_STEP(f4, a, b, c, d, in[0] + 0xf4292244u, 6);
  VELL_MD5_STEP(f4, d, a, b, c, in[7] + 0x432aff97u, 10);
  VELL_MD5_STEP(f4, c, d, a, b, in[14] + 0xab9423a7u, 15);
  VELL_MD5_STEP(f4, b, c, d, a, in[5] + 0xfc93a039u, 21);
  VELL_MD5_STEP(f4, a, b, c, d, in[12] + 0x655b59c3u, 6);
  VELL_MD5_STEP(f4, d, a, b, c, in[3] + 0x8f0ccc92u, 10);
  VELL_MD5_STEP(f4, c, d, a, b, in[10] + 0xffeff47du, 15);
  VELL_MD5_STEP(f4, b, c, d, a, in[1] + 0x85845dd1u, 21);
  VELL_MD5_STEP(f4, a, b, c, d, in[8] + 0x6fa87e4fu, 6);
  VELL_MD5_STEP(f4, d, a, b, c, in[15] + 0xfe2ce6e0u, 10);
  VELL_MD5_STEP(f4, c, d, a, b, in[6] + 0xa3014314u, 15);
  VELL_MD5_STEP(f4, b, c, d, a, in[13] + 0x4e0811a1u, 21);
  VELL_MD5_STEP(f4, a, b, c, d, in[4] + 0xf7537e82u, 6);
  VELL_MD5_STEP(f4, d, a, b, c, in[11] + 0xbd3af235u, 10);
  VELL_MD5_STEP(f4, c, d, a, b, in[2] + 0x2ad7d2bbu, 15);
  VELL_MD5_STEP(f4, b, c, d, a, in[9] + 0xeb86d391u, 21);

  // Adding the state from before the block chains the blocks together and keeps the rounds from
  // simply being run backwards.
  buf[0] += a;
  buf[1] += b;
  buf[2] += c;
  buf[3] += d;
}

#undef VELL_MD5_STEP

// Little-endian stores of whole groups; the packing loops below are written as one such store
// per sample or sample pair so that the compiler can vectorise them.
template <typename T>
inline void store(uint8_t *p, T v) {
  // memcpy permits unaligned destinations, but writes native byte order, so the callers may run
  // only on little-endian machines.
  std::memcpy(p, &v, sizeof v);
}

// Going through unsigned keeps the two's complement bits and makes the later shifts free of sign
// extension.
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

inline void store_24(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

#if defined(__x86_64__) || defined(__i386__)
#define VELL_MD5_PACK24_SSSE3 1
// 3-byte packing has no plain form the compiler vectorises on baseline x86-64; with SSSE3 one
// byte shuffle per four samples drops the top bytes. Each step turns 16 samples (a, b, c, d
// hold four each, in stream order) into 48 output bytes.
__attribute__((target("ssse3"))) inline void store_16x24(uint8_t *p, __m128i a, __m128i b, __m128i c, __m128i d) {
  // Each index skips the fourth byte of a sample, and -1 writes zero, so the top four bytes are
  // clear for the OR with a neighbour.
  const __m128i drop_top = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  a = _mm_shuffle_epi8(a, drop_top);
  b = _mm_shuffle_epi8(b, drop_top);
  c = _mm_shuffle_epi8(c, drop_top);
  d = _mm_shuffle_epi8(d, drop_top);
  // Each register now holds 12 useful bytes, spread over three stores as 12 + 4, 8 + 8 and 4 + 12.
  // Exactly 48 bytes are written, so the output needs no slack at its end.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

inline __m128i load4(const int32_t *s) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)); }

// Both return the number of samples per channel packed; the caller packs the rest.
__attribute__((target("ssse3"))) uint32_t pack_mono24_ssse3(uint8_t *out, const int32_t *s, uint32_t samples) {
  uint32_t i = 0;
  // Only full groups of 16 are taken: 37 samples pack 32 and leave 5 to the caller.
  for (; i + 16 <= samples; i += 16)
    store_16x24(out + 3 * size_t{i}, load4(s + i), load4(s + i + 4), load4(s + i + 8), load4(s + i + 12));
  return i;
}

__attribute__((target("ssse3"))) uint32_t pack_stereo24_ssse3(uint8_t *out, const int32_t *l, const int32_t *r,
                                                              uint32_t samples) {
  uint32_t i = 0;
  // Eight samples per channel make the 16 that one packing step takes.
  for (; i + 8 <= samples; i += 8) {
    const __m128i l0 = load4(l + i), r0 = load4(r + i), l1 = load4(l + i + 4), r1 = load4(r + i + 4);
    // Unpacking interleaves the channels as l, r, l, r, the low halves giving the first two pairs
    // and the high halves the next two.
    store_16x24(out + 6 * size_t{i}, _mm_unpacklo_epi32(l0, r0), _mm_unpackhi_epi32(l0, r0),
                _mm_unpacklo_epi32(l1, r1), _mm_unpackhi_epi32(l1, r1));
  }
  return i;
}

// The processor is queried on the first call only; the static keeps the answer.
bool have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

void pack_mono(uint8_t *out, const int32_t *s, uint32_t samples, uint32_t bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1:
      for (uint32_t i = 0; i < samples; i++) out[i] = static_cast<uint8_t>(s[i]);
      break;
    case 2:
      for (uint32_t i = 0; i < samples; i++) store<uint16_t>(out + 2 * size_t{i}, static_cast<uint16_t>(s[i]));
      break;
    case 3: {
      uint32_t i = 0;
#ifdef VELL_MD5_PACK24_SSSE3
      // The count returned becomes the start of the scalar loop, which handles the remainder, or
      // everything when SSSE3 is absent.
      if (have_ssse3()) i = pack_mono24_ssse3(out, s, samples);
#endif
      for (; i < samples; i++) store_24(out + 3 * size_t{i}, u(s[i]));
      break;
    }
    default:
      // Four-byte samples already lie in memory as the stream wants them on a little-endian
      // machine, so one copy is enough.
      std::memcpy(out, s, 4 * size_t{samples});
      break;
  }
}

void pack_stereo(uint8_t *out, const int32_t *l, const int32_t *r, uint32_t samples, uint32_t bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1:
      // Both samples are masked before they are joined; otherwise the sign bits of a negative left
      // sample would overwrite the right one.
      for (uint32_t i = 0; i < samples; i++)
        store<uint16_t>(out + 2 * size_t{i}, static_cast<uint16_t>((u(l[i]) & 0xFFu) | ((u(r[i]) & 0xFFu) << 8)));
      break;
    case 2:
      // Only the left sample needs a mask, as the shift pushes out the upper half of the right.
      // Left -1 and right 2 give 0x0002FFFF, stored as FF FF 02 00.
      for (uint32_t i = 0; i < samples; i++) store<uint32_t>(out + 4 * size_t{i}, (u(l[i]) & 0xFFFFu) | (u(r[i]) << 16));
      break;
    case 3: {
      uint32_t i = 0;
#ifdef VELL_MD5_PACK24_SSSE3
      if (have_ssse3()) i = pack_stereo24_ssse3(out, l, r, samples);
#endif
      for (; i < samples; i++) {
        store_24(out + 6 * size_t{i}, u(l[i]));
        store_24(out + 6 * size_t{i} + 3, u(r[i]));
      }
      break;
    }
    default:
      // The left sample is made unsigned before widening, so a negative value does not fill the
      // right channel's half with ones.
      for (uint32_t i = 0; i < samples; i++) store<uint64_t>(out + 8 * size_t{i}, uint64_t{u(l[i])} | (uint64_t{u(r[i])} << 32));
      break;
  }
}

// The byte stream by its definition: channel-interleaved, low bytes first.
template <uint32_t kBytes>
void pack_interleaved(uint8_t *out, const int32_t *const signal[], uint32_t channels, uint32_t samples) {
  // Sample by sample, then channel by channel: with three bytes, -2 comes out as FE FF FF.
  for (uint32_t i = 0; i < samples; i++)
    for (uint32_t ch = 0; ch < channels; ch++) {
      uint32_t v = u(signal[ch][i]);
      for (uint32_t k = 0; k < kBytes; k++) *out++ = static_cast<uint8_t>(v >> (8 * k));
    }
}

}  // namespace

// The buffer pointer is overwritten, not freed, so a context that already owns a buffer must be
// finished before it is initialised again. The block needs no clearing, as a count of zero marks
// it empty.
void VELL__md5_init(VELL__MD5Context *context) {
  context->buf[0] = 0x67452301u;
  context->buf[1] = 0xefcdab89u;
  context->buf[2] = 0x98badcfeu;
  context->buf[3] = 0x10325476u;
  context->bytes[0] = 0;
  context->bytes[1] = 0;
  context->internal_buf = nullptr;
  context->capacity = 0;
}

void VELL__md5_update(VELL__MD5Context *context, const uint8_t *bytes, uint32_t count) {
  if (count == 0) return;
  // The low six bits of the byte count tell how full the block is. They stay right when the low
  // word wraps, because 2^32 is a multiple of 64.
  uint32_t held = context->bytes[0] & 0x3Fu;
  context->bytes[0] += count;
  // An unsigned sum smaller than its addend has wrapped, so a carry goes into the high word.
  if (context->bytes[0] < count) context->bytes[1]++;

  uint8_t *block = block_bytes(context);
  uint32_t room = 64 - held;
  // The comparison is strict, so a block that becomes exactly full is digested at once and at most
  // 63 bytes are ever held between calls.
  if (count < room) {
    std::memcpy(block + held, bytes, count);
    return;
  }
  std::memcpy(block + held, bytes, room);
  transform(context->buf, block);
  bytes += room;
  count -= room;
  // Further whole blocks are digested in place. With 60 bytes held and 100 arriving, 4 complete
  // the block, 64 are digested here and 32 are kept below.
  for (; count >= 64; bytes += 64, count -= 64) transform(context->buf, bytes);
  std::memcpy(block, bytes, count);
}

void VELL__md5_final(uint8_t digest[16], VELL__MD5Context *context) {
  uint8_t *block = block_bytes(context);
  uint32_t held = context->bytes[0] & 0x3Fu;
  // At most 63 bytes are held, so the marker byte always fits.
  block[held++] = 0x80;
  // The length field needs the last 8 bytes. With 55 bytes held the marker makes 56 and it fits;
  // with 56 it makes 57, so this block is zero-filled and digested and the length goes into
  // another.
  if (held > 56) {
    std::memset(block + held, 0, 64 - held);
    transform(context->buf, block);
    held = 0;
  }
  std::memset(block + held, 0, 56 - held);
  // The length is stored in bits, so the 64-bit byte count is multiplied by 8 across its two
  // words, the top three bits of the low word moving into the high one.
  store_le32(block + 56, context->bytes[0] << 3);
  store_le32(block + 60, (context->bytes[1] << 3) | (context->bytes[0] >> 29));
  transform(context->buf, block);
  for (int i = 0; i < 4; i++) store_le32(digest + 4 * i, context->buf[i]);

  // Ownership of the heap buffer ends here; clearing the pointer prevents a second free if this
  // runs again.
  std::free(context->internal_buf);
  context->internal_buf = nullptr;
  context->capacity = 0;
}

void VELL__md5_pack_samples_scalar(uint8_t *out, const int32_t *const signal[], uint32_t channels,
                                   uint32_t samples, uint32_t bytes_per_sample) {
  // Choosing the width outside the loops gives each instance a constant inner byte count. Any
  // width other than 1 to 3 is packed as 4 bytes.
  switch (bytes_per_sample) {
    case 1: return pack_interleaved<1>(out, signal, channels, samples);
    case 2: return pack_interleaved<2>(out, signal, channels, samples);
    case 3: return pack_interleaved<3>(out, signal, channels, samples);
    default: return pack_interleaved<4>(out, signal, channels, samples);
  }
}

void VELL__md5_pack_samples(uint8_t *out, const int32_t *const signal[], uint32_t channels,
                            uint32_t samples, uint32_t bytes_per_sample) {
  if (samples == 0 || channels == 0) return;
  // The mono and stereo paths store in native order, so big-endian machines take the bytewise
  // route for every channel count.
  if constexpr (!kLittleEndian) {
    VELL__md5_pack_samples_scalar(out, signal, channels, samples, bytes_per_sample);
    return;
  }
  if (channels == 1) return pack_mono(out, signal[0], samples, bytes_per_sample);
  if (channels == 2) return pack_stereo(out, signal[0], signal[1], samples, bytes_per_sample);
  VELL__md5_pack_samples_scalar(out, signal, channels, samples, bytes_per_sample);
}

// Returns false for a width outside 1 to 4, a total beyond 32 bits or a failed allocation. Each of
// these is found before any byte is digested, so the running digest is then unchanged.
bool VELL__md5_accumulate(VELL__MD5Context *context, const int32_t *const signal[],
                          uint32_t channels, uint32_t samples, uint32_t bytes_per_sample) {
  if (bytes_per_sample < 1 || bytes_per_sample > 4) return false;
  const uint64_t frame_bytes = uint64_t{channels} * bytes_per_sample;
  // Bounding this factor first means the next product of two 32-bit values cannot overflow 64
  // bits.
  if (frame_bytes > 0xFFFFFFFFu) return false;
  const uint64_t total = frame_bytes * samples;
  if (total > 0xFFFFFFFFu) return false;
  const uint32_t size = static_cast<uint32_t>(total);

  // Up to eight channels of a few bytes each, the usual case, are packed a piece at a time into
  // a buffer on the stack that stays in the first-level cache and is digested straight from
  // there, a whole number of 64-byte blocks per piece.
  constexpr uint32_t kChunk = 4096;
  constexpr uint32_t kMaxChunkChannels = 8;
  if (channels >= 1 && channels <= kMaxChunkChannels) {  // so 1 to 32 bytes per sample
    alignas(64) uint8_t chunk[kChunk];
    // Multiplying by 64 last makes every full piece a multiple of 64 bytes. Stereo at 3 bytes has
    // 6 per sample: 64 / 6 is 10, so 640 samples fill 3840 bytes. At the maximum of 32 bytes it is
    // still 128 samples, so the loop always advances.
    const uint32_t per_chunk = kChunk / 64 / static_cast<uint32_t>(frame_bytes) * 64;
    // These copies advance through the samples, leaving the caller's pointer array untouched.
    const int32_t *at[kMaxChunkChannels];
    for (uint32_t ch = 0; ch < channels; ch++) at[ch] = signal[ch];
    for (uint32_t done = 0; done < samples;) {
      const uint32_t n = samples - done < per_chunk ? samples - done : per_chunk;
      VELL__md5_pack_samples(chunk, at, channels, n, bytes_per_sample);
      VELL__md5_update(context, chunk, n * static_cast<uint32_t>(frame_bytes));
      for (uint32_t ch = 0; ch < channels; ch++) at[ch] += n;
      done += n;
    }
    return true;
  }

  // More than eight channels arrive here, and also zero channels, for which the size is 0 and
  // nothing is allocated or digested.
  if (context->capacity < size) {
    // The old contents need not survive, so when growing in place fails, a fresh block may
    // still be had once the old one is gone.
    void *grown = guarded_realloc_product(context->internal_buf, size, 1);
    if (grown == nullptr) {
      std::free(context->internal_buf);
      // Pointer and capacity are cleared before the next attempt, so if that fails too the context
      // holds no dangling pointer and can still be finished.
      context->internal_buf = nullptr;
      context->capacity = 0;
      grown = guarded_malloc(size);
      if (grown == nullptr) return false;
    }
    context->internal_buf = static_cast<uint8_t *>(grown);
    // The capacity is recorded only once the memory is held, and later calls of equal or smaller
    // size reuse the buffer.
    context->capacity = size;
  }

  VELL__md5_pack_samples(context->internal_buf, signal, channels, samples, bytes_per_sample);
  VELL__md5_update(context, context->internal_buf, size);
  return true;
}
