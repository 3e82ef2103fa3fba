// Encoding speed: 16-bit stereo 44.1 kHz music-like audio from memory at levels 0, 5 and 8,
// reported as multiples of real time on one core and as output size over input size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

}  // namespace

BENCHMARK(BM_Encode)->Arg(0)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
