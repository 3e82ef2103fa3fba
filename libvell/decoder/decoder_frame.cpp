// The decoder's frame steps: the search for a frame sync code and the reading of one frame
// (header with its CRC-8, the subframes, padding and CRC-16), the undoing of the stereo
// decorrelation, the MD5 of what was decoded and the delivery through the write callback.
//
// Damage is reported once and the decoder goes back to the sync search; besides the checks the
// format itself implies, every field that would otherwise drive undefined arithmetic (wasted
// bits, negative shifts, sample widths beyond 32 bits, partitions that do not cover the block)
// is treated as damage.
#include <cstdlib>
#include <cstring>

#include "crc.h"
#include "fixed.h"
#include "lpc.h"
#include "stream_decoder_private.h"

namespace {

// The readers below signal trouble in two ways. They return false when input or memory fails, and
// true with the state back at the sync search when the frame itself is damaged. A caller must
// therefore ask this after a true result before it uses what was read.
inline bool searching(const VELL__StreamDecoder *decoder) {
  return decoder->settings->state == VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
}

// Reports damage and sends the decoder back to the sync search; the read goes on as "no frame".
bool lose_frame(VELL__StreamDecoder *decoder, VELL__StreamDecoderErrorStatus status) {
  VELL__decoder_report_error(decoder, status);
  decoder->settings->state = VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  return true;
}

// Existing buffers are reused only if both block size and channel count fit. A frame with more
// channels but a shorter block frees everything and allocates again at the shorter size, so the
// capacity can also shrink. Nothing of an earlier frame's samples survives a new allocation.
bool ensure_buffers(VELL__StreamDecoder *decoder, uint32_t blocksize, uint32_t channels) {
  VELL__StreamDecoderWork *w = decoder->work;
  if (w->output_capacity >= blocksize && w->output_channels >= channels) return true;
  VELL__decoder_free_buffers(decoder);
  for (uint32_t c = 0; c < channels; c++) {
    // 4 leading zero values before each output array.
    auto *block = static_cast<int32_t *>(guarded_malloc_product_of_sum(4, blocksize, 4));
    if (block == nullptr ||
        !VELL__array_alloc_int32(blocksize, &w->residual_unaligned[c], &w->residual[c])) {
      // This block is not yet stored in w->output, so the general release below cannot see it and
      // it has to be freed here first.
      std::free(block);
      VELL__decoder_free_buffers(decoder);
      decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
      return false;
    }
    std::memset(block, 0, 4 * sizeof(int32_t));
    w->output[c] = block + 4;
  }
  // The sizes are recorded only once all channels have their arrays. After a failure they stay at
  // the zeros set by the release, so the next frame cannot mistake a partial set for a usable one.
  w->output_capacity = blocksize;
  w->output_channels = channels;
  return true;
}

// ---- frame header ---------------------------------------------------------------------------

bool read_frame_header(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  VELL__BitReader *br = w->input;
  VELL__FrameHeader *header = &w->frame.header;
  const VELL__StreamInfo *si = &w->stream_info.data.stream_info;
  // The header bytes are collected exactly as they stand in the stream, because the CRC-8 is
  // computed over them. The longest header fits: 2 sync bytes, 2 code bytes, up to 7 for the coded
  // number and 2 each for the block size and sample rate tails make 15.
  uint8_t raw[16];
  uint32_t raw_len = 2;
  // Unsupported codes are only noted here and acted on at the end, after the CRC-8. A chance match
  // of the sync code is thus normally reported as a bad header, and only a header whose CRC agrees
  // is reported as unparseable.
  bool unparseable = false;
  raw[0] = w->header_warmup[0];
  raw[1] = w->header_warmup[1];
  if (raw[1] & 0x02) unparseable = true;  // reserved bit
  bool variable_blocksize = (raw[1] & 0x01) != 0;

  for (int i = 0; i < 2; i++) {
    uint32_t x;
    if (!VELL__bitreader_take_raw_uint32(br, &x, 8)) return false;
    if (x == 0xFF) {  // a false sync: the 0xFF may begin the real one
      w->lookahead = 0xFF;
      w->cached = true;
      return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER);
    }
    raw[raw_len++] = static_cast<uint8_t>(x);
  }

