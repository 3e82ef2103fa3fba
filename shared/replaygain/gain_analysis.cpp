#include "replaygain/gain_analysis.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kOrder = 10;            // Yule-Walker order; also the number of kept values
constexpr size_t kButterOrder = 2;
constexpr size_t kMaxWindow = 2400;      // one window at the highest rate, 48000 Hz
constexpr double kWindowSeconds = 0.05;
constexpr double kStepsPerDecibel = 100.0;
constexpr size_t kBins = 12000;          // 0 .. 119.99 dB in hundredths
constexpr double kFloor = 1e-37;         // keeps log10 finite on digital silence
constexpr double kPercentileFraction = 1.0 - 0.95;  // 0.050000000000000044, not 0.05
constexpr float kReferenceLevel = 64.82f;

constexpr long kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Equal-loudness filter coefficients, one row per entry of kRates.
constexpr float kYuleA[9][kOrder + 1] = {
    {1.0, -3.84664617118067, 7.81501653005538, -11.34170355132042, 13.05504219327545, -12.28759895145294, 9.48293806319790, -5.87257861775999, 2.75465861874613, -0.86984376593551, 0.13919314567432},
    {1.0, -3.47845948550071, 6.36317777566148, -8.54751527471874, 9.47693607801280, -8.81498681370155, 6.85401540936998, -4.39470996079559, 2.19611684890774, -0.75104302451432, 0.13149317958808},
    {1.0, -2.37898834973084, 2.84868151156327, -2.64577170229825, 2.23697657451713, -1.67148153367602, 1.00595954808547, -0.45953458054983, 0.16378164858596, -0.05032077717131, 0.02347897407020},
    {1.0, -1.61273165137247, 1.07977492259970, -0.25656257754070, -0.16276719120440, -0.22638893773906, 0.39120800788284, -0.22138138954925, 0.04500235387352, 0.02005851806501, 0.00302439095741},
    {1.0, -1.49858979367799, 0.87350271418188, 0.12205022308084, -0.80774944671438, 0.47854794562326, -0.12453458140019, -0.04067510197014, 0.08333755284107, -0.04237348025746, 0.02977207319925},
    {1.0, -0.62820619233671, 0.29661783706366, -0.37256372942400, 0.00213767857124, -0.42029820170918, 0.22199650564824, 0.00613424350682, 0.06747620744683, 0.05784820375801, 0.03222754072173},
    {1.0, -1.04800335126349, 0.29156311971249, -0.26806001042947, 0.00819999645858, 0.45054734505008, -0.33032403314006, 0.06739368333110, -0.04784254229033, 0.01639907836189, 0.01807364323573},
    {1.0, -0.51035327095184, -0.31863563325245, -0.20256413484477, 0.14728154134330, 0.38952639978999, -0.23313271880868, -0.05246019024463, -0.02505961724053, 0.02442357316099, 0.01818801111503},
    {1.0, -0.25049871956020, -0.43193942311114, -0.03424681017675, -0.04678328784242, 0.26408300200955, 0.15113130533216, -0.17556493366449, -0.18823009262115, 0.05477720428674, 0.04704409688120},
};
constexpr float kYuleB[9][kOrder + 1] = {
    {0.03857599435200, -0.02160367184185, -0.00123395316851, -0.00009291677959, -0.01655260341619, 0.02161526843274, -0.02074045215285, 0.00594298065125, 0.00306428023191, 0.00012025322027, 0.00288463683916},
    {0.05418656406430, -0.02911007808948, -0.00848709379851, -0.00851165645469, -0.00834990904936, 0.02245293253339, -0.02596338512915, 0.01624864962975, -0.00240879051584, 0.00674613682247, -0.00187763777362},
    {0.15457299681924, -0.09331049056315, -0.06247880153653, 0.02163541888798, -0.05588393329856, 0.04781476674921, 0.00222312597743, 0.03174092540049, -0.01390589421898, 0.00651420667831, -0.00881362733839},
    {0.30296907319327, -0.22613988682123, -0.08587323730772, 0.03282930172664, -0.00915702933434, -0.02364141202522, -0.00584456039913, 0.06276101321749, -0.00000828086748, 0.00205861885564, -0.02950134983287},
    {0.33642304856132, -0.25572241425570, -0.11828570177555, 0.11921148675203, -0.07834489609479, -0.00469977914380, -0.00589500224440, 0.05724228140351, 0.00832043980773, -0.01635381384540, -0.01760176568150},
    {0.44915256608450, -0.14351757464547, -0.22784394429749, -0.01419140100551, 0.04078262797139, -0.12398163381748, 0.04097565135648, 0.10478503600251, -0.01863887810927, -0.03193428438915, 0.00541907748707},
    {0.56619470757641, -0.75464456939302, 0.16242137742230, 0.16744243493672, -0.18901604199609, 0.30931782841830, -0.27562961986224, 0.00647310677246, 0.08647503780351, -0.03788984554840, -0.00588215443421},
    {0.58100494960553, -0.53174909058578, -0.14289799034253, 0.17520704835522, 0.02377945217615, 0.15558449135573, -0.25344790059353, 0.01628462406333, 0.06920467763959, -0.03721611395801, -0.00749618797172},
    {0.53648789255105, -0.42163034350696, -0.00275953611929, 0.04267842219415, -0.10214864179676, 0.14590772289388, -0.02459864859345, -0.11202315195388, -0.04060034127000, 0.04788665548180, -0.02217936801134},
};
constexpr float kButterA[9][kButterOrder + 1] = {
    {1.0, -1.97223372919527, 0.97261396931306},
    {1.0, -1.96977855582618, 0.97022847566350},
    {1.0, -1.95835380975398, 0.95920349965459},
    {1.0, -1.95002759149878, 0.95124613669835},
    {1.0, -1.94561023566527, 0.94705070426118},
    {1.0, -1.92783286977036, 0.93034775234268},
    {1.0, -1.91858953033784, 0.92177618768381},
    {1.0, -1.91542108074780, 0.91885558323625},
    {1.0, -1.88903307939452, 0.89487434461664},
};
constexpr float kButterB[9][kButterOrder + 1] = {
    {0.98621192462708, -1.97242384925416, 0.98621192462708},
    {0.98500175787242, -1.97000351574484, 0.98500175787242},
    {0.97938932735214, -1.95877865470428, 0.97938932735214},
    {0.97531843204928, -1.95063686409857, 0.97531843204928},
    {0.97316523498161, -1.94633046996323, 0.97316523498161},
    {0.96454515552826, -1.92909031105652, 0.96454515552826},
    {0.96009142950541, -1.92018285901082, 0.96009142950541},
    {0.95856916599601, -1.91713833199203, 0.95856916599601},
    {0.94597685600279, -1.89195371200558, 0.94597685600279},
};

