// Throughput of the checksums: CRC-16 (8-byte tables against the byte-at-a-time form), MD5 over
// bytes, and the sample packing in front of MD5 (fast loops against the scalar definition).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/crc.h"
#include "common/md5.h"

namespace {

// Times the CRC, MD5 and sample packing routines on pseudo-random input prepared before the timed
// loop, so generating it costs nothing in the results. The generators have constant seeds, so a
// fast form and its scalar twin work on identical data when given the same arguments. Results go
// through DoNotOptimize so that the compiler can't drop the work, and each benchmark reports its
// speed in bytes.
std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_Crc16(benchmark::State &state) {
  const auto data = random_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(VELL__crc16_update_block(data.data(), data.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(65536);

void BM_Crc16Scalar(benchmark::State &state) {
  const auto data = random_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(VELL__crc16_update_block_scalar(data.data(), data.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16Scalar)->Arg(4096)->Arg(65536);

void BM_Crc8(benchmark::State &state) {
  const auto data = random_bytes(4096);
  for (auto _ : state) benchmark::DoNotOptimize(VELL__crc8_compute(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_Crc8);

void BM_Md5Update(benchmark::State &state) {
  const auto data = random_bytes(65536);
  VELL__MD5Context ctx;
  VELL__md5_init(&ctx);
  // The context runs on from one iteration to the next, so the loop times updates alone. Keeping
  // the digest after the loop makes the whole chain of updates count as used.
  for (auto _ : state) VELL__md5_update(&ctx, data.data(), data.size());
  uint8_t digest[16];
  VELL__md5_final(digest, &ctx);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_Md5Update);

// Packing of 4096 samples per channel; range(0) = channels, range(1) = bytes per sample.
template <bool kScalar>
void BM_Pack(benchmark::State &state) {
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  const uint32_t bps = static_cast<uint32_t>(state.range(1));
  const uint32_t samples = 4096;
  std::mt19937 rng(2);
  std::vector<std::vector<int32_t>> chans(channels, std::vector<int32_t>(samples));
  std::vector<const int32_t *> signal;
  for (auto &c : chans) {
    // Values span all 32 bits whatever bps is, so at one to three bytes per sample they are wider
    // than the packed output.
    for (auto &s : c) s = static_cast<int32_t>(rng());
    signal.push_back(c.data());
  }
  // Two channels at 3 bytes per sample need 2 * 4096 * 3 = 24576 bytes.
  std::vector<uint8_t> out(size_t{channels} * samples * bps);
  for (auto _ : state) {
    // kScalar is a template constant, so the choice is settled at compile time and adds no branch
    // to the loop.
    if (kScalar) VELL__md5_pack_samples_scalar(out.data(), signal.data(), channels, samples, bps);
    else VELL__md5_pack_samples(out.data(), signal.data(), channels, samples, bps);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Pack<false>)->ArgsProduct({{1, 2, 6}, {1, 2, 3, 4}});
BENCHMARK(BM_Pack<true>)->ArgsProduct({{1, 2, 6}, {1, 2, 3, 4}});

void BM_Md5AccumulateStereo16(benchmark::State &state) {
  const uint32_t samples = 4096;
  std::mt19937 rng(3);
  std::vector<int32_t> l(samples), r(samples);
  for (uint32_t i = 0; i < samples; i++) {
    // The narrowing cast keeps each sample in the signed 16-bit range, to match the 2 bytes per
    // sample given to the accumulate call.
    l[i] = static_cast<int16_t>(rng());
    r[i] = static_cast<int16_t>(rng());
  }
  const int32_t *signal[2] = {l.data(), r.data()};
  VELL__MD5Context ctx;
  VELL__md5_init(&ctx);
  for (auto _ : state) benchmark::DoNotOptimize(VELL__md5_accumulate(&ctx, signal, 2, samples, 2));
  uint8_t digest[16];
  VELL__md5_final(digest, &ctx);
  // Each stereo sample pair is 2 channels of 2 bytes, so one iteration covers 4096 * 4 = 16384
  // bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * samples * 4);
}
BENCHMARK(BM_Md5AccumulateStereo16);

}  // namespace