  // As an example, the bytes 0xC9 0x18 give block size code 12, sample rate code 9, channel code 1
  // (two independent channels) and sample size code 4, with the reserved low bit clear.
  const uint32_t blocksize_code = raw[2] >> 4;
  const uint32_t rate_code = raw[2] & 0x0F;
  const uint32_t channel_code = raw[3] >> 4;
  const uint32_t size_code = (raw[3] >> 1) & 0x07;

  header->blocksize = VELL__format_blocksize_from_code(blocksize_code);
  if (blocksize_code == 0) unparseable = true;

  header->sample_rate = VELL__format_sample_rate_from_code(rate_code);
  if (rate_code == 0) {
    if (w->has_stream_info)
      header->sample_rate = si->sample_rate;
    else
      unparseable = true;
  } else if (rate_code == 15) {
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER);
  }

  if (channel_code < 8) {
    header->channels = channel_code + 1;
    header->channel_assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  } else if (channel_code <= 10) {
    header->channels = 2;
    // Codes 8, 9 and 10 become the enumerator values 1, 2 and 3, so the stereo enumerators must
    // keep the order of the codes in the stream.
    header->channel_assignment = static_cast<VELL__ChannelAssignment>(channel_code - 7);
  } else {
    header->channels = 2;
    header->channel_assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
    unparseable = true;
  }

  header->bits_per_sample = VELL__format_sample_size_from_code(size_code);
  if (size_code == 0) {
    if (w->has_stream_info)
      header->bits_per_sample = si->bits_per_sample;
    else
      unparseable = true;
  } else if (header->bits_per_sample == 0) {
    unparseable = true;
  }
  if (raw[3] & 0x01) unparseable = true;  // reserved bit

  // The coded number counts samples if the header's blocking bit says so, or if STREAMINFO gives
  // differing block sizes, since a frame number could not then be multiplied into a position.
  const bool sample_numbered =
      variable_blocksize || (w->has_stream_info && si->min_blocksize != si->max_blocksize);
  uint64_t number;
  bool valid;
  if (sample_numbered) {
    if (!VELL__bitreader_take_utf8_uint64(br, &number, raw, &raw_len)) return false;
    // All ones stands for a malformed coded number, which is damage, whereas a false return above
    // means that the bytes could not be read at all.
    valid = number != UINT64_MAX;
  } else {
    uint32_t frame_number;
    if (!VELL__bitreader_take_utf8_uint32(br, &frame_number, raw, &raw_len)) return false;
    valid = frame_number != UINT32_MAX;
    number = frame_number;
  }
  if (!valid) {
    // The byte that broke the coding may be the 0xFF of the real sync code, so it is handed back
    // for the next search to look at first.
    w->lookahead = raw[raw_len - 1];
    w->cached = true;
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER);
  }
  if (sample_numbered) {
    header->number_type = VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER;
    header->number.sample_number = number;
  } else {
    header->number_type = VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER;
    header->number.frame_number = static_cast<uint32_t>(number);
  }

  // The 8- or 16-bit tails of block size and sample rate, kept for the CRC-8.
  auto take_tail = [&](uint32_t bits, uint32_t *x) {
    if (!VELL__bitreader_take_raw_uint32(br, x, bits)) return false;
    // The high byte goes first, as in the stream, so that the CRC-8 sees the same sequence: a tail
    // of 4607 is stored as 0x11, 0xFF.
    if (bits == 16) raw[raw_len++] = static_cast<uint8_t>(*x >> 8);
    raw[raw_len++] = static_cast<uint8_t>(*x);
    return true;
  };
  uint32_t x;
  if (blocksize_code == 6 || blocksize_code == 7) {
    if (!take_tail(blocksize_code == 6 ? 8 : 16, &x)) return false;
    // The tail holds the block size less one, so the 16-bit value 0xFFFF means 65536 samples and
    // an empty block cannot be expressed.
    header->blocksize = x + 1;
  }
  if (rate_code >= 12 && rate_code <= 14) {
    if (!take_tail(rate_code == 12 ? 8 : 16, &x)) return false;
    // Code 12 counts in kHz, code 13 in Hz and code 14 in tens of Hz; with code 14 a tail of 4410
    // gives 44100 Hz.
    header->sample_rate = rate_code == 12 ? x * 1000 : rate_code == 13 ? x : x * 10;
  }

  uint32_t crc8;
  if (!VELL__bitreader_take_raw_uint32(br, &crc8, 8)) return false;
  if (VELL__crc8_compute(raw, raw_len) != crc8)
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_BAD_HEADER);

  // What this header teaches about the stream's block size is held in these fields for now.
  // VELL__decoder_read_frame adopts it after the whole frame has been read, so a frame dropped
  // halfway leaves the earlier knowledge alone.
  w->next_fixed_blocksize = 0;
  w->header_is_numbered = false;
  // From here on the header carries the number of its first sample, which delivery, seeking and
  // the end-of-stream test rely on. With 4096-sample blocks, frame 10 starts at sample 40960. The
  // products are formed in 64 bits because a large frame number would overflow 32.
  if (header->number_type == VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER) {
    const uint32_t frame_number = header->number.frame_number;
    if (w->fixed_blocksize != 0) {
      header->number.sample_number = uint64_t{w->fixed_blocksize} * frame_number;
    } else if (w->has_stream_info) {
      if (si->min_blocksize == si->max_blocksize) {
        header->number.sample_number = uint64_t{si->min_blocksize} * frame_number;
        w->next_fixed_blocksize = si->max_blocksize;
      } else {
        unparseable = true;
      }
    } else if (frame_number == 0) {
      header->number.sample_number = 0;
      w->next_fixed_blocksize = header->blocksize;
    } else if (w->has_numbered_frame && w->numbered_frame != frame_number) {
      // Only the last frame of a fixed-block-size stream may be short: of two frames with
      // different numbers the earlier one is not the last, so its size is the stream's.
      const uint32_t nominal =
          frame_number < w->numbered_frame ? header->blocksize : w->numbered_frame_blocksize;
      // If frame 7 had 4096 samples and frame 8 has 1152, the later one is the short one: frame 8
      // starts at 8 * 4096 = 32768, not at 8 * 1152 = 9216.
      header->number.sample_number = uint64_t{nominal} * frame_number;
      w->next_fixed_blocksize = nominal;
    } else {
      // The frame's own size is a guess that fails only for a short last frame.
      header->number.sample_number = uint64_t{header->blocksize} * frame_number;
      w->header_is_numbered = true;
      w->header_frame_number = frame_number;
    }
    header->number_type = VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER;
  }

  if (unparseable) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
  return true;
}

