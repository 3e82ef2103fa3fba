// Encoding to memory and decoding back, for the encoder tests: a seekable memory sink for the
// encoder's callbacks, the ways of feeding samples, and a decoder that collects every sample.
#ifndef VELL_TESTS_SUPPORT_ENCODER_HARNESS_H
#define VELL_TESTS_SUPPORT_ENCODER_HARNESS_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"
#include "signal.h"

namespace vell_test {

// Behaves like a file open for writing: a write lands at position and overwrites what is there, so
// the encoder can seek back and fill in a header it wrote earlier. The counters and switches let a
// test observe the callbacks or make them fail.
struct MemorySink {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
  bool tell_unsupported = false;
  std::vector<size_t> frame_sizes;  // bytes of every chunk that carried samples
  uint32_t writes = 0;
  int fail_write_number = -1;       // the write call (counting from 0) that reports an error
  uint32_t seeks = 0;
};

inline VELL__StreamEncoderWriteStatus sink_write(const VELL__StreamEncoder *, const uint8_t buffer[],
                                                 size_t bytes, uint32_t samples, uint32_t,
                                                 void *client_data) {
  auto *sink = static_cast<MemorySink *>(client_data);
  // The counter moves on before the comparison, so a failing call is counted too. It returns
  // before anything is stored, leaving bytes and position as they were.
  if ((int)sink->writes++ == sink->fail_write_number) return VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  // Grows only when the write passes the end. With 1000 bytes stored and position at 8, a write of
  // 34 bytes replaces bytes 8 to 41 and the size stays 1000.
  if (sink->position + bytes > sink->bytes.size()) sink->bytes.resize(sink->position + bytes);
  // memcpy must not be given a null pointer even for zero bytes, which an empty write or an empty
  // vector could supply.
  if (bytes) memcpy(sink->bytes.data() + sink->position, buffer, bytes);
  sink->position += bytes;
  // Writes without samples are metadata or later header updates, so frame_sizes lines up with the
  // frames in the order they were written.
  if (samples > 0) sink->frame_sizes.push_back(bytes);
  return VELL__STREAM_ENCODER_WRITE_STATUS_OK;
}

inline VELL__StreamEncoderSeekStatus sink_seek(const VELL__StreamEncoder *, uint64_t offset,
                                               void *client_data) {
  auto *sink = static_cast<MemorySink *>(client_data);
  sink->seeks++;
  // Seeking to exactly the end is allowed and makes the next write append. A seek past it fails
  // and leaves position alone, though it is still counted in seeks.
  if (offset > sink->bytes.size()) return VELL__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->position = offset;
  return VELL__STREAM_ENCODER_SEEK_STATUS_OK;
}

inline VELL__StreamEncoderTellStatus sink_tell(const VELL__StreamEncoder *, uint64_t *offset,
                                               void *client_data) {
  auto *sink = static_cast<MemorySink *>(client_data);
  // The offset is left unwritten here. The seek callback stays available, so this covers an output
  // that can seek but not tell.
  if (sink->tell_unsupported) return VELL__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
  *offset = sink->position;
  return VELL__STREAM_ENCODER_TELL_STATUS_OK;
}

// The two interleaved ways go through process_interleaved, the others through process with one
// pointer per channel. Whole and Interleaved push everything in a single call.
enum class Feed { Whole, OneAtATime, RandomChunks, Interleaved, InterleavedRandomChunks };

struct EncodeConfig {
  uint32_t channels = 2;
  uint32_t bits_per_sample = 16;
  uint32_t sample_rate = 44100;
  uint32_t blocksize = 0;
  uint32_t level = 5;
  bool verify = false;
  bool streamable_subset = false;
  bool seekable = true;
  uint64_t total_samples_estimate = 0;
  const char *apodization = nullptr;
  std::function<void(VELL__StreamEncoder *)> tune;  // further settings, applied last
};

// Has to run before the encoder is initialized. Where two calls touch the same setting the later
// one wins, so the level comes ahead of the specific choices and tune can override any of them.
inline void apply(VELL__StreamEncoder *encoder, const EncodeConfig &config) {
  VELL__stream_encoder_set_channels(encoder, config.channels);
  VELL__stream_encoder_set_bits_per_sample(encoder, config.bits_per_sample);
  VELL__stream_encoder_set_sample_rate(encoder, config.sample_rate);
  VELL__stream_encoder_set_compression_level(encoder, config.level);
  VELL__stream_encoder_set_blocksize(encoder, config.blocksize);
  VELL__stream_encoder_set_verify(encoder, config.verify);
  VELL__stream_encoder_set_streamable_subset(encoder, config.streamable_subset);
  VELL__stream_encoder_set_total_samples_estimate(encoder, config.total_samples_estimate);
  if (config.apodization) VELL__stream_encoder_set_apodization_functions(encoder, config.apodization);
  if (config.tune) config.tune(encoder);
}

// Pushes the samples in the chosen way; false as soon as a process call fails.
inline bool feed(VELL__StreamEncoder *encoder, const std::vector<std::vector<int32_t>> &signal,
                 Feed how, uint64_t seed = 7) {
  const uint32_t channels = (uint32_t)signal.size();
  // The first channel's length stands for all of them, so the others must be at least as long. An
  // empty signal makes no process call and counts as success.
  const uint32_t frames = channels ? (uint32_t)signal[0].size() : 0;
  Rng rng(seed);
  std::vector<const int32_t *> pointers(channels);
  const std::vector<int32_t> interleaved =
      how == Feed::Interleaved || how == Feed::InterleavedRandomChunks ? interleave(signal)
                                                                       : std::vector<int32_t>();
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = frames - done;
    if (how == Feed::OneAtATime) n = 1;
    if (how == Feed::RandomChunks || how == Feed::InterleavedRandomChunks) {
      // The draw is capped by what is left: with 1200 samples to go, 3000 becomes 1200 and 400
      // stays 400. A draw of 0 makes an empty process call and the loop goes round again. The
      // fixed default seed repeats the same chunks on each run.
      const uint32_t chunk = (uint32_t)rng.uniform(0, 5000);
      n = chunk < n ? chunk : n;
    }
    bool ok;
    if (how == Feed::Interleaved || how == Feed::InterleavedRandomChunks) {
      // done and n count samples per channel, so the offset is scaled by the channels: 100 done in
      // stereo starts at element 200. Widening done first keeps the product from wrapping at 32
      // bits.
      ok = VELL__stream_encoder_process_interleaved(encoder, interleaved.data() + size_t{done} * channels, n);
    } else {
      for (uint32_t c = 0; c < channels; c++) pointers[c] = signal[c].data() + done;
      ok = VELL__stream_encoder_process(encoder, pointers.data(), n);
    }
    if (!ok) return false;
    done += n;
  }
  return true;
}

