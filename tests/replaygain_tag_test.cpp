#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grabbag/replaygain.h"
#include "support/comma_locale.h"
#include "support/metadata_objects.h"

namespace {

MetadataObjectPtr tags(const std::vector<std::string> &entries) {
  MetadataObjectPtr block = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  for (const std::string &e : entries) {
    EXPECT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(block.get(), text_entry(e.c_str()), true)) << e;
  }
  return block;
}

const std::vector<std::string> kAllFive = {
    "REPLAYGAIN_REFERENCE_LOUDNESS=83.0 dB", "REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_TRACK_PEAK=0.98765432",
    "REPLAYGAIN_ALBUM_GAIN=+2.25 dB",        "REPLAYGAIN_ALBUM_PEAK=1.00000000",
};

}  // namespace

TEST(ReplayGainReadTags, ChosenKindFallbackAndStrictness) {
  constexpr double kUnset = -1000.0;
  const struct Case {
    const char *what;
    std::vector<std::string> entries;
    bool album_mode, strict, ok;
    double reference, gain, peak;
  } cases[] = {
      {"track", kAllFive, false, true, true, 83.0, -7.5, 0.98765432},
      {"album", kAllFive, true, true, true, 83.0, 2.25, 1.0},
      {"album only, either kind accepted",
       {"REPLAYGAIN_ALBUM_GAIN=-1.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.5"}, false, false, true, 89.0, -1.0, 0.5},
      {"album only, track demanded",
       {"REPLAYGAIN_ALBUM_GAIN=-1.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.5"}, false, true, false, 89.0, kUnset, kUnset},
      {"track only, album preferred",
       {"REPLAYGAIN_TRACK_GAIN=+0.10 dB", "REPLAYGAIN_TRACK_PEAK=0.25"}, true, false, true, 89.0, 0.1, 0.25},
      {"names match in any case, values after blanks and a plus",
       {"replaygain_reference_loudness=  90.5dB", "ReplayGain_Track_Gain=+3.5", "replaygain_track_peak=\t0.75"},
       false, true, true, 90.5, 3.5, 0.75},
      {"the first of repeated fields",
       {"REPLAYGAIN_TRACK_GAIN=-2 dB", "REPLAYGAIN_TRACK_GAIN=-9 dB", "REPLAYGAIN_TRACK_PEAK=0.5",
        "REPLAYGAIN_TRACK_PEAK=0.9"},
       false, true, true, 89.0, -2.0, 0.5},
      {"unreadable reference and track gain fall back",
       {"REPLAYGAIN_REFERENCE_LOUDNESS=loud", "REPLAYGAIN_TRACK_GAIN=dB", "REPLAYGAIN_TRACK_PEAK=0.3",
        "REPLAYGAIN_ALBUM_GAIN=-4.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.6"},
       false, false, true, 89.0, -4.0, 0.6},
      // The gain read before the missing peak is kept, and the album pair is absent too.
      {"gain without peak", {"REPLAYGAIN_TRACK_GAIN=-6.00 dB"}, false, false, false, 89.0, -6.0, kUnset},
      {"empty value", {"REPLAYGAIN_TRACK_GAIN=", "REPLAYGAIN_TRACK_PEAK=0.5"}, false, true, false, 89.0, kUnset,
       kUnset},
      {"none", {"TITLE=x"}, true, false, false, 89.0, kUnset, kUnset},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const MetadataObjectPtr block = tags(c.entries);
    double reference = kUnset, gain = kUnset, peak = kUnset;
    EXPECT_EQ(c.ok, grabbag__replaygain_read_tags(block.get(), c.album_mode, c.strict, &reference, &gain, &peak));
    EXPECT_EQ(c.reference, reference);
    EXPECT_EQ(c.gain, gain);
    EXPECT_EQ(c.peak, peak);
  }
}

// A user locale with a decimal comma must not truncate "-7.50" to -7.
TEST(ReplayGainReadTags, DecimalPointWhateverTheLocale) {
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  const MetadataObjectPtr block = tags(kAllFive);
  double reference, gain, peak;
  ASSERT_TRUE(grabbag__replaygain_read_tags(block.get(), false, true, &reference, &gain, &peak));
  EXPECT_EQ(83.0, reference);
  EXPECT_EQ(-7.5, gain);
  EXPECT_EQ(0.98765432, peak);
}

TEST(ReplayGainPlaybackScale, GainPreampAndClippingPrevention) {
  const struct {
    double peak, gain, preamp;
    bool prevent;
    float scale;
  } cases[] = {
      {0.5, 0.0, 0.0, false, 1.0f},    {1.25, 0.0, 0.0, false, 1.0f}, {1.25, 0.0, 0.0, true, 0.8f},
      {0.5, 20.0, 0.0, false, 10.0f},  {0.5, 20.0, 0.0, true, 2.0f},  {0.05, 20.0, 0.0, true, 10.0f},
      {0.5, -26.0, 6.0, false, 0.1f},  {0.5, 14.0, 6.0, true, 2.0f},  {0.0, 20.0, 0.0, true, 10.0f},
      {-1.0, 20.0, 0.0, true, 10.0f},
  };
  for (const auto &c : cases) {
    const double scale = grabbag__replaygain_playback_scale(c.peak, c.gain, c.preamp, c.prevent);
    EXPECT_EQ(static_cast<double>(c.scale), scale) << c.peak << " " << c.gain << " " << c.preamp << " " << c.prevent;
  }
}