// ---- subframes ------------------------------------------------------------------------------

bool read_residual(VELL__StreamDecoder *decoder, uint32_t channel, uint32_t order,
                   VELL__ResidualCoding *coding, int32_t *residual) {
  // On success residual holds blocksize - order values, and coding describes how they were stored.
  // Its partitions pointer refers to the decoder's own table for this channel, so the next frame
  // overwrites what it shows.
  VELL__StreamDecoderWork *w = decoder->work;
  VELL__BitReader *br = w->input;
  const uint32_t blocksize = w->frame.header.blocksize;
  uint32_t method, partition_order;
  if (!VELL__bitreader_take_raw_uint32(br, &method, VELL__ENTROPY_CODING_METHOD_TYPE_LEN))
    return false;
  if (method > 1) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
  if (!VELL__bitreader_take_raw_uint32(br, &partition_order,
                                       VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ORDER_LEN))
    return false;
  coding->method = static_cast<VELL__ResidualCodingMethod>(method);
  coding->partition_order = partition_order;
  coding->partitions = &w->partitions[channel];

  // A block of 4096 with partition order 3 has 8 partitions of 512 values; with predictor order 8
  // the first one codes only 504. For partition order 0 the subtraction wraps if the block is
  // shorter than the order, but the test below refuses that case before the result is used.
  const uint32_t partition_samples = partition_order > 0 ? blocksize >> partition_order : blocksize - order;
  // The first partition loses the warm-up samples, so it must hold at least that many; and the
  // partitions must cover the block exactly, or part of it would stay undecoded.
  if ((partition_order > 0 && partition_samples < order) ||
      (partition_order == 0 && blocksize < order) ||
      (partition_order > 0 && (blocksize & ((1u << partition_order) - 1)) != 0))
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);

  VELL__RicePartitionTable *table = &w->partitions[channel];
  // Asking for at least order 6 keeps the table from being enlarged step by step while a stream
  // varies among the small orders.
  if (!VELL__rice_partition_table_ensure(table, partition_order > 6 ? partition_order : 6)) {
    decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  const uint32_t parameter_len = method == 0 ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_PARAMETER_LEN
                                             : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_PARAMETER_LEN;
  const uint32_t escape = method == 0 ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER
                                      : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER;
  const uint32_t partitions = 1u << partition_order;
  uint32_t sample = 0;
  for (uint32_t p = 0; p < partitions; p++) {
    uint32_t parameter;
    if (!VELL__bitreader_take_raw_uint32(br, &parameter, parameter_len)) return false;
    table->parameter[p] = parameter;
    const uint32_t count = (partition_order == 0 || p > 0) ? partition_samples : partition_samples - order;
    if (parameter < escape) {
      table->raw_bits[p] = 0;
      if (!w->read_rice_block(br, residual + sample, count, parameter)) return false;
    } else {
      // A parameter that reaches the escape value announces no Rice code. A width follows instead,
      // and the values of this partition are plain signed numbers of that many bits.
      uint32_t raw_bits;
      if (!VELL__bitreader_take_raw_uint32(br, &raw_bits, VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_RAW_LEN))
        return false;
      table->raw_bits[p] = raw_bits;
      for (uint32_t i = 0; i < count; i++)
        if (!VELL__bitreader_take_raw_int32(br, &residual[sample + i], raw_bits)) return false;
    }
    // The counts add up to blocksize - order: in the example above, 504 + 7 * 512 = 4088 = 4096 -
    // 8.
    sample += count;
  }
  return true;
}

