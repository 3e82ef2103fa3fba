// The stream encoder's two parts (settings and working state) and the internal steps shared by
// its source files: object and head (stream_encoder.cpp), sample intake and frame coding
// (encoder_frame.cpp), model search (encoder_subframe.cpp), residual parameters
// (encoder_residual.cpp) and verification (encoder_verify.cpp).
#ifndef LIBVELL_STREAM_ENCODER_PRIVATE_H
#define LIBVELL_STREAM_ENCODER_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "alloc.h"
#include "bitwriter.h"
#include "md5.h"
#include "lpc_analysis.h"
#include "window.h"
#include "libvell/format.h"
#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"

// Every partition table is kept able to hold at least this order.
constexpr uint32_t VELL__MIN_PARTITION_TABLE_ORDER = 6;
// Subframe header: zero pad 1 + type 6 + wasted-bits flag 1.
constexpr uint32_t VELL__SUBFRAME_HEADER_BITS = 8;
// Smallest and largest coefficient precision the search tries.
constexpr uint32_t VELL__MIN_QLP_COEFF_PRECISION = 5;
typedef uint32_t (*VELL__FixedBestOrderFn)(const int32_t data[], uint32_t n,
                                           float residual_bits_per_sample[5]);
typedef void (*VELL__LpcResidualFn)(const int32_t *data, int n, const int32_t qlp_coeff[],
                                    uint32_t order, int shift, int32_t residual[]);

// "No candidate yet" for subframe sizes.
constexpr uint32_t VELL__NO_SUBFRAME_YET = 0xFFFFFFFFu;


// Which part of the stream the next emitted bytes belong to (for the verifying decoder).
enum VELL__VerifyHint : uint32_t {
  VELL__VERIFY_HINT_MARKER = 0,
  VELL__VERIFY_HINT_METADATA = 1,
  VELL__VERIFY_HINT_AUDIO = 2
};

struct VELL__VerifyMismatch {
  uint64_t absolute_sample;
  uint32_t frame_number;
  uint32_t channel;
  uint32_t sample;
  int32_t expected;
  int32_t got;
};

struct VELL__StreamEncoderSettings {
  VELL__StreamEncoderState state;
  bool verify;
  bool streamable_subset;
  bool do_md5_sum;
  bool do_mid_side_stereo;
  bool loose_mid_side_stereo;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t sample_rate;
  uint32_t blocksize;
  uint32_t num_apodizations;
  VELL__Apodization apodizations[VELL__MAX_APODIZATIONS];
  uint32_t max_lpc_order;
  uint32_t qlp_coeff_precision;
  bool do_qlp_coeff_prec_search;
  bool do_exhaustive_model_search;
  bool do_escape_coding;  // always false
  uint32_t min_residual_partition_order;
  uint32_t max_residual_partition_order;
  uint32_t rice_parameter_search_dist;  // always 0
  uint64_t total_samples_estimate;
  VELL__MetadataObject **metadata;
  uint32_t num_metadata_blocks;
  uint64_t streaminfo_offset;
  uint64_t seektable_offset;
  uint64_t audio_offset;
  bool streaminfo_offset_known;  // the STREAMINFO position was told, so it may be rewritten
};

// One coded channel's workspace: two subframe records (best and candidate) with their partition
// tables and residual buffers.
struct VELL__ChannelWorkspace {
  VELL__Subframe subframe[2];
  VELL__RicePartitionTable partitions[2];
  int32_t *residual[2];            // aligned pointers into residual_unaligned
  int32_t *residual_unaligned[2];
  uint32_t best;                   // index of the best record
  uint32_t best_bits;              // its size in bits
  uint32_t subframe_bps;
};

