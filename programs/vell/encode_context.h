// The machinery shared by vell's encode entries: the per-file option bundle, the per-file
// encode state, the encoder set-up with the metadata it writes after STREAMINFO, the hand-over
// of samples, and the end of a file (finish, or abort with removal of the partial output).
#ifndef VELL_PROGRAM_ENCODE_CONTEXT_H
#define VELL_PROGRAM_ENCODE_CONTEXT_H

#include <cstdint>
#include <cstdio>

#include "foreign_metadata.h"
#include "grabbag/file.h"
#include "libvell/format.h"
#include "libvell/stream_encoder.h"
#include "options.h"
#include "utils.h"

// Samples per channel in one CD sector (--sector-align works in these units).
constexpr uint32_t kSectorAlignSamples = 588;
// Wide samples handed to the encoder per call.
constexpr uint32_t kEncodeChunkSamples = 2048;
// Metadata blocks kept from a native input, STREAMINFO included.
constexpr uint32_t kMaxNativeInputBlocks = 1024;

// The per-file option bundle, filled by the per-file driver and passed by value.
struct EncodingOptions {
  SamplePositionSpec skip;   // absolute; 0 when not given
  SamplePositionSpec until;  // relative 0 means no limit
  bool verify;
  bool lax;
  int32_t padding_length;  // -1 default rule, 0 none, else that many bytes
  uint32_t num_encoder_settings;
  EncoderSettingStep encoder_settings[kMaxEncoderSettings];
  const char *seekpoints;  // each item followed by ';'
  int32_t num_seekpoints;  // -1 the default request, 0 no seek table, else the item count
  const char *cuesheet;    // cue sheet file to import, or null
  bool warnings_as_errors;
  bool decode_through_errors;
  bool cued_seekpoints;
  bool channel_map_none;
  bool is_first_file;
  bool is_last_file;
  int32_t (*carry_buffers)[kSectorAlignSamples];  // two arrays: the samples carried between files
  uint32_t *carry_count;
  bool replay_gain;
  bool ignore_chunk_sizes;
  bool sector_align;
  // The command line's tags; shared by the run, so never changed here (per-file additions go
  // into a copy).
  const VELL__MetadataObject *tags;
  VELL__MetadataObject *pictures[kMaxPictures];
  uint32_t num_pictures;
  bool disable_constant_subframes;
  bool disable_fixed_subframes;
  bool disable_verbatim_subframes;
  bool md5_sum;
  // The output is a temporary file next to the input it will replace: it is created afresh
  // (never through an existing file or symbolic link).
  bool create_output_exclusively;
  // When not null, receives which file the output turned out to be once it is opened, so that
  // the steps after the encode act on that file alone.
  grabbag__FileIdentity *written_identity;
};

// The state of one file's encode; lives on the entry's stack.
struct FileEncodeContext {
  bool verify;
  bool output_is_stdout;
  bool output_opened;  // the output file exists because of this encode
  // The regular file the encoder writes, the only thing a failure may remove.
  grabbag__FileIdentity output_identity;
  // The open output (standard output included) from the encoder's initialisation until the
  // file ends; this context writes, seeks and closes it.
  FILE *output_file;
  // The output can be sought, so the stream's head is rewritten at finish; a pipe or socket
  // (and standard output) is written once, front to back.
  bool output_can_seek;
  bool output_rewriting;  // finish has gone back to rewrite the head
  const char *input_basename;
  const char *input_name;
  const char *output_name;
  uint64_t skip;
  uint64_t until;  // 0: no limit
  bool warnings_as_errors;
  bool decode_through_errors;
  bool replay_gain;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t sample_rate;
  uint64_t unencoded_size;
  uint64_t total_samples_to_encode;  // 0 when not known
  uint64_t bytes_written;
  uint64_t samples_written;
  uint32_t stats_mask;
  VELL__StreamEncoder *encoder;
  FILE *input_file;
  VELL__MetadataObject *seek_table_template;
};

// The client data of the stream decoder reading a native input.
struct NativeInputClientData {
  FileEncodeContext *context;
  int64_t input_size;  // 0 when not known
  const uint8_t *lead_bytes;
  uint32_t lead_count;
  uint32_t num_blocks;
  VELL__MetadataObject *blocks[kMaxNativeInputBlocks];  // owned clones; blocks[0] STREAMINFO
  uint64_t samples_left;
  bool has_fatal_error;
};

// The static conversion target of the readers: 8 channels of kEncodeChunkSamples samples, and
// the table of pointers to them handed to the encoder. The readers assemble samples from their
// bytes in the input's own order, so the host's byte order plays no part.
extern int32_t *const encode_channel_pointers[VELL__MAX_CHANNELS];

// Starts a file: fills the context, creates the encoder and an empty seek table template.
// False (reported; the input closed when the encoder could not be made) ends the entry.
bool encode_context_init(FileEncodeContext *context, bool verify, bool warnings_as_errors, bool decode_through_errors,
                         FILE *input_file, const char *input_name, const char *output_name);
// Closes the input (never standard input), deletes the encoder and the template.
void encode_context_destroy(FileEncodeContext *context);
// From the ReplayGain checks to the encoder's initialisation on the output. channel_mask is a
// WAVE input's mask (0 otherwise); foreign_metadata and native_input may be null. False
// (reported) means the caller aborts.
bool encode_context_setup_encoder(FileEncodeContext *context, const EncodingOptions &options, uint32_t channel_mask,
                                  uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate,
                                  const ForeignMetadata *foreign_metadata, NativeInputClientData *native_input);
// Feeds samples samples of each channel (right-aligned at bits_per_sample), measuring
// ReplayGain first when asked. False on failure (the caller reports the encoder's state).
bool encode_context_process(FileEncodeContext *context, const int32_t *const channel_arrays[], uint32_t samples);
// Ends a successful read: finishes the encoder, closes the output, prints the statistics and
// the sector alignment notes (counts of -1 are not printed), stores the foreign chunks. 0 or 1;
// always destroys the context. When the last writes (at finish or at the close) fail, the
// output file this encode created is removed; after any other failure it stays.
int encode_context_finish(FileEncodeContext *context, int32_t carried_samples, int32_t appended_zero_samples,
                          ForeignMetadata *foreign_metadata);
// Ends a failed file: removes an output this encode created, unless a verify mismatch keeps it
// for inspection. Returns 1; always destroys the context.
int encode_context_abort(FileEncodeContext *context);
// Turns --until into an absolute sample number in place (0: no limit), checking it against
// skip and the input's length (0 when unknown). False when reported.
bool resolve_until_position(SamplePositionSpec *until, const char *input_basename, uint32_t sample_rate,
                            uint64_t skip, uint64_t total_input_samples);
// The report for a failed encoder call: message, the encoder's state and, for a write
// failure, the disk-full hint.
void report_encoder_state_error(const FileEncodeContext *context, const char *message);

#endif
