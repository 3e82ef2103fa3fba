// Sample intake (both process calls), wasted bits, channel assignment and frame coding.
#include <cstring>

#include "framing.h"
#include "stream_encoder_private.h"

namespace {

// Collects caller samples in per-channel buffers and codes a frame once a block plus one
// look-ahead sample is held. Both process calls pass a gather step to process_common, which copies
// a chunk, checks its range, queues it for verification if asked and derives mid and side.
// VELL__encoder_code_frame then hashes the block, searches subframe models, picks a channel
// assignment and emits the finished frame. Wasted-bit removal shifts the buffers in place, so
// hashing, verification and mid/side must read the samples before it. Once settings->state leaves
// OK, later process calls return false at once.
struct Range {
  int32_t min, max;
};

// Copies n samples and widens the running range in the same pass.
inline void copy_with_range_plain(const int32_t *__restrict src, int32_t *__restrict dst, uint32_t n,
                                  Range &range) {
  int32_t lo = range.min, hi = range.max;
  for (uint32_t i = 0; i < n; i++) {
    const int32_t v = src[i];
    dst[i] = v;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  range.min = lo;
  range.max = hi;
}

// Both channels of n interleaved stereo frames in one pass.
inline void split_stereo_with_range_plain(const int32_t *__restrict src, int32_t *__restrict left,
                                          int32_t *__restrict right, uint32_t n, Range &range) {
  int32_t lo = range.min, hi = range.max;
  for (uint32_t i = 0; i < n; i++) {
    // The index is widened first because 2 * i in 32 bits would wrap from i = 2^31.
    const int32_t a = src[2 * size_t{i}], b = src[2 * size_t{i} + 1];
    left[i] = a;
    right[i] = b;
    // Ordering the pair first means lo is tested only against the smaller value and hi only
    // against the larger.
    const int32_t small = a < b ? a : b, large = a < b ? b : a;
    lo = small < lo ? small : lo;
    hi = large > hi ? large : hi;
  }
  range.min = lo;
  range.max = hi;
}

// The same loops compiled for AVX2 (32-bit min/max and shuffles in one instruction each).
__attribute__((target("avx2"))) void copy_with_range_avx2(const int32_t *__restrict src,
                                                          int32_t *__restrict dst, uint32_t n,
                                                          Range &range) {
  // The plain loop gains AVX2 code only by being inlined into this function; left as a call it
  // would run the baseline build.
  copy_with_range_plain(src, dst, n, range);
}
__attribute__((target("avx2"))) void split_stereo_with_range_avx2(const int32_t *__restrict src,
                                                                  int32_t *__restrict left,
                                                                  int32_t *__restrict right,
                                                                  uint32_t n, Range &range) {
  split_stereo_with_range_plain(src, left, right, n, range);
}

// Read once at static initialisation, so a chunk costs one branch and no CPU query. The AVX2 forms
// must stay behind this test, since their instructions fault on a CPU without them.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

inline void copy_with_range(const int32_t *src, int32_t *dst, uint32_t n, Range &range) {
  if (kHasAvx2)
    copy_with_range_avx2(src, dst, n, range);
  else
    copy_with_range_plain(src, dst, n, range);
}

inline void split_stereo_with_range(const int32_t *src, int32_t *left, int32_t *right, uint32_t n,
                                    Range &range) {
  if (kHasAvx2)
    split_stereo_with_range_avx2(src, left, right, n, range);
  else
    split_stereo_with_range_plain(src, left, right, n, range);
}

// De-interleaves one channel of n frames with stride k, widening the range.
inline void gather_with_range(const int32_t *__restrict src, uint32_t k, int32_t *__restrict dst,
                              uint32_t n, Range &range) {
  int32_t lo = range.min, hi = range.max;
  for (uint32_t i = 0; i < n; i++) {
    // src already points at the wanted channel of the first frame: with k = 6 and channel 2, frame
    // 3 is read from element 3 * 6 + 2 = 20 of the caller's chunk.
    const int32_t v = src[size_t{i} * k];
    dst[i] = v;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  range.min = lo;
  range.max = hi;
}

// Side = left - right, mid = (left + right) >> 1, in wrapping 32-bit arithmetic.
inline void mid_side(const int32_t *__restrict left, const int32_t *__restrict right,
                     int32_t *__restrict mid, int32_t *__restrict side, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t l = (uint32_t)left[i], r = (uint32_t)right[i];
    side[i] = (int32_t)(l - r);
    // The bit lost by the shift is also the lowest bit of side, since l + r and l - r have the
    // same parity: 5 and 2 give side 3 and mid 3, and the odd side shows that the sum was 7.
    mid[i] = (int32_t)(l + r) >> 1;
  }
}

// Refuses samples that the declared bits per sample cannot hold: they would be coded as
// different audio.
bool range_fits(VELL__StreamEncoder *encoder, const Range &range) {
  const uint32_t bps = encoder->settings->bits_per_sample;
  // For 16 bits the limits are 32767 and -32768. The shift is unsigned so that 32 bits per sample
  // also works, giving 2^31 - 1 and, one below its negative, -2^31.
  const int32_t hi = (int32_t)((1u << (bps - 1)) - 1);
  const int32_t lo = -hi - 1;
  if (range.min < lo || range.max > hi) {
    encoder->settings->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
    return false;
  }
  return true;
}

// After a frame: the look-ahead sample moves to position 0 of every buffer.
void keep_lookahead(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  const uint32_t b = s->blocksize;
  // Index b is the sample after the block, so these buffers need blocksize + 1 entries. Wasted-bit
  // removal covers only the first b entries and leaves this one unshifted.
  for (uint32_t c = 0; c < s->channels; c++) w->integer_signal[c][0] = w->integer_signal[c][b];
  if (s->do_mid_side_stereo) {
    // Mid and side of the look-ahead sample were derived when it arrived and are not derived
    // again, so they have to move along with it.
    w->integer_signal_mid_side[0][0] = w->integer_signal_mid_side[0][b];
    w->integer_signal_mid_side[1][0] = w->integer_signal_mid_side[1][b];
  }
  w->current_sample_number = 1;
}

// gather(j, at, n, range) must copy n samples per channel from input frame j to buffer position at
// and widen range over them. Zero samples succeed without doing anything.
template <typename Gather>
bool process_common(VELL__StreamEncoder *encoder, uint32_t samples, Gather gather) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  if (s->state != VELL__STREAM_ENCODER_OK) return false;
  const uint32_t b = s->blocksize;
  uint32_t j = 0;
  while (j < samples) {
    const uint32_t at = w->current_sample_number;
    // At most enough to reach b + 1 samples. at never exceeds b here, so n is at least 1 and the
    // loop advances. With b = 4096 and 5000 samples into empty buffers, the first chunk is 4097
    // and codes a frame; the second is 903 and leaves 904 held, counting the look-ahead.
    const uint32_t n = b + 1 - at < samples - j ? b + 1 - at : samples - j;
    // Starting from zero cannot cause a false refusal, because zero fits any sample width.
    Range range{0, 0};
    gather(j, at, n, range);
    // On refusal the chunk is already in the buffers but current_sample_number has not moved, so
    // it is not counted. Frames coded from earlier chunks of the same call stay coded.
    if (!range_fits(encoder, range)) return false;
    if (s->verify && !VELL__encoder_verify_queue(encoder, w->integer_signal, at, n)) return false;
    if (s->do_mid_side_stereo)
      mid_side(w->integer_signal[0] + at, w->integer_signal[1] + at,
               w->integer_signal_mid_side[0] + at, w->integer_signal_mid_side[1] + at, n);
    j += n;
    w->current_sample_number += n;
    // A block of exactly b samples stays pending until one more sample arrives.
    if (w->current_sample_number > b) {
      if (!VELL__encoder_code_frame(encoder, false)) return false;
      keep_lookahead(encoder);
    }
  }
  return true;
}

// Trailing zero bits shared by all n samples, removed in place; 0 for an all-zero block.
uint32_t remove_wasted_bits(int32_t signal[], uint32_t n) {
  uint32_t x = 0;
  // The lowest set bit of the OR is the lowest set in any sample, so the scan can stop at the
  // first odd one. Samples 12, 8 and 20 give 28, hence a shift of 2 and the values 3, 2 and 5.
  for (uint32_t i = 0; i < n && !(x & 1); i++) x |= (uint32_t)signal[i];
  // Must come before the bit count, whose result is undefined for zero.
  if (x == 0) return 0;
  const uint32_t shift = (uint32_t)__builtin_ctz(x);
  if (shift > 0)
    for (uint32_t i = 0; i < n; i++) signal[i] >>= shift;
  return shift;
}

// Writes one chosen subframe to work->frame. A type outside the switch leaves ok false and so ends
// as a framing error, like a failed write.
bool write_subframe(VELL__StreamEncoder *encoder, uint32_t blocksize, uint32_t subframe_bps,
                    const VELL__Subframe *subframe) {
  VELL__BitWriter *bw = encoder->work->frame;
  bool ok = false;
  switch (subframe->type) {
    case VELL__SUBFRAME_TYPE_CONSTANT:
      ok = VELL__framing_write_constant_subframe(&subframe->data.constant, subframe_bps,
                                                 subframe->wasted_bits, bw);
      break;
    case VELL__SUBFRAME_TYPE_VERBATIM:
      ok = VELL__framing_write_verbatim_subframe(&subframe->data.verbatim, blocksize, subframe_bps,
                                                 subframe->wasted_bits, bw);
      break;
    case VELL__SUBFRAME_TYPE_FIXED:
      // The first order samples are stored as warm-up, so the residual is shorter than the block:
      // 4096 samples at order 4 leave 4092.
      ok = VELL__framing_write_fixed_subframe(&subframe->data.fixed,
                                              blocksize - subframe->data.fixed.order, subframe_bps,
                                              subframe->wasted_bits, bw);
      break;
    case VELL__SUBFRAME_TYPE_LPC:
      ok = VELL__framing_write_lpc_subframe(&subframe->data.lpc,
                                            blocksize - subframe->data.lpc.order, subframe_bps,
                                            subframe->wasted_bits, bw);
      break;
  }
  if (!ok) encoder->settings->state = VELL__STREAM_ENCODER_FRAMING_ERROR;
  return ok;
}

inline const VELL__Subframe *best_of(const VELL__ChannelWorkspace &ws) { return &ws.subframe[ws.best]; }

bool code_subframes(VELL__StreamEncoder *encoder, bool is_short) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  const uint32_t b = s->blocksize;
  uint32_t max_po = 0;
  // A short frame keeps max_po at 0, a single partition. The minimum below is then lowered to
  // match, so min_po never exceeds max_po.
  if (!is_short) {
    max_po = VELL__format_partition_order_from_blocksize(b);
    if (s->max_residual_partition_order < max_po) max_po = s->max_residual_partition_order;
  }
  const uint32_t min_po =
      s->min_residual_partition_order < max_po ? s->min_residual_partition_order : max_po;

