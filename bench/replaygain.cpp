// Loudness analysis and gain synthesis speed, in multiples of real time for 44.1 kHz stereo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "replaygain/gain_analysis.h"
#include "replaygain/gain_output.h"

namespace {

// Times the loudness analysis and the gain rendering on one second of synthetic stereo sine waves.
// As an iteration covers one second of audio, iterations per second is directly the multiple of
// real time.
constexpr long kRate = 44100;
constexpr size_t kBlock = 2048;  // the measuring front end's chunk size

void BM_Analysis(benchmark::State &state) {
  std::vector<float> l(kRate), r(kRate);
  for (size_t i = 0; i < l.size(); i++) {
    l[i] = static_cast<float>(20000.0 * std::sin(i * 0.0625));
    r[i] = static_cast<float>(15000.0 * std::sin(i * 0.031));
  }
  // Called once, outside the loop: the analysis keeps its state between calls, and reading the
  // track gain ends each pass.
  gain_analysis__begin(kRate);
  for (auto _ : state) {
    for (size_t pos = 0; pos < l.size(); pos += kBlock) {
      // 44100 samples make 21 chunks of 2048 and a last one of 1092.
      size_t n = std::min(kBlock, l.size() - pos);
      gain_analysis__add_samples(l.data() + pos, r.data() + pos, n, 2);
    }
    benchmark::DoNotOptimize(gain_analysis__track_gain());
  }
  // One iteration is one second of audio.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State &state) {
  const int shaping = static_cast<int>(state.range(0));
  const bool dither = state.range(1) != 0;
  std::vector<int32_t> l(kRate), r(kRate);
  for (size_t i = 0; i < l.size(); i++) {
    l[i] = static_cast<int32_t>(20000.0 * std::sin(i * 0.0625));
    r[i] = static_cast<int32_t>(15000.0 * std::sin(i * 0.031));
  }
  const int32_t *in[2] = {l.data(), r.data()};
  // Four bytes per sample pair: 2 channels of 16 bits.
  std::vector<uint8_t> out(l.size() * 4);
  GainOutputDither ctx;
  // Set up once; the same context is passed to every render.
  gain_output__init_dither(&ctx, 16, shaping);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gain_output__render(out.data(), true, false, in, kRate, 2, 16, 16, 0.7, true, dither, &ctx));
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Arguments are shaping and dither: no dither, dither with shaping 0, and dither with shaping 3.
BENCHMARK(BM_Render)->Args({0, 0})->Args({0, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

}  // namespace
