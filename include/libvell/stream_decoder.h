// The stream decoder: turns a native stream, pulled through a read callback, into metadata
// objects and blocks of decoded samples handed back through callbacks.
//
// Use: VELL__stream_decoder_new, optional settings, one of the initialisers, the process calls
// (and VELL__stream_decoder_seek_absolute on seekable input), VELL__stream_decoder_finish, and
// finally VELL__stream_decoder_delete. After finish the decoder can be initialised again.
//
// Stream damage is never fatal: every event is reported once through the error callback and
// decoding resumes at the next frame sync code; a frame whose CRC-16 fails is delivered as
// silence. The process calls return false only when input runs out or is aborted, on
// allocation failure, in the error states and after a failed seek (until flush or reset).
#ifndef LIBVELL_STREAM_DECODER_H
#define LIBVELL_STREAM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvell/format.h"

enum VELL__StreamDecoderState : uint32_t {
  VELL__STREAM_DECODER_SEARCH_FOR_METADATA = 0,
  VELL__STREAM_DECODER_READ_METADATA,
  VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC,
  VELL__STREAM_DECODER_READ_FRAME,
  VELL__STREAM_DECODER_END_OF_STREAM,
  VELL__STREAM_DECODER_OGG_ERROR,
  VELL__STREAM_DECODER_SEEK_ERROR,
  VELL__STREAM_DECODER_ABORTED,
  VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR,
  VELL__STREAM_DECODER_UNINITIALIZED
};
extern const char *const VELL__StreamDecoderStateNames[10];

enum VELL__StreamDecoderInitStatus : uint32_t {
  VELL__STREAM_DECODER_INIT_STATUS_OK = 0,
  VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER,
  VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS,
  VELL__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR,
  VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE,
  VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED
};
extern const char *const VELL__StreamDecoderInitStatusNames[6];

enum VELL__StreamDecoderReadStatus : uint32_t {
  VELL__STREAM_DECODER_READ_STATUS_CONTINUE = 0,
  VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM,
  VELL__STREAM_DECODER_READ_STATUS_ABORT
};
extern const char *const VELL__StreamDecoderReadStatusNames[3];

enum VELL__StreamDecoderSeekStatus : uint32_t {
  VELL__STREAM_DECODER_SEEK_STATUS_OK = 0,
  VELL__STREAM_DECODER_SEEK_STATUS_ERROR,
  VELL__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED
};
extern const char *const VELL__StreamDecoderSeekStatusNames[3];

enum VELL__StreamDecoderTellStatus : uint32_t {
  VELL__STREAM_DECODER_TELL_STATUS_OK = 0,
  VELL__STREAM_DECODER_TELL_STATUS_ERROR,
  VELL__STREAM_DECODER_TELL_STATUS_UNSUPPORTED
};
extern const char *const VELL__StreamDecoderTellStatusNames[3];

enum VELL__StreamDecoderLengthStatus : uint32_t {
  VELL__STREAM_DECODER_LENGTH_STATUS_OK = 0,
  VELL__STREAM_DECODER_LENGTH_STATUS_ERROR,
  VELL__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED
};
extern const char *const VELL__StreamDecoderLengthStatusNames[3];

enum VELL__StreamDecoderWriteStatus : uint32_t {
  VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE = 0,
  VELL__STREAM_DECODER_WRITE_STATUS_ABORT
};
extern const char *const VELL__StreamDecoderWriteStatusNames[2];

enum VELL__StreamDecoderErrorStatus : uint32_t {
  VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC = 0,
  VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER,
  VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH,
  VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM
};
extern const char *const VELL__StreamDecoderErrorStatusNames[4];

struct VELL__StreamDecoder;  // opaque

// Callbacks. Each receives the decoder first and the client_data given at initialisation last.
// Fills buffer with up to *bytes bytes and stores the count; 0 bytes with CONTINUE is allowed a
// bounded number of times in a row (see VELL__STREAM_DECODER_MAX_EMPTY_READS).
typedef VELL__StreamDecoderReadStatus (*VELL__StreamDecoderReadCallback)(
    const VELL__StreamDecoder *decoder, uint8_t buffer[], size_t *bytes, void *client_data);
// Moves the input to absolute_byte_offset.
typedef VELL__StreamDecoderSeekStatus (*VELL__StreamDecoderSeekCallback)(
    const VELL__StreamDecoder *decoder, uint64_t absolute_byte_offset, void *client_data);
// Stores the input's current absolute byte offset.
typedef VELL__StreamDecoderTellStatus (*VELL__StreamDecoderTellCallback)(
    const VELL__StreamDecoder *decoder, uint64_t *absolute_byte_offset, void *client_data);
// Stores the input's length in bytes.
typedef VELL__StreamDecoderLengthStatus (*VELL__StreamDecoderLengthCallback)(
    const VELL__StreamDecoder *decoder, uint64_t *stream_length, void *client_data);