  VELL__FrameHeader header;
  memset(&header, 0, sizeof header);
  header.blocksize = b;
  header.sample_rate = s->sample_rate;
  header.channels = s->channels;
  header.channel_assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  header.bits_per_sample = s->bits_per_sample;
  header.number_type = VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER;
  header.number.frame_number = w->current_frame_number;

  bool do_independent = true, do_mid_side = false;
  if (s->do_mid_side_stereo) {
    // Between full comparisons the loose mode searches only the pair kept from the last frame,
    // halving the search work.
    if (s->loose_mid_side_stereo && w->loose_mid_side_stereo_frame_count > 0) {
      do_independent = w->last_channel_assignment == VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
      do_mid_side = !do_independent;
    } else {
      do_mid_side = true;
    }
  }

  if (do_independent) {
    for (uint32_t c = 0; c < s->channels; c++) {
      VELL__ChannelWorkspace &ws = w->channel[c];
      const uint32_t wasted = remove_wasted_bits(w->integer_signal[c], b);
      // Both candidate slots get the count because the search may leave its best in either one.
      ws.subframe[0].wasted_bits = ws.subframe[1].wasted_bits = wasted;
      ws.subframe_bps = s->bits_per_sample - wasted;
    }
  }
  if (do_mid_side) {
    for (uint32_t c = 0; c < 2; c++) {
      VELL__ChannelWorkspace &ws = w->mid_side[c];
      const uint32_t wasted = remove_wasted_bits(w->integer_signal_mid_side[c], b);
      ws.subframe[0].wasted_bits = ws.subframe[1].wasted_bits = wasted;
      // c is 1 for side, which needs one bit more than its sources: at 16 bits, 32767 - (-32768) =
      // 65535 takes 17 bits signed.
      ws.subframe_bps = s->bits_per_sample - wasted + c;
    }
  }

