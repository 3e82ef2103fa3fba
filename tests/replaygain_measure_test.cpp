#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "grabbag/replaygain.h"
#include "replaygain/gain_analysis.h"
#include "support/scratch_dir.h"
#include "support/stream_builder.h"

namespace {

// A 1 kHz sine at the largest amplitude of an 8-bit depth, shifted up to bits_per_sample: every
// depth carries the same signal, so the analysis sees identical floats at every depth.
std::vector<int32_t> sine(uint32_t rate, size_t n, uint32_t bits_per_sample, double hz = 1000.0) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; i++) {
    const auto s8 = static_cast<int32_t>(std::lround(127.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    v[i] = static_cast<int32_t>(static_cast<uint32_t>(s8) << (bits_per_sample - 8));
  }
  return v;
}

struct Result {
  float gain, peak;
};

Result track(const std::vector<int32_t> &left, const std::vector<int32_t> *right, uint32_t bits_per_sample) {
  const int32_t *const input[2] = {left.data(), right ? right->data() : nullptr};
  EXPECT_TRUE(grabbag__replaygain_add_samples(input, right != nullptr, bits_per_sample, left.size()));
  Result r;
  grabbag__replaygain_track_result(&r.gain, &r.peak);
  return r;
}

}  // namespace

TEST(ReplayGainMeasure, SupportedRates) {
  const struct {
    uint32_t rate;
    bool supported;
  } cases[] = {{8000, true},   {11025, true}, {12000, true}, {16000, true}, {22050, true},
               {24000, true},  {32000, true}, {44100, true}, {48000, true}, {0, false},
               {44099, false}, {88200, false}, {96000, false}, {192000, false}, {4294967295u, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.supported, grabbag__replaygain_rate_is_supported(c.rate)) << c.rate;
    EXPECT_EQ(c.supported, grabbag__replaygain_begin(c.rate)) << c.rate;
  }
}

// Silence is at the reference level with no peak. A full-scale 1 kHz sine is 14.16 dB too loud;
// this one, at 127/128 of full scale, 0.07 dB less, at both common rates and whatever the depth
// it is carried in, and it peaks at 127/128.
TEST(ReplayGainMeasure, SilenceAndFullScaleSineAtEveryDepth) {
  for (uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(grabbag__replaygain_begin(rate));
    const std::vector<int32_t> silence(rate, 0);
    const Result quiet = track(silence, &silence, 16);
    EXPECT_EQ(64.82f, quiet.gain);
    EXPECT_EQ(0.0f, quiet.peak);

    float gain16 = 0.0f;
    for (uint32_t bps : {16u, 8u, 12u, 20u, 24u, 32u}) {
      SCOPED_TRACE(bps);
      const std::vector<int32_t> s = sine(rate, 2 * rate, bps);
      const Result mono = track(s, nullptr, bps);
      const Result stereo = track(s, &s, bps);
      if (bps == 16) gain16 = mono.gain;
      EXPECT_NEAR(-14.10, mono.gain, 0.02);
      EXPECT_EQ(gain16, mono.gain);
      EXPECT_EQ(mono.gain, stereo.gain);
      EXPECT_EQ(127.0f / 128.0f, mono.peak);
      EXPECT_EQ(127.0f / 128.0f, stereo.peak);
    }
  }
}