// True at the end of the input.
typedef bool (*VELL__StreamDecoderEofCallback)(const VELL__StreamDecoder *decoder,
                                                void *client_data);
// Receives one decoded frame: frame->header.blocksize samples per channel in buffer[channel].
// The frame and the arrays belong to the decoder and are valid only during the call.
typedef VELL__StreamDecoderWriteStatus (*VELL__StreamDecoderWriteCallback)(
    const VELL__StreamDecoder *decoder, const VELL__Frame *frame, const int32_t *const buffer[],
    void *client_data);
// Receives one metadata block, owned by the decoder and valid only during the call.
typedef void (*VELL__StreamDecoderMetadataCallback)(const VELL__StreamDecoder *decoder,
                                                     const VELL__MetadataObject *metadata,
                                                     void *client_data);
// Receives one report of stream damage; decoding goes on afterwards.
typedef void (*VELL__StreamDecoderErrorCallback)(const VELL__StreamDecoder *decoder,
                                                  VELL__StreamDecoderErrorStatus status,
                                                  void *client_data);

// A read callback that stores 0 bytes and answers CONTINUE this many times in a row, with no
// eof callback saying the input ended, is taken to have stalled: the decoder aborts (state
// ABORTED) instead of asking forever.
constexpr uint32_t VELL__STREAM_DECODER_MAX_EMPTY_READS = 65536;

// ---- life cycle -----------------------------------------------------------------------------

// A new, uninitialised decoder with default settings (MD5 checking off, only STREAMINFO
// delivered); null when memory runs out. The caller owns it and deletes it.
VELL__StreamDecoder *VELL__stream_decoder_new();
// Finishes the decoder (closing a FILE it owns) and releases it; null is ignored.
void VELL__stream_decoder_delete(VELL__StreamDecoder *decoder);

// ---- settings: each returns false and changes nothing unless the decoder is uninitialised ----

// Always false: there is no Ogg support.
bool VELL__stream_decoder_set_ogg_serial_number(VELL__StreamDecoder *decoder, long serial_number);
// Whether finish compares the decoded audio's MD5 with the STREAMINFO signature.
bool VELL__stream_decoder_set_md5_checking(VELL__StreamDecoder *decoder, bool value);
// Deliver blocks of type (0..126; false above); for APPLICATION the id exceptions are cleared.
bool VELL__stream_decoder_set_metadata_respond(VELL__StreamDecoder *decoder,
                                               VELL__MetadataType type);
// Deliver APPLICATION blocks with this id although APPLICATION blocks are otherwise ignored.
// False also when the id list cannot grow (state MEMORY_ALLOCATION_ERROR).
bool VELL__stream_decoder_set_metadata_respond_application(VELL__StreamDecoder *decoder,
                                                           const uint8_t id[4]);
// Deliver every block type; the APPLICATION id exceptions are cleared.
bool VELL__stream_decoder_set_metadata_respond_all(VELL__StreamDecoder *decoder);
// Do not deliver blocks of type (0..126; false above); for APPLICATION the ids are cleared.
bool VELL__stream_decoder_set_metadata_ignore(VELL__StreamDecoder *decoder,
                                              VELL__MetadataType type);
// Skip APPLICATION blocks with this id although APPLICATION blocks are otherwise delivered.
// False also when the id list cannot grow (state MEMORY_ALLOCATION_ERROR).
bool VELL__stream_decoder_set_metadata_ignore_application(VELL__StreamDecoder *decoder,
                                                          const uint8_t id[4]);
// Deliver no block; the APPLICATION id exceptions are cleared.
bool VELL__stream_decoder_set_metadata_ignore_all(VELL__StreamDecoder *decoder);

// ---- getters --------------------------------------------------------------------------------

VELL__StreamDecoderState VELL__stream_decoder_get_state(const VELL__StreamDecoder *decoder);
// The state's entry of VELL__StreamDecoderStateNames (static text).
const char *VELL__stream_decoder_get_state_string(const VELL__StreamDecoder *decoder);
// The MD5 checking setting.
bool VELL__stream_decoder_get_md5_checking(const VELL__StreamDecoder *decoder);
// STREAMINFO total_samples when a STREAMINFO was read, else 0 (unknown).
uint64_t VELL__stream_decoder_get_total_samples(const VELL__StreamDecoder *decoder);
// The values of the last frame decoded (0 before the first).
uint32_t VELL__stream_decoder_get_channels(const VELL__StreamDecoder *decoder);
VELL__ChannelAssignment VELL__stream_decoder_get_channel_assignment(
    const VELL__StreamDecoder *decoder);
