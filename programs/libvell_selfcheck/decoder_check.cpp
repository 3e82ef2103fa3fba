// The stream decoder through each client layer: refusal of missing callbacks, MD5 checking,
// every processing call, seeking, the stream getters, reset, and twelve metadata filter
// scenarios that each decode the whole test stream and compare every delivered block in order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "grabbag/file.h"
#include "libvell/stream_decoder.h"
#include "selfcheck.h"

namespace {

// State shared by the whole pass. check_decoder_pass fills blocks, and generate_decoder_test_file
// encodes them into the test file and records its byte count in stream_size. From then on
// set_expected points expected_metadata_sequence at the blocks the next decode should deliver, and
// the metadata callback compares against that list. The list holds pointers into blocks, so blocks
// must stay alive until the last layer is done.
ReferenceBlockSet blocks;
// Nine slots fit the longest list in use, which is STREAMINFO plus the eight blocks handed to
// write_test_stream. A tenth block in a scenario needs a larger array, because set_expected stores
// without a bound check.
VELL__MetadataObject *expected_metadata_sequence[9];
uint32_t num_expected = 0;
// Filled once by write_test_stream. The length callback answers from it, so the file position is
// not disturbed by measuring the file.
uint32_t stream_size = 0;

// Passed as client_data to the callbacks, so it has to outlive the decoder's use of it;
// check_decoder_layer keeps one on its stack for all decodes of a layer.
struct DecoderCheckClientData {
  ClientLayer layer;
  FILE *file;
  // Index into expected_metadata_sequence of the next block to arrive. It must go back to 0 before
  // a decode that delivers the metadata from the start again.
  unsigned current_block;
  // Set just around the one process call that follows a flush; while it is true the error callback
  // neither prints nor records anything.
  bool ignore_errors;
  // Sticky: once a callback sets it, the later read, seek, tell, length and write callbacks
  // refuse, so the running process call fails. This is how the metadata and error callbacks, which
  // return nothing, stop a decode.
  bool error_occurred;
};

// Common entry of the callbacks. A null result means the client pointer got lost on its way
// through the library, and the caller answers with its own failure status.
DecoderCheckClientData *client_of(void *client_data, const char *callback) {
  if (client_data == nullptr) {
    std::printf("ERROR: client_data in %s callback is NULL\n", callback);
    return nullptr;
  }
  return static_cast<DecoderCheckClientData *>(client_data);
}

// Works on the handle in dcd. For a 10000-byte file and 8192-byte requests it delivers 8192 bytes,
// then 1808 with CONTINUE although the end was met, and the third call reports END_OF_STREAM from
// the feof test.
VELL__StreamDecoderReadStatus decoder_check_read_callback(const VELL__StreamDecoder *,
                                                          uint8_t buffer[], size_t *bytes,
                                                          void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "read");
  if (dcd == nullptr || dcd->error_occurred) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  if (std::feof(dcd->file)) {
    *bytes = 0;
    return VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  // A request for zero bytes would make fread return 0 without end of file or error, which could
  // not be told from a real failure below, so it is refused first.
  if (*bytes == 0) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = std::fread(buffer, 1, *bytes, dcd->file);
  // A short but non-empty read still counts as CONTINUE, otherwise the last bytes of the file
  // would be lost. With nothing read, feof separates a file that ended exactly at a request
  // boundary from a read error.
  if (*bytes > 0) return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  return std::feof(dcd->file) ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                              : VELL__STREAM_DECODER_READ_STATUS_ABORT;
}

VELL__StreamDecoderSeekStatus decoder_check_seek_callback(const VELL__StreamDecoder *,
                                                          uint64_t absolute_byte_offset,
                                                          void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "seek");
  if (dcd == nullptr || dcd->error_occurred) return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  // A successful fseek also clears the end-of-file indicator, so the read callback delivers data
  // again after a seek from the end of the stream.
  if (std::fseek(dcd->file, static_cast<long>(static_cast<int32_t>(absolute_byte_offset)),
                 SEEK_SET) < 0) {
    dcd->error_occurred = true;
    return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  return VELL__STREAM_DECODER_SEEK_STATUS_OK;
}

VELL__StreamDecoderTellStatus decoder_check_tell_callback(const VELL__StreamDecoder *,
                                                          uint64_t *absolute_byte_offset,
                                                          void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "tell");
  if (dcd == nullptr || dcd->error_occurred) return VELL__STREAM_DECODER_TELL_STATUS_ERROR;
  const long position = std::ftell(dcd->file);
  // ftell gives -1 on failure. The test has to come before the conversion, since -1 as an unsigned
  // 64-bit offset would look like an enormous valid position.
  if (position < 0) {
    dcd->error_occurred = true;
    return VELL__STREAM_DECODER_TELL_STATUS_ERROR;
  }
  *absolute_byte_offset = static_cast<uint64_t>(static_cast<int64_t>(position));
  return VELL__STREAM_DECODER_TELL_STATUS_OK;
}