  if (do_independent)
    for (uint32_t c = 0; c < s->channels; c++)
      VELL__encoder_search_subframe_model(encoder, min_po, max_po, b, w->channel[c].subframe_bps,
                                          w->integer_signal[c], &w->channel[c]);
  if (do_mid_side)
    for (uint32_t c = 0; c < 2; c++)
      VELL__encoder_search_subframe_model(encoder, min_po, max_po, b, w->mid_side[c].subframe_bps,
                                          w->integer_signal_mid_side[c], &w->mid_side[c]);
  // The searches report failed allocations only through this flag. It is tested before the header
  // is written, so no frame is begun on incomplete results.
  if (w->memory_failed) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }

  VELL__ChannelAssignment assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  if (do_mid_side) {
    if (s->loose_mid_side_stereo && w->loose_mid_side_stereo_frame_count > 0) {
      // Only mid and side were searched for this frame, so the sizes in w->channel are stale and
      // must not be compared.
      assignment = w->last_channel_assignment == VELL__CHANNEL_ASSIGNMENT_INDEPENDENT
                       ? VELL__CHANNEL_ASSIGNMENT_INDEPENDENT
                       : VELL__CHANNEL_ASSIGNMENT_MID_SIDE;
    } else {
      // In 64 bits: with VERBATIM disabled a channel's size may come near 2^32.
      const uint64_t b0 = w->channel[0].best_bits, b1 = w->channel[1].best_bits;
      const uint64_t bm = w->mid_side[0].best_bits, bs = w->mid_side[1].best_bits;
      // The positions must match the VELL__ChannelAssignment values, since the index is cast to
      // one below. With b0 = 5000, b1 = 5200, bm = 4900 and bs = 1200 the sums are 10200, 6200,
      // 6400 and 6100, so mid/side wins; on a tie the earlier entry stays.
      const uint64_t bits[4] = {b0 + b1, b0 + bs, b1 + bs, bm + bs};
      uint64_t min_bits = bits[0];
      for (uint32_t a = 1; a < 4; a++) {
        if (bits[a] < min_bits) {
          min_bits = bits[a];
          assignment = (VELL__ChannelAssignment)a;
        }
      }
    }
  }
  header.channel_assignment = assignment;
  // The header carries the assignment and precedes the subframes, so the choice has to be final
  // here.
  if (!VELL__framing_write_frame_header(&header, w->frame)) {
    s->state = VELL__STREAM_ENCODER_FRAMING_ERROR;
    return false;
  }

  if (do_mid_side) {
    const VELL__ChannelWorkspace *first = nullptr, *second = nullptr;
    switch (assignment) {
      case VELL__CHANNEL_ASSIGNMENT_INDEPENDENT:
        first = &w->channel[0];
        second = &w->channel[1];
        break;
      case VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE:
        first = &w->channel[0];
        second = &w->mid_side[1];
        break;
      case VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE:
        // Side goes first in this case only; the subframe order has to agree with the assignment
        // named in the header.
        first = &w->mid_side[1];
        second = &w->channel[1];
        break;
      case VELL__CHANNEL_ASSIGNMENT_MID_SIDE:
        first = &w->mid_side[0];
        second = &w->mid_side[1];
        break;
    }
    if (!write_subframe(encoder, b, first->subframe_bps, best_of(*first)) ||
        !write_subframe(encoder, b, second->subframe_bps, best_of(*second)))
      return false;
  } else {
    for (uint32_t c = 0; c < s->channels; c++)
      if (!write_subframe(encoder, b, w->channel[c].subframe_bps, best_of(w->channel[c])))
        return false;
  }

  if (s->loose_mid_side_stereo) {
    // With loose_mid_side_stereo_frames at 3 the count runs 0, 1, 2: one full comparison, then two
    // frames that reuse its outcome. A value of 0 or 1 compares on every frame.
    w->loose_mid_side_stereo_frame_count++;
    if (w->loose_mid_side_stereo_frame_count >= w->loose_mid_side_stereo_frames)
      w->loose_mid_side_stereo_frame_count = 0;
  }
  // Left/side or right/side chosen by a full comparison counts as not independent, so the reusing
  // frames after it are coded as mid/side.
  w->last_channel_assignment = assignment;
  return true;
}

}  // namespace