// The peak is the largest magnitude on either channel over full scale of the depth; the most
// negative sample of every depth, including 32 bits, is exactly full scale.
TEST(ReplayGainMeasure, PeakOfEitherChannelAndFullScaleNegative) {
  const struct {
    uint32_t bps;
    int32_t left, right;
    float peak;
  } cases[] = {
      {16, 100, -16384, 0.5f},
      {16, -32768, 5, 1.0f},
      {8, 64, -32, 0.5f},
      {24, 4194304, 0, 0.5f},
      {24, -8388608, 1, 1.0f},
      {32, INT32_MIN, 0, 1.0f},
      {32, 0, INT32_MIN, 1.0f},
      {32, INT32_MAX, 0, static_cast<float>(2147483647.0 / 2147483648.0)},
      {32, 1 << 29, -(1 << 28), 0.25f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " bits " << c.left << " " << c.right);
    ASSERT_TRUE(grabbag__replaygain_begin(44100));
    std::vector<int32_t> l(3000, 0), r(3000, 0);
    l[2500] = c.left;  // in the second chunk
    r[7] = c.right;
    EXPECT_EQ(c.peak, track(l, &r, c.bps).peak);
    // Mono looks at the left channel only.
    r.assign(r.size(), INT32_MIN);
    const int32_t *const input[2] = {l.data(), r.data()};
    ASSERT_TRUE(grabbag__replaygain_add_samples(input, false, c.bps, l.size()));
    float gain, peak;
    grabbag__replaygain_track_result(&gain, &peak);
    EXPECT_EQ(static_cast<float>(std::fabs(static_cast<double>(c.left)) / std::ldexp(1.0, c.bps - 1)), peak);
  }
}

// Blocks larger than the conversion buffer reach the analysis in order and complete: the
// result equals feeding the analysis the scaled floats in one call.
TEST(ReplayGainMeasure, LongBlocksEqualOneAnalysisCall) {
  const size_t n = 5 * 2205 + 904;
  std::vector<int32_t> l(n), r(n);
  uint32_t x = 7;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    l[i] = static_cast<int32_t>(x) >> 8;
    r[i] = static_cast<int32_t>((i % 300) * 20000) - 3000000;
  }
  std::vector<float> lf(n), rf(n);
  for (size_t i = 0; i < n; i++) {
    lf[i] = static_cast<float>(l[i] / 256.0);
    rf[i] = static_cast<float>(r[i] / 256.0);
  }
  ASSERT_EQ(1, gain_analysis__begin(44100));
  ASSERT_EQ(1, gain_analysis__add_samples(lf.data(), rf.data(), n, 2));
  const float expected = gain_analysis__track_gain();

  ASSERT_TRUE(grabbag__replaygain_begin(44100));
  const Result one = track(l, &r, 24);
  EXPECT_EQ(expected, one.gain);

  // The same audio in uneven calls.
  const int32_t *const input[2] = {l.data(), r.data()};
  size_t pos = 0;
  for (size_t step : {1u, 2047u, 2049u, 5000u, 3u}) {
    const int32_t *const part[2] = {input[0] + pos, input[1] + pos};
    ASSERT_TRUE(grabbag__replaygain_add_samples(part, true, 24, step));
    pos += step;
  }
  const int32_t *const rest[2] = {input[0] + pos, input[1] + pos};
  ASSERT_TRUE(grabbag__replaygain_add_samples(rest, true, 24, n - pos));
  float gain, peak;
  grabbag__replaygain_track_result(&gain, &peak);
  EXPECT_EQ(expected, gain);
  EXPECT_EQ(one.peak, peak);
}

// The album is every track of the run with the largest peak of all; each result clears its own
// peak, and a new run starts from nothing.
TEST(ReplayGainMeasure, AlbumOverTwoTracks) {
  ASSERT_TRUE(grabbag__replaygain_begin(48000));
  const std::vector<int32_t> loud = sine(48000, 96000, 16);
  std::vector<int32_t> soft = loud;
  for (int32_t &s : soft) s /= 4;
  const Result a = track(soft, nullptr, 16);
  const Result b = track(loud, &loud, 16);
  EXPECT_NEAR(a.gain, b.gain + 12.04, 0.05) << "a quarter of the amplitude is 12 dB quieter";
  EXPECT_FLOAT_EQ(127.0f / 512.0f, a.peak);

  float gain, peak;
  grabbag__replaygain_track_result(&gain, &peak);
  EXPECT_EQ(GAIN_ANALYSIS_NO_RESULT, gain);
  EXPECT_EQ(0.0f, peak) << "the track peak was cleared";

  grabbag__replaygain_album_result(&gain, &peak);
  // The loud half fills the loudest 5 % of the windows.
  EXPECT_NEAR(b.gain, gain, 0.01);
  EXPECT_EQ(b.peak, peak);
  grabbag__replaygain_album_result(&gain, &peak);
  EXPECT_EQ(0.0f, peak) << "the album peak was cleared";

  ASSERT_TRUE(grabbag__replaygain_begin(48000));
  grabbag__replaygain_album_result(&gain, &peak);
  EXPECT_EQ(GAIN_ANALYSIS_NO_RESULT, gain);
}