VELL__StreamDecoderLengthStatus decoder_check_length_callback(const VELL__StreamDecoder *,
                                                              uint64_t *stream_length,
                                                              void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "length");
  if (dcd == nullptr || dcd->error_occurred) return VELL__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *stream_length = stream_size;
  return VELL__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool decoder_check_eof_callback(const VELL__StreamDecoder *, void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "eof");
  // The failure answer here is true: claiming the end of the input gives the decoder no reason to
  // ask for more.
  if (dcd == nullptr || dcd->error_occurred) return true;
  return std::feof(dcd->file) != 0;
}

// Leaves the samples alone and checks no audio itself; the decodes run with MD5 checking switched
// on in the decoder instead. Its part in a failure is to return ABORT once error_occurred is set,
// which also works for the FILE and file name layers, where the check's read callback is not in
// use.
VELL__StreamDecoderWriteStatus decoder_check_write_callback(const VELL__StreamDecoder *,
                                                            const VELL__Frame *frame,
                                                            const int32_t *const[],
                                                            void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "write");
  if (dcd == nullptr || dcd->error_occurred) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  if (is_first_frame(frame)) {
    std::printf("content... ");
    std::fflush(stdout);
  }
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Compares the arriving block with the next expected one, so a wrong block, a wrong order and a
// surplus block are all caught. Having no return value, it reports a mismatch through
// error_occurred.
void decoder_check_metadata_callback(const VELL__StreamDecoder *,
                                     const VELL__MetadataObject *metadata, void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "metadata");
  if (dcd == nullptr || dcd->error_occurred) return;
  std::printf("%d... ", static_cast<int>(dcd->current_block));
  std::fflush(stdout);
  // Must precede the comparison, which would otherwise index beyond the filled entries. After
  // IGNORE_ALL alone num_expected is 0, so the very first block delivered already ends up here.
  if (dcd->current_block >= num_expected) {
    report_error("got more metadata blocks than expected");
    dcd->error_occurred = true;
  } else if (!compare_blocks(expected_metadata_sequence[dcd->current_block], metadata)) {
    report_error("metadata block mismatch");
    dcd->error_occurred = true;
  }
  // Advances after a mismatch too, so the printed numbers keep counting delivered blocks.
  dcd->current_block++;
}

void decoder_check_error_callback(const VELL__StreamDecoder *,
                                  VELL__StreamDecoderErrorStatus status, void *client_data) {
  DecoderCheckClientData *dcd = client_of(client_data, "error");
  if (dcd == nullptr) return;
  // The status is turned into text by using it as an index into the library's name table, then the
  // flag makes the next read or write callback stop the decode.
  if (!dcd->ignore_errors) {
    std::printf("ERROR: got error callback: err = %u (%s)\n", static_cast<unsigned>(status),
                VELL__StreamDecoderErrorStatusNames[status]);
    dcd->error_occurred = true;
  }
}

// Replaces the previous list completely by restarting the count at 0; entries beyond the new count
// may be stale and are kept out of use by num_expected. Pointers are stored, not copies of the
// blocks. An empty list is valid and means that no block may arrive.
void set_expected(const std::vector<VELL__MetadataObject *> &list) {
  num_expected = 0;
  for (VELL__MetadataObject *b : list) expected_metadata_sequence[num_expected++] = b;
}

