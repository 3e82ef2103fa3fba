// The album ReplayGain pass: after every file has been edited and written, all files are
// measured as one album and tagged.
#include <cstdio>
#include <cstdlib>

#include "common/alloc.h"
#include "grabbag/replaygain.h"
#include "operations.h"
#include "utils.h"

// Gives a set of files a common album gain and peak plus a title gain and peak for each file. It
// makes three passes over the list: check that the stream formats agree and are supported, measure
// every file, then tag every file. The passes must keep this order, because the album result
// depends on all measurements and each tag call needs it. The first failure prints a message and
// ends the work with false.
bool run_album_replay_gain(char *const files[], uint32_t num_files, bool preserve_modtime) {
  uint32_t sample_rate = 0, bits_per_sample = 0, channels = 0;
  for (uint32_t i = 0; i < num_files; i++) {
    VELL__MetadataObject streaminfo;
    if (!VELL__metadata_get_streaminfo(files[i], &streaminfo)) {
      std::fprintf(stderr, "%s: ERROR: can't open file or get STREAMINFO block\n", files[i]);
      return false;
    }
    const VELL__StreamInfo &info = streaminfo.data.stream_info;
    // The first file sets the reference values. With files at 44100, 44100 and 48000 Hz, the third
    // is refused before anything has been measured or tagged.
    if (i == 0) {
      sample_rate = info.sample_rate;
      bits_per_sample = info.bits_per_sample;
      channels = info.channels;
    } else {
      if (info.sample_rate != sample_rate) {
        std::fprintf(stderr, "%s: ERROR: sample rate of %u Hz does not match previous files' %u Hz\n",
                     files[i], info.sample_rate, sample_rate);
        return false;
      }
      if (info.bits_per_sample != bits_per_sample) {
        std::fprintf(stderr,
                     "%s: ERROR: resolution of %u bps does not match previous files' %u bps\n",
                     files[i], info.bits_per_sample, bits_per_sample);
        return false;
      }
      if (info.channels != channels) {
        std::fprintf(stderr, "%s: ERROR: # channels (%u) does not match previous files' (%u)\n",
                     files[i], info.channels, channels);
        return false;
      }
    }
    if (!grabbag__replaygain_rate_is_supported(info.sample_rate)) {
      std::fprintf(stderr, "%s: ERROR: sample rate of %u Hz is not supported\n", files[i],
                   info.sample_rate);
      return false;
    }
    if (info.channels != 1 && info.channels != 2) {
      std::fprintf(stderr, "%s: ERROR: # of channels (%u) is not supported, must be 1 or 2\n",
                   files[i], info.channels);
      return false;
    }
  }

  // Starts the analysis at the one sample rate all files were found to share, so it has to follow
  // the checks and precede the first measurement.
  if (!grabbag__replaygain_begin(sample_rate)) {
    std::fprintf(stderr, "internal error\n");
    return false;
  }

  // Both arrays are indexed like files, so entry i holds the title values of files[i] from
  // measuring until tagging.
  auto *title_gains = static_cast<float *>(guarded_malloc_product(num_files, sizeof(float)));
  auto *title_peaks = static_cast<float *>(guarded_malloc_product(num_files, sizeof(float)));
  if (title_gains == nullptr || title_peaks == nullptr)
    editor_fatal_error("out of memory allocating space for title gains/peaks");

  bool result = true;
  for (uint32_t i = 0; result && i < num_files; i++) {
    const char *error = grabbag__replaygain_measure_file(files[i], &title_gains[i], &title_peaks[i]);
    if (error != nullptr) {
      std::fprintf(stderr, "%s: ERROR: during analysis (%s)\n", files[i], error);
      result = false;
    }
  }
  // Tagging starts only when every file was measured; one failed analysis leaves all files
  // untagged.
  if (result) {
    float album_gain = 0.0f, album_peak = 0.0f;
    grabbag__replaygain_album_result(&album_gain, &album_peak);
    // Each file gets the same album values and its own title values. A failure stops the loop, but
    // files tagged before it keep their new tags.
    for (uint32_t i = 0; result && i < num_files; i++) {
      const char *error = grabbag__replaygain_tag_file(files[i], album_gain, album_peak,
                                                       title_gains[i], title_peaks[i],
                                                       preserve_modtime);
      if (error != nullptr) {
        std::fprintf(stderr, "%s: ERROR: writing tags (%s)\n", files[i], error);
        result = false;
      }
    }
  }
  // Failures in measuring and tagging clear result instead of returning, so that both arrays are
  // freed here.
  std::free(title_gains);
  std::free(title_peaks);
  return result;
}
