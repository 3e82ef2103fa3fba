// The decode back end of vell: turns one native stream into a WAVE or AIFF file or raw
// samples, or only checks it (test mode), or writes its frame analysis.
#ifndef VELL_PROGRAM_DECODE_BACKEND_H
#define VELL_PROGRAM_DECODE_BACKEND_H

#include "grabbag/file.h"
#include "options.h"
#include "utils.h"

struct ForeignMetadata;

// The per-file settings of one decode, filled by the per-file driver.
struct DecodingOptions {
  bool warnings_as_errors;
  bool decode_through_errors;
  ReplayGainApplySpec replay_gain_apply;
  SamplePositionSpec skip;   // absolute
  SamplePositionSpec until;  // a relative 0 when not given
  bool has_cue;
  CueRangeSpec cue;
  bool channel_map_none;
};

// What the driver needs to know beyond success.
struct DecodeOutcome {
  // Null when the output holds the whole stream, decoded without a single error and without
  // any change to the samples; otherwise why not (a constant text).
  const char *not_exact_reason;
  // Which file the output turned out to be when it was opened (no file for standard output, a
  // pipe or a device), so that later steps act on that file alone.
  grabbag__FileIdentity output_identity;
};

// Each entry decodes input_name ("-" is standard input) to output_name ("-" is standard
// output; null in test mode, when nothing is written). With analysis_mode the output receives
// the frame analysis instead of audio. foreign_metadata, when not null, is an empty object of
// the output's kind whose chunks are loaded from the stream and put back around the audio.
// The output is created (or truncated) only once the input is open and its metadata read, so
// that a decode failing before that leaves an existing output as it was; every later step
// (header fix-up, kept chunks) writes through the output still open, before it is closed.
// 0 on success, 1 on failure (reported; a partly written output file is removed).
int decode_to_wave(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                   DecodingOptions options, ForeignMetadata *foreign_metadata, DecodeOutcome *outcome);
int decode_to_aiff(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                   DecodingOptions options, ForeignMetadata *foreign_metadata, DecodeOutcome *outcome);
int decode_to_raw(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                  DecodingOptions options, bool is_big_endian, bool is_unsigned, DecodeOutcome *outcome);

#endif