// Per channel: input history joined with the head of the current block, and the two filter
// outputs, each with the kOrder previous values in front of one window.
struct Channel {
  float input[2 * kOrder];
  float yule[kOrder + kMaxWindow];
  float out[kOrder + kMaxWindow];
  double sum;
};

struct State {
  size_t rate_index = 0;
  size_t window = 0;         // samples in one window at the run's rate
  size_t in_window = 0;      // samples already counted in the current window
  Channel ch[2] = {};
  uint32_t track[kBins] = {};
  uint32_t album[kBins] = {};
};

State g;

// One filter step: y[i] = x[i]*b[0] + sum over k of (x[i-k]*b[k] - y[i-k]*a[k]). Each term is
// formed in single precision from the single-precision data and summed into a double in k
// order, then stored as a float. x and y must have `order` valid values before index i.
template <size_t order>
inline float filter_step(const float *x, const float *y, size_t i, const float *a, const float *b) {
  double acc = x[i] * b[0];
  for (size_t k = 1; k <= order; k++) acc += x[i - k] * b[k] - y[i - k] * a[k];
  return static_cast<float>(acc);
}

// Runs both filters over n samples of both channels and adds the squared outputs to the
// channels' sums. The two channels and the two filters are stepped side by side: every sum is
// one long chain of dependent additions, and independent chains overlap in the processor.
void filter_block(const float *const in[2], float *const yule[2], float *const out[2], size_t n, double sum[2],
                  const float *ya, const float *yb, const float *ba, const float *bb) {
  double s0 = sum[0], s1 = sum[1];
  for (size_t i = 0; i < n; i++) {
    yule[0][i] = filter_step<kOrder>(in[0], yule[0], i, ya, yb);
    yule[1][i] = filter_step<kOrder>(in[1], yule[1], i, ya, yb);
    const float o0 = filter_step<kButterOrder>(yule[0], out[0], i, ba, bb);
    const float o1 = filter_step<kButterOrder>(yule[1], out[1], i, ba, bb);
    out[0][i] = o0;
    out[1][i] = o1;
    s0 += static_cast<double>(o0) * o0;
    s1 += static_cast<double>(o1) * o1;
  }
  sum[0] = s0;
  sum[1] = s1;
}

void zero_histories() {
  for (Channel &c : g.ch) {
    std::memset(c.input, 0, sizeof c.input);
    std::memset(c.yule, 0, kOrder * sizeof(float));
    std::memset(c.out, 0, kOrder * sizeof(float));
  }
}