TEST(ReplayGainMeasure, RefusedDepthsLeaveThePeaks) {
  ASSERT_TRUE(grabbag__replaygain_begin(44100));
  const std::vector<int32_t> s(100, 1000);
  const int32_t *const input[2] = {s.data(), s.data()};
  ASSERT_TRUE(grabbag__replaygain_add_samples(input, true, 16, s.size()));
  const std::vector<int32_t> big(100, INT32_MAX);
  const int32_t *const loud[2] = {big.data(), big.data()};
  for (uint32_t bps : {0u, 33u, 64u}) EXPECT_FALSE(grabbag__replaygain_add_samples(loud, true, bps, big.size())) << bps;
  EXPECT_TRUE(grabbag__replaygain_add_samples(loud, true, 16, 0));
  float gain, peak;
  grabbag__replaygain_track_result(&gain, &peak);
  EXPECT_EQ(1000.0f / 32768.0f, peak);
}

namespace {

using vell_test::Audio;
using vell_test::FrameSpec;
using vell_test::SubframeSpec;

std::vector<FrameSpec> plan_for(const Audio &audio) {
  return vell_test::fixed_plan(audio, {.blocksize = 1152, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}});
}

std::string write_stream(const ScratchDir &dir, const std::string &name, const vell_test::Bytes &bytes) {
  return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

Result feed(const Audio &audio) {
  const int32_t *const input[2] = {audio.samples[0].data(), audio.samples[audio.channels - 1].data()};
  EXPECT_TRUE(grabbag__replaygain_add_samples(input, audio.channels == 2, audio.bits_per_sample, audio.length()));
  Result r;
  grabbag__replaygain_track_result(&r.gain, &r.peak);
  return r;
}

}  // namespace

// Decoding a file measures exactly what feeding its samples does, track by track and for the
// album made of them.
TEST(ReplayGainMeasureFile, EqualsFeedingTheDecodedSamples) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    uint32_t channels, bps, rate;
  } cases[] = {{2, 16, 44100}, {1, 24, 48000}, {2, 8, 8000}, {1, 12, 22050}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bps << " bits " << c.rate << " Hz");
    Audio first = vell_test::music_audio(c.channels, c.bps, 3 * c.rate / 2, 3);
    Audio second = vell_test::music_audio(c.channels, c.bps, c.rate, 4);
    first.sample_rate = second.sample_rate = c.rate;
    for (auto &channel : second.samples)
      for (int32_t &s : channel) s /= 3;
    const std::string a = write_stream(dir, "a", vell_test::encode(first, plan_for(first)));
    const std::string b = write_stream(dir, "b", vell_test::encode(second, plan_for(second)));

    ASSERT_TRUE(grabbag__replaygain_begin(c.rate));
    const Result fed_a = feed(first), fed_b = feed(second);
    Result fed_album;
    grabbag__replaygain_album_result(&fed_album.gain, &fed_album.peak);

    ASSERT_TRUE(grabbag__replaygain_begin(c.rate));
    Result got_a, got_b, got_album;
    ASSERT_EQ(nullptr, grabbag__replaygain_measure_file(a.c_str(), &got_a.gain, &got_a.peak));
    ASSERT_EQ(nullptr, grabbag__replaygain_measure_file(b.c_str(), &got_b.gain, &got_b.peak));
    grabbag__replaygain_album_result(&got_album.gain, &got_album.peak);

    EXPECT_EQ(fed_a.gain, got_a.gain);
    EXPECT_EQ(fed_a.peak, got_a.peak);
    EXPECT_EQ(fed_b.gain, got_b.gain);
    EXPECT_EQ(fed_b.peak, got_b.peak);
    EXPECT_EQ(fed_album.gain, got_album.gain);
    EXPECT_EQ(fed_a.peak, got_album.peak);
    EXPECT_GT(fed_b.gain, fed_a.gain + 5.0f) << "the second track is quieter";
    EXPECT_GT(fed_a.peak, 0.5f);
  }
}