// The first order samples have too little history to be predicted, so they are stored as plain
// signed numbers at the coded width.
bool read_warmup(VELL__BitReader *br, int32_t warmup[], uint32_t order, uint32_t bps) {
  for (uint32_t i = 0; i < order; i++)
    if (!VELL__bitreader_take_raw_int32(br, &warmup[i], bps)) return false;
  return true;
}

// Without full_decode the subframe is still read and checked to its last bit, which keeps the
// reader in step, but output is left untouched. With it, output receives the channel as coded: a
// stereo pair stays decorrelated until the frame's CRC-16 has been checked.
bool read_subframe(VELL__StreamDecoder *decoder, uint32_t channel, uint32_t bps, bool full_decode) {
  VELL__StreamDecoderWork *w = decoder->work;
  VELL__BitReader *br = w->input;
  VELL__Subframe *subframe = &w->frame.subframes[channel];
  const uint32_t blocksize = w->frame.header.blocksize;
  int32_t *output = w->output[channel];
  int32_t *residual = w->residual[channel];

  uint32_t x;
  // The top bit must be zero, the next six give the type and the lowest says whether a count of
  // wasted bits follows. The type is masked but not shifted, so the values it is compared with are
  // shifted left by one as well.
  if (!VELL__bitreader_take_raw_uint32(br, &x, 8)) return false;
  uint32_t wasted = 0;
  if (x & 1) {
    // The unary code holds the count less one: the bits 001 are two zeros and mean 3 wasted bits.
    if (!VELL__bitreader_take_unary(br, &wasted)) return false;
    wasted++;  // wraps to 0 only after 2^32 - 1 zero bits, which the check below still refuses
  }
  if (x & 0x80) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
  // Samples are held in 32 bits: the 33-bit side channel of a 32-bit stereo pair cannot be
  // restored exactly (mid/side needs all 33 bits), so such a subframe is refused rather than
  // decoded wrongly. No encoder of this library writes one.
  if (bps > 32) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
  // Wasted bits must leave at least one coded bit; more would shift by the whole width.
  if ((x & 1) && (wasted == 0 || wasted >= bps))
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
  subframe->wasted_bits = wasted;
  // From here on bps is the width actually coded. A 24-bit channel with 8 wasted bits is read and
  // predicted as 16-bit values and widened again at the end.
  bps -= wasted;
  const uint32_t type = x & 0x7E;

  if (type == VELL__SUBFRAME_TYPE_CONSTANT_BYTE_ALIGNED_MASK) {
    subframe->type = VELL__SUBFRAME_TYPE_CONSTANT;
    int32_t value;
    if (!VELL__bitreader_take_raw_int32(br, &value, bps)) return false;
    subframe->data.constant.value = value;
    if (full_decode)
      for (uint32_t i = 0; i < blocksize; i++) output[i] = value;
  } else if (type == VELL__SUBFRAME_TYPE_VERBATIM_BYTE_ALIGNED_MASK) {
    subframe->type = VELL__SUBFRAME_TYPE_VERBATIM;
    // The samples go to the residual buffer first because the subframe keeps pointing at them as
    // coded, while output is later shifted and decorrelated in place.
    subframe->data.verbatim.samples = residual;
    for (uint32_t i = 0; i < blocksize; i++)
      if (!VELL__bitreader_take_raw_int32(br, &residual[i], bps)) return false;
    if (full_decode) std::memcpy(output, residual, sizeof(int32_t) * blocksize);
  } else if (type < VELL__SUBFRAME_TYPE_FIXED_BYTE_ALIGNED_MASK) {
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
  } else if (type <= 0x18) {
    // The order sits in the three bits above the flag bit: type 0x14 gives order 2 and 0x18 gives
    // 4, the highest fixed order accepted.
    const uint32_t order = (type >> 1) & 7;
    VELL__FixedSubframe *fixed = &subframe->data.fixed;
    subframe->type = VELL__SUBFRAME_TYPE_FIXED;
    fixed->order = order;
    fixed->residual = residual;
    if (!read_warmup(br, fixed->warmup, order, bps)) return false;
    if (!read_residual(decoder, channel, order, &fixed->residual_coding, residual)) return false;
    // A true result may also mean that the residual was damaged and the frame given up; the buffer
    // is then only partly filled and must not be used for reconstruction.
    if (searching(decoder)) return true;
    if (full_decode) {
      std::memcpy(output, fixed->warmup, sizeof(int32_t) * order);
      // The predictor takes its history from the samples just before output + order, so the
      // warm-up has to be copied first. The length cannot wrap, since read_residual has refused
      // blocks shorter than the order.
      VELL__fixed_reconstruct(residual, static_cast<int>(blocksize - order), order, output + order);
    }
  } else if (type < VELL__SUBFRAME_TYPE_LPC_BYTE_ALIGNED_MASK) {
    return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
  } else {
    // The five bits hold the order less one, so type 0x40 gives order 1 and 0x7E gives 32.
    const uint32_t order = ((type >> 1) & 31) + 1;
    VELL__LPCSubframe *lpc = &subframe->data.lpc;
    subframe->type = VELL__SUBFRAME_TYPE_LPC;
    lpc->order = order;
    lpc->residual = residual;
    if (!read_warmup(br, lpc->warmup, order, bps)) return false;
    uint32_t precision;
    if (!VELL__bitreader_take_raw_uint32(br, &precision, VELL__SUBFRAME_LPC_QLP_COEFF_PRECISION_LEN))
      return false;
    // The field holds the precision less one; 11 means 12-bit coefficients, while 15 is an invalid
    // code and not a precision of 16.
    if (precision == 15) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
    lpc->qlp_coeff_precision = precision + 1;
    int32_t shift;
    if (!VELL__bitreader_take_raw_int32(br, &shift, VELL__SUBFRAME_LPC_QLP_SHIFT_LEN)) return false;
    // A right shift by a negative count has no meaning; no encoder writes one.
    if (shift < 0) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
    lpc->quantization_level = shift;
    for (uint32_t j = 0; j < order; j++)
      if (!VELL__bitreader_take_raw_int32(br, &lpc->qlp_coeff[j], lpc->qlp_coeff_precision))
        return false;
    if (!read_residual(decoder, channel, order, &lpc->residual_coding, residual)) return false;
    if (searching(decoder)) return true;
    if (full_decode) {
      std::memcpy(output, lpc->warmup, sizeof(int32_t) * order);
      const int n = static_cast<int>(blocksize - order);
      // The width is the one left after the wasted bits, which can spare a subframe the 64-bit
      // sums. The 16-bit routines need both samples and coefficients to fit 16 bits, so the side
      // channel of a 16-bit stream, 17 bits wide without wasted bits, takes the general path.
      if (VELL__lpc_needs_64bit(bps, lpc->qlp_coeff_precision, order))
        w->lpc_reconstruct_64(residual, n, lpc->qlp_coeff, order, shift, output + order);
      else if (bps <= 16 && lpc->qlp_coeff_precision <= 16)
        (order <= 8 ? w->lpc_reconstruct_32_order8 : w->lpc_reconstruct_32_16bit)(
            residual, n, lpc->qlp_coeff, order, shift, output + order);
      else
        w->lpc_reconstruct_32(residual, n, lpc->qlp_coeff, order, shift, output + order);
    }
  }
  // The shift has to follow the prediction, which works on the narrow values: a sample of 5 with 3
  // wasted bits becomes 40.
  if (full_decode && wasted > 0)
    for (uint32_t i = 0; i < blocksize; i++)
      output[i] = static_cast<int32_t>(static_cast<uint32_t>(output[i]) << wasted);
  return true;
}

