// Rice-coded residual partitions: block reading and block writing, in values per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/bitreader.h"
#include "encoder/bitwriter.h"

namespace {

// Times writing and reading of Rice-coded blocks made from synthetic residuals. The read side
// first encodes 64 partitions, checks that the chosen reader returns them exactly, and then times
// it through a callback over memory. The write side either repeats one partition or walks through
// many blocks laid out like frames. Portable and default kernels share a loop through function
// pointers, so their results differ only by the kernel.
constexpr uint32_t kPartition = 4096;
constexpr uint32_t kPartitions = 64;

// Laplacian-distributed residuals whose best Rice parameter is about k.
std::vector<int32_t> residual(uint32_t k, size_t count) {
  std::mt19937_64 rng(k);
  // The distribution takes a rate, the inverse of the mean. For k = 5 the mean magnitude is 2^4 =
  // 16 and the rate 1/16.
  std::exponential_distribution<double> magnitude(1.0 / std::ldexp(1.0, static_cast<int>(k) - 1));
  std::vector<int32_t> v(count);
  for (auto &x : v) {
    int32_t m = static_cast<int32_t>(std::lround(magnitude(rng)));
    // One random bit picks the sign, which makes the distribution two-sided.
    x = (rng() & 1) ? m : -m;
  }
  return v;
}

struct Memory {
  const uint8_t *data;
  size_t size, position;
};

// Copies no more than the caller's room or the bytes left, and moves the position on. Returning
// false tells the reader that the data has run out.
bool memory_read(uint8_t buffer[], size_t *bytes, void *client_data) {
  auto *m = static_cast<Memory *>(client_data);
  size_t n = m->size - m->position;
  if (n > *bytes) n = *bytes;
  std::memcpy(buffer, m->data + m->position, n);
  m->position += n;
  *bytes = n;
  return n > 0;
}

using BlockRead = bool (*)(VELL__BitReader *, int32_t[], uint32_t, uint32_t);

// The reader is a parameter so that both kernels go through the same setup, check and timed loop.
// The seed depends only on k, so both also see the same stream.
void rice_read(benchmark::State &state, BlockRead read) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  std::vector<int32_t> vals = residual(k, size_t{kPartition} * kPartitions);
  VELL__BitWriter *bw = VELL__bitwriter_new();
  VELL__bitwriter_init(bw);
  for (uint32_t p = 0; p < kPartitions; p++) {
    VELL__bitwriter_append_rice_signed_block(bw, vals.data() + size_t{p} * kPartition, kPartition, k);
  }
  // The partitions follow each other without alignment, so the last byte may be incomplete. It has
  // to be filled before the buffer is taken as whole bytes.
  VELL__bitwriter_pad_to_byte(bw);
  const uint8_t *bytes;
  size_t size;
  VELL__bitwriter_get_buffer(bw, &bytes, &size);
  // Copied out so that nothing depends on the writer's storage once the writer is deleted.
  std::vector<uint8_t> stream(bytes, bytes + size);
  VELL__bitwriter_delete(bw);

  Memory source{stream.data(), stream.size(), 0};
  VELL__BitReader *br = VELL__bitreader_new();
  VELL__bitreader_init(br, VELL__processor_info{}, memory_read, &source);
  std::vector<int32_t> out(kPartition);
  // An untimed pass over the whole stream: a kernel that returns wrong values reports an error.
  for (uint32_t q = 0; q < kPartitions; q++) {
    if (!read(br, out.data(), kPartition, k) ||
        std::memcmp(out.data(), vals.data() + size_t{q} * kPartition, kPartition * 4) != 0) {
      state.SkipWithError("decoded values differ");
    }
  }
  // The reader may hold bytes it has already fetched, so clearing it and rewinding the source have
  // to go together.
  VELL__bitreader_clear(br);
  source.position = 0;
  uint32_t p = 0;
  for (auto _ : state) {
    // After 64 partitions the stream is used up. Starting over happens with the clock stopped, so
    // only block reads are timed.
    if (p == kPartitions) {
      state.PauseTiming();
      VELL__bitreader_clear(br);
      source.position = 0;
      p = 0;
      state.ResumeTiming();
    }
    if (!read(br, out.data(), kPartition, k)) {
      state.SkipWithError("read failed");
      break;
    }
    p++;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPartition);
  // Partitions differ in coded size, so this uses the average, rounded down to whole bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size() / kPartitions));
  VELL__bitreader_delete(br);
}

