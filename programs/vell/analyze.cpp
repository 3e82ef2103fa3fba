/*
 * Writes a text record for each decoded frame and, when asked, gnuplot scripts of the residual
 * distribution. analysis_begin must come first, then analysis_add_frame for each frame in order,
 * then analysis_end. The three share one static run state, so two streams cannot be analysed side
 * by side. Each subframe's residuals are counted in a reused histogram, which is plotted and
 * merged into the whole-stream histogram; analysis_end plots the latter. The text goes to the
 * caller's output, the plots to files of their own.
 */
#include "analyze.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "grabbag/file.h"

namespace {

// The whole run's state: one stream is analysed at a time.
struct AnalysisRun {
  // Outlives a single stream because the run is static; analysis_begin empties it when plots are
  // wanted.
  ResidualHistogram whole_stream;
  ResidualHistogram subframe;  // reused for every subframe
  bool allow_overwrite = false;
  std::string input_name;      // empty for standard input
};

AnalysisRun &run_state() {
  static AnalysisRun run;
  return run;
}

// The pointer belongs to the run's input_name and holds until analysis_begin next changes it.
// Null, for standard input, turns off the same-file check in the plot writer.
const char *protected_input() {
  const std::string &name = run_state().input_name;
  return name.empty() ? nullptr : name.c_str();
}

void write_residual_coding_lines(const VELL__ResidualCoding &coding, const int32_t *residual, uint32_t count,
                                 const AnalysisOptions &analysis, FILE *output) {
  // The two Rice methods mark an escaped partition with different parameter values, so the value
  // to compare with depends on the method.
  const uint32_t escape = coding.method == VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2
                              ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER
                              : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER;
  // The order is a power of two: partition order 3 means 8 partitions, each with its own
  // parameter. raw_bits is read only for escaped ones.
  const uint32_t partitions = 1u << coding.partition_order;
  for (uint32_t p = 0; p < partitions; p++) {
    const uint32_t parameter = coding.partitions->parameter[p];
    if (parameter == escape)
      std::fprintf(output, "\t\tparameter[%u]=ESCAPE, raw_bits=%u\n", p, coding.partitions->raw_bits[p]);
    else
      std::fprintf(output, "\t\tparameter[%u]=%u\n", p, parameter);
  }
  if (analysis.residual_text)
    for (uint32_t i = 0; i < count; i++) std::fprintf(output, "\t\tresidual[%u]=%d\n", i, residual[i]);
}

const char *residual_type_name(const VELL__ResidualCoding &coding) {
  return coding.method == VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2 ? "RICE2" : "RICE";
}

}  // namespace

void residual_histogram_init(ResidualHistogram *histogram) {
  histogram->bins.clear();
  histogram->index_of.clear();
  // No bin yet; residual_histogram_add relies on a negative index to let the first value become
  // the peak.
  histogram->peak_index = -1;
  histogram->num_samples = 0;
  histogram->sum = 0.0;
  histogram->sum_of_squares = 0.0;
  histogram->variance = 0.0;
  histogram->mean = 0.0;
  histogram->stddev = 0.0;
}

void residual_histogram_add(ResidualHistogram *histogram, int32_t value, uint64_t count) {
  // Converted before multiplying, so the product is not formed in integers. Value 3 counted 2
  // times adds 6 to sum and, multiplied by the value once more, 18 to sum_of_squares.
  const double weighted = static_cast<double>(value) * static_cast<double>(count);
  histogram->sum += weighted;
  histogram->sum_of_squares += weighted * static_cast<double>(value);
  histogram->num_samples += count;
  // The index offered is the position the push_back below will fill, so index_of and bins stay in
  // step. A value already known keeps its old index.
  auto [where, inserted] =
      histogram->index_of.try_emplace(value, static_cast<uint32_t>(histogram->bins.size()));
  if (inserted)
    histogram->bins.push_back({value, count});
  else
    histogram->bins[where->second].count += count;
  const uint32_t i = where->second;
  // Only the bin just changed can overtake the peak, so one comparison replaces a search through
  // the bins.
  if (histogram->peak_index < 0 || histogram->bins[i].count > histogram->bins[histogram->peak_index].count)
    histogram->peak_index = static_cast<int32_t>(i);
}