// ---- stereo and delivery --------------------------------------------------------------------

// Wrapping 32-bit arithmetic throughout, in unsigned types; the shifts are arithmetic.
void undo_decorrelation(VELL__ChannelAssignment assignment, int32_t *a, int32_t *b, uint32_t n) {
  switch (assignment) {
    case VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE:
      // The second channel holds left minus right, so subtracting it from the left one gives the
      // right.
      for (uint32_t i = 0; i < n; i++)
        b[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]));
      break;
    case VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE:
      for (uint32_t i = 0; i < n; i++)
        a[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
      break;
    case VELL__CHANNEL_ASSIGNMENT_MID_SIDE:
      for (uint32_t i = 0; i < n; i++) {
        uint32_t side = static_cast<uint32_t>(b[i]);
        // Mid is half the sum of left and right and has lost the sum's lowest bit. Sum and
        // difference are both odd or both even, so side supplies that bit. For left 5 and right 2,
        // mid is 3 and side is 3: the sum is restored as 7, and (7 + 3) / 2 = 5 and (7 - 3) / 2 =
        // 2.
        uint32_t mid = (static_cast<uint32_t>(a[i]) << 1) | (side & 1u);
        a[i] = static_cast<int32_t>(mid + side) >> 1;
        b[i] = static_cast<int32_t>(mid - side) >> 1;
      }
      break;
    case VELL__CHANNEL_ASSIGNMENT_INDEPENDENT:
      break;
  }
}