uint32_t VELL__stream_decoder_get_bits_per_sample(const VELL__StreamDecoder *decoder);
uint32_t VELL__stream_decoder_get_sample_rate(const VELL__StreamDecoder *decoder);
uint32_t VELL__stream_decoder_get_blocksize(const VELL__StreamDecoder *decoder);
// Stream offset of the next byte the decoder will look at. False without a tell callback, when
// it fails, or when the decoder stands inside a byte.
bool VELL__stream_decoder_get_byte_offset(const VELL__StreamDecoder *decoder, uint64_t *position);

// ---- initialisation -------------------------------------------------------------------------

// Read, write and error are required; seek, tell, length and eof are optional, but a seek
// callback needs all three others. metadata is optional. On OK the state is
// SEARCH_FOR_METADATA; other results leave the decoder uninitialised (MEMORY_ALLOCATION_ERROR
// also sets that state).
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_stream(
    VELL__StreamDecoder *decoder, VELL__StreamDecoderReadCallback read_callback,
    VELL__StreamDecoderSeekCallback seek_callback, VELL__StreamDecoderTellCallback tell_callback,
    VELL__StreamDecoderLengthCallback length_callback, VELL__StreamDecoderEofCallback eof_callback,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);
// Same checks; always UNSUPPORTED_CONTAINER afterwards (no Ogg support).
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_stream(
    VELL__StreamDecoder *decoder, VELL__StreamDecoderReadCallback read_callback,
    VELL__StreamDecoderSeekCallback seek_callback, VELL__StreamDecoderTellCallback tell_callback,
    VELL__StreamDecoderLengthCallback length_callback, VELL__StreamDecoderEofCallback eof_callback,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);
// Decodes from an open FILE through the decoder's own callbacks (seekable unless it is standard
// input, which is switched to binary mode). On OK the decoder owns the FILE and closes it in
// finish (standard input is never closed); on any other result the caller keeps it.
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_FILE(
    VELL__StreamDecoder *decoder, FILE *file, VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);
// Same checks; always UNSUPPORTED_CONTAINER afterwards; the caller keeps the FILE.
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_FILE(
    VELL__StreamDecoder *decoder, FILE *file, VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);
// Opens filename ("rb"; null = standard input) and decodes it as init_FILE does;
// ERROR_OPENING_FILE when it cannot be opened.
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_file(
    VELL__StreamDecoder *decoder, const char *filename,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);
// Same checks and opening; always UNSUPPORTED_CONTAINER afterwards; the file is closed again.
VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_file(
    VELL__StreamDecoder *decoder, const char *filename,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data);

// Releases the working buffers, closes a FILE the decoder owns, restores the default settings
// and returns the decoder to UNINITIALIZED. False only when MD5 checking was in force (set, a
// non-zero STREAMINFO signature read, no flush or seek since) and the decoded audio's MD5
// differs from the signature. True at once on an uninitialised decoder.
bool VELL__stream_decoder_finish(VELL__StreamDecoder *decoder);
// Drops buffered input and switches MD5 checking off; state SEARCH_FOR_FRAME_SYNC. The caller
// positions the input at a frame (or anywhere before one) first.
bool VELL__stream_decoder_flush(VELL__StreamDecoder *decoder);
// Flush, forget the stream's metadata and rewind to its start through the seek callback (when
// there is one); state SEARCH_FOR_METADATA. False when the input cannot be rewound (standard
// input, or a seek callback answering ERROR).
bool VELL__stream_decoder_reset(VELL__StreamDecoder *decoder);

// ---- processing -----------------------------------------------------------------------------

// Decodes until one metadata block or one frame has been handled. False on running out of
// input, abort, allocation failure, an aborting write callback, and in the error states.
bool VELL__stream_decoder_process_single(VELL__StreamDecoder *decoder);
// Decodes until the metadata has been read (the first frame sync found).
bool VELL__stream_decoder_process_until_end_of_metadata(VELL__StreamDecoder *decoder);
// Decodes until the input ends or every STREAMINFO sample has been decoded. Running out of
// input gives false with state END_OF_STREAM.
bool VELL__stream_decoder_process_until_end_of_stream(VELL__StreamDecoder *decoder);
// Reads one frame without decoding or delivering its samples (false before the metadata has
// been read).
bool VELL__stream_decoder_skip_single_frame(VELL__StreamDecoder *decoder);
// Positions the decoder so that the next delivered samples start at sample. Needs seek, tell
// and length callbacks; false when refused (state unchanged) or when the search fails: the
// state is then ABORTED when a callback aborted, MEMORY_ALLOCATION_ERROR when memory ran out,
// else SEEK_ERROR, and every process call returns false until flush or reset. Without
// STREAMINFO, while the stream's block size is not yet known, its first frame is read before
// the search, so that frame numbers are placed by that block size. Switches MD5 checking off.
bool VELL__stream_decoder_seek_absolute(VELL__StreamDecoder *decoder, uint64_t sample);

#endif