struct VELL__StreamEncoderWork {
  uint32_t input_capacity;
  // Per-channel input (4 zero samples before position 0, room for block size + 1) and the
  // mid (0) and side (1) buffers.
  int32_t *integer_signal[VELL__MAX_CHANNELS];
  int32_t *integer_signal_unaligned[VELL__MAX_CHANNELS];
  int32_t *integer_signal_mid_side[2];
  int32_t *integer_signal_mid_side_unaligned[2];
  float *window[VELL__MAX_APODIZATIONS];
  float *window_unaligned[VELL__MAX_APODIZATIONS];
  float *windowed_signal;
  float *windowed_signal_unaligned;
  VELL__ChannelWorkspace channel[VELL__MAX_CHANNELS];
  VELL__ChannelWorkspace mid_side[2];
  uint64_t *abs_residual_partition_sums;
  uint64_t *abs_residual_partition_sums_unaligned;
  unsigned *raw_bits_per_partition;
  unsigned *raw_bits_per_partition_unaligned;
  VELL__BitWriter *frame;
  uint32_t loose_mid_side_stereo_frames;
  uint32_t loose_mid_side_stereo_frame_count;
  VELL__ChannelAssignment last_channel_assignment;
  VELL__MetadataObject streaminfo;
  VELL__SeekTable *seek_table;
  uint32_t current_sample_number;  // samples buffered in the current block
  uint32_t current_frame_number;
  uint64_t smallest_frame_bytes;  // of the frames written so far; UINT64_MAX before the first
  uint64_t largest_frame_bytes;
  VELL__MD5Context md5context;
  VELL__processor_info cpuinfo;
  // The fixed-order choice with 32-bit sums, used where no sum can wrap, and with 64-bit sums.
  VELL__FixedBestOrderFn fixed_best_order;
  VELL__FixedBestOrderFn fixed_best_order_64;
  VELL__LpcAutocorrelationFunction autocorrelation;
  VELL__LpcResidualFn lpc_residual_16;  // samples and precisions of at most 16 bits
  VELL__LpcResidualFn lpc_residual_32;
  VELL__LpcResidualFn lpc_residual_64;
  bool disable_constant_subframes;
  bool disable_fixed_subframes;
  bool disable_verbatim_subframes;
  bool memory_failed;  // a partition table could not grow while coding
  VELL__StreamEncoderReadCallback read_callback;
  VELL__StreamEncoderSeekCallback seek_callback;
  VELL__StreamEncoderTellCallback tell_callback;
  VELL__StreamEncoderWriteCallback write_callback;
  VELL__StreamEncoderMetadataCallback metadata_callback;
  VELL__StreamEncoderProgressCallback progress_callback;
  void *client_data;
  uint32_t first_seekpoint_to_check;
  FILE *file;
  uint64_t bytes_written;
  uint64_t samples_written;
  uint32_t frames_written;
  uint32_t total_frames_estimate;
  float lp_coeff[VELL__MAX_LPC_ORDER][VELL__MAX_LPC_ORDER];
  VELL__RicePartitionTable partitions_extra[2];
  struct {
    VELL__StreamDecoder *decoder;
    VELL__VerifyHint hint;
    bool needs_marker;
    int32_t *queue[VELL__MAX_CHANNELS];
    uint32_t queue_size;
    uint32_t queue_fill;
    const uint8_t *output;
    size_t output_bytes;
    uint8_t streaminfo_copy[4 + 34];
    VELL__VerifyMismatch mismatch;
  } verify;
  bool is_being_deleted;
};

struct VELL__StreamEncoder {
  VELL__StreamEncoderSettings *settings;
  VELL__StreamEncoderWork *work;
};

// --- stream_encoder.cpp ---
// Hands the frame bit writer's bytes to the verifier and the write callback, then clears it.
bool VELL__encoder_emit(VELL__StreamEncoder *encoder, uint32_t samples);
// Counts one frame of the given size in STREAMINFO's smallest and largest frame sizes.
void VELL__encoder_note_frame_size(VELL__StreamEncoderWork *w, uint64_t bytes);