// Works from the running sums and leaves them unchanged, so more values can be added and the
// statistics computed again.
void residual_histogram_compute_stats(ResidualHistogram *histogram) {
  if (histogram->num_samples == 0) {
    histogram->mean = histogram->variance = histogram->stddev = 0.0;
    return;
  }
  const double n = static_cast<double>(histogram->num_samples);
  histogram->mean = histogram->sum / n;
  // Mean of the squares less the square of the mean, dividing by n, not n - 1. For the values 1
  // and 3, sum is 4 and sum_of_squares 10, so the variance is (10 - 16 / 2) / 2 = 1.
  histogram->variance = (histogram->sum_of_squares - histogram->sum * histogram->sum / n) / n;
  // Rounding can leave a tiny negative variance for a histogram of one value.
  if (histogram->variance < 0.0) histogram->variance = 0.0;
  histogram->stddev = std::sqrt(histogram->variance);
}

bool residual_histogram_write_gnuplot(const ResidualHistogram *histogram, const char *file_name,
                                      bool allow_overwrite, const char *protected_name) {
  // Has to come before the open, since mode "w" would already have emptied the input.
  if (protected_name != nullptr && grabbag__file_is_same_file(protected_name, file_name)) {
    std::fprintf(stderr, "ERROR opening %s: it is the file being analysed\n", file_name);
    return false;
  }
  // Without permission to overwrite, the file must not exist yet ("x": exclusive creation).
  FILE *f = std::fopen(file_name, allow_overwrite ? "w" : "wx");
  if (f == nullptr) {
    std::fprintf(stderr, "ERROR opening %s: %s\n", file_name, std::strerror(errno));
    return false;
  }
  // Each '-' names a data block inside the script. The blocks below must follow in this order,
  // eight in all, each closed by a line "e".
  std::fprintf(f,
               "plot '-' title 'PDF', '-' title 'mean' with impulses, '-' title '1-stddev' with histeps, "
               "'-' title '2-stddev' with histeps, '-' title '3-stddev' with histeps, '-' title '4-stddev' "
               "with histeps, '-' title '5-stddev' with histeps, '-' title '6-stddev' with histeps\n");
  // Points come in order of first appearance, not sorted by value.
  for (const ResidualHistogramBin &bin : histogram->bins)
    std::fprintf(f, "%d %" PRIu64 "\n", bin.residual_value, bin.count);
  std::fprintf(f, "e\n");
  // An empty histogram has no peak bin to read; its height is taken as 0.
  const double peak =
      histogram->peak_index < 0 ? 0.0 : static_cast<double>(histogram->bins[histogram->peak_index].count);
  std::fprintf(f, "%f %f\ne\n", histogram->mean, peak);
  static constexpr double kHeights[6] = {0.8, 0.7, 0.6, 0.5, 0.4, 0.3};
  // Two points at equal height mark k deviations either side of the mean. With mean 0, stddev 2
  // and peak 100, k = 1 gives (-2, 80) and (2, 80), and k = 6 gives (-12, 30) and (12, 30).
  for (int k = 1; k <= 6; k++) {
    const double h = peak * kHeights[k - 1];
    std::fprintf(f, "%f %f\n%f %f\ne\n", histogram->mean - k * histogram->stddev, h,
                 histogram->mean + k * histogram->stddev, h);
  }
  std::fprintf(f, "pause -1 'waiting...'\n");
  // The error state must be read while the stream is still open. The close comes first in the next
  // test so that it happens even after a failed write, and it can itself fail on the last buffered
  // bytes.
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "ERROR writing %s: %s\n", file_name, std::strerror(errno));
    return false;
  }
  return true;
}

void analysis_begin(const AnalysisOptions &analysis, bool allow_overwrite, const char *input_name) {
  AnalysisRun &run = run_state();
  run.allow_overwrite = allow_overwrite;
  // The name is copied, so the caller's string need not outlive the call; a null pointer must not
  // reach std::string.
  run.input_name = input_name != nullptr ? input_name : "";
  if (analysis.residual_gnuplot) residual_histogram_init(&run.whole_stream);
}

