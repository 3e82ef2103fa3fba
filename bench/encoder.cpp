// Encoding speed: 16-bit stereo 44.1 kHz music-like audio from memory at levels 0, 5 and 8,
// reported as multiples of real time on one core and as output size over input size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/fixed.h"
#include "encoder/stream_encoder_private.h"
#include "libvell/stream_encoder.h"
#include "support/signal.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 20;

const std::vector<int32_t> &music() {
  static const std::vector<int32_t> samples =
      vell_test::interleave(vell_test::make_signal(vell_test::Signal::Music, 2, kRate * kSeconds, 16, kRate));
  return samples;
}

VELL__StreamEncoderWriteStatus count_bytes(const VELL__StreamEncoder *, const uint8_t[], size_t bytes,
                                           uint32_t, uint32_t, void *client_data) {
  *static_cast<uint64_t *>(client_data) += bytes;
  return VELL__STREAM_ENCODER_WRITE_STATUS_OK;
}

void BM_Encode(benchmark::State &state) {
  const std::vector<int32_t> &input = music();
  const uint32_t frames = (uint32_t)(input.size() / 2);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
    VELL__stream_encoder_set_compression_level(encoder, (uint32_t)state.range(0));
    if (VELL__stream_encoder_init_stream(encoder, count_bytes, nullptr, nullptr, nullptr, &bytes) !=
        VELL__STREAM_ENCODER_INIT_STATUS_OK) {
      state.SkipWithError("init failed");
      break;
    }
    for (uint32_t at = 0; at < frames; at += 4096) {
      const uint32_t n = frames - at < 4096 ? frames - at : 4096;
      VELL__stream_encoder_process_interleaved(encoder, input.data() + size_t{at} * 2, n);
    }
    VELL__stream_encoder_finish(encoder);
    VELL__stream_encoder_delete(encoder);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ratio"] = double(bytes) / double(input.size() * 2);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size() * 2));
}

// Laplacian residual values of mean magnitude about 2^(k-1), fresh for every call.
std::vector<int32_t> laplacian(uint32_t k, size_t count) {
  std::mt19937_64 rng(k);
  std::exponential_distribution<double> magnitude(1.0 / std::ldexp(1.0, static_cast<int>(k) - 1));
  std::vector<int32_t> v(count);
  for (auto &x : v) {
    const int32_t m = static_cast<int32_t>(std::lround(magnitude(rng)));
    x = (rng() & 1) ? m : -m;
  }
  return v;
}

constexpr uint32_t kBlock = 4096, kBlocks = 64;

// The partition order choice for one 4096-sample block after an order-8 predictor, orders up to
// the first argument (6 at levels 6 to 8): the magnitude sums and the parameter search of every
// order. The second is the residual bound the caller gives: 21 bits, what the coefficients of a
// 16-bit predictor typically show, or 32, none (as for most 24-bit predictors), where the sums
// check the magnitudes on the way.
void BM_PartitionOrder(benchmark::State &state) {
  const uint32_t max_order = static_cast<uint32_t>(state.range(0));
  const uint32_t bound = static_cast<uint32_t>(state.range(1));
  const std::vector<int32_t> residual = laplacian(7, size_t{kBlock} * kBlocks);
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  VELL__stream_encoder_set_channels(encoder, 1);
  VELL__stream_encoder_set_compression_level(encoder, 8);
  VELL__stream_encoder_set_max_residual_partition_order(encoder, max_order);
  uint64_t bytes = 0;
  VELL__stream_encoder_init_stream(encoder, count_bytes, nullptr, nullptr, nullptr, &bytes);
  VELL__RicePartitionTable table;
  VELL__rice_partition_table_init(&table);
  VELL__ResidualCoding coding{};
  uint32_t block = 0;
  for (auto _ : state) {
    const int32_t *r = residual.data() + size_t{block} * kBlock;
    benchmark::DoNotOptimize(VELL__encoder_choose_partition_order(encoder, r, kBlock - 8, 8, 8, 15, 0,
                                                                  max_order, bound, &coding, &table));
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kBlock - 8));
  VELL__rice_partition_table_clear(&table);
  VELL__stream_encoder_finish(encoder);
  VELL__stream_encoder_delete(encoder);
}

// The residual of each polynomial predictor order over 4096 samples of music-like audio, from
// a few blocks that stay in the cache as a frame's channels do in the encoder.
void BM_FixedResidual(benchmark::State &state) {
  const uint32_t order = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> &input = music();
  std::vector<int32_t> channel(input.size() / 2), residual(kBlock);
  for (size_t i = 0; i < channel.size(); i++) channel[i] = input[2 * i];
  const uint32_t blocks = 4;
  uint32_t block = 0;
  for (auto _ : state) {
    const int32_t *x = channel.data() + size_t{block} * kBlock + 4;
    VELL__fixed_residual(x, static_cast<int>(kBlock), order, residual.data());
    benchmark::DoNotOptimize(residual.data());
    benchmark::ClobberMemory();
    block = (block + 1) % blocks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// The polynomial order choice (five magnitude sums) over the same blocks.
void BM_FixedBestOrder(benchmark::State &state) {
  const std::vector<int32_t> &input = music();
  std::vector<int32_t> channel(size_t{kBlock} * 5);
  for (size_t i = 0; i < channel.size(); i++) channel[i] = input[2 * i];
  uint32_t block = 0;
  float bits[5];
  for (auto _ : state) {
    benchmark::DoNotOptimize(VELL__fixed_best_order(channel.data() + size_t{block} * kBlock + 4, kBlock, bits));
    block = (block + 1) % 4;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

}  // namespace

BENCHMARK(BM_PartitionOrder)->ArgsProduct({{4, 6, 8}, {21, 32}});
BENCHMARK(BM_FixedResidual)->DenseRange(1, 4, 1);
BENCHMARK(BM_FixedBestOrder);
BENCHMARK(BM_Encode)->Arg(0)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
