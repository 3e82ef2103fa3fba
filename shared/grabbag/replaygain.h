// ReplayGain front end: measures integer PCM (fed by the caller or decoded from a native file)
// with the loudness analysis, keeps the track and album sample peaks, stores the five
// ReplayGain comment fields in a file's VORBIS_COMMENT block, reads them back, and turns a gain
// into a linear playback scale.
//
// One process-wide measuring state, shared with the loudness analysis: single-threaded, one run
// at a time. A run is grabbag__replaygain_begin, then per track either add_samples calls and
// one track_result, or one measure_file (which takes the track result itself), then
// album_result. A failed add_samples leaves the run's analysis in a partial state: stop the run.
//
// Error texts returned here are constant strings; the caller never frees them.
#ifndef GRABBAG_REPLAYGAIN_H
#define GRABBAG_REPLAYGAIN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvell/metadata.h"

// The comment field names.
constexpr const char *GRABBAG__REPLAYGAIN_TAG_REFERENCE_LOUDNESS = "REPLAYGAIN_REFERENCE_LOUDNESS";
constexpr const char *GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN = "REPLAYGAIN_TRACK_GAIN";
constexpr const char *GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK = "REPLAYGAIN_TRACK_PEAK";
constexpr const char *GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN = "REPLAYGAIN_ALBUM_GAIN";
constexpr const char *GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK = "REPLAYGAIN_ALBUM_PEAK";

// The reference loudness in dB that the gains are measured against (written and assumed when a
// file does not say).
constexpr float GRABBAG__REPLAYGAIN_REFERENCE_LOUDNESS = 89.0f;

// True for the nine rates the analysis can measure: 8000, 11025, 12000, 16000, 22050, 24000,
// 32000, 44100 and 48000 Hz.
bool grabbag__replaygain_rate_is_supported(uint32_t sample_rate);

// Starts a run at sample_rate: both peaks and both loudness histograms are emptied. False (the
// previous run's analysis left as it was, the peaks cleared) for an unsupported rate.
bool grabbag__replaygain_begin(uint32_t sample_rate);

// Adds `samples` samples per channel: input[0] (and input[1] when is_stereo) holds signed
// samples right-aligned at bits_per_sample (1..32) bits. They are scaled to the analysis's
// 16-bit range and their magnitudes raise the track and album peaks (fractions of full scale,
// where 1.0 is 2^(bits_per_sample - 1), so full-scale negative input peaks at exactly 1.0).
// The arrays are only read. False for a depth outside 1..32 or when the analysis refuses the
// data; the peaks are then left as they were.
bool grabbag__replaygain_add_samples(const int32_t *const input[], bool is_stereo, uint32_t bits_per_sample,
                                     size_t samples);

// The gain in dB of the samples since the last track result (-24601 when not one 50 ms window
// was added) and the track peak; folds the track into the album and clears the track peak.
void grabbag__replaygain_track_result(float *gain, float *peak);

// The gain in dB of every track of the run so far (-24601 without any full window) and the
// album peak; clears the album peak.
void grabbag__replaygain_album_result(float *gain, float *peak);

// Decodes the native file `filename` into the current run as one track and stores the track
// result in *gain and *peak. Null on success; otherwise "memory allocation error",
// "initializing decoder" (the file cannot be opened or read as a stream, or is not a regular
// file: a FIFO put at the name is refused without waiting for a writer) or "decoding file"
// (damaged audio, a read failure, more than 2 channels, an unsupported rate, or frames whose
// rate, depth or channel count differ from STREAMINFO); *gain and *peak are then untouched and
// the run should be abandoned.
const char *grabbag__replaygain_measure_file(const char *filename, float *gain, float *peak);

// Tag writers. Each reads the metadata of the native file `filename`, finds its first
// VORBIS_COMMENT block (appending an empty one after the last block when there is none),
// replaces every entry of the fields it writes by one new entry (appended after the block's
// other comments), gathers all PADDING into one block at the end, and writes the metadata back
// (the padding absorbs the size change where it can, so that only the metadata is rewritten;
// with preserve_file_stats the file keeps its access and modification times). A read-only file
// is made writable for the write and gets its own permission bits back afterwards, whether the
// write succeeded or not. Values are formatted with a '.' decimal point whatever the process's
// locale:
//   REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB      ("%2.1f dB")
//   REPLAYGAIN_TRACK_GAIN=-7.50 dB             ("%+2.2f dB"; ALBUM_GAIN alike)
//   REPLAYGAIN_TRACK_PEAK=0.99996948           ("%1.8f"; ALBUM_PEAK alike)
// Null on success; otherwise "memory allocation error" or the name of the failing chain status
// (for instance "VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE"); the file's audio is never
// touched, and after a failed read nothing at all.

// All five fields: the reference, the track pair, the album pair.
const char *grabbag__replaygain_tag_file(const char *filename, float album_gain, float album_peak, float track_gain,
                                         float track_peak, bool preserve_file_stats);
// The reference loudness only.
const char *grabbag__replaygain_tag_file_reference(const char *filename, bool preserve_file_stats);
// The album gain and peak only.
const char *grabbag__replaygain_tag_file_album(const char *filename, float album_gain, float album_peak,
                                               bool preserve_file_stats);
// The track gain and peak only.
const char *grabbag__replaygain_tag_file_track(const char *filename, float track_gain, float track_peak,
                                               bool preserve_file_stats);

// The same three writers on a native file already open for reading and writing (the caller
// keeps it and closes it; where it stands does not matter), for a program that has checked that
// the open file is the one it means: every read and write goes through `file`, never through a
// name. When the new metadata does not fit where the old stood, the whole stream is written into
// a temporary file and copied back through `file`, after room for the new length has been
// reserved, so that a full disk leaves the stream as it was. With preserve_file_stats the file
// keeps its access and modification times; its permission bits are not touched (the caller
// opened it for writing). Failures as above.
const char *grabbag__replaygain_tag_open_file_reference(FILE *file, bool preserve_file_stats);
const char *grabbag__replaygain_tag_open_file_album(FILE *file, float album_gain, float album_peak,
                                                    bool preserve_file_stats);
const char *grabbag__replaygain_tag_open_file_track(FILE *file, float track_gain, float track_peak,
                                                    bool preserve_file_stats);

// Reads the ReplayGain fields of a VORBIS_COMMENT block: *reference gets the reference loudness
// (89.0 when absent or unreadable), *gain and *peak the album (album_mode) or track pair.
// Values are read with a '.' decimal point whatever the process's locale; trailing text such as
// " dB" is ignored. True when both the gain and the peak were read. When the chosen pair is
// missing or unreadable and strict is false, the other pair is tried instead. Outputs read
// before a failure keep what was read. Never allocates.
bool grabbag__replaygain_read_tags(const VELL__MetadataObject *block, bool album_mode, bool strict, double *reference,
                                   double *gain, double *peak);

// The linear scale 10^((gain + preamp) / 20), rounded to single precision; with
// prevent_clipping and a positive peak it is at most 1 / peak (also rounded to single
// precision), so that the peak sample stays inside full scale.
double grabbag__replaygain_playback_scale(double peak, double gain, double preamp, bool prevent_clipping);

#endif