// As the decoder calls it (BMI2/LZCNT kernel where the processor has them).
void BM_RiceRead(benchmark::State &state) {
  rice_read(state, VELL__bitreader_take_rice_signed_block);
}

void BM_RiceReadPortable(benchmark::State &state) {
  rice_read(state, VELL__bitreader_take_rice_signed_block_portable);
}

void BM_RiceWrite(benchmark::State &state) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  std::vector<int32_t> vals = residual(k, kPartition);
  VELL__BitWriter *bw = VELL__bitwriter_new();
  VELL__bitwriter_init(bw);
  for (auto _ : state) {
    // Empties the writer so that each iteration writes from the start and the buffer doesn't keep
    // growing.
    VELL__bitwriter_clear(bw);
    if (!VELL__bitwriter_append_rice_signed_block(bw, vals.data(), kPartition, k)) {
      state.SkipWithError("append failed");
      break;
    }
    benchmark::DoNotOptimize(bw->buffer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPartition);
  VELL__bitwriter_delete(bw);
}

// As the frame coder calls it: fresh blocks of 4096 values (too many to be learnt by the branch
// predictor, unlike the single partition above), split into 2^order partitions, each led by its
// 4-bit parameter. Arguments: Rice parameter, partition order.
using BlockWrite = bool (*)(VELL__BitWriter *, const int32_t *, uint32_t, uint32_t);

void rice_write_frame(benchmark::State &state, BlockWrite write) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  const uint32_t order = static_cast<uint32_t>(state.range(1));
  constexpr uint32_t kBlock = 4096, kBlocks = 256;
  std::vector<int32_t> vals = residual(k, size_t{kBlock} * kBlocks);
  VELL__BitWriter *bw = VELL__bitwriter_new();
  VELL__bitwriter_init(bw);
  // Order 3 gives 8 partitions of 4096 >> 3 = 512 values; order 0 gives one of 4096.
  const uint32_t count = kBlock >> order;
  uint32_t block = 0;
  for (auto _ : state) {
    VELL__bitwriter_clear(bw);
    const int32_t *v = vals.data() + size_t{block} * kBlock;
    for (uint32_t p = 0; p < (1u << order); p++) {
      // Four bits hold a parameter up to 15, and the largest one registered below is 14.
      if (!VELL__bitwriter_append_raw_uint32(bw, k, 4) ||
          !write(bw, v + size_t{p} * count, count, k)) {
        state.SkipWithError("append failed");
        break;
      }
    }
    // Moves to the next of 256 blocks, so the same values come back only after about a million
    // others.
    block = (block + 1) % kBlocks;
    benchmark::DoNotOptimize(bw->buffer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  VELL__bitwriter_delete(bw);
}

// As the encoder calls it (AVX2 kernel where the processor has one), and its portable twin.
void BM_RiceWriteFrame(benchmark::State &state) {
  rice_write_frame(state, VELL__bitwriter_append_rice_signed_block);
}

void BM_RiceWriteFramePortable(benchmark::State &state) {
  rice_write_frame(state, VELL__bitwriter_append_rice_signed_block_portable);
}

}  // namespace

// Three parameters by three partition orders make nine runs, the same nine as for the portable
// twin.
BENCHMARK(BM_RiceWriteFrame)->ArgsProduct({{5, 9, 14}, {0, 3, 6}});
BENCHMARK(BM_RiceWriteFramePortable)->ArgsProduct({{5, 9, 14}, {0, 3, 6}});
BENCHMARK(BM_RiceRead)->DenseRange(4, 12, 1);
BENCHMARK(BM_RiceReadPortable)->DenseRange(4, 12, 1);
BENCHMARK(BM_RiceWrite)->DenseRange(4, 12, 1);
