// The measuring front end's sample intake (conversion to the analysis scale, peaks and the
// analysis itself), in multiples of real time for 44.1 kHz stereo at 16 and 24 bits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "grabbag/replaygain.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kBlock = 4608;  // a typical decoded frame

void BM_AddSamples(benchmark::State &state) {
  const auto bps = static_cast<uint32_t>(state.range(0));
  const double amplitude = std::ldexp(0.6, static_cast<int>(bps) - 1);
  std::vector<int32_t> l(kRate), r(kRate);
  for (size_t i = 0; i < l.size(); i++) {
    l[i] = static_cast<int32_t>(amplitude * std::sin(i * 0.0625));
    r[i] = static_cast<int32_t>(-amplitude * std::sin(i * 0.031));
  }
  grabbag__replaygain_begin(kRate);
  for (auto _ : state) {
    for (size_t pos = 0; pos < l.size(); pos += kBlock) {
      const int32_t *const input[2] = {l.data() + pos, r.data() + pos};
      benchmark::DoNotOptimize(grabbag__replaygain_add_samples(input, true, bps, std::min(kBlock, l.size() - pos)));
    }
    float gain, peak;
    grabbag__replaygain_track_result(&gain, &peak);
    benchmark::DoNotOptimize(gain);
  }
  // One iteration is one second of audio.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddSamples)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