// Codes settings->blocksize samples whether or not is_short is set; the flag only restricts the
// partition order. The frame and sample counters advance only after the frame has been emitted.
bool VELL__encoder_code_frame(VELL__StreamEncoder *encoder, bool is_short) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  // Has to run before code_subframes, which may shift integer_signal in place. The width is
  // rounded up to whole bytes: 12 bits count as 2, 24 as 3.
  if (s->do_md5_sum &&
      !VELL__md5_accumulate(&w->md5context, w->integer_signal, s->channels, s->blocksize,
                            (s->bits_per_sample + 7) / 8)) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  if (!code_subframes(encoder, is_short)) return false;
  uint16_t crc;
  // Padding comes first so that the CRC covers whole bytes, and the CRC is taken before it is
  // appended, so it does not cover itself.
  if (!VELL__bitwriter_pad_to_byte(w->frame) || !VELL__bitwriter_crc16(w->frame, &crc) ||
      !VELL__bitwriter_append_raw_uint32(w->frame, crc, VELL__FRAME_FOOTER_CRC_LEN)) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  if (!VELL__encoder_emit(encoder, s->blocksize)) return false;
  // process_common follows this with keep_lookahead, which sets the count to 1 for the sample
  // carried over.
  w->current_sample_number = 0;
  w->current_frame_number++;
  w->streaminfo.data.stream_info.total_samples += s->blocksize;
  return true;
}

