// Verification: every emitted chunk is fed to an embedded stream decoder and each decoded frame
// is compared with the input kept in a queue.
#include <cstdlib>
#include <cstring>

#include "stream_encoder_private.h"

namespace {

// Hands the decoder the pending chunk piece by piece. On entry *bytes is the room in buffer, on
// return the count delivered: a 10000-byte chunk read with room for 8192 goes out as 8192 and then
// 1808 bytes.
VELL__StreamDecoderReadStatus verify_read_callback(const VELL__StreamDecoder *, uint8_t buffer[],
                                                   size_t *bytes, void *client_data) {
  auto *encoder = static_cast<VELL__StreamEncoder *>(client_data);
  auto &v = encoder->work->verify;
  // The marker is served from the constant, ahead of v.output, which by now holds the chunk that
  // came after it.
  if (v.needs_marker) {
    memcpy(buffer, VELL__stream_marker, sizeof VELL__stream_marker);
    *bytes = sizeof VELL__stream_marker;
    v.needs_marker = false;
    return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  // The decoder wants more than the chunk held, and nothing further can arrive during this call,
  // so decoding is stopped.
  if (v.output_bytes == 0) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  const size_t count = *bytes < v.output_bytes ? *bytes : v.output_bytes;
  memcpy(buffer, v.output, count);
  v.output += count;
  v.output_bytes -= count;
  *bytes = count;
  return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Stores where and how the audio differs and sets the state that verify_chunk later preserves. For
// a frame of 4096 samples starting at 8192, sample 5 gives absolute sample 8197 and frame 2. A
// zero blocksize gives frame 0 instead of dividing by it.
void record_mismatch(VELL__StreamEncoder *encoder, const VELL__Frame *frame, uint32_t channel,
                     uint32_t sample, int32_t expected, int32_t got) {
  VELL__VerifyMismatch &m = encoder->work->verify.mismatch;
  const uint64_t first = frame->header.number.sample_number;
  m.absolute_sample = first + sample;
  m.frame_number = frame->header.blocksize ? (uint32_t)(first / frame->header.blocksize) : 0;
  m.channel = channel;
  m.sample = sample;
  m.expected = expected;
  m.got = got;
  encoder->settings->state = VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA;
}

// Relies on the front of the queue being the first sample of this frame, so input must be queued
// before its frame is verified, and in the same order.
VELL__StreamDecoderWriteStatus verify_write_callback(const VELL__StreamDecoder *,
                                                     const VELL__Frame *frame,
                                                     const int32_t *const buffer[],
                                                     void *client_data) {
  auto *encoder = static_cast<VELL__StreamEncoder *>(client_data);
  auto &v = encoder->work->verify;
  const uint32_t channels = encoder->settings->channels;
  const uint32_t blocksize = frame->header.blocksize;
  // A frame that does not match the queue's shape cannot be compared sample by sample.
  if (frame->header.channels != channels || blocksize > v.queue_fill) {
    // No single sample is to blame here, so the position and both values are recorded as zero.
    record_mismatch(encoder, frame, 0, 0, 0, 0);
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (uint32_t c = 0; c < channels; c++) {
    const int32_t *expected = v.queue[c];
    const int32_t *got = buffer[c];
    if (memcmp(expected, got, sizeof(int32_t) * blocksize) == 0) continue;
    // Needs no bound, because memcmp has just shown that a difference exists within the block.
    uint32_t i = 0;
    while (expected[i] == got[i]) i++;
    record_mismatch(encoder, frame, c, i, expected[i], got[i]);
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Lowered before the move, so that just the samples left over are shifted: with 4097 queued and
  // a block of 4096, one sample moves to the front. Source and target may overlap, hence memmove.
  v.queue_fill -= blocksize;
  for (uint32_t c = 0; c < channels; c++)
    memmove(v.queue[c], v.queue[c] + blocksize, sizeof(int32_t) * v.queue_fill);
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void verify_metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *, void *) {}

// Has no return value to stop the decoder with, so it reports through the encoder state, which
// verify_chunk checks even after a successful decoding step.
void verify_error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus,
                           void *client_data) {
  auto *encoder = static_cast<VELL__StreamEncoder *>(client_data);
  encoder->settings->state = VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR;
}

}  // namespace

bool VELL__encoder_verify_init(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  auto &v = encoder->work->verify;
  // Room for one block and one extra sample per channel, for example 4097 for blocks of 4096.
  v.queue_size = s->blocksize + 1;
  for (uint32_t c = 0; c < s->channels; c++) {
    v.queue[c] = static_cast<int32_t *>(guarded_malloc_product(sizeof(int32_t), v.queue_size));
    if (!v.queue[c]) {
      // Channels allocated before the failure keep their buffers until VELL__encoder_verify_free
      // releases them.
      s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
      return false;
    }
  }
  v.queue_fill = 0;
  v.output = nullptr;
  v.output_bytes = 0;
  v.needs_marker = false;
  // A decoder left from an earlier stream of this encoder is finished and can be used again.
  if (!v.decoder) v.decoder = VELL__stream_decoder_new();
  if (!v.decoder) {
    s->state = VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR;
    return false;
  }
  // The encoder is passed as client data, which is how the callbacks reach the queue, the pending
  // chunk and the state.
  if (VELL__stream_decoder_init_stream(v.decoder, verify_read_callback, nullptr, nullptr, nullptr,
                                       nullptr, verify_write_callback, verify_metadata_callback,
                                       verify_error_callback,
                                       encoder) != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    s->state = VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR;
    return false;
  }
  return true;
}

// Appends n samples per channel, starting at offset in the input. With a queue size of 4097 and
// one sample waiting, at most 4096 more are accepted.
bool VELL__encoder_verify_queue(VELL__StreamEncoder *encoder, int32_t *const input[],
                                uint32_t offset, uint32_t n) {
  auto &v = encoder->work->verify;
  // The decoder drains one block per frame; a queue that would overflow means it fell behind.
  if (n > v.queue_size - v.queue_fill) {
    encoder->settings->state = VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR;
    return false;
  }
  for (uint32_t c = 0; c < encoder->settings->channels; c++)
    memcpy(v.queue[c] + v.queue_fill, input[c] + offset, sizeof(int32_t) * n);
  v.queue_fill += n;
  return true;
}

// Expects v.hint to describe the chunk already. The bytes are borrowed, not copied, and each chunk
// other than the marker drives one decoder step.
bool VELL__encoder_verify_chunk(VELL__StreamEncoder *encoder, const uint8_t *bytes, size_t count) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  auto &v = encoder->work->verify;
  v.output = bytes;
  v.output_bytes = count;
  // The marker is no unit the decoder can process alone, so it is only noted here and delivered at
  // the first read for the next chunk.
  if (v.hint == VELL__VERIFY_HINT_MARKER) {
    v.needs_marker = true;
    return true;
  }
  constexpr size_t kStreaminfoBlock =
      VELL__STREAM_METADATA_HEADER_LENGTH + VELL__STREAM_METADATA_STREAMINFO_LENGTH;
  // The mask ignores the top bit of the first byte, so the type matches whether or not that bit is
  // set.
  if (v.hint == VELL__VERIFY_HINT_METADATA && count == kStreaminfoBlock &&
      (bytes[0] & 0x7F) == VELL__METADATA_TYPE_STREAMINFO) {
    // The head carries only an estimate of the length; the decoder would stop at it and leave
    // later frames unchecked. Show it an unknown length instead.
    memcpy(v.streaminfo_copy, bytes, kStreaminfoBlock);
    uint8_t *total = v.streaminfo_copy + VELL__STREAM_METADATA_HEADER_LENGTH + 13;
    // The length is 36 bits: the low half of this byte and the four bytes after it. The high half
    // belongs to another field and is kept. Editing the copy leaves the emitted bytes unchanged.
    total[0] &= 0xF0;
    memset(total + 1, 0, 4);
    v.output = v.streaminfo_copy;
  }
  if (!VELL__stream_decoder_process_single(v.decoder) ||
      s->state == VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR) {
    // A mismatch makes the write callback abort, which also fails the decoding step. Its more
    // specific state must not be replaced by the general decoder error.
    if (s->state != VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA)
      s->state = VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR;
    return false;
  }
  return true;
}

// Releases the queues but keeps the decoder, which verify_init can use again. Cleared pointers
// make a repeated call harmless, and the zero size makes verify_queue refuse samples until the
// next init.
void VELL__encoder_verify_free(VELL__StreamEncoder *encoder) {
  auto &v = encoder->work->verify;
  for (auto &q : v.queue) {
    free(q);
    q = nullptr;
  }
  v.queue_size = 0;
  v.queue_fill = 0;
}
