#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "replaygain/gain_analysis.h"

namespace {

struct Rate {
  long hz;
  size_t window;
};
constexpr Rate kRates[] = {{48000, 2400}, {44100, 2205}, {32000, 1600}, {24000, 1200}, {22050, 1103},
                           {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400}};

std::vector<float> sine(double hz, long rate, size_t n, double amplitude = 32767.0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

// Deterministic noise with a loudness that changes from one stretch to the next, so that the
// histogram has many occupied bins.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    double amplitude = 200.0 + 30000.0 * ((i / 1500) % 7) / 7.0;
    v[i] = static_cast<float>(amplitude * (static_cast<int32_t>(x) / 2147483648.0));
  }
  return v;
}

// Feeds a stereo signal in calls of the given sizes (cycled), each from a buffer of its own
// (as a caller reusing a conversion buffer does), then takes the track result.
float track(const std::vector<float> &l, const std::vector<float> &r, const std::vector<size_t> &sizes) {
  size_t pos = 0, k = 0;
  while (pos < l.size()) {
    size_t n = std::min(sizes[k++ % sizes.size()], l.size() - pos);
    std::vector<float> lc(l.begin() + pos, l.begin() + pos + n), rc(r.begin() + pos, r.begin() + pos + n);
    EXPECT_EQ(1, gain_analysis__add_samples(lc.data(), rc.data(), n, 2));
    pos += n;
  }
  return gain_analysis__track_gain();
}

float measure(long rate, const std::vector<float> &signal) {
  EXPECT_EQ(1, gain_analysis__begin(rate));
  EXPECT_EQ(1, gain_analysis__add_samples(signal.data(), nullptr, signal.size(), 1));
  return gain_analysis__track_gain();
}

}  // namespace

// Every supported rate starts, counts a window at exactly its length, and measures digital
// silence at the reference level; one sample short of a window is no result at all.
TEST(GainAnalysis, RatesWindowsAndSilence) {
  for (const Rate &r : kRates) {
    SCOPED_TRACE(r.hz);
    ASSERT_EQ(1, gain_analysis__begin(r.hz));
    std::vector<float> silence(r.window, 0.0f);
    ASSERT_EQ(1, gain_analysis__add_samples(silence.data(), silence.data(), r.window - 1, 2));
    EXPECT_EQ(GAIN_ANALYSIS_NO_RESULT, gain_analysis__track_gain());
    EXPECT_EQ(GAIN_ANALYSIS_NO_RESULT, gain_analysis__album_gain()) << "a short track adds nothing to the album";
    ASSERT_EQ(1, gain_analysis__add_samples(silence.data(), silence.data(), r.window, 2));
    EXPECT_EQ(64.82f, gain_analysis__track_gain());
    EXPECT_EQ(64.82f, gain_analysis__album_gain());
  }
}

TEST(GainAnalysis, RefusesOtherRatesAndChannelCounts) {
  ASSERT_EQ(1, gain_analysis__begin(44100));
  std::vector<float> silence(2205, 0.0f);
  ASSERT_EQ(1, gain_analysis__add_samples(silence.data(), silence.data(), silence.size(), 2));
  for (long rate : {96000L, 88200L, 44099L, 0L, -44100L}) EXPECT_EQ(0, gain_analysis__begin(rate)) << rate;
  for (int channels : {0, 3, 8, -1}) {
    EXPECT_EQ(0, gain_analysis__add_samples(silence.data(), silence.data(), 10, channels)) << channels;
  }
  EXPECT_EQ(1, gain_analysis__add_samples(silence.data(), silence.data(), 0, 2));
  // The refused rates left the run at 44100 Hz with its counted window.
  EXPECT_EQ(64.82f, gain_analysis__track_gain());
}

// The gain comes from the loudest 5 % of the windows, where 5 % is computed in double precision
// as 1 - 0.95 (a hair above 0.05): 1 loud window in 20 is not yet enough to count.
TEST(GainAnalysis, PercentileOfQuietAndLoudWindows) {
  struct Case {
    int quiet, loud;
    bool at_reference;
  } cases[] = {{19, 1, true}, {18, 2, false}, {38, 2, true}, {37, 3, false}};
  const size_t window = 2400;
  const std::vector<float> silence(window, 0.0f);
  const std::vector<float> loud = sine(1000.0, 48000, window);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.quiet);
    ASSERT_EQ(1, gain_analysis__begin(48000));
    for (int i = 0; i < c.quiet; i++) ASSERT_EQ(1, gain_analysis__add_samples(silence.data(), nullptr, window, 1));
    for (int i = 0; i < c.loud; i++) ASSERT_EQ(1, gain_analysis__add_samples(loud.data(), nullptr, window, 1));
    float gain = gain_analysis__track_gain();
    if (c.at_reference) {
      EXPECT_EQ(64.82f, gain);
    } else {
      EXPECT_LT(gain, 0.0f);
    }
  }
}