// During a seek, frames that do not hold the target sample are dropped and answered with CONTINUE,
// so decoding runs on. The frame that holds it ends the seek and is delivered from the target
// onwards.
VELL__StreamDecoderWriteStatus write_audio_frame(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  const VELL__Frame *frame = &w->frame;
  if (w->is_seeking) {
    const uint64_t first = frame->header.number.sample_number;
    const uint64_t next = first + frame->header.blocksize;
    // The copy lets the header be trimmed without changing w->frame. It is shallow: its subframes
    // still point into the decoder's residual buffers, which the next frame reuses.
    std::memcpy(&w->last_frame, frame, sizeof(VELL__Frame));
    if (first <= w->target_sample && w->target_sample < next) {
      w->is_seeking = false;
      // For a frame that starts at 8192 with 4096 samples and a target of 9000, delta is 808; the
      // callback gets 3288 samples numbered from 9000.
      const uint32_t delta = static_cast<uint32_t>(w->target_sample - first);
      if (delta > 0) {
        const int32_t *channels[VELL__MAX_CHANNELS];
        for (uint32_t c = 0; c < frame->header.channels; c++) channels[c] = w->output[c] + delta;
        w->last_frame.header.blocksize -= delta;
        w->last_frame.header.number.sample_number += delta;
        return w->write_callback(decoder, &w->last_frame, channels, w->client_data);
      }
      return w->write_callback(decoder, frame, w->output, w->client_data);
    }
    return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // Without STREAMINFO there is no stored sum to compare with. Frames met during a seek have
  // already returned above and never enter the sum. The last argument rounds up to whole bytes per
  // sample, so 12 bits count as 2.
  if (!w->has_stream_info) w->do_md5_checking = false;
  if (w->do_md5_checking &&
      !VELL__md5_accumulate(&w->md5_context, w->output, frame->header.channels,
                            frame->header.blocksize, (frame->header.bits_per_sample + 7) / 8)) {
    decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return w->write_callback(decoder, frame, w->output, w->client_data);
}

}  // namespace

// This may be called at any point of a partial allocation, and again afterwards, because released
// pointers become null. It walks all possible channels and not output_channels, which is still 0
// when ensure_buffers fails midway.
void VELL__decoder_free_buffers(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  for (uint32_t c = 0; c < VELL__MAX_CHANNELS; c++) {
    // The stored pointer lies 4 values past the start of the allocation, so it has to be moved
    // back before it is freed.
    if (w->output[c] != nullptr) std::free(w->output[c] - 4);
    w->output[c] = nullptr;
    std::free(w->residual_unaligned[c]);
    w->residual_unaligned[c] = nullptr;
    w->residual[c] = nullptr;
  }
  w->output_capacity = 0;
  w->output_channels = 0;
}

// Called when a 0xFF has just been taken. A false return means that the next byte could not be
// read; no match is not a failure and shows only in found.
bool VELL__decoder_complete_sync(VELL__StreamDecoder *decoder, bool *found) {
  VELL__StreamDecoderWork *w = decoder->work;
  *found = false;
  w->header_warmup[0] = 0xFF;
  uint32_t x;
  if (!VELL__bitreader_take_raw_uint32(w->input, &x, 8)) return false;
  if (x == 0xFF) {  // may begin the real sync code
    // The second 0xFF is put back, so the sequence 0xFF 0xFF 0xF8 is still recognised from its
    // second byte on.
    w->lookahead = 0xFF;
    w->cached = true;
  } else if ((x >> 2) == 0x3E) {
    // The sync code is 14 bits long, so the bytes 0xF8 to 0xFB all match. The two low bits already
    // belong to the header, which is why the byte is kept for read_frame_header and the CRCs.
    w->header_warmup[1] = static_cast<uint8_t>(x);
    decoder->settings->state = VELL__STREAM_DECODER_READ_FRAME;
    *found = true;
  }
  return true;
}

bool VELL__decoder_frame_sync(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  // A total of 0 means that the length is unknown; the search then goes on until the input gives
  // out.
  if (w->has_stream_info && w->stream_info.data.stream_info.total_samples != 0 &&
      w->samples_decoded >= w->stream_info.data.stream_info.total_samples) {
    decoder->settings->state = VELL__STREAM_DECODER_END_OF_STREAM;
    return true;
  }
  // Frames start on byte boundaries, but a frame given up in the middle can leave the reader
  // inside a byte.
  if (!VELL__bitreader_is_byte_aligned(w->input)) {
    uint32_t x;
    if (!VELL__bitreader_take_raw_uint32(w->input, &x, VELL__bitreader_bits_to_byte_boundary(w->input)))
      return false;
  }
  bool report = true;
  for (;;) {
    uint8_t byte;
    if (!VELL__decoder_take_byte(decoder, &byte)) return false;
    if (byte == 0xFF) {
      bool found;
      if (!VELL__decoder_complete_sync(decoder, &found)) return false;
      if (found) return true;
    }
    // One report covers the whole run of bytes skipped in this call, however long it is.
    if (report) {
      VELL__decoder_report_error(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
      report = false;
    }
  }
}

// Needs the two sync bytes in header_warmup and the state at READ_FRAME, as
// VELL__decoder_complete_sync leaves them. A true result with got_a_frame false means that the
// frame was damaged and the search starts again.
bool VELL__decoder_read_frame(VELL__StreamDecoder *decoder, bool *got_a_frame, bool full_decode) {
  VELL__StreamDecoderWork *w = decoder->work;
  VELL__BitReader *br = w->input;
  *got_a_frame = false;

  // The CRC-16 covers the frame from its first sync byte, but those two bytes were taken before
  // the frame was known to be one, so they are fed in by hand.
  uint32_t crc = VELL__crc16_update_byte(0, w->header_warmup[0]);
  crc = VELL__crc16_update_byte(crc, w->header_warmup[1]);
  VELL__bitreader_crc16_start(br, static_cast<uint16_t>(crc));

  if (!read_frame_header(decoder)) return false;
  if (searching(decoder)) return true;
  VELL__Frame *frame = &w->frame;
  const uint32_t blocksize = frame->header.blocksize;
  const uint32_t channels = frame->header.channels;
  if (!ensure_buffers(decoder, blocksize, channels)) return false;

  for (uint32_t c = 0; c < channels; c++) {
    // A difference of two samples needs one more bit: in 16 bits, 32767 - (-32768) = 65535 fits
    // only a signed 17-bit number. The side channel is the first one for right/side and the second
    // for the other two.
    uint32_t bps = frame->header.bits_per_sample;
    switch (frame->header.channel_assignment) {
      case VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE:
      case VELL__CHANNEL_ASSIGNMENT_MID_SIDE:
        if (c == 1) bps++;
        break;
      case VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE:
        if (c == 0) bps++;
        break;
      case VELL__CHANNEL_ASSIGNMENT_INDEPENDENT:
        break;
    }
    if (!read_subframe(decoder, c, bps, full_decode)) return false;
    if (searching(decoder)) return true;
  }

  if (!VELL__bitreader_is_byte_aligned(br)) {
    uint32_t padding;
    if (!VELL__bitreader_take_raw_uint32(br, &padding, VELL__bitreader_bits_to_byte_boundary(br)))
      return false;
    if (padding != 0) return lose_frame(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
  }

  // The running CRC has to be fetched before the stored one is read, or the footer would be
  // counted into it.
  const uint32_t computed = VELL__bitreader_crc16_value(br);
  uint32_t stored;
  if (!VELL__bitreader_take_raw_uint32(br, &stored, VELL__FRAME_FOOTER_CRC_LEN)) return false;
  if (computed == stored) {
    if (full_decode && channels == 2)
      undo_decorrelation(frame->header.channel_assignment, w->output[0], w->output[1], blocksize);
  } else {
    // A frame with a wrong CRC-16 is still delivered, as silence of the same length, so the
    // samples after it keep their place in time.
    VELL__decoder_report_error(decoder, VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH);
    if (full_decode)
      for (uint32_t c = 0; c < channels; c++) std::memset(w->output[c], 0, sizeof(int32_t) * blocksize);
  }

  *got_a_frame = true;
  // Only now, with the frame read to its end, is its block size adopted for numbering later
  // frames. A size that was merely guessed is remembered together with its frame number, for
  // comparison with the next numbered frame.
  if (w->next_fixed_blocksize != 0) {
    w->fixed_blocksize = w->next_fixed_blocksize;
  } else if (w->header_is_numbered) {
    w->has_numbered_frame = true;
    w->numbered_frame = w->header_frame_number;
    w->numbered_frame_blocksize = blocksize;
  }
  VELL__StreamDecoderSettings *s = decoder->settings;
  s->channels = channels;
  s->channel_assignment = frame->header.channel_assignment;
  s->bits_per_sample = frame->header.bits_per_sample;
  s->sample_rate = frame->header.sample_rate;
  s->blocksize = blocksize;
  // The position follows from the frame's own number and not from a running count, so it stays
  // right after lost frames and seeks. VELL__decoder_frame_sync compares it with the stream's
  // total.
  w->samples_decoded = frame->header.number.sample_number + blocksize;

  // An aborting write callback ends decoding visibly: the state says so until flush or reset.
  if (full_decode && write_audio_frame(decoder) != VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE) {
    // Another state is left as it is: it may be the allocation error set in write_audio_frame or
    // one the callback caused, and ABORTED would hide it.
    if (decoder->settings->state == VELL__STREAM_DECODER_READ_FRAME)
      decoder->settings->state = VELL__STREAM_DECODER_ABORTED;
    return false;
  }
  decoder->settings->state = VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  return true;
}
