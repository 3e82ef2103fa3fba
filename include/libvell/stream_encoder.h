// The stream encoder: turns blocks of signed 32-bit PCM samples pushed by the caller into a
// native stream handed to caller callbacks or written to a file.
//
// Use: VELL__stream_encoder_new, setters (only while uninitialised), one of the init calls,
// VELL__stream_encoder_process / _process_interleaved any number of times,
// VELL__stream_encoder_finish (codes the last block, rewrites STREAMINFO and SEEKTABLE when it
// can seek, resets every setting to its default), then init again or
// VELL__stream_encoder_delete.
//
// Ownership: metadata blocks given with VELL__stream_encoder_set_metadata stay the caller's and
// must outlive the encoding: initialisation sets their is_last flags, frames fill the points of
// the first SEEKTABLE, and finish sorts that table. Delete them after finish.
#ifndef LIBVELL_STREAM_ENCODER_H
#define LIBVELL_STREAM_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvell/format.h"
#include "libvell/stream_decoder.h"

// ---------------------------------------------------------------------------------------------
// States, statuses and their name tables (each table indexed by value, each entry the
// enumerator's own text)
// ---------------------------------------------------------------------------------------------

enum VELL__StreamEncoderState : uint32_t {
  VELL__STREAM_ENCODER_OK = 0,                             // initialised and working
  VELL__STREAM_ENCODER_UNINITIALIZED = 1,                  // created or finished
  VELL__STREAM_ENCODER_OGG_ERROR = 2,                      // never entered
  VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR = 3,           // the embedded decoder failed
  VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA = 4,  // decoded audio differed from input
  VELL__STREAM_ENCODER_CLIENT_ERROR = 5,   // a callback failed, or the caller gave samples
                                           // outside the declared bits per sample
  VELL__STREAM_ENCODER_IO_ERROR = 6,       // the FILE could not be used or opened
  VELL__STREAM_ENCODER_FRAMING_ERROR = 7,  // writing a block, header or subframe failed
  VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR = 8
};
extern const char *const VELL__StreamEncoderStateNames[9];

enum VELL__StreamEncoderInitStatus : uint32_t {
  VELL__STREAM_ENCODER_INIT_STATUS_OK = 0,
  VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR = 1,  // the cause is in the state
  VELL__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER = 2,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS = 3,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS = 4,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE = 5,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE = 6,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE = 7,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_MAX_LPC_ORDER = 8,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION = 9,
  VELL__STREAM_ENCODER_INIT_STATUS_BLOCK_SIZE_TOO_SMALL_FOR_LPC_ORDER = 10,
  VELL__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE = 11,
  VELL__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA = 12,
  VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED = 13
};
extern const char *const VELL__StreamEncoderInitStatusNames[14];

enum VELL__StreamEncoderReadStatus : uint32_t {
  VELL__STREAM_ENCODER_READ_STATUS_CONTINUE = 0,
  VELL__STREAM_ENCODER_READ_STATUS_END_OF_STREAM = 1,
  VELL__STREAM_ENCODER_READ_STATUS_ABORT = 2,
  VELL__STREAM_ENCODER_READ_STATUS_UNSUPPORTED = 3
};
extern const char *const VELL__StreamEncoderReadStatusNames[4];

enum VELL__StreamEncoderWriteStatus : uint32_t {
  VELL__STREAM_ENCODER_WRITE_STATUS_OK = 0,
  VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR = 1
};
extern const char *const VELL__StreamEncoderWriteStatusNames[2];

enum VELL__StreamEncoderSeekStatus : uint32_t {
  VELL__STREAM_ENCODER_SEEK_STATUS_OK = 0,
  VELL__STREAM_ENCODER_SEEK_STATUS_ERROR = 1,
  VELL__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED = 2
};
extern const char *const VELL__StreamEncoderSeekStatusNames[3];

enum VELL__StreamEncoderTellStatus : uint32_t {
  VELL__STREAM_ENCODER_TELL_STATUS_OK = 0,
  VELL__STREAM_ENCODER_TELL_STATUS_ERROR = 1,
  VELL__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED = 2
};
extern const char *const VELL__StreamEncoderTellStatusNames[3];

// ---------------------------------------------------------------------------------------------
// The handle and its callbacks. Every callback gets the encoder first and client_data last.
// ---------------------------------------------------------------------------------------------

struct VELL__StreamEncoder;

// Only the Ogg initialisers take one (they always refuse in this library).
typedef VELL__StreamEncoderReadStatus (*VELL__StreamEncoderReadCallback)(
    const VELL__StreamEncoder *encoder, uint8_t buffer[], size_t *bytes, void *client_data);