// Splitting a block across calls of any size, below and above the filter history and with
// window ends inside a call's first samples, gives exactly the result of one call, for every
// track and for the album.
TEST(GainAnalysis, ChunkingDoesNotChangeTheResult) {
  const std::vector<float> l = noise(3 * 2205 + 777, 1), r = noise(3 * 2205 + 777, 2);
  const std::vector<float> l2 = noise(5 * 2205 + 11, 3), r2 = noise(5 * 2205 + 11, 4);
  const std::vector<std::vector<size_t>> patterns = {
      {SIZE_MAX}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10}, {11, 2204, 9, 2206}, {2205}, {4096, 1}, {2196, 20}};
  std::vector<float> first, second, album;
  for (const auto &sizes : patterns) {
    ASSERT_EQ(1, gain_analysis__begin(44100));
    first.push_back(track(l, r, sizes));
    second.push_back(track(l2, r2, sizes));
    album.push_back(gain_analysis__album_gain());
  }
  for (size_t i = 1; i < patterns.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[0], first[i]);
    EXPECT_EQ(second[0], second[i]);
    EXPECT_EQ(album[0], album[i]);
  }
  EXPECT_NE(first[0], second[0]);
  EXPECT_NE(first[0], 64.82f);
}

TEST(GainAnalysis, MonoEqualsTwoIdenticalChannels) {
  const std::vector<float> v = noise(4 * 2400 + 5, 9);
  ASSERT_EQ(1, gain_analysis__begin(48000));
  for (size_t pos = 0; pos < v.size(); pos += 7) {
    size_t n = std::min<size_t>(7, v.size() - pos);
    ASSERT_EQ(1, gain_analysis__add_samples(v.data() + pos, nullptr, n, 1));
  }
  float mono = gain_analysis__track_gain();
  ASSERT_EQ(1, gain_analysis__begin(48000));
  float stereo = track(v, v, {SIZE_MAX});
  EXPECT_EQ(mono, stereo);
}

// A full-scale 1 kHz sine has a level of 87.29 dB; the equal-loudness filter takes 8.31 dB off
// at 1 kHz, so it measures 64.82 - 78.98 dB. The filters of the other rates model the same
// curve: tones measure alike at every rate (closely at 44100 and 48000 Hz, within the
// approximation of the curve at the low rates).
TEST(GainAnalysis, TonesMeasureAlikeAtEveryRate) {
  EXPECT_NEAR(-14.16, measure(48000, sine(1000.0, 48000, 96000)), 0.02);
  EXPECT_NEAR(measure(48000, sine(1000.0, 48000, 96000)), measure(44100, sine(1000.0, 44100, 88200)), 0.1);
  struct Tone {
    double hz, tolerance;
  } tones[] = {{100.0, 1.0}, {1000.0, 1.5}, {3000.0, 0.2}};
  for (const Tone &t : tones) {
    const float at48 = measure(48000, sine(t.hz, 48000, 96000));
    for (const Rate &r : kRates) {
      EXPECT_NEAR(at48, measure(r.hz, sine(t.hz, r.hz, 2 * r.hz)), t.tolerance) << t.hz << " Hz at " << r.hz;
    }
  }
}

// The album is every track of the run together; taking it does not reset anything, and a new
// run starts with an empty album.
TEST(GainAnalysis, AlbumCollectsTracks) {
  const std::vector<float> silence(2400, 0.0f);
  const std::vector<float> loud = sine(1000.0, 48000, 2400 * 6);
  ASSERT_EQ(1, gain_analysis__begin(48000));
  ASSERT_EQ(1, gain_analysis__add_samples(loud.data(), nullptr, loud.size(), 1));
  const float loud_gain = gain_analysis__track_gain();
  for (int i = 0; i < 90; i++) ASSERT_EQ(1, gain_analysis__add_samples(silence.data(), nullptr, 2400, 1));
  EXPECT_EQ(64.82f, gain_analysis__track_gain());
  // 6 loud windows of 96 fill the top 5 % (5 windows): the album is not at the reference.
  const float album = gain_analysis__album_gain();
  EXPECT_LT(album, 0.0f);
  EXPECT_NEAR(album, loud_gain, 0.5);
  EXPECT_EQ(album, gain_analysis__album_gain());
  ASSERT_EQ(1, gain_analysis__begin(48000));
  EXPECT_EQ(GAIN_ANALYSIS_NO_RESULT, gain_analysis__album_gain());
}
