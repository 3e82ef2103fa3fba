/*
 * Feeds a byte buffer to the stream decoder and records what comes back. Session passes itself as
 * client data, so the callbacks share its input cursor and its Decoded record. The decoder pulls
 * bytes through the read and seek callbacks and delivers through the write, metadata and error
 * ones. decode() runs the whole sequence: construct, init, drive, read the state, finish.
 */
#include "support/decode_capture.h"

#include <algorithm>
#include <cstring>

namespace vell_test {

namespace {

Session *session_of(void *client_data) { return static_cast<Session *>(client_data); }

VELL__StreamDecoderReadStatus read_cb(const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes,
                                      void *client_data) {
  Session *s = session_of(client_data);
  MemoryInput &in = s->input;
  in.reads++;
  // The read is already counted here, so the predicate sees reads == 1 on the first call.
  if (s->options.abort_read && s->options.abort_read(in)) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  // With size 10, position 8 and 6 bytes asked for, n is 2; the next call gets 0, which is
  // reported as end of stream.
  size_t n = std::min(*bytes, in.size - in.position);
  if (in.chunk > 0) n = std::min(n, in.chunk);
  if (n > 0) std::memcpy(buffer, in.data + in.position, n);
  in.position += n;
  *bytes = n;
  return n == 0 ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM : VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderSeekStatus seek_cb(const VELL__StreamDecoder *, uint64_t offset, void *client_data) {
  MemoryInput &in = session_of(client_data)->input;
  // An offset equal to the size is accepted; the read after it reports end of stream.
  if (offset > in.size) return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  in.position = static_cast<size_t>(offset);
  return VELL__STREAM_DECODER_SEEK_STATUS_OK;
}

VELL__StreamDecoderTellStatus tell_cb(const VELL__StreamDecoder *, uint64_t *offset, void *client_data) {
  *offset = session_of(client_data)->input.position;
  return VELL__STREAM_DECODER_TELL_STATUS_OK;
}

VELL__StreamDecoderLengthStatus length_cb(const VELL__StreamDecoder *, uint64_t *length,
                                          void *client_data) {
  *length = session_of(client_data)->input.size;
  return VELL__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool eof_cb(const VELL__StreamDecoder *, void *client_data) {
  const MemoryInput &in = session_of(client_data)->input;
  return in.position >= in.size;
}

VELL__StreamDecoderWriteStatus write_cb(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                        const int32_t *const buffer[], void *client_data) {
  Session *s = session_of(client_data);
  Decoded &out = s->out;
  // Only ever grows, so a later frame with fewer channels keeps the samples gathered for the
  // others.
  if (out.samples.size() < frame->header.channels) out.samples.resize(frame->header.channels);
  for (uint32_t c = 0; c < frame->header.channels; c++)
    out.samples[c].insert(out.samples[c].end(), buffer[c], buffer[c] + frame->header.blocksize);
  out.frames.push_back(frame->header);
  // The list is flat: when each frame is stereo, the types of the third frame start at index 4.
  for (uint32_t c = 0; c < frame->header.channels; c++)
    out.subframe_types.push_back(frame->subframes[c].type);
  // The frame is recorded before on_frame runs, so it is kept even when the hook asks to stop.
  return s->options.on_frame ? s->options.on_frame(frame) : VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_cb(const VELL__StreamDecoder *, const VELL__MetadataObject *block, void *client_data) {
  Session *s = session_of(client_data);
  s->out.metadata_types.push_back(block->type);
  if (s->options.on_metadata) s->options.on_metadata(block);
}

void error_cb(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status, void *client_data) {
  session_of(client_data)->out.errors.push_back(status);
}

}  // namespace

// Keeps a pointer into bytes, not a copy, so the vector must outlive the session and stay
// unresized. The chunk is read from options because opts has been moved from.
Session::Session(const std::vector<uint8_t> &bytes, DecodeOptions opts) : options(std::move(opts)) {
  input.data = bytes.data();
  input.size = bytes.size();
  input.chunk = options.chunk;
  decoder = VELL__stream_decoder_new();
}

Session::~Session() { VELL__stream_decoder_delete(decoder); }

VELL__StreamDecoderInitStatus Session::init() {
  VELL__stream_decoder_set_md5_checking(decoder, options.md5_checking);
  // Runs after the MD5 setting, so setup can override it.
  if (options.setup) options.setup(decoder);
  if (options.seekable)
    return VELL__stream_decoder_init_stream(decoder, read_cb, seek_cb, tell_cb, length_cb, eof_cb,
                                            write_cb, metadata_cb, error_cb, this);
  return VELL__stream_decoder_init_stream(decoder, read_cb, nullptr, nullptr, nullptr, nullptr,
                                          write_cb, metadata_cb, error_cb, this);
}

Decoded decode(const std::vector<uint8_t> &bytes, DecodeOptions options) {
  Session s(bytes, std::move(options));
  // A failed init returns the defaults: process_result false and state UNINITIALIZED.
  if (s.init() != VELL__STREAM_DECODER_INIT_STATUS_OK) return s.out;
  s.out.process_result = s.options.drive ? s.options.drive(s.decoder)
                                         : VELL__stream_decoder_process_until_end_of_stream(s.decoder);
  // Taken before finish, so it shows where driving the decoder ended.
  s.out.state = VELL__stream_decoder_get_state(s.decoder);
  s.out.finish_result = VELL__stream_decoder_finish(s.decoder);
  // out is a member, not a local, so without the move it would be copied.
  return std::move(s.out);
}

}  // namespace vell_test