// Look at ok first: when no encoder could be created, init_status still holds its default, which
// is OK.
struct Encoded {
  bool ok = false;
  VELL__StreamEncoderInitStatus init_status = VELL__STREAM_ENCODER_INIT_STATUS_OK;
  VELL__StreamEncoderState state = VELL__STREAM_ENCODER_UNINITIALIZED;
  MemorySink sink;
};

inline Encoded encode(const EncodeConfig &config, const std::vector<std::vector<int32_t>> &signal,
                      Feed how = Feed::Whole, VELL__MetadataObject **metadata = nullptr,
                      uint32_t num_metadata = 0) {
  Encoded result;
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  if (!encoder) return result;
  apply(encoder, config);
  if (metadata) VELL__stream_encoder_set_metadata(encoder, metadata, num_metadata);
  // The encoder keeps the address of result.sink and writes through it until it is finished, so
  // result must stay in place until then. Without seekable both callbacks are null, as for output
  // to a pipe.
  result.init_status = VELL__stream_encoder_init_stream(
      encoder, sink_write, config.seekable ? sink_seek : nullptr,
      config.seekable ? sink_tell : nullptr, nullptr, &result.sink);
  if (result.init_status == VELL__STREAM_ENCODER_INIT_STATUS_OK) {
    const bool fed = feed(encoder, signal, how);
    // Finish runs even when feeding failed, and both must succeed for ok to be true.
    const bool finished = VELL__stream_encoder_finish(encoder);
    result.ok = fed && finished;
  }
  // The state has to be read before the encoder is deleted. It is also recorded when init failed.
  result.state = VELL__stream_encoder_get_state(encoder);
  VELL__stream_encoder_delete(encoder);
  return result;
}

// Serves both as the decoder callbacks' client data and as the result. assignments, types, wasted
// and frame_limits gain one entry per decoded frame, so the same index means the same frame in
// each; samples instead joins the frames into one run per channel.
struct Decoded {
  bool finished = false;  // the decoder's finish (which checks the MD5) succeeded
  bool streaminfo_seen = false;
  VELL__StreamInfo info{};
  std::vector<std::vector<int32_t>> samples;
  uint32_t errors = 0;
  uint32_t frames = 0;
  std::vector<VELL__ChannelAssignment> assignments;
  std::vector<std::vector<VELL__SubframeType>> types;  // per frame, per channel
  std::vector<std::vector<uint32_t>> wasted;           // per frame, per channel
  std::vector<uint64_t> frame_limits;                  // per frame, frame_byte_limit
  const std::vector<uint8_t> *input = nullptr;
  size_t position = 0;
};