// Receives every byte of the stream in order: the marker, each metadata block, each frame,
// and at finish the rewritten pieces after a seek. samples is 0 for the head and for rewrites,
// the frame's block size for a frame; current_frame is the number of the frame being written.
typedef VELL__StreamEncoderWriteStatus (*VELL__StreamEncoderWriteCallback)(
    const VELL__StreamEncoder *encoder, const uint8_t buffer[], size_t bytes, uint32_t samples,
    uint32_t current_frame, void *client_data);
// Moves the output to an absolute byte offset (used only at finish).
typedef VELL__StreamEncoderSeekStatus (*VELL__StreamEncoderSeekCallback)(
    const VELL__StreamEncoder *encoder, uint64_t absolute_byte_offset, void *client_data);
// Reports the current absolute byte offset of the output.
typedef VELL__StreamEncoderTellStatus (*VELL__StreamEncoderTellCallback)(
    const VELL__StreamEncoder *encoder, uint64_t *absolute_byte_offset, void *client_data);
// Receives the final STREAMINFO at finish; the block is the encoder's, valid during the call.
typedef void (*VELL__StreamEncoderMetadataCallback)(const VELL__StreamEncoder *encoder,
                                                    const VELL__MetadataObject *metadata,
                                                    void *client_data);
// Called after each frame written by the FILE and file initialisers.
typedef void (*VELL__StreamEncoderProgressCallback)(const VELL__StreamEncoder *encoder,
                                                    uint64_t bytes_written,
                                                    uint64_t samples_written,
                                                    uint32_t frames_written,
                                                    uint32_t total_frames_estimate,
                                                    void *client_data);

// ---------------------------------------------------------------------------------------------
// Compression presets, one row per level 0..8
// ---------------------------------------------------------------------------------------------

struct VELL__CompressionLevelPreset {
  bool do_mid_side_stereo;
  bool loose_mid_side_stereo;
  uint32_t max_lpc_order;
  uint32_t qlp_coeff_precision;
  bool do_qlp_coeff_prec_search;
  bool do_escape_coding;
  bool do_exhaustive_model_search;
  uint32_t min_residual_partition_order;
  uint32_t max_residual_partition_order;
  uint32_t rice_parameter_search_dist;
};
extern const VELL__CompressionLevelPreset VELL__CompressionLevelPresets[9];

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

// A new encoder with default settings, state UNINITIALIZED; null when memory runs out (nothing
// leaks). The caller owns it and releases it with VELL__stream_encoder_delete.
VELL__StreamEncoder *VELL__stream_encoder_new();
// Abandons any stream in progress (no last frame is coded and nothing is rewritten), closes a
// FILE the encoder holds (never the standard output) and frees the encoder. Null is a no-op.
void VELL__stream_encoder_delete(VELL__StreamEncoder *encoder);

// ---------------------------------------------------------------------------------------------
// Settings. Each setter returns false and changes nothing unless the encoder is UNINITIALIZED;
// values are checked at initialisation, not here. Defaults in brackets.
// ---------------------------------------------------------------------------------------------

// Always false: this library has no Ogg container.
bool VELL__stream_encoder_set_ogg_serial_number(VELL__StreamEncoder *encoder, long serial_number);
// Decode every frame again while encoding and compare with the input [false].
bool VELL__stream_encoder_set_verify(VELL__StreamEncoder *encoder, bool value);
// Keep to the streamable subset of the format [true].
bool VELL__stream_encoder_set_streamable_subset(VELL__StreamEncoder *encoder, bool value);
// Compute the MD5 of the input for STREAMINFO [true].
bool VELL__stream_encoder_set_do_md5_sum(VELL__StreamEncoder *encoder, bool value);
// 1..8 [2].
bool VELL__stream_encoder_set_channels(VELL__StreamEncoder *encoder, uint32_t value);
// 4..24 [16].
bool VELL__stream_encoder_set_bits_per_sample(VELL__StreamEncoder *encoder, uint32_t value);
// 1..655350 Hz [44100].
bool VELL__stream_encoder_set_sample_rate(VELL__StreamEncoder *encoder, uint32_t value);
// Applies a row of VELL__CompressionLevelPresets (levels above 8 count as 8) and resets the
// apodization list to tukey(0.5); true when every setting was taken.
bool VELL__stream_encoder_set_compression_level(VELL__StreamEncoder *encoder, uint32_t value);
// 16..65535, or 0 for automatic: 1152 without LPC, 4096 with [0].
bool VELL__stream_encoder_set_blocksize(VELL__StreamEncoder *encoder, uint32_t value);
// Try mid/side and left/side/right/side coding of stereo [false].
bool VELL__stream_encoder_set_do_mid_side_stereo(VELL__StreamEncoder *encoder, bool value);
// Re-decide the stereo coding only every 0.4 s of audio [false].
bool VELL__stream_encoder_set_loose_mid_side_stereo(VELL__StreamEncoder *encoder, bool value);
// Windows for LPC analysis, ';'-separated (bartlett, bartlett_hann, blackman,
// blackman_harris_4term_92db, connes, flattop, gauss(STDDEV), hamming, hann, kaiser_bessel,
// nuttall, rectangle, triangle, tukey(P), welch), at most 32; unknown items are dropped and an
// empty result gives tukey(0.5) [tukey(0.5)]. Numbers are read with '.' whatever the locale.
bool VELL__stream_encoder_set_apodization_functions(VELL__StreamEncoder *encoder,
                                                    const char *specification);
