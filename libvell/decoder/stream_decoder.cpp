// The stream decoder object: creation, settings and getters, initialisation, finish, flush and
// reset, the process calls, the input wrapper and the decoder's own FILE callbacks.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "fixed.h"
#include "lpc.h"
#include "stream_decoder_private.h"

// VELL__stream_decoder_get_state_string indexes this array with the raw state and no bounds check,
// so the order must follow the enum and a new state needs its own entry.
const char *const VELL__StreamDecoderStateNames[10] = {
    "VELL__STREAM_DECODER_SEARCH_FOR_METADATA",   "VELL__STREAM_DECODER_READ_METADATA",
    "VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC", "VELL__STREAM_DECODER_READ_FRAME",
    "VELL__STREAM_DECODER_END_OF_STREAM",         "VELL__STREAM_DECODER_OGG_ERROR",
    "VELL__STREAM_DECODER_SEEK_ERROR",            "VELL__STREAM_DECODER_ABORTED",
    "VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR", "VELL__STREAM_DECODER_UNINITIALIZED"};

const char *const VELL__StreamDecoderInitStatusNames[6] = {
    "VELL__STREAM_DECODER_INIT_STATUS_OK",
    "VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER",
    "VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS",
    "VELL__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR",
    "VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE",
    "VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED"};

const char *const VELL__StreamDecoderReadStatusNames[3] = {
    "VELL__STREAM_DECODER_READ_STATUS_CONTINUE", "VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM",
    "VELL__STREAM_DECODER_READ_STATUS_ABORT"};

const char *const VELL__StreamDecoderSeekStatusNames[3] = {
    "VELL__STREAM_DECODER_SEEK_STATUS_OK", "VELL__STREAM_DECODER_SEEK_STATUS_ERROR",
    "VELL__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED"};

const char *const VELL__StreamDecoderTellStatusNames[3] = {
    "VELL__STREAM_DECODER_TELL_STATUS_OK", "VELL__STREAM_DECODER_TELL_STATUS_ERROR",
    "VELL__STREAM_DECODER_TELL_STATUS_UNSUPPORTED"};

const char *const VELL__StreamDecoderLengthStatusNames[3] = {
    "VELL__STREAM_DECODER_LENGTH_STATUS_OK", "VELL__STREAM_DECODER_LENGTH_STATUS_ERROR",
    "VELL__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED"};

const char *const VELL__StreamDecoderWriteStatusNames[2] = {
    "VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE", "VELL__STREAM_DECODER_WRITE_STATUS_ABORT"};

const char *const VELL__StreamDecoderErrorStatusNames[4] = {
    "VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC", "VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER",
    "VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH",
    "VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM"};

