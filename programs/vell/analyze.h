// vell's analysis mode: one text record per decoded frame (header, model of every subframe,
// Rice parameters and optionally every residual), and gnuplot scripts with the distribution of
// the residuals of every subframe and of the whole stream.
#ifndef VELL_PROGRAM_ANALYZE_H
#define VELL_PROGRAM_ANALYZE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvell/format.h"
#include "options.h"

struct ResidualHistogramBin {
  int32_t residual_value;
  uint64_t count;
};

// The distinct residual values in order of first appearance with their counts. Grows as
// needed: a subframe can hold as many distinct values as it has samples, a stream more.
struct ResidualHistogram {
  std::vector<ResidualHistogramBin> bins;
  std::unordered_map<int32_t, uint32_t> index_of;  // value -> position in bins
  int32_t peak_index = -1;                          // the bin with the largest count; -1 when empty
  uint64_t num_samples = 0;
  double sum = 0.0;
  double sum_of_squares = 0.0;
  double variance = 0.0;
  double mean = 0.0;
  double stddev = 0.0;
};

// Empties the histogram (its storage is kept for reuse).
void residual_histogram_init(ResidualHistogram *histogram);
// Counts value count more times; on a tie the earlier bin stays the peak.
void residual_histogram_add(ResidualHistogram *histogram, int32_t value, uint64_t count);
// Mean, variance and standard deviation of the counted values (all 0 when there are none).
void residual_histogram_compute_stats(ResidualHistogram *histogram);
// Writes the histogram as a gnuplot script. An existing file is replaced only when
// allow_overwrite is set, and never when it is the file named by protected_name (may be null).
// False, reported on the standard error stream, when the file cannot be created or written.
bool residual_histogram_write_gnuplot(const ResidualHistogram *histogram, const char *file_name,
                                      bool allow_overwrite, const char *protected_name);

// Starts the analysis of one stream. The plot files go to the current directory; existing ones
// are replaced only with allow_overwrite, and input_name (null for standard input) never.
void analysis_begin(const AnalysisOptions &analysis, bool allow_overwrite, const char *input_name);
// Writes the record of one frame (frame_number counted from 0, frame_offset and frame_bytes
// its place and size in the input) and, with residual_gnuplot, its plot files.
void analysis_add_frame(const VELL__Frame *frame, uint32_t frame_number, uint64_t frame_offset, uint64_t frame_bytes,
                        const AnalysisOptions &analysis, FILE *output);
// Ends the analysis: with residual_gnuplot, writes the whole stream's distribution to "all".
void analysis_end(const AnalysisOptions &analysis);

#endif