// Uses expected_metadata_sequence as the encoder's input list for once, with STREAMINFO passed
// separately. The list must therefore be set again before decoding, which check_decoder_layer
// does.
bool generate_decoder_test_file(bool is_ogg) {
  std::printf("\n\ngenerating %sVELL file for decoder tests...\n", is_ogg ? "Ogg " : "");
  set_expected({&blocks.padding_block, &blocks.seektable_block, &blocks.application_block_1,
                &blocks.application_block_2, &blocks.vorbis_comment_block, &blocks.cuesheet_block,
                &blocks.picture_block, &blocks.unknown_block});
  return write_test_stream(is_ogg, test_file_name(is_ogg), &stream_size, TEST_STREAM_SAMPLES,
                           &blocks.streaminfo_block, expected_metadata_sequence, num_expected);
}

// Returns a printf format whose single %s takes "ogg_" or nothing: CLIENT_LAYER_FILE in the Ogg
// pass prints "testing VELL__stream_decoder_init_ogg_FILE()... ". The two stream layers share a
// text because they call the same initialiser with different callbacks.
const char *initialiser_text(ClientLayer layer) {
  switch (layer) {
    case CLIENT_LAYER_STREAM:
    case CLIENT_LAYER_SEEKABLE_STREAM:
      return "testing VELL__stream_decoder_init_%sstream()... ";
    case CLIENT_LAYER_FILE:
      return "testing VELL__stream_decoder_init_%sFILE()... ";
    default:
      return "testing VELL__stream_decoder_init_%sfile()... ";
  }
}

// Initialises the decoder with the check's callbacks as the layer asks. Prints the layer's case
// text first; reports a refused initialisation. `internal_error` names an unknown layer.
bool init_decoder(VELL__StreamDecoder *decoder, DecoderCheckClientData *dcd, bool is_ogg,
                  const char *internal_error) {
  // Has to come first: the default branches here and in initialiser_text would treat an unknown
  // layer as the file name layer.
  if (dcd->layer >= CLIENT_LAYER_COUNT) return report_error(internal_error);
  std::printf(initialiser_text(dcd->layer), is_ogg ? "ogg_" : "");
  auto init_stream =
      is_ogg ? VELL__stream_decoder_init_ogg_stream : VELL__stream_decoder_init_stream;
  VELL__StreamDecoderInitStatus status;
  switch (dcd->layer) {
    case CLIENT_LAYER_STREAM:
      // The four null arguments are seek, tell, length and eof. Leaving them out is what makes
      // this layer unable to seek, which check_seek_to_start relies on.
      status = init_stream(decoder, decoder_check_read_callback, nullptr, nullptr, nullptr, nullptr,
                           decoder_check_write_callback, decoder_check_metadata_callback,
                           decoder_check_error_callback, dcd);
      break;
    case CLIENT_LAYER_SEEKABLE_STREAM:
      status = init_stream(decoder, decoder_check_read_callback, decoder_check_seek_callback,
                           decoder_check_tell_callback, decoder_check_length_callback,
                           decoder_check_eof_callback, decoder_check_write_callback,
                           decoder_check_metadata_callback, decoder_check_error_callback, dcd);
      break;
    case CLIENT_LAYER_FILE:
      // The open handle goes to the library itself, so dcd->file must be valid before this call
      // and the check's own read and seek callbacks are not involved.
      status = (is_ogg ? VELL__stream_decoder_init_ogg_FILE : VELL__stream_decoder_init_FILE)(
          decoder, dcd->file, decoder_check_write_callback, decoder_check_metadata_callback,
          decoder_check_error_callback, dcd);
      break;
    default:
      // The library opens the file by name; dcd->file stays null for this layer.
      status = (is_ogg ? VELL__stream_decoder_init_ogg_file : VELL__stream_decoder_init_file)(
          decoder, test_file_name(is_ogg), decoder_check_write_callback,
          decoder_check_metadata_callback, decoder_check_error_callback, dcd);
      break;
  }
  if (status != VELL__STREAM_DECODER_INIT_STATUS_OK)
    return report_decoder_failure(nullptr, decoder);
  std::printf("OK\n");
  return true;
}

// Opens in binary mode, as text mode may translate bytes on some platforms and spoil the stream.
// On failure dcd->file is null and the caller gives up the layer.
bool open_test_stream(DecoderCheckClientData *dcd, bool is_ogg) {
  std::printf("opening %sVELL file... ", is_ogg ? "Ogg " : "");
  dcd->file = std::fopen(test_file_name(is_ogg), "rb");
  if (dcd->file == nullptr) {
    std::printf("ERROR (%s)\n", std::strerror(errno));
    return false;
  }
  std::printf("OK\n");
  return true;
}