// The loudness bin of a window's mean square: hundredths of a decibel, truncated, kept in
// 0..kBins-1 (a NaN from hostile input counts as the lowest bin).
size_t level_bin(double mean_square) {
  double level = kStepsPerDecibel * 10.0 * std::log10(mean_square + kFloor);
  if (!(level >= 0.0)) return 0;
  if (level >= static_cast<double>(kBins)) return kBins - 1;
  return static_cast<size_t>(level);
}

float histogram_result(const uint32_t *bins) {
  uint64_t total = 0;
  for (size_t i = 0; i < kBins; i++) total += bins[i];
  if (total == 0) return GAIN_ANALYSIS_NO_RESULT;
  int64_t upper = static_cast<int64_t>(std::ceil(static_cast<double>(total) * kPercentileFraction));
  size_t i = kBins;
  while (i > 0) {
    i--;
    upper -= bins[i];
    if (upper <= 0) break;
  }
  return static_cast<float>(static_cast<double>(kReferenceLevel) - static_cast<double>(i) / kStepsPerDecibel);
}

}  // namespace

int gain_analysis__begin(long sample_rate) {
  zero_histories();
  size_t index = 0;
  while (index < 9 && kRates[index] != sample_rate) index++;
  if (index == 9) return 0;
  g.rate_index = index;
  g.window = static_cast<size_t>(std::ceil(static_cast<double>(sample_rate) * kWindowSeconds));
  g.ch[0].sum = g.ch[1].sum = 0.0;
  g.in_window = 0;
  std::memset(g.track, 0, sizeof g.track);
  std::memset(g.album, 0, sizeof g.album);
  return 1;
}

int gain_analysis__add_samples(const float *left, const float *right, size_t samples, int channels) {
  if (samples == 0) return 1;
  if (channels == 1) {
    right = left;
  } else if (channels != 2) {
    return 0;
  }
  if (g.window == 0) return 0;  // no run started

  const float *src[2] = {left, right};
  const size_t head = samples < kOrder ? samples : kOrder;
  for (int c = 0; c < 2; c++) std::memcpy(g.ch[c].input + kOrder, src[c], head * sizeof(float));

  const float *ya = kYuleA[g.rate_index], *yb = kYuleB[g.rate_index];
  const float *ba = kButterA[g.rate_index], *bb = kButterB[g.rate_index];
  size_t pos = 0;
  while (pos < samples) {
    size_t count = samples - pos;
    if (count > g.window - g.in_window) count = g.window - g.in_window;
    // The first samples of a block are filtered from the joined copy, whose history reaches
    // back into the previous block's tail.
    const bool from_joined = pos < kOrder;
    if (from_joined && count > kOrder - pos) count = kOrder - pos;
    const float *in[2];
    float *yule[2], *out[2];
    double sum[2] = {g.ch[0].sum, g.ch[1].sum};
    for (int c = 0; c < 2; c++) {
      Channel &ch = g.ch[c];
      in[c] = from_joined ? ch.input + kOrder + pos : src[c] + pos;
      yule[c] = ch.yule + kOrder + g.in_window;
      out[c] = ch.out + kOrder + g.in_window;
    }
    filter_block(in, yule, out, count, sum, ya, yb, ba, bb);
    g.ch[0].sum = sum[0];
    g.ch[1].sum = sum[1];
    pos += count;
    g.in_window += count;
    if (g.in_window == g.window) {
      double mean_square = (g.ch[0].sum + g.ch[1].sum) / static_cast<double>(g.window) * 0.5;
      g.track[level_bin(mean_square)]++;
      for (Channel &ch : g.ch) {
        ch.sum = 0.0;
        std::memmove(ch.yule, ch.yule + g.window, kOrder * sizeof(float));
        std::memmove(ch.out, ch.out + g.window, kOrder * sizeof(float));
      }
      g.in_window = 0;
    }
    if (g.in_window > g.window) return 0;
  }

  for (int c = 0; c < 2; c++) {
    float *kept = g.ch[c].input;
    if (samples >= kOrder) {
      std::memcpy(kept, src[c] + samples - kOrder, kOrder * sizeof(float));
    } else {
      // kept[kOrder ..] already holds the new samples: slide the joined copy left.
      std::memmove(kept, kept + samples, kOrder * sizeof(float));
    }
  }
  return 1;
}

float gain_analysis__track_gain(void) {
  float result = histogram_result(g.track);
  for (size_t i = 0; i < kBins; i++) {
    g.album[i] += g.track[i];
    g.track[i] = 0;
  }
  zero_histories();
  g.in_window = 0;
  g.ch[0].sum = g.ch[1].sum = 0.0;
  return result;
}

float gain_analysis__album_gain(void) { return histogram_result(g.album); }
