// The program's PCM packing and unpacking: the vectorised versions against their scalar twins
// on random input for every sample width, byte order, signedness and channel count, a few
// bytes checked by hand, and unpacking undoing packing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../programs/vell/pcm_pack.h"

namespace {

struct Planar {
  std::vector<std::vector<int32_t>> data;
  std::vector<const int32_t *> in;
  std::vector<int32_t *> out;
  Planar(uint32_t channels, uint32_t samples) : data(channels, std::vector<int32_t>(samples)) {
    for (auto &d : data) {
      in.push_back(d.data());
      out.push_back(d.data());
    }
  }
};

// Both builds of the fast versions: the baseline one and, where the processor has it, AVX2.
std::vector<const pcm_pack_detail::PackTables *> fast_builds() {
  std::vector<const pcm_pack_detail::PackTables *> builds = {&pcm_pack_detail::kBaselineTables};
  if (__builtin_cpu_supports("avx2")) builds.push_back(&pcm_pack_detail::kAvx2Tables);
  return builds;
}

// Lengths around the vector widths, and one larger than a frame's usual 4096.
constexpr uint32_t kLengths[] = {0, 1, 3, 8, 17, 33, 4101};

// Runs check for every width, byte order, signedness, channel count and length.
template <typename Check>
void for_each_layout(Check check) {
  for (uint32_t bytes = 1; bytes <= 3; bytes++)
    for (bool big_endian : {false, true})
      for (bool is_unsigned : {false, true})
        for (uint32_t channels = 1; channels <= VELL__MAX_CHANNELS; channels++)
          for (uint32_t samples : kLengths) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, big-endian " << big_endian << ", unsigned "
                                            << is_unsigned << ", " << channels << " channels, " << samples);
            check(bytes, big_endian, is_unsigned, channels, samples);
            if (testing::Test::HasFatalFailure()) return;
          }
}

TEST(VellPcmPack, PackMatchesScalarTwin) {
  std::mt19937 random(20);
  for_each_layout([&](uint32_t bytes, bool big_endian, bool is_unsigned, uint32_t channels, uint32_t samples) {
    Planar p(channels, samples);
    // Any 32-bit value: bits beyond the width must be dropped alike.
    for (auto &d : p.data)
      for (auto &v : d) v = static_cast<int32_t>(random());
    const uint32_t shift = random() % 4;
    const uint32_t flip = pcm_pack_flip(bytes, is_unsigned);
    const size_t size = size_t{samples} * channels * bytes;
    std::vector<uint8_t> plain(size + 1, 0xA5);
    EXPECT_EQ(pcm_pack_scalar(plain.data(), p.in.data(), samples, channels, bytes, big_endian, shift, flip),
              size);
    std::vector<uint8_t> fast(size + 1, 0xA5);
    EXPECT_EQ(pcm_pack(fast.data(), p.in.data(), samples, channels, bytes, big_endian, shift, flip), size);
    ASSERT_EQ(fast, plain);  // the byte past the end untouched in both
    for (const auto *build : fast_builds()) {
      std::vector<uint8_t> built(size + 1, 0xA5);
      build->pack[bytes - 1][big_endian][channels - 1](built.data(), p.in.data(), samples, shift, flip);
      ASSERT_EQ(built, plain);
    }
  });
}

TEST(VellPcmPack, UnpackMatchesScalarTwin) {
  std::mt19937 random(21);
  for_each_layout([&](uint32_t bytes, bool big_endian, bool is_unsigned, uint32_t channels, uint32_t samples) {
    std::vector<uint8_t> input(size_t{samples} * channels * bytes);
    for (auto &b : input) b = static_cast<uint8_t>(random());
    Planar fast(channels, samples + 1), plain(channels, samples + 1);
    for (uint32_t c = 0; c < channels; c++) fast.data[c][samples] = plain.data[c][samples] = -7;
    pcm_unpack_scalar(plain.out.data(), input.data(), samples, channels, bytes, big_endian, is_unsigned);
    pcm_unpack(fast.out.data(), input.data(), samples, channels, bytes, big_endian, is_unsigned);
    ASSERT_EQ(fast.data, plain.data);  // the value past the end untouched in both
    for (const auto *build : fast_builds()) {
      Planar built(channels, samples + 1);
      for (uint32_t c = 0; c < channels; c++) built.data[c][samples] = -7;
      build->unpack[bytes - 1][big_endian][is_unsigned][channels - 1](built.out.data(), input.data(), samples);
      ASSERT_EQ(built.data, plain.data);
    }
  });
}

TEST(VellPcmPack, KnownBytesAndRoundTrip) {
  struct Case {
    uint32_t bytes;
    bool big_endian;
    bool is_unsigned;
    uint32_t shift;
    int32_t left, right;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {1, false, true, 0, -128, 127, {0x00, 0xFF}},          // WAVE 8-bit: offset binary
      {1, false, false, 0, -1, 5, {0xFF, 0x05}},
      {2, false, false, 0, -2, 0x1234, {0xFE, 0xFF, 0x34, 0x12}},
      {2, true, false, 0, -2, 0x1234, {0xFF, 0xFE, 0x12, 0x34}},
      {2, false, true, 0, 0, -32768, {0x00, 0x80, 0x00, 0x00}},
      {3, true, false, 0, 0x123456, -0x123456, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xAA}},
      {3, false, false, 4, 0x12345, -1, {0x50, 0x34, 0x12, 0xF0, 0xFF, 0xFF}},  // 20 bits in 24
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bytes << " bytes, big-endian " << k.big_endian << ", unsigned "
                                    << k.is_unsigned);
    const int32_t left[1] = {k.left}, right[1] = {k.right};
    const int32_t *const in[2] = {left, right};
    std::vector<uint8_t> out(2 * k.bytes);
    pcm_pack(out.data(), in, 1, 2, k.bytes, k.big_endian, k.shift, pcm_pack_flip(k.bytes, k.is_unsigned));
    EXPECT_EQ(out, k.expected);
    if (k.shift != 0) continue;
    int32_t back_left[1], back_right[1];
    int32_t *const back[2] = {back_left, back_right};
    pcm_unpack(back, out.data(), 1, 2, k.bytes, k.big_endian, k.is_unsigned);
    EXPECT_EQ(back_left[0], k.left);
    EXPECT_EQ(back_right[0], k.right);
  }
}

}  // namespace