// True for the layers whose FILE stays in the hands of this check. They are the ones that get the
// flush and reset cases, are rewound by hand before each scenario and are closed at the end.
bool is_stream_layer(ClientLayer layer) {
  return layer == CLIENT_LAYER_STREAM || layer == CLIENT_LAYER_SEEKABLE_STREAM;
}

// Prints the case text "testing VELL__stream_decoder_<name>()... ", runs the call and reports a
// false result.
bool run_case(VELL__StreamDecoder *decoder, const char *name, bool (*call)(VELL__StreamDecoder *)) {
  std::printf("testing VELL__stream_decoder_%s()... ", name);
  if (!call(decoder)) return report_decoder_failure("returned false", decoder);
  std::printf("OK\n");
  return true;
}

// One full decode on a decoder that already has its filters set, with set_expected already called.
// It initialises, processes to the end and finishes, which leaves the decoder ready for the
// filters of the next scenario.
bool run_filter_scenario(VELL__StreamDecoder *decoder, DecoderCheckClientData *dcd, bool is_ogg) {
  if (!VELL__stream_decoder_set_md5_checking(decoder, true))
    return report_decoder_failure("at VELL__stream_decoder_set_md5_checking(), returned false",
                                  decoder);
  // The FILE layer gets a new handle for each scenario, since the one from the previous decode was
  // given up to the library. The stream layers keep theirs and are rewound below instead.
  if (dcd->layer == CLIENT_LAYER_FILE && !open_test_stream(dcd, is_ogg)) return false;
  if (!init_decoder(decoder, dcd, is_ogg, "internal error 000")) return false;
  dcd->current_block = 0;
  // The previous decode left the handle at the end of the file. Without the rewind the read
  // callback would see feof and report the end of the stream before a single block was delivered.
  if (is_stream_layer(dcd->layer) && std::fseek(dcd->file, 0, SEEK_SET) < 0) {
    std::printf("FAILED rewinding input, errno = %d\n", errno);
    return false;
  }
  if (!run_case(decoder, "process_until_end_of_stream",
                VELL__stream_decoder_process_until_end_of_stream))
    return false;
  return run_case(decoder, "finish", VELL__stream_decoder_finish);
}

// Seeking to sample 0 must work exactly when the layer gives the decoder a way to seek.
bool check_seek_to_start(VELL__StreamDecoder *decoder, ClientLayer layer) {
  std::printf("testing VELL__stream_decoder_seek_absolute()... ");
  const bool expected = layer != CLIENT_LAYER_STREAM;
  // For CLIENT_LAYER_STREAM expected is false, so a successful seek is the failure and is reported
  // as "returned true". The refusal must leave the decoder usable, because processing to the end
  // of the stream follows the first of these checks.
  if (VELL__stream_decoder_seek_absolute(decoder, 0) != expected)
    return report_decoder_failure(expected ? "returned false" : "returned true", decoder);
  std::printf("OK\n");
  return true;
}