namespace {

// Counted in ids of 4 bytes, so the first buffer holds 64 bytes. It must not be 0: the list grows
// by doubling its capacity, and 0 would stay 0.
constexpr uint32_t kInitialApplicationIds = 16;

// Shared by creation and finish, so a decoder that is used again starts with the same settings as
// a new one. The id list is emptied through its count alone; its buffer and capacity stay. The
// state is left to the caller.
void set_defaults(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  w->read_callback = nullptr;
  w->seek_callback = nullptr;
  w->tell_callback = nullptr;
  w->length_callback = nullptr;
  w->eof_callback = nullptr;
  w->write_callback = nullptr;
  w->metadata_callback = nullptr;
  w->error_callback = nullptr;
  w->client_data = nullptr;
  std::memset(w->metadata_filter, 0, sizeof(w->metadata_filter));
  // After the memset turned everything off, STREAMINFO is the one block type delivered unless the
  // caller asks for more.
  w->metadata_filter[VELL__METADATA_TYPE_STREAMINFO] = true;
  w->metadata_filter_ids_count = 0;
  decoder->settings->md5_checking = false;
}

// Declared ahead of its definition because init_stream ends with a reset.
bool reset(VELL__StreamDecoder *decoder);

bool is_uninitialized(const VELL__StreamDecoder *decoder) {
  return decoder->settings->state == VELL__STREAM_DECODER_UNINITIALIZED;
}

// ---- the decoder's own FILE callbacks -------------------------------------------------------

VELL__StreamDecoderReadStatus file_read(const VELL__StreamDecoder *decoder, uint8_t buffer[],
                                        size_t *bytes, void *) {
  // The FILE comes from the decoder and the client data argument is ignored, so work->file has to
  // be set before the first read.
  FILE *file = decoder->work->file;
  // With no room fread would return 0, which the check further down would take for the end of the
  // stream.
  if (*bytes == 0) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = std::fread(buffer, 1, *bytes, file);
  // Tested before the count: a read that delivered some bytes and then failed is still an abort.
  if (std::ferror(file)) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  // A short read is not yet the end. With requests of 8192 bytes, a file of 10000 gives 8192 and
  // then 1808, both as CONTINUE; the end is reported afterwards.
  if (*bytes == 0) return VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderSeekStatus file_seek(const VELL__StreamDecoder *decoder, uint64_t offset,
                                        void *) {
  FILE *file = decoder->work->file;
  // init_FILE leaves this callback out for standard input; the check gives the same answer should
  // it be called anyway.
  if (file == stdin) return VELL__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
  // fseeko takes a signed offset: a larger value would turn negative in the cast to a 64-bit
  // off_t.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) < 0)
    return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  return VELL__STREAM_DECODER_SEEK_STATUS_OK;
}

VELL__StreamDecoderTellStatus file_tell(const VELL__StreamDecoder *decoder, uint64_t *offset,
                                        void *) {
  FILE *file = decoder->work->file;
  if (file == stdin) return VELL__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
  // ftello returns -1 on failure, and the caller's offset is then left untouched.
  off_t position = ftello(file);
  if (position < 0) return VELL__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<uint64_t>(position);
  return VELL__STREAM_DECODER_TELL_STATUS_OK;
}

VELL__StreamDecoderLengthStatus file_length(const VELL__StreamDecoder *decoder, uint64_t *length,
                                            void *) {
  FILE *file = decoder->work->file;
  if (file == stdin) return VELL__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
  // The length is asked of the file system through the descriptor, which leaves the read position
  // where it is; seeking to the end and back would move it.
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return VELL__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<uint64_t>(info.st_size);
  return VELL__STREAM_DECODER_LENGTH_STATUS_OK;
}

// feof turns true only after a read has run into the end. A file read exactly up to its last byte
// still answers false here, and the next fread, returning 0, reports the end instead.
bool file_eof(const VELL__StreamDecoder *decoder, void *) {
  return std::feof(decoder->work->file) != 0;
}

// ---- initialisation -------------------------------------------------------------------------

VELL__StreamDecoderInitStatus init_stream(
    VELL__StreamDecoder *decoder, VELL__StreamDecoderReadCallback read_callback,
    VELL__StreamDecoderSeekCallback seek_callback, VELL__StreamDecoderTellCallback tell_callback,
    VELL__StreamDecoderLengthCallback length_callback, VELL__StreamDecoderEofCallback eof_callback,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data, bool is_ogg) {
  // The three refusals come before anything is written, so a call turned away here leaves the
  // decoder as it was, and it can be initialised again with better arguments.
  if (!is_uninitialized(decoder)) return VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED;
  // Reading, writing and error reporting are mandatory, the metadata callback is optional. A seek
  // callback needs tell, length and eof beside it, since seeking works from the stream length and
  // from byte offsets. Tell without seek is accepted and is enough for
  // VELL__stream_decoder_get_byte_offset.
  if (read_callback == nullptr || write_callback == nullptr || error_callback == nullptr ||
      (seek_callback != nullptr &&
       (tell_callback == nullptr || length_callback == nullptr || eof_callback == nullptr)))
    return VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS;
  if (is_ogg) return VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER;

  VELL__StreamDecoderWork *w = decoder->work;
  VELL__processor_info_query(&w->cpu_info);
  // The plain, 16-bit and order-8 entries of the 32-bit kind all point to one routine, so
  // whichever of them a caller picks the result is the same; only the 64-bit entry differs.
  w->lpc_reconstruct_32 = VELL__lpc_reconstruct_32;
  w->lpc_reconstruct_64 = VELL__lpc_reconstruct_64;
  w->lpc_reconstruct_32_16bit = VELL__lpc_reconstruct_32;
  w->lpc_reconstruct_32_order8 = VELL__lpc_reconstruct_32;
  w->read_rice_block = VELL__bitreader_take_rice_signed_block;

  // The bit reader refills itself through VELL__decoder_read_input, with the decoder as its client
  // data. That is how a read deep inside frame decoding can change the decoder's state.
  if (!VELL__bitreader_init(w->input, w->cpu_info, VELL__decoder_read_input, decoder)) {
    // The state is no longer UNINITIALIZED, so a further init call is refused until finish has put
    // it back.
    decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    return VELL__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR;
  }
  w->read_callback = read_callback;
  w->seek_callback = seek_callback;
  w->tell_callback = tell_callback;
  w->length_callback = length_callback;
  w->eof_callback = eof_callback;
  w->write_callback = write_callback;
  w->metadata_callback = metadata_callback;
  w->error_callback = error_callback;
  w->client_data = client_data;
  w->fixed_blocksize = 0;
  w->next_fixed_blocksize = 0;
  w->samples_decoded = 0;
  w->has_stream_info = false;
  w->cached = false;
  w->do_md5_checking = decoder->settings->md5_checking;
  w->is_seeking = false;
  w->seek_failed = false;
  w->empty_reads = 0;
  // Tells the reset below to leave out the rewind: at initialisation the input is taken from where
  // the caller left it, and standard input, which a normal reset refuses, must pass. The reset
  // clears the flag, so later ones do rewind.
  w->internal_reset_hack = true;
  // Comes after the fields above because it builds on them: it empties the bit reader, starts the
  // MD5 digest and sets the state to SEARCH_FOR_METADATA.
  if (!reset(decoder)) {
    VELL__bitreader_free(w->input);
    decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    return VELL__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR;
  }
  return VELL__STREAM_DECODER_INIT_STATUS_OK;
}

VELL__StreamDecoderInitStatus init_FILE(VELL__StreamDecoder *decoder, FILE *file,
                                        VELL__StreamDecoderWriteCallback write_callback,
                                        VELL__StreamDecoderMetadataCallback metadata_callback,
                                        VELL__StreamDecoderErrorCallback error_callback,
                                        void *client_data, bool is_ogg) {
  // init_stream makes these checks too, but only after work->file has been stored. Without them
  // here, a second init on a running decoder would overwrite, and then clear, the FILE it is
  // reading from.
  if (!is_uninitialized(decoder)) return VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED;
  if (write_callback == nullptr || error_callback == nullptr || file == nullptr)
    return VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS;
  if (is_ogg) return VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER;
  // Standard input is already in binary mode on this platform: there is no text translation.
  decoder->work->file = file;
  // Standard input counts as not seekable even when it is redirected from a file. Seek, tell and
  // length are then null together, a combination init_stream accepts, and
  // VELL__stream_decoder_seek_absolute returns false.
  bool seekable = file != stdin;
  VELL__StreamDecoderInitStatus status = init_stream(
      decoder, file_read, seekable ? file_seek : nullptr, seekable ? file_tell : nullptr,
      seekable ? file_length : nullptr, file_eof, write_callback, metadata_callback,
      error_callback, client_data, false);
  // The caller still owns the FILE after a failure. If the pointer stayed, a later finish would
  // close it, a second time when init_file had already done so.
  if (status != VELL__STREAM_DECODER_INIT_STATUS_OK) decoder->work->file = nullptr;
  return status;
}

VELL__StreamDecoderInitStatus init_file(VELL__StreamDecoder *decoder, const char *filename,
                                        VELL__StreamDecoderWriteCallback write_callback,
                                        VELL__StreamDecoderMetadataCallback metadata_callback,
                                        VELL__StreamDecoderErrorCallback error_callback,
                                        void *client_data, bool is_ogg) {
  if (!is_uninitialized(decoder)) return VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED;
  // Checked before the file is opened, so a call with missing callbacks does not touch the file
  // system.
  if (write_callback == nullptr || error_callback == nullptr)
    return VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS;
  // A null name selects standard input.
  FILE *file = filename != nullptr ? std::fopen(filename, "rb") : stdin;
  if (file == nullptr) return VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE;
  VELL__StreamDecoderInitStatus status =
      init_FILE(decoder, file, write_callback, metadata_callback, error_callback, client_data,
                is_ogg);
  // A file this call opened is closed again whenever the decoder did not take it over.
  if (status != VELL__STREAM_DECODER_INIT_STATUS_OK && file != stdin) std::fclose(file);
  return status;
}

// The ids lie packed in one byte array, 4 bytes each, while count and capacity are in ids. An id
// given twice is stored twice.
bool add_application_id(VELL__StreamDecoder *decoder, const uint8_t id[4]) {
  VELL__StreamDecoderWork *w = decoder->work;
  if (w->metadata_filter_ids_count == w->metadata_filter_ids_capacity) {
    // Capacity times 8 bytes is twice the capacity in 4-byte ids: 16 ids grow to 128 bytes, room
    // for 32. The capacity field follows only once the new block is there.
    void *grown = guarded_realloc_product(w->metadata_filter_ids,
                                          w->metadata_filter_ids_capacity, 2 * 4);
    if (grown == nullptr) {
      // Besides failing this call, the state now blocks initialisation until finish is called.
      decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
      return false;
    }
    w->metadata_filter_ids = static_cast<uint8_t *>(grown);
    w->metadata_filter_ids_capacity *= 2;
  }
  // Id number k starts at byte 4 * k, so with three ids stored the next one goes to bytes 12 to
  // 15.
  std::memcpy(w->metadata_filter_ids + 4 * w->metadata_filter_ids_count, id, 4);
  w->metadata_filter_ids_count++;
  return true;
}

}  // namespace

// ---- life cycle -----------------------------------------------------------------------------

VELL__StreamDecoder *VELL__stream_decoder_new() {
  // The zeroed memory matters for work as well: the first reset runs VELL__md5_final on an MD5
  // context that nothing but calloc has set.
  auto *decoder = static_cast<VELL__StreamDecoder *>(std::calloc(1, sizeof(VELL__StreamDecoder)));
  if (decoder == nullptr) return nullptr;
  decoder->settings =
      static_cast<VELL__StreamDecoderSettings *>(std::calloc(1, sizeof(VELL__StreamDecoderSettings)));
  decoder->work =
      static_cast<VELL__StreamDecoderWork *>(std::calloc(1, sizeof(VELL__StreamDecoderWork)));
  // All allocations are tried first and judged together below, which leaves a single cleanup path.
  VELL__BitReader *input = decoder->work != nullptr ? VELL__bitreader_new() : nullptr;
  uint8_t *ids = static_cast<uint8_t *>(guarded_malloc_product(kInitialApplicationIds, 4));
  if (decoder->settings == nullptr || decoder->work == nullptr || input == nullptr ||
      ids == nullptr) {
    // free accepts null, so it needs no test here, whatever subset of the allocations succeeded.
    std::free(ids);
    if (input != nullptr) VELL__bitreader_delete(input);
    std::free(decoder->work);
    std::free(decoder->settings);
    std::free(decoder);
    return nullptr;
  }
  VELL__StreamDecoderWork *w = decoder->work;
  w->input = input;
  w->metadata_filter_ids = ids;
  w->metadata_filter_ids_capacity = kInitialApplicationIds;
  // The sample buffers do not exist yet. The partition tables belong to the object rather than to
  // one stream: set up here, they are cleared in delete and not in finish.
  for (uint32_t c = 0; c < VELL__MAX_CHANNELS; c++) {
    w->output[c] = nullptr;
    w->residual[c] = nullptr;
    w->residual_unaligned[c] = nullptr;
    VELL__rice_partition_table_init(&w->partitions[c]);
  }
  w->output_capacity = 0;
  w->output_channels = 0;
  w->has_seek_table = false;
  w->file = nullptr;
  set_defaults(decoder);
  // Must be set explicitly. Going by the name table, the zero left by calloc would be
  // SEARCH_FOR_METADATA, and the process calls would run without callbacks.
  decoder->settings->state = VELL__STREAM_DECODER_UNINITIALIZED;
  return decoder;
}

void VELL__stream_decoder_delete(VELL__StreamDecoder *decoder) {
  if (decoder == nullptr) return;
  // Releases what belongs to the current stream, the open file included, and returns at once if
  // there is none. Its result is dropped here: to learn of an MD5 mismatch, call finish before
  // deleting.
  VELL__stream_decoder_finish(decoder);
  VELL__StreamDecoderWork *w = decoder->work;
  // What follows was allocated in VELL__stream_decoder_new and outlives finish, so that one
  // decoder can serve several streams.
  std::free(w->metadata_filter_ids);
  VELL__bitreader_delete(w->input);
  for (uint32_t c = 0; c < VELL__MAX_CHANNELS; c++)
    VELL__rice_partition_table_clear(&w->partitions[c]);
  std::free(decoder->work);
  std::free(decoder->settings);
  std::free(decoder);
}

// ---- initialisation -------------------------------------------------------------------------

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_stream(
    VELL__StreamDecoder *decoder, VELL__StreamDecoderReadCallback read_callback,
    VELL__StreamDecoderSeekCallback seek_callback, VELL__StreamDecoderTellCallback tell_callback,
    VELL__StreamDecoderLengthCallback length_callback, VELL__StreamDecoderEofCallback eof_callback,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  return init_stream(decoder, read_callback, seek_callback, tell_callback, length_callback,
                     eof_callback, write_callback, metadata_callback, error_callback, client_data,
                     false);
}

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_stream(
    VELL__StreamDecoder *decoder, VELL__StreamDecoderReadCallback read_callback,
    VELL__StreamDecoderSeekCallback seek_callback, VELL__StreamDecoderTellCallback tell_callback,
    VELL__StreamDecoderLengthCallback length_callback, VELL__StreamDecoderEofCallback eof_callback,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  // No Ogg variant can succeed: once the state and the callbacks pass, init_stream answers
  // UNSUPPORTED_CONTAINER.
  return init_stream(decoder, read_callback, seek_callback, tell_callback, length_callback,
                     eof_callback, write_callback, metadata_callback, error_callback, client_data,
                     true);
}

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_FILE(
    VELL__StreamDecoder *decoder, FILE *file, VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  // On success the decoder takes the FILE over and finish closes it, unless it is stdin; on
  // failure it stays with the caller.
  return init_FILE(decoder, file, write_callback, metadata_callback, error_callback, client_data,
                   false);
}

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_FILE(
    VELL__StreamDecoder *decoder, FILE *file, VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  return init_FILE(decoder, file, write_callback, metadata_callback, error_callback, client_data,
                   true);
}

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_file(
    VELL__StreamDecoder *decoder, const char *filename,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  return init_file(decoder, filename, write_callback, metadata_callback, error_callback,
                   client_data, false);
}

VELL__StreamDecoderInitStatus VELL__stream_decoder_init_ogg_file(
    VELL__StreamDecoder *decoder, const char *filename,
    VELL__StreamDecoderWriteCallback write_callback,
    VELL__StreamDecoderMetadataCallback metadata_callback,
    VELL__StreamDecoderErrorCallback error_callback, void *client_data) {
  // The file is opened before the container is judged, so a name that cannot be opened gives
  // ERROR_OPENING_FILE rather than UNSUPPORTED_CONTAINER.
  return init_file(decoder, filename, write_callback, metadata_callback, error_callback,
                   client_data, true);
}

bool VELL__stream_decoder_finish(VELL__StreamDecoder *decoder) {
  // Makes a second finish harmless, and lets delete call it on a decoder that was never
  // initialised.
  if (is_uninitialized(decoder)) return true;
  VELL__StreamDecoderWork *w = decoder->work;
  // Always finished, so that the context's scratch buffer is released.
  VELL__md5_final(w->computed_md5sum, &w->md5_context);
  VELL__decoder_free_seek_table(decoder);
  // Ends the reader's use for this stream while the object itself stays for the next init; delete
  // disposes of it.
  VELL__bitreader_free(w->input);
  VELL__decoder_free_buffers(decoder);
  if (w->file != nullptr) {
    // Applies to a FILE handed in by the caller as well as to one opened by name. Standard input
    // belongs to the process and stays open.
    if (w->file != stdin) std::fclose(w->file);
    w->file = nullptr;
  }
  // Without a STREAMINFO there is no signature: nothing to compare is no mismatch.
  bool md5_failed = false;
  // Flush and seeking switch do_md5_checking off, because the digest then no longer follows the
  // stream from start to end. Such a stream is not compared and finish returns true.
  if (w->do_md5_checking && w->has_stream_info)
    md5_failed = std::memcmp(w->stream_info.data.stream_info.md5sum, w->computed_md5sum, 16) != 0;
  w->is_seeking = false;
  // Callbacks, metadata filter and MD5 setting return to their defaults, so they have to be given
  // again before the next init.
  set_defaults(decoder);
  decoder->settings->state = VELL__STREAM_DECODER_UNINITIALIZED;
  return !md5_failed;
}

// ---- settings -------------------------------------------------------------------------------

bool VELL__stream_decoder_set_ogg_serial_number(VELL__StreamDecoder *, long) { return false; }

bool VELL__stream_decoder_set_md5_checking(VELL__StreamDecoder *decoder, bool value) {
  // The settings are fixed once the decoder is initialised; a later call changes nothing and
  // returns false.
  if (!is_uninitialized(decoder)) return false;
  decoder->settings->md5_checking = value;
  return true;
}

namespace {

// The filter entry of one type; a new APPLICATION decision drops the id exceptions.
bool set_filter(VELL__StreamDecoder *decoder, VELL__MetadataType type, bool deliver) {
  // The type is used as an array index, so a code above the highest one is refused before the
  // write.
  if (!is_uninitialized(decoder) || type > VELL__MAX_METADATA_TYPE_CODE) return false;
  decoder->work->metadata_filter[type] = deliver;
  if (type == VELL__METADATA_TYPE_APPLICATION) decoder->work->metadata_filter_ids_count = 0;
  return true;
}

bool set_filter_all(VELL__StreamDecoder *decoder, bool deliver) {
  if (!is_uninitialized(decoder)) return false;
  // Covers STREAMINFO too: after ignore_all not even that block is delivered, until a respond call
  // turns it on again.
  for (bool &entry : decoder->work->metadata_filter) entry = deliver;
  decoder->work->metadata_filter_ids_count = 0;
  return true;
}

// An id is an exception only while APPLICATION blocks are decided the other way.
bool add_exception(VELL__StreamDecoder *decoder, const uint8_t id[4], bool deliver) {
  if (!is_uninitialized(decoder)) return false;
  // With the default filter APPLICATION blocks are ignored. Ignoring one id then changes nothing
  // and returns true without storing it, while responding to one id puts it on the list.
  if (decoder->work->metadata_filter[VELL__METADATA_TYPE_APPLICATION] == deliver) return true;
  return add_application_id(decoder, id);
}

}  // namespace

bool VELL__stream_decoder_set_metadata_respond(VELL__StreamDecoder *decoder,
                                               VELL__MetadataType type) {
  return set_filter(decoder, type, true);
}

bool VELL__stream_decoder_set_metadata_respond_application(VELL__StreamDecoder *decoder,
                                                           const uint8_t id[4]) {
  return add_exception(decoder, id, true);
}

bool VELL__stream_decoder_set_metadata_respond_all(VELL__StreamDecoder *decoder) {
  return set_filter_all(decoder, true);
}

bool VELL__stream_decoder_set_metadata_ignore(VELL__StreamDecoder *decoder,
                                              VELL__MetadataType type) {
  return set_filter(decoder, type, false);
}

bool VELL__stream_decoder_set_metadata_ignore_application(VELL__StreamDecoder *decoder,
                                                          const uint8_t id[4]) {
  return add_exception(decoder, id, false);
}

bool VELL__stream_decoder_set_metadata_ignore_all(VELL__StreamDecoder *decoder) {
  return set_filter_all(decoder, false);
}

// ---- getters --------------------------------------------------------------------------------

VELL__StreamDecoderState VELL__stream_decoder_get_state(const VELL__StreamDecoder *decoder) {
  return decoder->settings->state;
}

const char *VELL__stream_decoder_get_state_string(const VELL__StreamDecoder *decoder) {
  return VELL__StreamDecoderStateNames[decoder->settings->state];
}

bool VELL__stream_decoder_get_md5_checking(const VELL__StreamDecoder *decoder) {
  return decoder->settings->md5_checking;
}

// Zero stands for unknown, both before a STREAMINFO was read and when the STREAMINFO itself gives
// no total. The seek code tests for it before using the total as a limit.
uint64_t VELL__stream_decoder_get_total_samples(const VELL__StreamDecoder *decoder) {
  return decoder->work->has_stream_info ? decoder->work->stream_info.data.stream_info.total_samples
                                        : 0;
}

uint32_t VELL__stream_decoder_get_channels(const VELL__StreamDecoder *decoder) {
  // Starts at zero, which the frame size estimate in the seek code takes as not known yet and
  // replaces by the STREAMINFO value.
  return decoder->settings->channels;
}

VELL__ChannelAssignment VELL__stream_decoder_get_channel_assignment(
    const VELL__StreamDecoder *decoder) {
  return decoder->settings->channel_assignment;
}

uint32_t VELL__stream_decoder_get_bits_per_sample(const VELL__StreamDecoder *decoder) {
  return decoder->settings->bits_per_sample;
}

uint32_t VELL__stream_decoder_get_sample_rate(const VELL__StreamDecoder *decoder) {
  return decoder->settings->sample_rate;
}

uint32_t VELL__stream_decoder_get_blocksize(const VELL__StreamDecoder *decoder) {
  return decoder->settings->blocksize;
}

// The tell callback gives the position up to which input was read, not decoded, so what still
// waits in the bit reader is subtracted. Told 8192 with 8000 bits unconsumed, the offset is 8192 -
// 1000 = 7192. On failure the caller's position is not written.
bool VELL__stream_decoder_get_byte_offset(const VELL__StreamDecoder *decoder, uint64_t *position) {
  const VELL__StreamDecoderWork *w = decoder->work;
  if (w->tell_callback == nullptr) return false;
  uint64_t told = 0;
  if (w->tell_callback(decoder, &told, w->client_data) != VELL__STREAM_DECODER_TELL_STATUS_OK)
    return false;
  // In the middle of a byte there is no byte offset to give, so the call is meant for places such
  // as the end of a frame.
  if (!VELL__bitreader_is_byte_aligned(w->input)) return false;
  uint64_t unconsumed = VELL__bitreader_unconsumed_bits(w->input) / 8;
  if (unconsumed > told) return false;  // a tell callback that disagrees with what was read
  *position = told - unconsumed;
  return true;
}

// ---- flush and reset ------------------------------------------------------------------------

namespace {

// Forgets what was read ahead and looks for a frame from wherever the input now stands; it does
// not move the input. STREAMINFO, seek table and block size are kept, and is_seeking is left
// alone, so a seek can flush after each jump without ending itself.
bool flush(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  w->samples_decoded = 0;
  w->do_md5_checking = false;
  // The pushed-back byte comes from the old position; handed out after a jump it would stand in
  // front of unrelated data.
  w->cached = false;
  w->empty_reads = 0;
  // This lifts the refusal a failed seek left behind, and process runs again.
  w->seek_failed = false;
  if (!VELL__bitreader_clear(w->input)) {
    decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  decoder->settings->state = VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  return true;
}

// Flush plus a rewind to offset 0, after which everything learned from the stream is dropped and
// the metadata is read anew.
bool reset(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  if (!flush(decoder)) return false;
  if (w->internal_reset_hack) {
    w->internal_reset_hack = false;
  } else {
    // Standard input cannot be rewound. The flush has already happened, so the buffered input is
    // gone and the state is SEARCH_FOR_FRAME_SYNC although the call returns false.
    if (w->file == stdin) return false;
    // Only ERROR counts as failure. With no seek callback, or one that answers UNSUPPORTED, the
    // reset goes on and metadata is searched for from wherever the input stands.
    if (w->seek_callback != nullptr &&
        w->seek_callback(decoder, 0, w->client_data) == VELL__STREAM_DECODER_SEEK_STATUS_ERROR)
      return false;
  }
  // Replaces the state flush has just set; frames alone would not be enough, since STREAMINFO is
  // forgotten in the next line.
  decoder->settings->state = VELL__STREAM_DECODER_SEARCH_FOR_METADATA;
  w->has_stream_info = false;
  VELL__decoder_free_seek_table(decoder);
  // Takes back what flush switched off: the digest starts over together with the stream, so it can
  // be compared again.
  w->do_md5_checking = decoder->settings->md5_checking;
  w->fixed_blocksize = 0;
  w->next_fixed_blocksize = 0;
  w->has_numbered_frame = false;
  w->header_is_numbered = false;
  // Finishing the old digest releases its scratch buffer, which a fresh start would forget.
  uint8_t discarded[16];
  VELL__md5_final(discarded, &w->md5_context);
  VELL__md5_init(&w->md5_context);
  // Seek table offsets count from this position and it is the lower bound of a search, so the old
  // stream's value must not survive.
  w->first_frame_offset = 0;
  w->unparseable_frame_count = 0;
  return true;
}

}  // namespace

// An uninitialised decoder has no input to flush or rewind; moving it into a decoding state
// would let the process calls run without callbacks.
bool VELL__stream_decoder_flush(VELL__StreamDecoder *decoder) {
  return !is_uninitialized(decoder) && flush(decoder);
}

bool VELL__stream_decoder_reset(VELL__StreamDecoder *decoder) {
  return !is_uninitialized(decoder) && reset(decoder);
}

// ---- processing -----------------------------------------------------------------------------

namespace {

// kEndOfMetadata never touches frames and kOneSkippedFrame never touches metadata; the other two
// work on both.
enum class Until { kOneStep, kEndOfMetadata, kEndOfStream, kOneSkippedFrame };

// The state machine behind the four process calls; they differ only in when they stop.
bool process(VELL__StreamDecoder *decoder, Until until) {
  // After a failed seek the input stands anywhere, whatever the state says.
  if (decoder->work->seek_failed) return false;
  // The two flags say which states this call may work in; meeting one outside them ends the call.
  const bool frames = until != Until::kEndOfMetadata;
  const bool metadata = until != Until::kOneSkippedFrame;
  for (;;) {
    switch (decoder->settings->state) {
      case VELL__STREAM_DECODER_SEARCH_FOR_METADATA:
        // Skipping a frame fails while the metadata is still unread, so it has to be processed
        // first. Finding metadata does not count as a step: the loop goes straight on to reading
        // it.
        if (!metadata || !VELL__decoder_find_metadata(decoder)) return false;
        break;
      case VELL__STREAM_DECODER_READ_METADATA:
        if (!metadata || !VELL__decoder_read_metadata(decoder)) return false;
        if (until == Until::kOneStep) return true;
        break;
      case VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
        // For kEndOfMetadata, arriving here is the goal. For the others a search that stops
        // without a frame still returns true, so the caller must read the state to tell the end of
        // the input from an abort.
        if (!frames || !VELL__decoder_frame_sync(decoder)) return true;
        break;
      case VELL__STREAM_DECODER_READ_FRAME: {
        if (!frames) return true;
        bool got_a_frame;
        // The last argument is false only when the frame is to be skipped. got_a_frame is looked
        // at only after the call has returned true.
        if (!VELL__decoder_read_frame(decoder, &got_a_frame, until != Until::kOneSkippedFrame))
          return false;
        // When no frame came out, the loop goes back to the state and tries again, so one call may
        // pass over damaged data before it returns.
        if (got_a_frame && until != Until::kEndOfStream) return true;
        break;
      }
      case VELL__STREAM_DECODER_END_OF_STREAM:
      // An abort counts as a completed call, like the end of the stream, and calling again returns
      // true without doing anything.
      case VELL__STREAM_DECODER_ABORTED:
        return true;
      default:
        // Reached for an uninitialised decoder and for the Ogg, seek and memory errors.
        return false;
    }
  }
}

}  // namespace

bool VELL__stream_decoder_process_single(VELL__StreamDecoder *decoder) {
  return process(decoder, Until::kOneStep);
}

bool VELL__stream_decoder_process_until_end_of_metadata(VELL__StreamDecoder *decoder) {
  return process(decoder, Until::kEndOfMetadata);
}

bool VELL__stream_decoder_process_until_end_of_stream(VELL__StreamDecoder *decoder) {
  // True does not prove that the end was reached, since an abort returns true as well; the state
  // tells them apart.
  return process(decoder, Until::kEndOfStream);
}

bool VELL__stream_decoder_skip_single_frame(VELL__StreamDecoder *decoder) {
  return process(decoder, Until::kOneSkippedFrame);
}

// ---- shared helpers -------------------------------------------------------------------------

bool VELL__decoder_read_input(uint8_t buffer[], size_t *bytes, void *client_data) {
  auto *decoder = static_cast<VELL__StreamDecoder *>(client_data);
  VELL__StreamDecoderWork *w = decoder->work;
  // Asked before reading, so an input that knows it is at its end is not read again. False makes
  // the bit reader's request fail, and the state set here tells process why.
  if (w->eof_callback != nullptr && w->eof_callback(decoder, w->client_data)) {
    *bytes = 0;
    decoder->settings->state = VELL__STREAM_DECODER_END_OF_STREAM;
    return false;
  }
  // While seeking, a landing spot that yields only unparseable frames is given up: 20 are
  // tolerated, and with the 21st the next refill aborts. The count starts at 0 for each landing.
  if (*bytes == 0 || (w->is_seeking && w->unparseable_frame_count > 20)) {
    decoder->settings->state = VELL__STREAM_DECODER_ABORTED;
    return false;
  }
  // The callback overwrites *bytes with what it delivered, so the room offered is kept for the
  // comparison.
  const size_t room = *bytes;
  VELL__StreamDecoderReadStatus status = w->read_callback(decoder, buffer, bytes, w->client_data);
  // A count beyond the room offered cannot be taken in; the input is no longer trustworthy.
  if (status == VELL__STREAM_DECODER_READ_STATUS_ABORT || *bytes > room) {
    decoder->settings->state = VELL__STREAM_DECODER_ABORTED;
    return false;
  }
  // A status of END_OF_STREAM that comes with data is not acted on yet: the bytes are used first,
  // and the end is noticed at a later refill.
  if (*bytes == 0) {
    if (status == VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM ||
        (w->eof_callback != nullptr && w->eof_callback(decoder, w->client_data))) {
      decoder->settings->state = VELL__STREAM_DECODER_END_OF_STREAM;
      return false;
    }
    // The bit reader asks again at once; a callback that never delivers nor ends would keep
    // it asking forever.
    if (++w->empty_reads >= VELL__STREAM_DECODER_MAX_EMPTY_READS) {
      // Only empty reads in a row count. The counter starts again here, in flush, and whenever
      // data arrives.
      w->empty_reads = 0;
      decoder->settings->state = VELL__STREAM_DECODER_ABORTED;
      return false;
    }
    // Success with *bytes at 0: nothing came this time, but the input has not ended.
    return true;
  }
  w->empty_reads = 0;
  return true;
}

void VELL__decoder_report_error(VELL__StreamDecoder *decoder,
                                VELL__StreamDecoderErrorStatus status) {
  VELL__StreamDecoderWork *w = decoder->work;
  // A seek jumps into the middle of frames, so errors are expected there and are kept from the
  // client. Unparseable frames are counted instead, for the limit in VELL__decoder_read_input.
  if (!w->is_seeking)
    w->error_callback(decoder, status, w->client_data);
  else if (status == VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM)
    w->unparseable_frame_count++;
}

bool VELL__decoder_take_byte(VELL__StreamDecoder *decoder, uint8_t *byte) {
  VELL__StreamDecoderWork *w = decoder->work;
  // A byte that was read ahead and put back comes before anything still in the bit reader;
  // clearing the flag makes sure it is handed out once.
  if (w->cached) {
    *byte = w->lookahead;
    w->cached = false;
    return true;
  }
  uint32_t value;
  // On failure the caller's byte is left unwritten, and if a refill was the cause, it has already
  // set the state.
  if (!VELL__bitreader_take_raw_uint32(w->input, &value, 8)) return false;
  *byte = static_cast<uint8_t>(value);
  return true;
}
