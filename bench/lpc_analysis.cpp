// Autocorrelation kernels on a windowed 4096-sample block; items per second = samples per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "encoder/lpc_analysis.h"
#include "encoder/window.h"

namespace {

// Times autocorrelation kernels over one windowed block that is built on first use and then kept.
// The wrappers at the end differ only in the function pointer they give to run, which holds the
// shared loop and the sample count. A null pointer means the kernel can't be used here, and that
// benchmark is skipped with a message.
constexpr uint32_t kBlock = 4096;

const std::vector<float> &windowed_block() {
  static const std::vector<float> block = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::vector<int32_t> samples(kBlock);
    double a = 0, b = 0;
    for (int32_t &s : samples) {
      // Each value depends on the two before it, so neighbouring samples are correlated. The
      // recursion is stable, as its poles have magnitude sqrt(0.9), about 0.95.
      const double v = 1.8 * a - 0.9 * b + noise(rng);
      s = (int32_t)v;
      // b has to take the old a before a is replaced. Both keep the untruncated value.
      b = a;
      a = v;
    }
    std::vector<float> window(kBlock), out(kBlock);
    VELL__apodization_tukey(window.data(), kBlock, 0.5f);
    VELL__lpc_apply_window(samples.data(), window.data(), out.data(), kBlock);
    return out;
  }();
  return block;
}

void run(benchmark::State &state, VELL__LpcAutocorrelationFunction kernel) {
  if (kernel == nullptr) {
    state.SkipWithError("not available on this processor");
    return;
  }
  // Order 8 needs lags 0 to 8, so 9 results; autoc has room for the highest order.
  const uint32_t lags = (uint32_t)state.range(0) + 1;  // order + 1
  const std::vector<float> &x = windowed_block();
  float autoc[VELL__MAX_LPC_ORDER + 1];
  for (auto _ : state) {
    kernel(x.data(), kBlock, lags, autoc);
    benchmark::DoNotOptimize(autoc);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_AutocorrelationScalar(benchmark::State &state) { run(state, VELL__lpc_autocorrelation_scalar); }
void BM_AutocorrelationVector(benchmark::State &state) { run(state, VELL__lpc_autocorrelation_vector); }
void BM_AutocorrelationAvx(benchmark::State &state) { run(state, VELL__lpc_autocorrelation_avx()); }
void BM_AutocorrelationDispatched(benchmark::State &state) { run(state, VELL__lpc_autocorrelation); }

}  // namespace

BENCHMARK(BM_AutocorrelationScalar)->Arg(8)->Arg(12)->Arg(32);
BENCHMARK(BM_AutocorrelationVector)->Arg(8)->Arg(12)->Arg(32);
BENCHMARK(BM_AutocorrelationAvx)->Arg(8)->Arg(12)->Arg(32);
BENCHMARK(BM_AutocorrelationDispatched)->Arg(8)->Arg(12)->Arg(32);
