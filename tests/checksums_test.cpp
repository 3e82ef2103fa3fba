/*
 * Checks the CRC-8, CRC-16 and MD5 routines against published digests, fixed values and slower
 * reference computations. The CRC tests compare the table-driven and block forms with a bit-serial
 * register written here. The MD5 tests feed a context through init, update or accumulate, and
 * final, and compare hex digests. Sample packing is also checked on its own against the scalar
 * packer, which supplies the expected bytes for accumulate as well. Random input comes from fixed
 * seeds, so a failing case can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/md5.h"

namespace {

// Bit-serial shift register: the polynomial definition, independent of any table.
uint32_t crc_bitwise(const uint8_t *data, size_t n, uint32_t poly, int width, uint32_t crc = 0) {
  // Width 32 has its own mask because shifting a 32-bit one by 32 places is undefined.
  const uint32_t top = 1u << (width - 1), mask = (width == 32) ? 0xFFFFFFFFu : (1u << width) - 1;
  for (size_t i = 0; i < n; i++) {
    // The byte enters at the top of the register, most significant bit first, so width must be at
    // least 8. For width 16 it is shifted up by 8.
    crc ^= uint32_t{data[i]} << (width - 8);
    // For the byte 0x01 with polynomial 0x07 and width 8, seven shifts bring the register to 0x80.
    // The eighth pushes that bit out and leaves 0x07, which is entry 1 of the CRC-8 table.
    for (int b = 0; b < 8; b++) crc = ((crc & top) ? (crc << 1) ^ poly : crc << 1) & mask;
  }
  return crc;
}

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// every platform. Each output keeps only its low 8 bits.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::string hex(const uint8_t *bytes, size_t n) {
  std::string s;
  // Two hex digits and the terminator.
  char two[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

std::string md5_of(const uint8_t *bytes, uint32_t n) {
  VELL__MD5Context ctx;
  VELL__md5_init(&ctx);
  VELL__md5_update(&ctx, bytes, n);
  uint8_t digest[16];
  VELL__md5_final(digest, &ctx);
  return hex(digest, 16);
}

// Ends a context and also checks that final has given up the heap buffer and reset its capacity.
// Anything a test wants to know about the capacity must therefore be read before this call.
std::string finish(VELL__MD5Context *ctx) {
  uint8_t digest[16];
  VELL__md5_final(digest, ctx);
  EXPECT_EQ(ctx->internal_buf, nullptr);
  EXPECT_EQ(ctx->capacity, 0u);
  return hex(digest, 16);
}

}  // namespace

TEST(Crc, KnownVectors) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t crc8;
    uint16_t crc16;
  } cases[] = {
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xF4, 0xFEE8},
      {{0xFF, 0xF8}, 0x31, 0x001C},
      {{}, 0x00, 0x0000},
  };
  for (const auto &c : cases) {
    const auto n = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(VELL__crc8_compute(c.bytes.data(), n), c.crc8);
    EXPECT_EQ(VELL__crc16_compute(c.bytes.data(), n), c.crc16);
    EXPECT_EQ(VELL__crc16_update_block_scalar(c.bytes.data(), n, 0), c.crc16);
    // The single-step form updates a register in place, so it has to start from 0 to agree with
    // the compute function.
    uint8_t stepped = 0;
    for (uint8_t b : c.bytes) VELL__crc8_step(b, &stepped);
    EXPECT_EQ(stepped, c.crc8);
  }
}

TEST(Crc, TablesFollowThePolynomials) {
  // The first entries can be checked by hand. Entry 3 is the XOR of entries 1 and 2, since a CRC
  // with a zero start is linear: 0x07 ^ 0x0E = 0x09, and 0x8005 ^ 0x800F = 0x000A.
  EXPECT_EQ(VELL__Crc8Lookup[1], 0x07);
  EXPECT_EQ(VELL__Crc8Lookup[2], 0x0E);
  EXPECT_EQ(VELL__Crc8Lookup[3], 0x09);
  EXPECT_EQ(VELL__Crc16Lookup[1], 0x8005u);
  EXPECT_EQ(VELL__Crc16Lookup[2], 0x800Fu);
  EXPECT_EQ(VELL__Crc16Lookup[3], 0x000Au);
  for (uint32_t i = 0; i < 256; i++) {
    const uint8_t byte = static_cast<uint8_t>(i);
    ASSERT_EQ(VELL__Crc8Lookup[i], crc_bitwise(&byte, 1, 0x07, 8)) << i;
    ASSERT_EQ(VELL__Crc16Lookup[i], crc_bitwise(&byte, 1, 0x8005, 16)) << i;
  }
}

// The 8-byte CRC-16 path against the byte-at-a-time form and the bit-serial definition, for
// every length around the 8-byte steps and the 1024-byte four-lane blocks, unaligned starts and
// continued (non-zero) registers.
TEST(Crc, FastPathMatchesByteAtATime) {
  // The 16 spare bytes keep the largest case inside the data: offset 7 plus 4096 bytes ends at
  // 4103.
  const auto data = random_bytes(4096 + 16, 7);
  for (uint32_t offset = 0; offset < 8; offset++)
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 1023u, 1024u, 1025u,
                       2047u, 2055u, 3077u, 4096u}) {
      const uint8_t *p = data.data() + offset;
      for (uint16_t seed : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1234}}) {
        const uint16_t fast = VELL__crc16_update_block(p, n, seed);
        ASSERT_EQ(fast, VELL__crc16_update_block_scalar(p, n, seed)) << offset << " " << n << " " << seed;
        ASSERT_EQ(fast, crc_bitwise(p, n, 0x8005, 16, seed)) << offset << " " << n;
      }
      // A non-zero start shows that the block form continues from the register it is given.
      uint8_t crc8 = 0x5A;
      VELL__crc8_step_block(p, n, &crc8);
      ASSERT_EQ(crc8, crc_bitwise(p, n, 0x07, 8, 0x5A));
    }
  // A block split anywhere continues to the same register.
  const uint16_t whole = VELL__crc16_compute(data.data(), 1000);
  // The CRC of the first part is the seed for the rest. A cut at 333 leaves 667 bytes, so neither
  // part is a multiple of 8.
  for (uint32_t cut : {1u, 5u, 8u, 333u, 999u})
    EXPECT_EQ(VELL__crc16_update_block(data.data() + cut, 1000 - cut, VELL__crc16_compute(data.data(), cut)), whole);
  // The register is held in 32 bits here, so equality with the 16-bit result also shows that no
  // stray bits remain above bit 15.
  uint32_t bytewise = 0;
  for (uint32_t i = 0; i < 1000; i++) bytewise = VELL__crc16_update_byte(bytewise, data[i]);
  EXPECT_EQ(bytewise, whole);
  // A whole 32-bit word (most significant byte first) at a time.
  uint32_t wordwise = 0;
  // The length is a multiple of 4, so the last word ends exactly at byte 999.
  for (uint32_t i = 0; i < 1000; i += 4) {
    const uint32_t word = uint32_t{data[i]} << 24 | uint32_t{data[i + 1]} << 16 |
                          uint32_t{data[i + 2]} << 8 | data[i + 3];
    wordwise = VELL__crc16_update_word(wordwise, word);
  }
  EXPECT_EQ(wordwise, whole);
}

TEST(Md5, KnownDigests) {
  struct Case {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(md5_of(reinterpret_cast<const uint8_t *>(c.message.data()), static_cast<uint32_t>(c.message.size())),
              c.digest)
        << c.message.size();

  // Lengths around the padding boundary (56 bytes mod 64) and the block size.
  struct Sized {
    uint32_t n;
    const char *digest;
  } sized[] = {{55, "52c0e574e1198de5fe3f8f11440dcb1b"},
               {56, "46c9907fc908ee68b1e7b8e71286a518"},
               {63, "a62f6d59e837867693f042f5b8f5a236"},
               {64, "7160b8fb5e9e4023d549c3971fbaeead"},
               {65, "70bd662e7aefbda85a0f7244167b7897"}};
  // Padding adds one marker byte and an 8-byte length. 55 bytes plus 9 fill a block of 64 exactly,
  // while 56 bytes spill into a second block.
  for (const auto &s : sized) {
    std::vector<uint8_t> bytes(s.n);
    // The digests above belong to this byte pattern, 3, 10, 17 and so on modulo 256; changing the
    // formula means computing them again.
    for (uint32_t i = 0; i < s.n; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(md5_of(bytes.data(), s.n), s.digest) << s.n;
  }
}

TEST(Md5, InitAndEmptyFinal) {
  VELL__MD5Context ctx;
  // Filling the context with a non-zero pattern first ensures the checks below see what init
  // wrote, not memory that happened to be zero.
  std::memset(&ctx, 0xA5, sizeof ctx);
  VELL__md5_init(&ctx);
  EXPECT_EQ(ctx.buf[0], 0x67452301u);
  EXPECT_EQ(ctx.buf[1], 0xefcdab89u);
  EXPECT_EQ(ctx.buf[2], 0x98badcfeu);
  EXPECT_EQ(ctx.buf[3], 0x10325476u);
  EXPECT_EQ(ctx.bytes[0], 0u);
  EXPECT_EQ(ctx.bytes[1], 0u);
  EXPECT_EQ(ctx.internal_buf, nullptr);
  EXPECT_EQ(ctx.capacity, 0u);
  EXPECT_EQ(finish(&ctx), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, UpdateInPiecesMatchesOneCall) {
  const auto data = random_bytes(5000, 11);
  const std::string whole = md5_of(data.data(), 5000);
  for (uint32_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u, 4999u}) {
    VELL__MD5Context ctx;
    VELL__md5_init(&ctx);
    // The last piece is cut to what remains. With 4999 the second call gets one byte; with 64 the
    // 79th gets 8.
    for (uint32_t at = 0; at < 5000; at += piece) VELL__md5_update(&ctx, data.data() + at, std::min(piece, 5000 - at));
    // The counter holds bytes, not bits, and must be read before final ends the context.
    EXPECT_EQ(ctx.bytes[0], 5000u);
    EXPECT_EQ(finish(&ctx), whole) << piece;
  }
}

TEST(Md5, AccumulatePacksLittleEndianInterleaved) {
  // Two stereo 16-bit samples (1, -1), (2, -2): the bytes 01 00 FF FF 02 00 FE FF.
  const int32_t left[] = {1, 2}, right[] = {-1, -2};
  const int32_t *stereo[] = {left, right};
  VELL__MD5Context ctx;
  VELL__md5_init(&ctx);
  ASSERT_TRUE(VELL__md5_accumulate(&ctx, stereo, 2, 2, 2));
  // Less than a block from a fresh context waits, as packed, in the block buffer.
  const auto *held = reinterpret_cast<const uint8_t *>(ctx.in);
  // The view points into the context itself, so it stays valid when the same context is
  // initialised again for the mono cases below.
  EXPECT_EQ(hex(held, 8), "0100ffff0200feff");
  EXPECT_EQ(ctx.capacity, 0u) << "a stereo frame packs without the heap buffer";
  EXPECT_EQ(finish(&ctx), "04ba39ea65399c4d0a2916799d1a9475");

  // Each sample keeps only its low bytes, lowest first. In two bytes 0x12345 becomes 45 23 and the
  // leading 1 is dropped; in one byte 0x1FF becomes ff.
  struct Case {
    std::vector<int32_t> samples;
    uint32_t bytes_per_sample;
    const char *packed;
  } mono[] = {
      {{-2, 1, 0x800000}, 3, "feffff010000000080"},
      {{-2, 0x7F, 0x1FF}, 1, "fe7fff"},
      {{-2, 0x12345}, 2, "feff4523"},
      {{-2, 0x12345678}, 4, "feffffff78563412"},
  };
  for (const auto &c : mono) {
    const int32_t *signal[] = {c.samples.data()};
    const auto n = static_cast<uint32_t>(c.samples.size());
    VELL__md5_init(&ctx);
    ASSERT_TRUE(VELL__md5_accumulate(&ctx, signal, 1, n, c.bytes_per_sample));
    // Every case packs to fewer than 64 bytes, so no block has been digested yet and the bytes can
    // still be read from the block buffer.
    EXPECT_EQ(hex(held, n * c.bytes_per_sample), c.packed);
    finish(&ctx);
  }
  // The 24-bit case digests exactly those 9 bytes.
  const int32_t s24[] = {-2, 1, 0x800000};
  const int32_t *m24[] = {s24};
  VELL__md5_init(&ctx);
  ASSERT_TRUE(VELL__md5_accumulate(&ctx, m24, 1, 3, 3));
  EXPECT_EQ(finish(&ctx), "6d1e1b34052bd22734c1c8d36a063325");
}

// Accumulating in one call or in pieces digests exactly the byte stream of the definition, for
// lengths that cross the packing pieces of every width; up to eight channels pack on the stack,
// more use the context's buffer, grown to the largest call.
TEST(Md5, AccumulateInOneCallOrSplitGivesSameDigest) {
  std::mt19937 rng(5);
  for (uint32_t channels : {1u, 2u, 5u, 8u, 9u})
    for (uint32_t bps = 1; bps <= 4; bps++) {
      const uint32_t total = 5000;
      std::vector<std::vector<int32_t>> chans(channels, std::vector<int32_t>(total));
      for (auto &c : chans)
        for (auto &s : c) s = static_cast<int32_t>(rng());
      // Builds the list of channel pointers, each moved forward by offset samples. The vector is a
      // temporary that lives to the end of the full expression, long enough for the call its data
      // pointer is passed to.
      auto signal_at = [&](uint32_t offset) {
        std::vector<const int32_t *> p;
        for (auto &c : chans) p.push_back(c.data() + offset);
        return p;
      };
      std::vector<uint8_t> bytes(size_t{channels} * total * bps);
      // The expected digest comes from packing the whole signal with the scalar routine and
      // hashing it as plain bytes, so accumulate takes no part in it.
      VELL__md5_pack_samples_scalar(bytes.data(), signal_at(0).data(), channels, total, bps);
      VELL__MD5Context reference;
      VELL__md5_init(&reference);
      VELL__md5_update(&reference, bytes.data(), static_cast<uint32_t>(bytes.size()));
      const std::string expected = finish(&reference);

      VELL__MD5Context one;
      VELL__md5_init(&one);
      ASSERT_TRUE(VELL__md5_accumulate(&one, signal_at(0).data(), channels, total, bps));
      EXPECT_EQ(finish(&one), expected) << channels << " " << bps;

      VELL__MD5Context split;
      VELL__md5_init(&split);
      uint32_t at = 0;
      // The pieces add up to 5000. The empty piece in the middle must be accepted and leave the
      // digest unaffected.
      for (uint32_t piece : {1u, 17u, 300u, 0u, 5u, 4677u}) {
        ASSERT_TRUE(VELL__md5_accumulate(&split, signal_at(at).data(), channels, piece, bps));
        at += piece;
      }
      ASSERT_EQ(at, total);
      // The buffer is sized by the largest call, not by the sum. Nine channels of 4 bytes need
      // 4677 * 36 = 168372 bytes, while eight channels or fewer leave the capacity at 0.
      EXPECT_EQ(split.capacity, channels > 8 ? 4677u * channels * bps : 0u);
      EXPECT_EQ(finish(&split), expected) << channels << " " << bps;
    }
}


TEST(Md5, AccumulateRefusesOverflowAndBadWidth) {
  const int32_t sample = 0;
  // Each pointer leads to a single sample although the cases claim far more, so accumulate must
  // refuse before it reads or allocates anything.
  const int32_t *signal[] = {&sample, &sample};
  struct Case {
    uint32_t channels, samples, bytes_per_sample;
  } refused[] = {
      {0x40000000u, 1, 4},  // channels * bytes overflows
      {2, 0x20000000u, 4},  // samples * frame bytes is exactly 2^32
      {1, 0xFFFFFFFFu, 2},
      {1, 1, 0},
      {1, 1, 5},
  };
  for (const auto &c : refused) {
    VELL__MD5Context ctx;
    VELL__md5_init(&ctx);
    EXPECT_FALSE(VELL__md5_accumulate(&ctx, signal, c.channels, c.samples, c.bytes_per_sample));
    // A refused call must leave the context as init made it, which is why the digest at the end is
    // that of the empty message.
    EXPECT_EQ(ctx.bytes[0], 0u);
    EXPECT_EQ(ctx.internal_buf, nullptr);
    EXPECT_EQ(finish(&ctx), "d41d8cd98f00b204e9800998ecf8427e");
  }
}

// The vectorised packing loops against the byte-at-a-time definition on random full-range
// samples (upper bytes must be dropped), for every width, several channel counts and lengths
// that leave remainders after each vector step. Buffers are sized exactly so that an overrun
// shows under the address sanitizer.
TEST(Md5, FastPackingMatchesScalar) {
  std::mt19937 rng(9);
  for (uint32_t channels : {1u, 2u, 3u, 8u})
    for (uint32_t bps = 1; bps <= 4; bps++)
      for (uint32_t samples : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 1001u}) {
        std::vector<std::vector<int32_t>> chans(channels, std::vector<int32_t>(samples));
        std::vector<const int32_t *> signal;
        for (auto &c : chans) {
          for (auto &s : c) s = static_cast<int32_t>(rng());
          signal.push_back(c.data());
        }
        const size_t size = size_t{channels} * samples * bps;
        // The two buffers start with different fill values, so a byte that neither routine writes
        // compares unequal instead of passing unnoticed.
        std::vector<uint8_t> fast(size, 0xAA), scalar(size, 0x55);
        VELL__md5_pack_samples(fast.data(), signal.data(), channels, samples, bps);
        VELL__md5_pack_samples_scalar(scalar.data(), signal.data(), channels, samples, bps);
        ASSERT_EQ(fast, scalar) << channels << " ch, " << bps << " bytes, " << samples << " samples";
      }
}