inline VELL__StreamDecoderReadStatus decode_read(const VELL__StreamDecoder *, uint8_t buffer[],
                                                 size_t *bytes, void *client_data) {
  auto *d = static_cast<Decoded *>(client_data);
  // bytes comes in as the buffer's capacity and goes out as the count delivered. An input of 10000
  // bytes read through a buffer of 8192 gives 8192, then 1808, then the end of the stream; an
  // empty input ends at once.
  const size_t left = d->input->size() - d->position;
  if (left == 0) {
    *bytes = 0;
    return VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const size_t n = *bytes < left ? *bytes : left;
  memcpy(buffer, d->input->data() + d->position, n);
  d->position += n;
  *bytes = n;
  return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The most bytes a frame may take when the model search's estimates are sound: every subframe at
// most its verbatim size plus half a bit per sample (the estimate counts the unary part of each
// value half a bit low at most) plus the fifth parameter bit of every wide-parameter partition
// (the estimate counts four), with room for the longest frame header and the CRC-16.
inline uint64_t frame_byte_limit(const VELL__Frame *frame) {
  const VELL__FrameHeader &h = frame->header;
  uint64_t bits = 0;
  for (uint32_t c = 0; c < h.channels; c++) {
    const VELL__Subframe &sub = frame->subframes[c];
    // A side channel holds the difference of two channels, which needs one bit more than either of
    // them. It is the second channel in left/side and mid/side, and the first in right/side.
    const bool side = (h.channel_assignment == VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE && c == 1) ||
                      (h.channel_assignment == VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE && c == 0) ||
                      (h.channel_assignment == VELL__CHANNEL_ASSIGNMENT_MID_SIDE && c == 1);
    // Wasted bits are shifted out of the samples before coding, so they cost nothing per sample.
    // They are counted once below, in the subframe's header.
    const uint64_t bps = h.bits_per_sample + (side ? 1 : 0) - sub.wasted_bits;
    // The 8 is the subframe's fixed header. A block of 4096 samples at 16 bits without wasted bits
    // comes to 8 + 65536 + 2048 = 67592 bits.
    bits += 8 + sub.wasted_bits + uint64_t{h.blocksize} * bps + h.blocksize / 2;
    const VELL__ResidualCoding *coding = sub.type == VELL__SUBFRAME_TYPE_FIXED ? &sub.data.fixed.residual_coding
                                         : sub.type == VELL__SUBFRAME_TYPE_LPC ? &sub.data.lpc.residual_coding
                                                                                : nullptr;
    // One bit for each of the 2^partition_order partitions, so order 3 adds 8. Constant and
    // verbatim subframes have no residual and add nothing.
    if (coding && coding->method == VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2)
      bits += uint64_t{1} << coding->partition_order;
  }
  const uint64_t kLongestHeader = 16, kCrc16 = 2;
  // Rounds the bits up to whole bytes. Two such subframes of 67592 bits, with no wide parameters,
  // make 16898 bytes and a limit of 16916.
  return kLongestHeader + (bits + 7) / 8 + kCrc16;
}

inline VELL__StreamDecoderWriteStatus decode_write(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                                   const int32_t *const buffer[], void *client_data) {
  auto *d = static_cast<Decoded *>(client_data);
  // Only ever grows, so samples collected from earlier frames are kept. It matters when a frame
  // arrives before any STREAMINFO or has more channels than that announced.
  if (d->samples.size() < frame->header.channels) d->samples.resize(frame->header.channels);
  for (uint32_t c = 0; c < frame->header.channels; c++)
    d->samples[c].insert(d->samples[c].end(), buffer[c], buffer[c] + frame->header.blocksize);
  d->frames++;
  d->assignments.push_back(frame->header.channel_assignment);
  d->types.emplace_back();
  d->wasted.emplace_back();
  // Worked out here because the frame itself is not kept, and check_encoded later compares it with
  // the size the sink recorded.
  d->frame_limits.push_back(frame_byte_limit(frame));
  for (uint32_t c = 0; c < frame->header.channels; c++) {
    d->types.back().push_back(frame->subframes[c].type);
    d->wasted.back().push_back(frame->subframes[c].wasted_bits);
  }
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

inline void decode_metadata(const VELL__StreamDecoder *, const VELL__MetadataObject *block,
                            void *client_data) {
  auto *d = static_cast<Decoded *>(client_data);
  if (block->type == VELL__METADATA_TYPE_STREAMINFO) {
    d->info = block->data.stream_info;
    d->streaminfo_seen = true;
    // Gives a stream without audio frames one empty vector per channel, the same shape as a signal
    // with channels but no samples.
    if (d->samples.size() < d->info.channels) d->samples.resize(d->info.channels);
  }
}

inline void decode_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *client_data) {
  // Only counts, and decoding goes on. A caller that wants a faultless stream has to test errors
  // as well as finished.
  static_cast<Decoded *>(client_data)->errors++;
}

// Decodes a whole stream with MD5 checking on.
inline Decoded decode(const std::vector<uint8_t> &bytes) {
  Decoded d;
  // The input is borrowed, not copied, so the caller's bytes must outlive the decoding.
  d.input = &bytes;
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (!decoder) return d;
  VELL__stream_decoder_set_md5_checking(decoder, true);
  if (VELL__stream_decoder_init_stream(decoder, decode_read, nullptr, nullptr, nullptr, nullptr,
                                       decode_write, decode_metadata, decode_error,
                                       &d) == VELL__STREAM_DECODER_INIT_STATUS_OK) {
    VELL__stream_decoder_process_until_end_of_stream(decoder);
    // The results of the processing call are not used: failures show up in finished and errors. If
    // init fails, finished keeps its false.
    d.finished = VELL__stream_decoder_finish(decoder);
  }
  VELL__stream_decoder_delete(decoder);
  // Clears the borrowed pointer, so the returned result does not refer to a buffer that may be
  // gone by then.
  d.input = nullptr;
  return d;
}

}  // namespace vell_test

#endif
