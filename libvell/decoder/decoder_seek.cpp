// Sample-exact seeking: interpolation between known (byte offset, sample number) bounds,
// narrowed by a seek table when there is one, decoding one frame per guess until the frame that
// holds the target is found; the write wrapper delivers that frame trimmed to the target.
// Every position and count is 64-bit: streams larger than 4 GiB seek like small ones.
#include "stream_decoder_private.h"

namespace {

// The frame size guess is doubled on every overshoot; the cap keeps the doubling from wrapping.
constexpr uint64_t kMaxFrameGuess = uint64_t{1} << 62;

uint64_t frame_size_estimate(const VELL__StreamDecoder *decoder) {
  const VELL__StreamDecoderWork *w = decoder->work;
  const VELL__StreamInfo *si = &w->stream_info.data.stream_info;
  uint64_t channels = decoder->settings->channels;
  uint64_t bps = decoder->settings->bits_per_sample;
  if (channels == 0 && w->has_stream_info) {
    channels = si->channels;
    bps = si->bits_per_sample;
  }
  if (w->has_stream_info && si->max_framesize > 0)
    return (uint64_t{si->max_framesize} + si->min_framesize) / 2 + 1;
  if (w->has_stream_info && si->min_blocksize == si->max_blocksize && si->min_blocksize > 0)
    return uint64_t{si->min_blocksize} * channels * bps / 8 + 64;
  return 4096 * channels * bps / 8 + 64;
}

bool fail(VELL__StreamDecoder *decoder) {
  decoder->settings->state = VELL__STREAM_DECODER_SEEK_ERROR;
  return false;
}

// A seek that failed after it began to move the decoder: the input stands anywhere, so every
// process call refuses until flush or reset. The state says why: an abort or a memory failure
// keeps its own, anything else (the input ran out, say) is a failed seek.
bool end_failed_seek(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderState state = decoder->settings->state;
  if (state != VELL__STREAM_DECODER_ABORTED &&
      state != VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
    decoder->settings->state = VELL__STREAM_DECODER_SEEK_ERROR;
  decoder->work->is_seeking = false;
  decoder->work->seek_failed = true;
  return false;
}

// Moves the input to pos and decodes from there until a frame has been read; false when the
// seek callback, the flush or the decoding fails.
bool land(VELL__StreamDecoder *decoder, uint64_t pos) {
  VELL__StreamDecoderWork *w = decoder->work;
  if (w->seek_callback(decoder, pos, w->client_data) != VELL__STREAM_DECODER_SEEK_STATUS_OK)
    return fail(decoder);
  if (!VELL__stream_decoder_flush(decoder)) return false;
  w->unparseable_frame_count = 0;
  // A sync search that fails still counts as a completed call; an abort there must not be
  // taken for the end of the input.
  return VELL__stream_decoder_process_single(decoder) &&
         decoder->settings->state != VELL__STREAM_DECODER_ABORTED;
}

bool seek_to_frame(VELL__StreamDecoder *decoder, uint64_t stream_length, uint64_t target) {
  VELL__StreamDecoderWork *w = decoder->work;
  const uint64_t first_frame = w->first_frame_offset;
  const uint64_t total = VELL__stream_decoder_get_total_samples(decoder);
  uint64_t guess = frame_size_estimate(decoder);

  uint64_t lower = first_frame, lower_sample = 0;
  // With the total unknown, the target itself is the one sample known to exist: the upper
  // bound lies just past it, so that a frame ending right at the target narrows the bounds
  // instead of closing them.
  uint64_t upper = stream_length, upper_sample = total > 0 ? total : target + 1;

  if (w->has_seek_table) {
    const VELL__SeekTable *st = &w->seek_table.data.seek_table;
    uint64_t new_lower = lower, new_lower_sample = lower_sample;
    uint64_t new_upper = upper, new_upper_sample = upper_sample;
    auto usable = [total](const VELL__SeekPoint &p) {
      return p.sample_number != VELL__SEEKPOINT_PLACEHOLDER && p.frame_samples > 0 &&
             (total == 0 || p.sample_number < total);
    };
    for (uint32_t i = st->num_points; i-- > 0;) {
      const VELL__SeekPoint &p = st->points[i];
      if (usable(p) && p.sample_number <= target) {
        new_lower = first_frame + p.stream_offset;
        new_lower_sample = p.sample_number;
        break;
      }
    }
    for (uint32_t i = 0; i < st->num_points; i++) {
      const VELL__SeekPoint &p = st->points[i];
      if (usable(p) && p.sample_number > target) {
        new_upper = first_frame + p.stream_offset;
        new_upper_sample = p.sample_number;
        break;
      }
    }
    // Points whose offsets wrapped past 2^64, point backwards or lie beyond the stream are no
    // bounds at all: the table is then ignored.
    if (new_upper >= new_lower && new_lower >= first_frame && new_upper >= first_frame &&
        new_upper <= stream_length) {
      lower = new_lower;
      lower_sample = new_lower_sample;
      upper = new_upper;
      upper_sample = new_upper_sample;
    }
  }
  if (upper_sample == lower_sample) upper_sample++;
  w->target_sample = target;

  // Without STREAMINFO a frame number gives a sample number only through the stream's nominal
  // block size; a frame's own size is wrong for the short last frame. The first frame of the
  // stream (frame 0) tells the nominal size, so it is read before the search; it may already
  // hold the target.
  if (!w->has_stream_info && w->fixed_blocksize == 0) {
    if (!land(decoder, first_frame)) return false;
    if (!w->is_seeking) return true;
    if (w->samples_decoded == 0) return fail(decoder);  // not one frame in the stream
    const uint64_t end = w->last_frame.header.number.sample_number + w->last_frame.header.blocksize;
    uint64_t offset;
    if (w->last_frame.header.number.sample_number >= lower_sample && end <= target &&
        VELL__stream_decoder_get_byte_offset(decoder, &offset) && offset >= lower &&
        offset <= upper) {
      lower_sample = end;
      lower = offset;
    }
  }

  bool first_seek = true;
  for (;;) {
    if (lower_sample >= upper_sample || lower > upper) return fail(decoder);
    // Interpolate in double, then step back by the frame size guess, clamped to [L, U - 1]. The
    // sums are formed in unsigned arithmetic that cannot overflow: the interpolated offset is
    // at most U - L, and the step back stops at 0.
    const uint64_t span = upper - lower;
    const double ratio = static_cast<double>(target - lower_sample) /
                         static_cast<double>(upper_sample - lower_sample);
    const double interpolated = ratio * static_cast<double>(span);
    uint64_t pos = lower + (interpolated >= static_cast<double>(span) ? span
                            : interpolated > 0               ? static_cast<uint64_t>(interpolated)
                                                             : 0);
    pos = pos > guess ? pos - guess : 0;
    if (pos >= upper && upper > 0) pos = upper - 1;
    if (pos < lower) pos = lower;

    if (!land(decoder, pos)) return false;
    if (!w->is_seeking) return true;

    const uint64_t s = w->last_frame.header.number.sample_number;
    const uint64_t b = w->last_frame.header.blocksize;
    if (w->samples_decoded == 0 || (s + b >= upper_sample && !first_seek)) {
      if (pos == lower) return fail(decoder);
      guess = guess == 0 ? 16 : (guess >= kMaxFrameGuess ? kMaxFrameGuess : guess * 2);
      continue;
    }
    first_seek = false;
    if (s < lower_sample) return fail(decoder);
    uint64_t offset;
    if (target < s) {
      upper_sample = s + b;
      if (!VELL__stream_decoder_get_byte_offset(decoder, &offset)) return fail(decoder);
      upper = offset;
      guess = (offset > pos ? 2 * (offset - pos) / 3 : 0) + 16;
    } else {
      lower_sample = s + b;
      if (!VELL__stream_decoder_get_byte_offset(decoder, &offset)) return fail(decoder);
      lower = offset;
      guess = (offset > pos ? 2 * (offset - pos) / 3 : 0) + 16;
    }
    if (guess > kMaxFrameGuess) guess = kMaxFrameGuess;
  }
}

}  // namespace

bool VELL__stream_decoder_seek_absolute(VELL__StreamDecoder *decoder, uint64_t sample) {
  VELL__StreamDecoderWork *w = decoder->work;
  switch (decoder->settings->state) {
    case VELL__STREAM_DECODER_SEARCH_FOR_METADATA:
    case VELL__STREAM_DECODER_READ_METADATA:
    case VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
    case VELL__STREAM_DECODER_READ_FRAME:
    case VELL__STREAM_DECODER_END_OF_STREAM:
      break;
    default:
      return false;
  }
  if (w->seek_callback == nullptr) return false;
  uint64_t total = VELL__stream_decoder_get_total_samples(decoder);
  if (total > 0 && sample >= total) return false;

  w->is_seeking = true;
  w->do_md5_checking = false;
  uint64_t length;
  if (w->length_callback(decoder, &length, w->client_data) != VELL__STREAM_DECODER_LENGTH_STATUS_OK) {
    w->is_seeking = false;
    return false;
  }
  if (decoder->settings->state == VELL__STREAM_DECODER_SEARCH_FOR_METADATA ||
      decoder->settings->state == VELL__STREAM_DECODER_READ_METADATA) {
    if (!VELL__stream_decoder_process_until_end_of_metadata(decoder))
      return end_failed_seek(decoder);
    total = VELL__stream_decoder_get_total_samples(decoder);
    if (total > 0 && sample >= total) {
      w->is_seeking = false;
      return false;
    }
  }
  bool ok = seek_to_frame(decoder, length, sample);
  if (!ok) return end_failed_seek(decoder);
  w->is_seeking = false;
  return true;
}