void analysis_add_frame(const VELL__Frame *frame, uint32_t frame_number, uint64_t frame_offset, uint64_t frame_bytes,
                        const AnalysisOptions &analysis, FILE *output) {
  const VELL__FrameHeader &header = frame->header;
  std::fprintf(output,
               "frame=%u\toffset=%" PRIu64 "\tbits=%" PRIu64
               "\tblocksize=%u\tsample_rate=%u\tchannels=%u\tchannel_assignment=%s\n",
               frame_number, frame_offset, frame_bytes * 8, header.blocksize, header.sample_rate, header.channels,
               VELL__ChannelAssignmentNames[header.channel_assignment]);
  AnalysisRun &run = run_state();
  for (uint32_t i = 0; i < header.channels; i++) {
    const VELL__Subframe &subframe = frame->subframes[i];
    // Leaves the line open: each case below adds the fields of its type and ends it.
    std::fprintf(output, "\tsubframe=%u\twasted_bits=%u\ttype=%s", i, subframe.wasted_bits,
                 VELL__SubframeTypeNames[subframe.type]);
    // These stay empty for constant and verbatim subframes, which carry no residual; with plots
    // on, they still get a plot file, of an empty histogram.
    const int32_t *residual = nullptr;
    uint32_t residual_count = 0;
    switch (subframe.type) {
      case VELL__SUBFRAME_TYPE_CONSTANT:
        std::fprintf(output, "\tvalue=%d\n", subframe.data.constant.value);
        break;
      case VELL__SUBFRAME_TYPE_VERBATIM:
        std::fprintf(output, "\n");
        break;
      case VELL__SUBFRAME_TYPE_FIXED: {
        const VELL__FixedSubframe &fixed = subframe.data.fixed;
        std::fprintf(output, "\torder=%u\tresidual_type=%s\tpartition_order=%u\n", fixed.order,
                     residual_type_name(fixed.residual_coding), fixed.residual_coding.partition_order);
        for (uint32_t j = 0; j < fixed.order; j++) std::fprintf(output, "\t\twarmup[%u]=%d\n", j, fixed.warmup[j]);
        residual = fixed.residual;
        // The warm-up samples are stored as they are, so only the rest have residuals: a block of
        // 4096 with order 2 leaves 4094.
        residual_count = header.blocksize - fixed.order;
        write_residual_coding_lines(fixed.residual_coding, residual, residual_count, analysis, output);
        break;
      }
      case VELL__SUBFRAME_TYPE_LPC: {
        const VELL__LPCSubframe &lpc = subframe.data.lpc;
        std::fprintf(output,
                     "\torder=%u\tqlp_coeff_precision=%u\tquantization_level=%d\tresidual_type=%s"
                     "\tpartition_order=%u\n",
                     lpc.order, lpc.qlp_coeff_precision, lpc.quantization_level,
                     residual_type_name(lpc.residual_coding), lpc.residual_coding.partition_order);
        for (uint32_t j = 0; j < lpc.order; j++) std::fprintf(output, "\t\tqlp_coeff[%u]=%d\n", j, lpc.qlp_coeff[j]);
        for (uint32_t j = 0; j < lpc.order; j++) std::fprintf(output, "\t\twarmup[%u]=%d\n", j, lpc.warmup[j]);
        residual = lpc.residual;
        residual_count = header.blocksize - lpc.order;
        write_residual_coding_lines(lpc.residual_coding, residual, residual_count, analysis, output);
        break;
      }
    }
    if (analysis.residual_gnuplot) {
      ResidualHistogram &h = run.subframe;
      residual_histogram_init(&h);
      // The merge below reuses these counts, one addition per distinct value instead of one per
      // sample. The whole stream's statistics wait for analysis_end.
      for (uint32_t j = 0; j < residual_count; j++) residual_histogram_add(&h, residual[j], 1);
      for (const ResidualHistogramBin &bin : h.bins)
        residual_histogram_add(&run.whole_stream, bin.residual_value, bin.count);
      residual_histogram_compute_stats(&h);
      char name[64];
      // Frame 12, subframe 1 gives "f000012.s1.gp". Six digits is a minimum width; a larger frame
      // number makes the name longer and still fits the buffer.
      std::snprintf(name, sizeof name, "f%06u.s%u.gp", frame_number, i);
      // A plot that cannot be written is reported there, and the analysis goes on with the next
      // subframe.
      residual_histogram_write_gnuplot(&h, name, run.allow_overwrite, protected_input());
    }
  }
}

// The decoder also calls this when it gives up on a stream, so "all" then covers the frames added
// up to that point.
void analysis_end(const AnalysisOptions &analysis) {
  AnalysisRun &run = run_state();
  if (analysis.residual_gnuplot) {
    residual_histogram_compute_stats(&run.whole_stream);
    residual_histogram_write_gnuplot(&run.whole_stream, "all", run.allow_overwrite, protected_input());
  }
}