// --- encoder_frame.cpp ---
// Codes the first `blocksize` buffered samples as one frame and emits it.
bool VELL__encoder_code_frame(VELL__StreamEncoder *encoder, bool is_short);

// --- encoder_subframe.cpp ---
// Chooses the cheapest model for one channel's block; leaves ws->best and ws->best_bits.
void VELL__encoder_search_subframe_model(VELL__StreamEncoder *encoder, uint32_t min_partition_order,
                                         uint32_t max_partition_order, uint32_t blocksize,
                                         uint32_t subframe_bps, const int32_t signal[],
                                         VELL__ChannelWorkspace *ws);

// --- encoder_residual.cpp ---
// Chooses the partition order and Rice parameters of a residual of n values after `order`
// warm-up samples, each of magnitude below 2^residual_bits (32 when nothing smaller is known);
// fills coding (its table is `table`) and returns the estimated size in bits, which for a loud
// residual under a small suggested parameter may pass 2^32.
uint64_t VELL__encoder_choose_partition_order(VELL__StreamEncoder *encoder, const int32_t residual[],
                                              uint32_t n, uint32_t order, uint32_t rice_parameter,
                                              uint32_t rice_parameter_limit,
                                              uint32_t min_partition_order,
                                              uint32_t max_partition_order, uint32_t residual_bits,
                                              VELL__ResidualCoding *coding,
                                              VELL__RicePartitionTable *table);
// Sums of absolute residual values per partition for the orders max..min (highest first), exact
// for any 32-bit residual; residual_bits (32 when nothing smaller is known) promises that every
// magnitude is below 2^residual_bits, which spares the check for wrapped sums where that bound
// already excludes them. The finest order is summed in one pass (AVX2 where the processor has
// it), the coarser ones from it.
void VELL__encoder_sum_partition_magnitudes(const int32_t residual[], uint64_t sums[], uint32_t n,
                                            uint32_t order, uint32_t min_partition_order,
                                            uint32_t max_partition_order, uint32_t residual_bits);
// The same with plain scalar 64-bit sums (kept for tests).
void VELL__encoder_sum_partition_magnitudes_portable(const int32_t residual[], uint64_t sums[],
                                                     uint32_t n, uint32_t order,
                                                     uint32_t min_partition_order,
                                                     uint32_t max_partition_order);
// Estimated size of a Rice partition of m values whose magnitudes sum to s, with parameter r.
uint64_t VELL__encoder_rice_bits_estimate(uint32_t r, uint32_t m, uint64_t s);
// The smallest Rice parameter below limit that fits each partition's sum, into parameters, for
// partitions partitions whose first holds first values and the others each; returns the sum of
// their estimated sizes. Uses the leading-zero count instruction where the processor has it;
// the portable twin gives the same results (kept for tests).
uint64_t VELL__encoder_rice_parameters(const uint64_t sums[], uint32_t partitions, uint32_t first,
                                       uint32_t each, uint32_t limit, uint32_t parameters[]);
uint64_t VELL__encoder_rice_parameters_portable(const uint64_t sums[], uint32_t partitions,
                                                uint32_t first, uint32_t each, uint32_t limit,
                                                uint32_t parameters[]);

// --- encoder_verify.cpp ---
// Allocates the input queue and readies the embedded decoder; sets the state on failure.
bool VELL__encoder_verify_init(VELL__StreamEncoder *encoder);
// Appends n samples per channel, from input[c][offset ..], to the queue; false (state set)
// when the queue has no room.
bool VELL__encoder_verify_queue(VELL__StreamEncoder *encoder, int32_t *const input[],
                                uint32_t offset, uint32_t n);
// Feeds one emitted chunk to the embedded decoder; false (state set) when it failed.
bool VELL__encoder_verify_chunk(VELL__StreamEncoder *encoder, const uint8_t *bytes, size_t count);
// Frees the queue.
void VELL__encoder_verify_free(VELL__StreamEncoder *encoder);

#endif