// 0..32, 0 for no LPC [0].
bool VELL__stream_encoder_set_max_lpc_order(VELL__StreamEncoder *encoder, uint32_t value);
// 5..15 bits, or 0 for automatic [0].
bool VELL__stream_encoder_set_qlp_coeff_precision(VELL__StreamEncoder *encoder, uint32_t value);
// Try every coefficient precision [false].
bool VELL__stream_encoder_set_do_qlp_coeff_prec_search(VELL__StreamEncoder *encoder, bool value);
// Accepted and ignored: escape coding is never used (the getter stays false).
bool VELL__stream_encoder_set_do_escape_coding(VELL__StreamEncoder *encoder, bool value);
// Try every fixed and LPC order instead of the estimated best one [false].
bool VELL__stream_encoder_set_do_exhaustive_model_search(VELL__StreamEncoder *encoder, bool value);
// Residual partition order range [0, 0]; orders above 15 count as 15.
bool VELL__stream_encoder_set_min_residual_partition_order(VELL__StreamEncoder *encoder,
                                                           uint32_t value);
bool VELL__stream_encoder_set_max_residual_partition_order(VELL__StreamEncoder *encoder,
                                                           uint32_t value);
// Accepted and ignored (the getter stays 0).
bool VELL__stream_encoder_set_rice_parameter_search_dist(VELL__StreamEncoder *encoder,
                                                         uint32_t value);
// Samples per channel expected, written into the head until finish knows the true count;
// 0 for unknown [0].
bool VELL__stream_encoder_set_total_samples_estimate(VELL__StreamEncoder *encoder, uint64_t value);
// The blocks to write after STREAMINFO, in order. Only the pointers are copied; a null array
// or a count of 0 gives an empty list. False when the pointer array cannot be allocated (the
// list is then empty).
bool VELL__stream_encoder_set_metadata(VELL__StreamEncoder *encoder,
                                       VELL__MetadataObject **metadata, uint32_t num_blocks);
// Leave CONSTANT, FIXED or VERBATIM subframes out of the model search; a block that no other
// model can code still gets one [false].
bool VELL__stream_encoder_set_disable_constant_subframes(VELL__StreamEncoder *encoder, bool value);
bool VELL__stream_encoder_set_disable_fixed_subframes(VELL__StreamEncoder *encoder, bool value);
bool VELL__stream_encoder_set_disable_verbatim_subframes(VELL__StreamEncoder *encoder, bool value);

// ---------------------------------------------------------------------------------------------
// Getters, usable in any state. After initialisation they report the effective values
// (block size, coefficient precision, partition orders, mid/side flags); after finish the
// defaults.
// ---------------------------------------------------------------------------------------------

VELL__StreamEncoderState VELL__stream_encoder_get_state(const VELL__StreamEncoder *encoder);
// The embedded decoder's state with verification on, else VELL__STREAM_DECODER_UNINITIALIZED.
VELL__StreamDecoderState VELL__stream_encoder_get_verify_decoder_state(
    const VELL__StreamEncoder *encoder);
// The state's name; for VERIFY_DECODER_ERROR the embedded decoder's state name. Static text.
const char *VELL__stream_encoder_get_state_string(const VELL__StreamEncoder *encoder);
// Copies where the first verification mismatch happened into every non-null out pointer
// (all 0 until a mismatch).
void VELL__stream_encoder_get_verify_decoder_error_stats(const VELL__StreamEncoder *encoder,
                                                         uint64_t *absolute_sample,
                                                         uint32_t *frame_number,
                                                         uint32_t *channel, uint32_t *sample,
                                                         int32_t *expected, int32_t *got);
