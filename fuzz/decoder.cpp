// Arbitrary bytes through the stream decoder, read through stream callbacks over the buffer,
// with MD5 checking on, every metadata block delivered and seek callbacks given. The first
// byte picks a mode: plain decoding, single steps with frame skipping, or a seek to a target
// taken from the next bytes followed by decoding (so that the seek search is reached).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libvell/stream_decoder.h"

namespace {

// One Input on the stack is the client data of the callbacks: reads advance its position, seeks
// move it, and tell and end-of-file report from it, so they agree on where the stream stands.
// Delivered samples, metadata and error codes are folded into checksum, whose value is not tested;
// the point is that the memory behind them gets read. The entry point strips the mode bytes, sets
// up the decoder, drives it in one of three ways, then finishes and deletes it. Decoder failures
// are accepted outcomes, so a finding shows as a crash, a hang or a sanitizer report.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t position;
  uint64_t checksum;  // touches every delivered sample
};

// bytes holds the buffer's capacity on entry and the count delivered on return. The subtraction
// cannot wrap, because position starts at 0, grows by at most what is left and is never set beyond
// size by a seek. A long read at position 5 delivers 7 bytes and leaves position at 12.
VELL__StreamDecoderReadStatus read_cb(const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes, void *cd) {
  Input *in = static_cast<Input *>(cd);
  size_t n = in->size - in->position;
  if (n > *bytes) n = *bytes;
  // Small reads now and then, so that refills land at odd places.
  if (n > 7 && (in->position & 3) == 1) n = 7;
  if (n > 0) std::memcpy(buffer, in->data + in->position, n);
  in->position += n;
  *bytes = n;
  // End of stream is reported only with zero bytes; a final partial read still says continue, and
  // the next call ends it.
  return n == 0 ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM : VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderSeekStatus seek_cb(const VELL__StreamDecoder *, uint64_t offset, void *cd) {
  Input *in = static_cast<Input *>(cd);
  // An offset equal to size is accepted and makes the next read report end of stream. Anything
  // larger must be refused to keep the subtraction in read_cb valid.
  if (offset > in->size) return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  in->position = static_cast<size_t>(offset);
  return VELL__STREAM_DECODER_SEEK_STATUS_OK;
}

VELL__StreamDecoderTellStatus tell_cb(const VELL__StreamDecoder *, uint64_t *offset, void *cd) {
  *offset = static_cast<Input *>(cd)->position;
  return VELL__STREAM_DECODER_TELL_STATUS_OK;
}

VELL__StreamDecoderLengthStatus length_cb(const VELL__StreamDecoder *, uint64_t *length, void *cd) {
  *length = static_cast<Input *>(cd)->size;
  return VELL__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool eof_cb(const VELL__StreamDecoder *, void *cd) {
  const Input *in = static_cast<Input *>(cd);
  return in->position >= in->size;
}

VELL__StreamDecoderWriteStatus write_cb(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                        const int32_t *const buffer[], void *cd) {
  Input *in = static_cast<Input *>(cd);
  // Samples are held per channel, blocksize values each. The unsigned cast lets negative samples
  // be summed with defined wraparound.
  for (uint32_t c = 0; c < frame->header.channels; c++)
    for (uint32_t i = 0; i < frame->header.blocksize; i++) in->checksum += static_cast<uint32_t>(buffer[c][i]);
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_cb(const VELL__StreamDecoder *, const VELL__MetadataObject *block, void *cd) {
  Input *in = static_cast<Input *>(cd);
  in->checksum += block->length + block->type;
  if (block->type == VELL__METADATA_TYPE_VORBIS_COMMENT) {
    const VELL__VorbisComment &vc = block->data.vorbis_comment;
    // Reads the byte just after each non-null entry, at index length, so an entry allocated
    // without room for a terminator would show up under a memory sanitizer.
    for (uint32_t i = 0; i < vc.num_comments; i++)
      if (vc.comments[i].entry != nullptr) in->checksum += vc.comments[i].entry[vc.comments[i].length];
  }
}

// Returns nothing to the decoder, so an error does not stop the run from here; the loops in the
// entry point decide when to end.
void error_cb(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status, void *cd) {
  static_cast<Input *>(cd)->checksum += status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  uint64_t target = 0;
  size_t skip = 1;
  // A mode 2 input shorter than 4 bytes keeps target 0 and gives up only its mode byte, so skip
  // never exceeds size.
  if (mode == 2 && size >= 4) {
    // A 24-bit big-endian sample number: bytes 00 10 00 give 4096, and the largest is 16,777,215.
    // It may well lie beyond the stream's end, which exercises failing seeks too.
    target = (uint64_t{data[1]} << 16) | (uint64_t{data[2]} << 8) | data[3];
    skip = 4;
  }
  Input in{data + skip, size - skip, 0, 0};
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) return 0;
  VELL__stream_decoder_set_md5_checking(decoder, true);
  VELL__stream_decoder_set_metadata_respond_all(decoder);
  if (VELL__stream_decoder_init_stream(decoder, read_cb, seek_cb, tell_cb, length_cb, eof_cb, write_cb,
                                       metadata_cb, error_cb, &in) == VELL__STREAM_DECODER_INIT_STATUS_OK) {
    switch (mode) {
      case 0:
        VELL__stream_decoder_process_until_end_of_stream(decoder);
        break;
      case 1:
        VELL__stream_decoder_process_until_end_of_metadata(decoder);
        // Even steps decode and odd ones skip, which mixes both paths over one decoder state. The
        // limit of 64 bounds the run; a failed call, the end of the stream or an abort ends it
        // sooner.
        for (int i = 0; i < 64; i++) {
          bool ok = (i & 1) ? VELL__stream_decoder_skip_single_frame(decoder)
                            : VELL__stream_decoder_process_single(decoder);
          VELL__StreamDecoderState state = VELL__stream_decoder_get_state(decoder);
          if (!ok || state == VELL__STREAM_DECODER_END_OF_STREAM || state == VELL__STREAM_DECODER_ABORTED) break;
        }
        break;
      default:
        // After a failed seek the decoder is flushed before decoding goes on, so the state a
        // failed search leaves behind is exercised as well. If the flush fails too, nothing is
        // decoded here.
        if (VELL__stream_decoder_seek_absolute(decoder, target)) {
          VELL__stream_decoder_process_until_end_of_stream(decoder);
        } else if (VELL__stream_decoder_flush(decoder)) {
          VELL__stream_decoder_process_until_end_of_stream(decoder);
        }
        // A second seek from wherever the first one left the decoder.
        if (VELL__stream_decoder_reset(decoder)) VELL__stream_decoder_seek_absolute(decoder, target / 2);
        break;
    }
    // Reached in each mode once initialisation succeeded. The result is ignored, since arbitrary
    // bytes can rarely match a stored MD5.
    VELL__stream_decoder_finish(decoder);
  }
  // Also runs when initialisation failed, so the decoder is not leaked from one input to the next.
  VELL__stream_decoder_delete(decoder);
  return 0;
}
