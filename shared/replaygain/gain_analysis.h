// Loudness analysis: an equal-loudness filter, 50 ms mean-square windows counted in a histogram
// of hundredths of a decibel, and a gain read from the loudest 5 % of the windows against a
// fixed reference. One process-wide state (no handle): one run at a time, single-threaded.
//
// Calling order: gain_analysis__begin once per run, then for each track any number of
// gain_analysis__add_samples calls followed by one gain_analysis__track_gain; then
// gain_analysis__album_gain for all tracks of the run.
#ifndef VELL_REPLAYGAIN_GAIN_ANALYSIS_H
#define VELL_REPLAYGAIN_GAIN_ANALYSIS_H

#include <cstddef>

// The result of either gain call when not one full window was counted.
constexpr float GAIN_ANALYSIS_NO_RESULT = -24601.0f;

// Starts a run at sample_rate: empties both histograms and all filter state.
// 1 for the nine analysable rates (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100,
// 48000); 0 for any other rate, which leaves the run's rate and histograms as they were.
int gain_analysis__begin(long sample_rate);

// Adds samples per channel of audio on the 16-bit scale (full scale is +-32768). channels is
// 1 (right is ignored and may be null) or 2. The arrays are only read. 1 on success, also for
// samples == 0; 0 for any other channel count or on an internal window error.
int gain_analysis__add_samples(const float *left, const float *right, size_t samples, int channels);

// The gain in dB of the samples added since the previous track result, or
// GAIN_ANALYSIS_NO_RESULT. Folds the track into the album and resets the filters; a partial
// window at the end of the track is dropped.
float gain_analysis__track_gain(void);

// The gain in dB of every track of the run so far, or GAIN_ANALYSIS_NO_RESULT. Changes nothing.
float gain_analysis__album_gain(void);

#endif
