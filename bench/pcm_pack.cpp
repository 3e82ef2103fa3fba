// The program's PCM packing (decoded samples into WAVE/AIFF/raw bytes) and unpacking (input
// bytes into the encoder's channel arrays), each against its scalar twin, for a 4096-sample
// frame of the common layouts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../programs/vell/pcm_pack.h"

namespace {

// Times PCM packing and unpacking on one frame of random data, the fast and scalar forms on the
// same layouts. Frame owns the sample arrays and the byte buffer and provides the pointer lists
// that the two directions take. Both benchmarks read width, channel count and byte order from
// their arguments, in the order that layouts sets.
constexpr uint32_t kSamples = 4096;

// Both pointer lists refer to the same channel arrays: packing reads them and unpacking overwrites
// them. The arrays must not be resized afterwards, and a copied Frame would still point into the
// original.
struct Frame {
  std::vector<std::vector<int32_t>> channels;
  std::vector<const int32_t *> pointers;
  std::vector<int32_t *> outputs;
  std::vector<uint8_t> bytes;
  Frame(uint32_t count, uint32_t width) : channels(count, std::vector<int32_t>(kSamples)), bytes(kSamples * count * width) {
    std::mt19937 random(7);
    // For width 2 half is 32768, so the values below run from -32768 to 32767. The shift suits the
    // widths of 1 to 3 bytes used here; 4 would not fit in an int.
    const int32_t half = 1 << (8 * width - 1);
    for (auto &c : channels) {
      for (auto &v : c) v = static_cast<int32_t>(random() % (2u * half)) - half;
      pointers.push_back(c.data());
      outputs.push_back(c.data());
    }
    for (auto &b : bytes) b = static_cast<uint8_t>(random());
  }
};

template <bool Fast>
void BM_pack(benchmark::State &state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)), count = static_cast<uint32_t>(state.range(1));
  const bool big_endian = state.range(2) != 0;
  Frame f(count, width);
  for (auto _ : state) {
    size_t n = Fast ? pcm_pack(f.bytes.data(), f.pointers.data(), kSamples, count, width, big_endian, 0, 0)
                    : pcm_pack_scalar(f.bytes.data(), f.pointers.data(), kSamples, count, width, big_endian, 0, 0);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples * count * width);
}

template <bool Fast>
void BM_unpack(benchmark::State &state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)), count = static_cast<uint32_t>(state.range(1));
  const bool big_endian = state.range(2) != 0;
  Frame f(count, width);
  for (auto _ : state) {
    if (Fast)
      pcm_unpack(f.outputs.data(), f.bytes.data(), kSamples, count, width, big_endian, false);
    else
      pcm_unpack_scalar(f.outputs.data(), f.bytes.data(), kSamples, count, width, big_endian, false);
    // Unpacking gives no result to hold on to, so this is what makes the compiler keep the stored
    // samples.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples * count * width);
}

// width in bytes, channels, big-endian
void layouts(benchmark::internal::Benchmark *b) {
  b->ArgNames({"bytes", "ch", "be"});
  for (auto args : std::vector<std::vector<int64_t>>{{2, 2, 0}, {2, 2, 1}, {2, 1, 0}, {3, 2, 0}, {1, 2, 0}, {2, 6, 0}})
    b->Args(args);
}

// All four registrations take their cases from layouts, so their rows can be compared one to one.
BENCHMARK(BM_pack<true>)->Apply(layouts);
BENCHMARK(BM_pack<false>)->Apply(layouts);
BENCHMARK(BM_unpack<true>)->Apply(layouts);
BENCHMARK(BM_unpack<false>)->Apply(layouts);

}  // namespace