bool VELL__stream_encoder_get_verify(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_streamable_subset(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_do_md5_sum(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_channels(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_bits_per_sample(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_sample_rate(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_blocksize(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_do_mid_side_stereo(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_loose_mid_side_stereo(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_max_lpc_order(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_qlp_coeff_precision(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_do_qlp_coeff_prec_search(const VELL__StreamEncoder *encoder);
// Always false.
bool VELL__stream_encoder_get_do_escape_coding(const VELL__StreamEncoder *encoder);
bool VELL__stream_encoder_get_do_exhaustive_model_search(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_min_residual_partition_order(const VELL__StreamEncoder *encoder);
uint32_t VELL__stream_encoder_get_max_residual_partition_order(const VELL__StreamEncoder *encoder);
// Always 0.
uint32_t VELL__stream_encoder_get_rice_parameter_search_dist(const VELL__StreamEncoder *encoder);
uint64_t VELL__stream_encoder_get_total_samples_estimate(const VELL__StreamEncoder *encoder);

// ---------------------------------------------------------------------------------------------
// Initialisation. Any status but OK and ENCODER_ERROR leaves the encoder UNINITIALIZED with its
// settings; ENCODER_ERROR leaves an error state (the cause), from which finish leads back.
// ---------------------------------------------------------------------------------------------

// Validates the settings and the metadata, writes the stream head through write_callback.
// write_callback is required; seek_callback needs tell_callback; without seek nothing is
// rewritten at finish, without tell no seek points are filled. metadata_callback may be null.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_stream(
    VELL__StreamEncoder *encoder, VELL__StreamEncoderWriteCallback write_callback,
    VELL__StreamEncoderSeekCallback seek_callback, VELL__StreamEncoderTellCallback tell_callback,
    VELL__StreamEncoderMetadataCallback metadata_callback, void *client_data);
// ALREADY_INITIALIZED when not UNINITIALIZED, otherwise UNSUPPORTED_CONTAINER.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_stream(
    VELL__StreamEncoder *encoder, VELL__StreamEncoderReadCallback read_callback,
    VELL__StreamEncoderWriteCallback write_callback, VELL__StreamEncoderSeekCallback seek_callback,
    VELL__StreamEncoderTellCallback tell_callback,
    VELL__StreamEncoderMetadataCallback metadata_callback, void *client_data);
// Writes to an open FILE from its current position (the standard output is never sought).
// On success the encoder owns the FILE and finish closes it (the standard output it flushes
// and leaves open); on failure the caller keeps it. progress_callback may be null.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_FILE(
    VELL__StreamEncoder *encoder, FILE *file, VELL__StreamEncoderProgressCallback progress_callback,
    void *client_data);
// As init_FILE up to the checks, then UNSUPPORTED_CONTAINER (the FILE stays the caller's).
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_FILE(
    VELL__StreamEncoder *encoder, FILE *file, VELL__StreamEncoderProgressCallback progress_callback,
    void *client_data);
// Creates (or truncates) the named file, or takes the standard output for a null name, and
// continues as init_FILE. A file that cannot be created gives ENCODER_ERROR with IO_ERROR; a
// file opened here is closed again when initialisation fails.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_file(
    VELL__StreamEncoder *encoder, const char *filename,
    VELL__StreamEncoderProgressCallback progress_callback, void *client_data);
// As init_file up to the checks, then UNSUPPORTED_CONTAINER.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_file(
    VELL__StreamEncoder *encoder, const char *filename,
    VELL__StreamEncoderProgressCallback progress_callback, void *client_data);

// Codes the last block, completes the MD5, rewrites STREAMINFO and the SEEKTABLE when a seek
// callback exists, closes an owned FILE (flushes the standard output), frees the per-stream
// state and resets every setting to its default. True at once when UNINITIALIZED; false when
// finish itself met an error, the error state then staying: IO_ERROR when that close or flush
// failed (the last buffered bytes were not written) and nothing failed before it.
bool VELL__stream_encoder_finish(VELL__StreamEncoder *encoder);

// ---------------------------------------------------------------------------------------------
// Sample intake (state OK only; any other state returns false at once)
// ---------------------------------------------------------------------------------------------

// buffer holds one array of `samples` values per channel, right-aligned at bits_per_sample.
// Codes a frame whenever a block plus one sample is buffered. False when coding failed or a
// sample lies outside the range of bits_per_sample (state CLIENT_ERROR); the state tells why.
bool VELL__stream_encoder_process(VELL__StreamEncoder *encoder, const int32_t *const buffer[],
                                  uint32_t samples);
// The same with the channels interleaved: samples × channels values.
bool VELL__stream_encoder_process_interleaved(VELL__StreamEncoder *encoder,
                                              const int32_t buffer[], uint32_t samples);

#endif