// Uses three decoders in turn: one created and deleted untouched, one whose initialisation must be
// refused, and one that goes through the real decode, the getters, the reset and all filter
// scenarios. Every step depends on the state left by the one before, so the first failure ends the
// layer.
bool check_decoder_layer(ClientLayer layer, bool is_ogg) {
  // The empty braces clear the handle, the counter and both flags, so callbacks made during
  // initialisation would already see sound values.
  DecoderCheckClientData dcd{};
  dcd.layer = layer;
  const VELL__StreamInfo &si = blocks.streaminfo_block.data.stream_info;

  std::printf("\n+++ libVELL unit test: VELL__StreamDecoder (layer: %s, format: %s)\n\n",
              layer_names[layer], is_ogg ? "Ogg VELL" : "VELL");

  std::printf("testing VELL__stream_decoder_new()... ");
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) {
    std::printf("FAILED, returned NULL\n");
    return false;
  }
  std::printf("OK\n");
  std::printf("testing VELL__stream_decoder_delete()... ");
  VELL__stream_decoder_delete(decoder);
  std::printf("OK\n");

  std::printf("testing VELL__stream_decoder_new()... ");
  decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) {
    std::printf("FAILED, returned NULL\n");
    return false;
  }
  std::printf("OK\n");

  // Without callbacks every initialiser must refuse.
  {
    if (layer >= CLIENT_LAYER_COUNT) return report_error("internal error 003");
    std::printf(initialiser_text(layer), is_ogg ? "ogg_" : "");
    VELL__StreamDecoderInitStatus status;
    switch (layer) {
      case CLIENT_LAYER_STREAM:
      case CLIENT_LAYER_SEEKABLE_STREAM:
        status = (is_ogg ? VELL__stream_decoder_init_ogg_stream : VELL__stream_decoder_init_stream)(
            decoder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr);
        break;
      case CLIENT_LAYER_FILE:
        // stdin serves as a non-null handle, so that the missing callbacks are what the
        // initialiser has to object to.
        status = (is_ogg ? VELL__stream_decoder_init_ogg_FILE : VELL__stream_decoder_init_FILE)(
            decoder, stdin, nullptr, nullptr, nullptr, nullptr);
        break;
      default:
        status = (is_ogg ? VELL__stream_decoder_init_ogg_file : VELL__stream_decoder_init_file)(
            decoder, test_file_name(is_ogg), nullptr, nullptr, nullptr, nullptr);
        break;
    }
    // Only this exact status passes; success or a refusal for some other reason counts as a
    // failure.
    if (status != VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS)
      return report_decoder_failure(nullptr, decoder);
    std::printf("OK\n");
  }
  std::printf("testing VELL__stream_decoder_delete()... ");
  VELL__stream_decoder_delete(decoder);
  std::printf("OK\n");

  // No filter has been set on the third decoder, and in that state it must deliver STREAMINFO
  // alone, although the file holds eight more blocks.
  set_expected({&blocks.streaminfo_block});
  std::printf("testing VELL__stream_decoder_new()... ");
  decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) {
    std::printf("FAILED, returned NULL\n");
    return false;
  }
  std::printf("OK\n");

  if (is_ogg) {
    std::printf("testing VELL__stream_decoder_set_ogg_serial_number()... ");
    if (!VELL__stream_decoder_set_ogg_serial_number(decoder, 12345))
      return report_decoder_failure("returned false", decoder);
    std::printf("OK\n");
  }

  std::printf("testing VELL__stream_decoder_set_md5_checking()... ");
  if (!VELL__stream_decoder_set_md5_checking(decoder, true))
    return report_decoder_failure("returned false", decoder);
  std::printf("OK\n");

  // Comes before initialisation because the FILE layer hands over dcd.file there and the stream
  // layers read through it.
  if (layer != CLIENT_LAYER_FILENAME && !open_test_stream(&dcd, is_ogg)) return false;
  if (!init_decoder(decoder, &dcd, is_ogg, "internal error 009")) return false;

  std::printf("testing VELL__stream_decoder_get_state()... ");
  // The state is printed for the log and not judged.
  const VELL__StreamDecoderState state = VELL__stream_decoder_get_state(decoder);
  std::printf("returned state = %u (%s)... OK\n", static_cast<unsigned>(state),
              VELL__StreamDecoderStateNames[state]);

  dcd.current_block = 0;
  dcd.ignore_errors = false;
  dcd.error_occurred = false;

  std::printf("testing VELL__stream_decoder_get_md5_checking()... ");
  // Read back after init_decoder, which shows that the value set before initialisation survived
  // it.
  if (!VELL__stream_decoder_get_md5_checking(decoder)) {
    std::printf("FAILED, returned false, expected true\n");
    return false;
  }
  std::printf("OK\n");

  // The order matters: the metadata is consumed first, then one frame is decoded and the next one
  // is skipped. The || chain stops at the first call that fails.
  if (!run_case(decoder, "process_until_end_of_metadata",
                VELL__stream_decoder_process_until_end_of_metadata) ||
      !run_case(decoder, "process_single", VELL__stream_decoder_process_single) ||
      !run_case(decoder, "skip_single_frame", VELL__stream_decoder_skip_single_frame))
    return false;

  if (is_stream_layer(layer)) {
    if (!run_case(decoder, "flush", VELL__stream_decoder_flush)) return false;
    // After a flush the decoder may meet a partial frame; its error reports stay silent.
    dcd.ignore_errors = true;
    if (!run_case(decoder, "process_single", VELL__stream_decoder_process_single)) return false;
    // Reports count again from here. If the flag stayed set, decoding errors in the rest of the
    // layer, filter scenarios included, would pass unnoticed.
    dcd.ignore_errors = false;
  }

  if (!check_seek_to_start(decoder, layer)) return false;
  if (!run_case(decoder, "process_until_end_of_stream",
                VELL__stream_decoder_process_until_end_of_stream))
    return false;
  // Repeated now that the input has been read to its end, a different starting point from the
  // first seek, which came in the middle of the stream.
  if (!check_seek_to_start(decoder, layer)) return false;

  struct Getter {
    const char *text;
    uint32_t (*get)(const VELL__StreamDecoder *);
    uint32_t expected;
  };
  // The expected values come from the STREAMINFO block the test file was written with, so a match
  // ties the decoder's answers to the encoded stream.
  const Getter getters[] = {
      {"testing VELL__stream_decoder_get_channels()... ", VELL__stream_decoder_get_channels,
       si.channels},
      {"testing VELL__stream_decoder_get_bits_per_sample()... ",
       VELL__stream_decoder_get_bits_per_sample, si.bits_per_sample},
      {"testing VELL__stream_decoder_get_sample_rate()... ", VELL__stream_decoder_get_sample_rate,
       si.sample_rate},
  };
  for (const Getter &g : getters) {
    std::printf("%s", g.text);
    const uint32_t got = g.get(decoder);
    if (got != g.expected) {
      std::printf("FAILED, returned %u, expected %u\n", got, g.expected);
      return false;
    }
    std::printf("OK\n");
  }

  std::printf("testing VELL__stream_decoder_get_blocksize()... ");
  {
    const uint32_t blocksize = VELL__stream_decoder_get_blocksize(decoder);
    // Any positive size is accepted; no particular block size is expected here.
    std::printf("returned %u... %s\n", blocksize, blocksize > 0 ? "OK" : "FAILED");
    if (blocksize == 0) return false;
  }

  std::printf("testing VELL__stream_decoder_get_channel_assignment()... ");
  {
    const VELL__ChannelAssignment ca = VELL__stream_decoder_get_channel_assignment(decoder);
    std::printf("returned %u (%s)... OK\n", static_cast<unsigned>(ca),
                VELL__ChannelAssignmentNames[ca]);
  }

  if (is_stream_layer(layer)) {
    std::printf("testing VELL__stream_decoder_reset()... ");
    // Reset lets the same decoder take the stream from its beginning again without finish and a
    // new initialisation.
    if (!VELL__stream_decoder_reset(decoder)) {
      const VELL__StreamDecoderState s = VELL__stream_decoder_get_state(decoder);
      std::printf("FAILED, returned false, state = %u (%s)\n", static_cast<unsigned>(s),
                  VELL__StreamDecoderStateNames[s]);
      return false;
    }
    std::printf("OK\n");
    if (layer == CLIENT_LAYER_STREAM) {
      // Without a seek callback reset cannot rewind the input; the caller does.
      std::printf("rewinding input... ");
      // The seek also clears the end-of-file indicator, which the read callback tests before
      // reading anything.
      if (std::fseek(dcd.file, 0, SEEK_SET) < 0) {
        std::printf("FAILED, errno = %d\n", errno);
        return false;
      }
      std::printf("OK\n");
    }
    // The second pass delivers STREAMINFO again. Left at 1 from the first pass, the counter would
    // equal num_expected, also 1, and the block would be reported as one too many.
    dcd.current_block = 0;
    if (!run_case(decoder, "process_until_end_of_stream",
                  VELL__stream_decoder_process_until_end_of_stream))
      return false;
  }

  if (!run_case(decoder, "finish", VELL__stream_decoder_finish)) return false;

  // The filter scenarios. Filters are set on the uninitialised decoder and must hold through
  // the next initialisation.
  enum FilterCall {
    // The values from here on index kFilterTexts, so both lists must keep the same order:
    // IGNORE_APP_1 is 4 and picks the fifth text.
    RESPOND_ALL,
    IGNORE_ALL,
    IGNORE_VORBIS_COMMENT,
    IGNORE_APPLICATION,
    IGNORE_APP_1,
    IGNORE_APP_2,
    RESPOND_VORBIS_COMMENT,
    RESPOND_APPLICATION,
    RESPOND_APP_1,
    RESPOND_APP_2,
    // Fills unused slots of a scenario. Its value is 10 while kFilterTexts has ten entries, 0 to
    // 9, so it must stay last and be skipped before the table is used.
    NO_CALL
  };
  static const char *const kFilterTexts[] = {
      "testing VELL__stream_decoder_set_metadata_respond_all()... ",
      "testing VELL__stream_decoder_set_metadata_ignore_all()... ",
      "testing VELL__stream_decoder_set_metadata_ignore(VORBIS_COMMENT)... ",
      "testing VELL__stream_decoder_set_metadata_ignore(APPLICATION)... ",
      "testing VELL__stream_decoder_set_metadata_ignore_application(of app block #1)... ",
      "testing VELL__stream_decoder_set_metadata_ignore_application(of app block #2)... ",
      "testing VELL__stream_decoder_set_metadata_respond(VORBIS_COMMENT)... ",
      "testing VELL__stream_decoder_set_metadata_respond(APPLICATION)... ",
      "testing VELL__stream_decoder_set_metadata_respond_application(of app block #1)... ",
      "testing VELL__stream_decoder_set_metadata_respond_application(of app block #2)... ",
  };
  // The application filters work by id, so the two reference blocks need different ids; with equal
  // ones, ignoring the first would also drop the second.
  const uint8_t *app1 = blocks.application_block_1.data.application.id;
  const uint8_t *app2 = blocks.application_block_2.data.application.id;
  auto apply_filter = [&](FilterCall call) {
    switch (call) {
      case RESPOND_ALL:
        return VELL__stream_decoder_set_metadata_respond_all(decoder);
      case IGNORE_ALL:
        return VELL__stream_decoder_set_metadata_ignore_all(decoder);
      case IGNORE_VORBIS_COMMENT:
        return VELL__stream_decoder_set_metadata_ignore(decoder,
                                                        VELL__METADATA_TYPE_VORBIS_COMMENT);
      case IGNORE_APPLICATION:
        return VELL__stream_decoder_set_metadata_ignore(decoder, VELL__METADATA_TYPE_APPLICATION);
      case IGNORE_APP_1:
        return VELL__stream_decoder_set_metadata_ignore_application(decoder, app1);
      case IGNORE_APP_2:
        return VELL__stream_decoder_set_metadata_ignore_application(decoder, app2);
      case RESPOND_VORBIS_COMMENT:
        return VELL__stream_decoder_set_metadata_respond(decoder,
                                                         VELL__METADATA_TYPE_VORBIS_COMMENT);
      case RESPOND_APPLICATION:
        return VELL__stream_decoder_set_metadata_respond(decoder, VELL__METADATA_TYPE_APPLICATION);
      case RESPOND_APP_1:
        return VELL__stream_decoder_set_metadata_respond_application(decoder, app1);
      case RESPOND_APP_2:
        return VELL__stream_decoder_set_metadata_respond_application(decoder, app2);
      default:
        return true;
    }
  };

  VELL__MetadataObject *SI = &blocks.streaminfo_block, *PAD = &blocks.padding_block,
                       *ST = &blocks.seektable_block, *A1 = &blocks.application_block_1,
                       *A2 = &blocks.application_block_2, *VC = &blocks.vorbis_comment_block,
                       *CS = &blocks.cuesheet_block, *PIC = &blocks.picture_block,
                       *UNK = &blocks.unknown_block;
  // Calls apply from left to right and a later one refines the earlier ones. RESPOND_ALL,
  // IGNORE_APPLICATION, RESPOND_APP_1 drops both application blocks and then lets the first back
  // in, so A1 is listed and A2 is not. The two lists give the delivery order for each format.
  struct Scenario {
    FilterCall calls[3];
    std::vector<VELL__MetadataObject *> native, ogg;
  };
  // In an Ogg stream the VORBIS_COMMENT block follows STREAMINFO directly.
  const Scenario scenarios[] = {
      {{RESPOND_ALL, NO_CALL, NO_CALL},
       {SI, PAD, ST, A1, A2, VC, CS, PIC, UNK},
       {SI, VC, PAD, ST, A1, A2, CS, PIC, UNK}},
      {{IGNORE_ALL, NO_CALL, NO_CALL}, {}, {}},
      {{RESPOND_ALL, IGNORE_VORBIS_COMMENT, NO_CALL},
       {SI, PAD, ST, A1, A2, CS, PIC, UNK},
       {SI, PAD, ST, A1, A2, CS, PIC, UNK}},
      {{RESPOND_ALL, IGNORE_APPLICATION, NO_CALL},
       {SI, PAD, ST, VC, CS, PIC, UNK},
       {SI, VC, PAD, ST, CS, PIC, UNK}},
      {{RESPOND_ALL, IGNORE_APP_1, NO_CALL},
       {SI, PAD, ST, A2, VC, CS, PIC, UNK},
       {SI, VC, PAD, ST, A2, CS, PIC, UNK}},
      {{RESPOND_ALL, IGNORE_APP_1, IGNORE_APP_2},
       {SI, PAD, ST, VC, CS, PIC, UNK},
       {SI, VC, PAD, ST, CS, PIC, UNK}},
      {{IGNORE_ALL, RESPOND_VORBIS_COMMENT, NO_CALL}, {VC}, {VC}},
      {{IGNORE_ALL, RESPOND_APPLICATION, NO_CALL}, {A1, A2}, {A1, A2}},
      {{IGNORE_ALL, RESPOND_APP_1, NO_CALL}, {A1}, {A1}},
      {{IGNORE_ALL, RESPOND_APP_1, RESPOND_APP_2}, {A1, A2}, {A1, A2}},
      {{RESPOND_ALL, IGNORE_APPLICATION, RESPOND_APP_1},
       {SI, PAD, ST, A1, VC, CS, PIC, UNK},
       {SI, VC, PAD, ST, A1, CS, PIC, UNK}},
      {{IGNORE_ALL, RESPOND_APPLICATION, IGNORE_APP_1}, {A2}, {A2}},
  };
  // One decoder serves all scenarios. Each begins with RESPOND_ALL or IGNORE_ALL, so its result
  // does not hang on filters left by the one before; a new scenario should do the same.
  for (const Scenario &scenario : scenarios) {
    for (FilterCall call : scenario.calls) {
      if (call == NO_CALL) continue;
      std::printf("%s", kFilterTexts[call]);
      if (!apply_filter(call)) return report_decoder_failure("returned false", decoder);
      std::printf("OK\n");
    }
    // Must be in place before run_filter_scenario, whose decode compares against this list from
    // the first block on.
    set_expected(is_ogg ? scenario.ogg : scenario.native);
    if (!run_filter_scenario(decoder, &dcd, is_ogg)) return false;
  }

  // The file name layer has no handle here, and a handle given to the FILE initialiser counts as
  // closed by the decoder's finish, so closing it again would be a double close.
  if (is_stream_layer(layer)) std::fclose(dcd.file);
  std::printf("testing VELL__stream_decoder_delete()... ");
  VELL__stream_decoder_delete(decoder);
  std::printf("OK\n");

  std::printf("\nPASSED!\n");
  return true;
}

// Builds the blocks, writes the file once and lets all layers read that same file, which works
// because decoding does not change it.
bool check_decoder_pass(bool is_ogg) {
  build_reference_blocks(&blocks);
  if (!generate_decoder_test_file(is_ogg)) return report_error("creating the encoded file");
  for (uint32_t layer = 0; layer < CLIENT_LAYER_COUNT; layer++) {
    if (!check_decoder_layer(static_cast<ClientLayer>(layer), is_ogg)) return false;
  }
  grabbag__file_force_remove(test_file_name(is_ogg));
  // Comes after the last layer because expected_metadata_sequence still points into these blocks;
  // the next pass builds them anew.
  free_reference_blocks(&blocks);
  return true;
}

}  // namespace

// The native pass must succeed before Ogg is tried. A library built without Ogg support skips the
// second pass and can still succeed.
bool check_stream_decoder() {
  if (!check_decoder_pass(false)) return false;
  if (VELL__API_SUPPORTS_OGG && !check_decoder_pass(true)) return false;
  return true;
}