// Audio that cannot be measured as its STREAMINFO describes it, or that did not decode
// cleanly, gives an error and leaves the outputs alone.
TEST(ReplayGainMeasureFile, RefusesWhatCannotBeMeasured) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const Audio stereo = vell_test::music_audio(2, 16, 10000, 5);
  const vell_test::Bytes good = vell_test::encode(stereo, plan_for(stereo));

  Audio three = vell_test::music_audio(3, 16, 5000, 6);
  Audio fast = stereo;
  fast.sample_rate = 96000;
  std::vector<FrameSpec> rate_change = plan_for(stereo);
  rate_change[3].rate_code = 10;  // 48000 Hz in the middle of a 44100 Hz stream
  // A well-formed 24-bit frame in place of the third frame of a 16-bit stream.
  const std::vector<FrameSpec> plan = plan_for(stereo);
  const std::vector<size_t> offsets = vell_test::frame_offsets(stereo, plan, {});
  ASSERT_GT(offsets.size(), 3u);
  Audio deep = stereo;
  deep.bits_per_sample = 24;
  for (auto &channel : deep.samples)
    for (int32_t &s : channel) s *= 256;
  const vell_test::Bytes deep_frame = vell_test::frame_bytes(plan[2], deep, 2 * 1152);
  vell_test::Bytes depth_change = good;
  depth_change.erase(depth_change.begin() + offsets[2], depth_change.begin() + offsets[3]);
  depth_change.insert(depth_change.begin() + offsets[2], deep_frame.begin(), deep_frame.end());
  vell_test::Bytes damaged = good;
  damaged[damaged.size() / 2] ^= 0x10;
  const vell_test::Bytes truncated(good.begin(), good.end() - 100);

  const struct {
    const char *name;
    vell_test::Bytes bytes;
    const char *error;
  } cases[] = {
      {"three channels", vell_test::encode(three, plan_for(three)), "decoding file"},
      {"96000 Hz", vell_test::encode(fast, plan_for(fast)), "decoding file"},
      {"rate changes", vell_test::encode(stereo, rate_change), "decoding file"},
      {"depth changes", depth_change, "decoding file"},
      {"damaged frame", damaged, "decoding file"},
      {"truncated", truncated, "decoding file"},
      {"not a stream", vell_test::Bytes(5000, 'x'), "decoding file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(grabbag__replaygain_begin(44100));
    float gain = 1234.0f, peak = 5678.0f;
    const char *error = grabbag__replaygain_measure_file(write_stream(dir, "f", c.bytes).c_str(), &gain, &peak);
    EXPECT_STREQ(c.error, error);
    EXPECT_EQ(1234.0f, gain);
    EXPECT_EQ(5678.0f, peak);
  }
  float gain = 1234.0f, peak = 5678.0f;
  EXPECT_STREQ("initializing decoder", grabbag__replaygain_measure_file(dir.path("missing").c_str(), &gain, &peak));
  EXPECT_EQ(1234.0f, gain);
  // The undamaged stream measures.
  ASSERT_TRUE(grabbag__replaygain_begin(44100));
  EXPECT_EQ(nullptr, grabbag__replaygain_measure_file(write_stream(dir, "g", good).c_str(), &gain, &peak));
  EXPECT_NE(1234.0f, gain);
}