bool VELL__stream_encoder_process(VELL__StreamEncoder *encoder, const int32_t *const buffer[],
                                  uint32_t samples) {
  int32_t *const *input = encoder->work->integer_signal;
  const uint32_t k = encoder->settings->channels;
  return process_common(encoder, samples, [=](uint32_t j, uint32_t at, uint32_t n, Range &range) {
    for (uint32_t c = 0; c < k; c++) copy_with_range(buffer[c] + j, input[c] + at, n, range);
  });
}

bool VELL__stream_encoder_process_interleaved(VELL__StreamEncoder *encoder,
                                              const int32_t buffer[], uint32_t samples) {
  int32_t *const *input = encoder->work->integer_signal;
  const uint32_t k = encoder->settings->channels;
  // Stereo is split in one pass over the input; other channel counts, mono included, take one
  // strided pass per channel.
  if (k == 2)
    return process_common(encoder, samples, [=](uint32_t j, uint32_t at, uint32_t n, Range &range) {
      split_stereo_with_range(buffer + size_t{j} * 2, input[0] + at, input[1] + at, n, range);
    });
  return process_common(encoder, samples, [=](uint32_t j, uint32_t at, uint32_t n, Range &range) {
    for (uint32_t c = 0; c < k; c++)
      gather_with_range(buffer + size_t{j} * k + c, k, input[c] + at, n, range);
  });
}
