/*
 * Packs metadata blocks, frame headers and subframes into a bit writer supplied by the caller. A
 * metadata block is handled in two passes: the first works out the size of its body and rejects
 * contents that cannot be written, and the second emits the header and hands over to the writer
 * for its type. Fixed and LPC subframes likewise have their residual coding checked before their
 * first bit goes out. A frame header needs an empty bit writer, because its checksum covers
 * everything in it, so subframes follow it. Appends are chained with && and ||, which fixes their
 * order and stops at the first refusal.
 */
#include "framing.h"

#include <cstring>

namespace {

// Appends the low bits of value. The bit writer expects nothing above the field width, so a
// stray high bit could never leak into the field before.
bool put(VELL__BitWriter *bw, uint32_t value, uint32_t bits) {
  // Shifting a 32-bit value by 32 is undefined in C++, so a full-width field skips the mask. For a
  // 4-bit field the mask is 16 - 1 = 15, and a value of 19 goes out as 3.
  if (bits < 32) value &= (1u << bits) - 1u;
  return VELL__bitwriter_append_raw_uint32(bw, value, bits);
}

bool put64(VELL__BitWriter *bw, uint64_t value, uint32_t bits) {
  // The one is widened before the shift so that masks beyond 32 bits come out whole, such as 2^36
  // - 1 for a 36-bit field. Width 64 skips the mask for the same reason as 32 does in put.
  if (bits < 64) value &= (uint64_t{1} << bits) - 1u;
  return VELL__bitwriter_append_raw_uint64(bw, value, bits);
}

bool put_bytes(VELL__BitWriter *bw, const void *bytes, uint32_t count) {
  // A count of zero succeeds without touching the writer, so a null pointer is fine when there is
  // nothing to append. The null checks in written_body_length rely on this and complain only about
  // non-zero lengths.
  return count == 0 || VELL__bitwriter_append_bytes(bw, static_cast<const uint8_t *>(bytes), count);
}

// ---------------------------------------------------------------------------------------------
// Metadata blocks
// ---------------------------------------------------------------------------------------------

constexpr uint64_t kNoLength = ~uint64_t{0};

// Both the length calculation and write_vorbis_comment take the vendor's size from here, which
// keeps the announced and the written size equal.
uint64_t library_vendor_length() { return std::strlen(VELL__library_vendor_string); }

// The body size the block's contents occupy as this writer emits them, or kNoLength when the
// contents cannot be written (null arrays where bytes are due, a count too wide for its field).
uint64_t written_body_length(const VELL__MetadataObject *block) {
  const auto &d = block->data;
  // A case here and the code that writes the same type must change together, or the header would
  // announce the wrong size. Sums and products are 64-bit, so large counts do not wrap round to a
  // small length that would pass the caller's limit.
  switch (block->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return VELL__STREAM_METADATA_STREAMINFO_LENGTH;
    case VELL__METADATA_TYPE_PADDING:
      return block->length;
    case VELL__METADATA_TYPE_APPLICATION: {
      const uint32_t id_bytes = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
      // The length includes the id. A shorter one would make block->length - id_bytes wrap round
      // when the data is written.
      if (block->length < id_bytes) return kNoLength;
      // A length equal to the id's means there is no data, and then a null pointer is accepted.
      if (block->length > id_bytes && d.application.data == nullptr) return kNoLength;
      return block->length;
    }
    case VELL__METADATA_TYPE_SEEKTABLE:
      if (d.seek_table.num_points > 0 && d.seek_table.points == nullptr) return kNoLength;
      return uint64_t{d.seek_table.num_points} * VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      // The vendor length and the comment count take 4 bytes each, hence the 8, and each comment
      // adds 4 for its own length. A 10-byte vendor and one 7-byte comment give 8 + 10 + 4 + 7 =
      // 29.
      const VELL__VorbisComment &vc = d.vorbis_comment;
      if (vc.num_comments > 0 && vc.comments == nullptr) return kNoLength;
      // The object's own length counts its own vendor; check it against that first.
      uint64_t own = 8 + uint64_t{vc.vendor_string.length};
      for (uint32_t i = 0; i < vc.num_comments; i++) {
        if (vc.comments[i].length > 0 && vc.comments[i].entry == nullptr) return kNoLength;
        own += 4 + uint64_t{vc.comments[i].length};
      }
      if (own != block->length) return kNoLength;
      // Trades one vendor's size for the other's: a total of 29 with a 10-byte vendor becomes 39
      // if the library's string has 20 bytes. The result may therefore differ from block->length,
      // which is why the caller exempts this type from its final comparison.
      return own - vc.vendor_string.length + library_vendor_length();
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      const VELL__CueSheet &cs = d.cue_sheet;
      // The count is bounded first because put would cut a larger one down to its low bits while
      // the loop in write_cuesheet still wrote every track.
      if (cs.num_tracks > 255 || (cs.num_tracks > 0 && cs.tracks == nullptr)) return kNoLength;
      uint64_t length = VELL__CUESHEET_FIXED_LENGTH;
      for (uint32_t t = 0; t < cs.num_tracks; t++) {
        const VELL__CueSheetTrack &track = cs.tracks[t];
        if (track.num_indices > 0 && track.indices == nullptr) return kNoLength;
        length += VELL__CUESHEET_TRACK_LENGTH + uint64_t{track.num_indices} * VELL__CUESHEET_INDEX_LENGTH;
      }
      return length;
    }
    case VELL__METADATA_TYPE_PICTURE: {
      const VELL__Picture &p = d.picture;
      // Both strings are required even when empty, since strlen reads them. An absent description
      // has to be an empty string, not null.
      if (p.mime_type == nullptr || p.description == nullptr) return kNoLength;
      if (p.data_length > 0 && p.data == nullptr) return kNoLength;
      // Terminators are neither counted here nor written, as each string is preceded by its
      // length.
      return uint64_t{VELL__PICTURE_FIXED_LENGTH} + std::strlen(p.mime_type) +
             std::strlen(reinterpret_cast<const char *>(p.description)) + p.data_length;
    }
    default:
      // A type without a case of its own is carried as opaque bytes, so its length is taken as
      // given.
      if (block->length > 0 && d.unknown.data == nullptr) return kNoLength;
      return block->length;
  }
}

bool write_streaminfo(const VELL__StreamInfo &si, VELL__BitWriter *bw) {
  // Channels and bits per sample are stored as one less than their value: stereo is written as 1
  // and 16-bit audio as 15.
  return put(bw, si.min_blocksize, VELL__STREAM_METADATA_STREAMINFO_MIN_BLOCK_SIZE_LEN) &&
         put(bw, si.max_blocksize, VELL__STREAM_METADATA_STREAMINFO_MAX_BLOCK_SIZE_LEN) &&
         put(bw, si.min_framesize, VELL__STREAM_METADATA_STREAMINFO_MIN_FRAME_SIZE_LEN) &&
         put(bw, si.max_framesize, VELL__STREAM_METADATA_STREAMINFO_MAX_FRAME_SIZE_LEN) &&
         put(bw, si.sample_rate, VELL__STREAM_METADATA_STREAMINFO_SAMPLE_RATE_LEN) &&
         put(bw, si.channels - 1, VELL__STREAM_METADATA_STREAMINFO_CHANNELS_LEN) &&
         put(bw, si.bits_per_sample - 1, VELL__STREAM_METADATA_STREAMINFO_BITS_PER_SAMPLE_LEN) &&
         put64(bw, si.total_samples, VELL__STREAM_METADATA_STREAMINFO_TOTAL_SAMPLES_LEN) &&
         put_bytes(bw, si.md5sum, VELL__STREAM_METADATA_STREAMINFO_MD5SUM_LEN / 8);
}

bool write_seektable(const VELL__SeekTable &st, VELL__BitWriter *bw) {
  // The array is read without a null check because written_body_length has already refused a null
  // one with a non-zero count.
  for (uint32_t i = 0; i < st.num_points; i++) {
    const VELL__SeekPoint &p = st.points[i];
    if (!put64(bw, p.sample_number, VELL__STREAM_METADATA_SEEKPOINT_SAMPLE_NUMBER_LEN) ||
        !put64(bw, p.stream_offset, VELL__STREAM_METADATA_SEEKPOINT_STREAM_OFFSET_LEN) ||
        !put(bw, p.frame_samples, VELL__STREAM_METADATA_SEEKPOINT_FRAME_SAMPLES_LEN))
      return false;
  }
  return true;
}

bool write_vorbis_comment(const VELL__VorbisComment &vc, VELL__BitWriter *bw) {
  // The object's own vendor string is not used here, matching the swap made in
  // written_body_length. The lengths and the count go through the little-endian append instead of
  // put, as the Vorbis comment format stores them that way.
  const uint32_t vendor_length = (uint32_t)library_vendor_length();
  if (!VELL__bitwriter_append_uint32_le(bw, vendor_length) ||
      !put_bytes(bw, VELL__library_vendor_string, vendor_length) ||
      !VELL__bitwriter_append_uint32_le(bw, vc.num_comments))
    return false;
  for (uint32_t i = 0; i < vc.num_comments; i++) {
    // An empty comment still writes its 4-byte length, which the size calculation has counted.
    if (!VELL__bitwriter_append_uint32_le(bw, vc.comments[i].length) ||
        !put_bytes(bw, vc.comments[i].entry, vc.comments[i].length))
      return false;
  }
  return true;
}

bool write_cuesheet(const VELL__CueSheet &cs, VELL__BitWriter *bw) {
  // The flag is turned into exactly 0 or 1 because put keeps only the low bits: in a one-bit
  // field, a non-zero value of 2 would be written as 0. The reserved zeroes are part of the fixed
  // length and cannot be left out.
  if (!put_bytes(bw, cs.media_catalog_number, VELL__STREAM_METADATA_CUESHEET_MEDIA_CATALOG_NUMBER_LEN / 8) ||
      !put64(bw, cs.lead_in, VELL__STREAM_METADATA_CUESHEET_LEAD_IN_LEN) ||
      !put(bw, cs.is_cd ? 1 : 0, VELL__STREAM_METADATA_CUESHEET_IS_CD_LEN) ||
      !VELL__bitwriter_append_zeroes(bw, VELL__STREAM_METADATA_CUESHEET_RESERVED_LEN) ||
      !put(bw, cs.num_tracks, VELL__STREAM_METADATA_CUESHEET_NUM_TRACKS_LEN))
    return false;
  for (uint32_t t = 0; t < cs.num_tracks; t++) {
    const VELL__CueSheetTrack &track = cs.tracks[t];
    if (!put64(bw, track.offset, VELL__STREAM_METADATA_CUESHEET_TRACK_OFFSET_LEN) ||
        !put(bw, track.number, VELL__STREAM_METADATA_CUESHEET_TRACK_NUMBER_LEN) ||
        !put_bytes(bw, track.isrc, VELL__STREAM_METADATA_CUESHEET_TRACK_ISRC_LEN / 8) ||
        !put(bw, track.type, VELL__STREAM_METADATA_CUESHEET_TRACK_TYPE_LEN) ||
        !put(bw, track.pre_emphasis, VELL__STREAM_METADATA_CUESHEET_TRACK_PRE_EMPHASIS_LEN) ||
        !VELL__bitwriter_append_zeroes(bw, VELL__STREAM_METADATA_CUESHEET_TRACK_RESERVED_LEN) ||
        !put(bw, track.num_indices, VELL__STREAM_METADATA_CUESHEET_TRACK_NUM_INDICES_LEN))
      return false;
    // The indices directly follow the track they belong to, so the reader needs num_indices from
    // the track record to find the next track.
    for (uint32_t i = 0; i < track.num_indices; i++) {
      const VELL__CueSheetIndex &index = track.indices[i];
      if (!put64(bw, index.offset, VELL__STREAM_METADATA_CUESHEET_INDEX_OFFSET_LEN) ||
          !put(bw, index.number, VELL__STREAM_METADATA_CUESHEET_INDEX_NUMBER_LEN) ||
          !VELL__bitwriter_append_zeroes(bw, VELL__STREAM_METADATA_CUESHEET_INDEX_RESERVED_LEN))
        return false;
    }
  }
  return true;
}

bool write_picture(const VELL__Picture &p, VELL__BitWriter *bw) {
  // These repeat the strlen calls of written_body_length, so the strings must not change between
  // the two passes.
  const uint32_t mime_length = (uint32_t)std::strlen(p.mime_type);
  const uint32_t description_length = (uint32_t)std::strlen(reinterpret_cast<const char *>(p.description));
  return put(bw, p.type, VELL__STREAM_METADATA_PICTURE_TYPE_LEN) &&
         put(bw, mime_length, VELL__STREAM_METADATA_PICTURE_MIME_TYPE_LENGTH_LEN) &&
         put_bytes(bw, p.mime_type, mime_length) &&
         put(bw, description_length, VELL__STREAM_METADATA_PICTURE_DESCRIPTION_LENGTH_LEN) &&
         put_bytes(bw, p.description, description_length) &&
         put(bw, p.width, VELL__STREAM_METADATA_PICTURE_WIDTH_LEN) &&
         put(bw, p.height, VELL__STREAM_METADATA_PICTURE_HEIGHT_LEN) &&
         put(bw, p.depth, VELL__STREAM_METADATA_PICTURE_DEPTH_LEN) &&
         put(bw, p.colors, VELL__STREAM_METADATA_PICTURE_COLORS_LEN) &&
         put(bw, p.data_length, VELL__STREAM_METADATA_PICTURE_DATA_LENGTH_LEN) &&
         put_bytes(bw, p.data, p.data_length);
}

// ---------------------------------------------------------------------------------------------
// Subframes and residual
// ---------------------------------------------------------------------------------------------

bool is_rice2(const VELL__ResidualCoding &coding) {
  // Any other method counts as plain Rice here, so the method has to be validated first, as
  // residual_is_writable does.
  return coding.method == VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2;
}

// A residual coding the decoder can read back exactly: a known method, an order the 4-bit field
// holds and that splits the block evenly, a first partition that is not negative, a table with
// an entry per partition, Rice parameters below the escape code and escape widths in 5 bits.
bool residual_is_writable(const VELL__ResidualCoding &coding, const int32_t *residual,
                          uint32_t residual_samples, uint32_t predictor_order) {
  if (coding.method != VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE &&
      coding.method != VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2)
    return false;
  const uint32_t order = coding.partition_order;
  // This has to come before the shifts by order and before the loop over 1 << order entries.
  if (order > VELL__MAX_RICE_PARTITION_ORDER) return false;
  if (residual_samples > 0 && residual == nullptr) return false;
  const VELL__RicePartitionTable *table = coding.partitions;
  if (table == nullptr || table->parameter == nullptr || table->raw_bits == nullptr ||
      table->capacity_order < order)
    return false;
  // With order 0 the single partition takes all the residual samples, so there is nothing to split
  // and neither test applies.
  if (order > 0) {
    const uint64_t block = uint64_t{residual_samples} + predictor_order;
    // The block is the residual plus the warm-up samples. With 4088 + 8 = 4096 samples, order 3
    // passes, but a block of 4100 fails because 4100 is not a multiple of 8.
    if ((block & ((uint64_t{1} << order) - 1)) != 0) return false;
    // The first partition gives up predictor_order values. For a block of 4096 and a predictor of
    // order 8, partition order 9 leaves it 8 - 8 = 0 values, which is allowed, while order 10
    // would leave 4 - 8.
    if ((block >> order) < predictor_order) return false;
  }
  const uint32_t escape = is_rice2(coding) ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER
                                           : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER;
  for (uint32_t j = 0; j < (1u << order); j++) {
    // A raw_bits entry of zero marks a Rice-coded partition, and any other value is the width of
    // an escaped one. The parameter is checked only in the first case, because an escaped
    // partition never writes it.
    if (table->raw_bits[j] == 0 ? table->parameter[j] >= escape
                                : table->raw_bits[j] >= (1u << VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_RAW_LEN))
      return false;
  }
  return true;
}

bool framing_write_residual_method(const VELL__ResidualCoding &coding, VELL__BitWriter *bw) {
  // These two fields come before the partitions because they determine how wide each parameter is
  // and how many partitions follow.
  return put(bw, coding.method, VELL__ENTROPY_CODING_METHOD_TYPE_LEN) &&
         put(bw, coding.partition_order, VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ORDER_LEN);
}

// Every partition: parameter and Rice codes, or the escape code, width and raw values. With
// order o > 0 each partition holds (n + p) >> o values, the first p fewer.
bool framing_write_rice_partitions(const VELL__ResidualCoding &coding, const int32_t *residual,
                                   uint32_t residual_samples, uint32_t predictor_order,
                                   VELL__BitWriter *bw) {
  // Expects a coding that residual_is_writable has accepted: the table is dereferenced and indexed
  // below without further checks.
  const uint32_t order = coding.partition_order;
  const VELL__RicePartitionTable &table = *coding.partitions;
  const uint32_t parameter_len = is_rice2(coding) ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_PARAMETER_LEN
                                                  : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_PARAMETER_LEN;
  const uint32_t escape = is_rice2(coding) ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER
                                           : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER;
  // For 4088 residual samples, predictor order 8 and partition order 3, this is 4096 >> 3 = 512.
  // The first partition then holds 504 values and the other seven 512, which adds up to 4088
  // again.
  const uint32_t full = order == 0 ? residual_samples : (residual_samples + predictor_order) >> order;
  uint32_t at = 0;
  for (uint32_t j = 0; j < (1u << order); j++) {
    // The warm-up samples count towards the first partition's share but are written separately, so
    // they are taken off here. With order 0 they were never added to full.
    const uint32_t count = (j == 0 && order > 0) ? full - predictor_order : full;
    const int32_t *values = residual + at;
    at += count;
    if (table.raw_bits[j] == 0) {
      // A partition without values still writes its parameter, since the reader expects one per
      // partition.
      if (!put(bw, table.parameter[j], parameter_len) ||
          (count > 0 && !VELL__bitwriter_append_rice_signed_block(bw, values, count, table.parameter[j])))
        return false;
    } else {
      // The escape code stands where the parameter would, and tells the reader that a width and
      // plain signed values follow.
      const uint32_t width = table.raw_bits[j];
      if (!put(bw, escape, parameter_len) ||
          !put(bw, width, VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_RAW_LEN))
        return false;
      for (uint32_t i = 0; i < count; i++)
        if (!VELL__bitwriter_append_raw_int32(bw, values[i], width)) return false;
    }
  }
  return true;
}

// Type byte (zero pad, 6 type bits, wasted-bits flag), then the wasted-bits count in unary.
bool write_subframe_header(uint32_t type_bits, uint32_t wasted_bits, VELL__BitWriter *bw) {
  constexpr uint32_t header_len =
      VELL__SUBFRAME_ZERO_PAD_LEN + VELL__SUBFRAME_TYPE_LEN + VELL__SUBFRAME_WASTED_BITS_FLAG_LEN;
  // The flag takes the lowest bit, so callers must leave it clear in type_bits. That is why they
  // shift a predictor order left by one.
  if (!put(bw, type_bits | (wasted_bits != 0 ? 1u : 0u), header_len)) return false;
  // Three wasted bits set the flag and append unary 2. With none the count is left out altogether,
  // and the test also keeps the subtraction from wrapping.
  return wasted_bits == 0 || VELL__bitwriter_append_unary(bw, wasted_bits - 1);
}

bool write_samples(const int32_t *samples, uint32_t count, uint32_t bits_per_sample, VELL__BitWriter *bw) {
  // Values go to the signed append directly, without the masking of put. The LPC writer also uses
  // this for its coefficients, passing their precision as the width.
  for (uint32_t i = 0; i < count; i++)
    if (!VELL__bitwriter_append_raw_int32(bw, samples[i], bits_per_sample)) return false;
  return true;
}

}  // namespace

bool VELL__framing_write_metadata_block(const VELL__MetadataObject *block, VELL__BitWriter *bw) {
  // A larger code would be cut down by put to a different type, so it is refused before the
  // contents are looked at.
  if (block->type > VELL__MAX_METADATA_TYPE_CODE) return false;
  const uint64_t body = written_body_length(block);
  if (body == kNoLength || body > VELL__MAX_METADATA_BLOCK_LENGTH) return false;
  // Any other disagreement between header and body would shift every later byte of the stream.
  if (block->type != VELL__METADATA_TYPE_VORBIS_COMMENT && body != block->length) return false;
  // The request is in bits and covers header and body together, so a refusal here comes before
  // anything has been appended.
  if (!VELL__bitwriter_reserve(bw, (uint64_t{VELL__STREAM_METADATA_HEADER_LENGTH} + body) * 8))
    return false;

  // The header announces the computed body, not block->length, because the two can differ for a
  // VORBIS_COMMENT.
  if (!put(bw, block->is_last ? 1 : 0, VELL__STREAM_METADATA_IS_LAST_LEN) ||
      !put(bw, block->type, VELL__STREAM_METADATA_TYPE_LEN) ||
      !put(bw, (uint32_t)body, VELL__STREAM_METADATA_LENGTH_LEN))
    return false;

  const auto &d = block->data;
  switch (block->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return write_streaminfo(d.stream_info, bw);
    case VELL__METADATA_TYPE_PADDING:
      // The append counts bits, hence the 8. By this point the length equals the body size, which
      // has passed the maximum.
      return VELL__bitwriter_append_zeroes(bw, block->length * 8);
    case VELL__METADATA_TYPE_APPLICATION: {
      const uint32_t id_bytes = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
      // The subtraction cannot wrap, as a length shorter than the id was rejected when the body
      // was measured.
      return put_bytes(bw, d.application.id, id_bytes) &&
             put_bytes(bw, d.application.data, block->length - id_bytes);
    }
    case VELL__METADATA_TYPE_SEEKTABLE:
      return write_seektable(d.seek_table, bw);
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      return write_vorbis_comment(d.vorbis_comment, bw);
    case VELL__METADATA_TYPE_CUESHEET:
      return write_cuesheet(d.cue_sheet, bw);
    case VELL__METADATA_TYPE_PICTURE:
      return write_picture(d.picture, bw);
    default:
      return put_bytes(bw, d.unknown.data, block->length);
  }
}

bool VELL__framing_write_frame_header(const VELL__FrameHeader *header, VELL__BitWriter *bw) {
  // Decides three things that must agree: the limit on the number, the blocking strategy bit and
  // which of the two number encodings is used.
  const bool by_sample = header->number_type == VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER;
  // Reject what the header's fields cannot carry, and a writer already holding bits, whose
  // bytes the CRC-8 would wrongly cover.
  if (VELL__bitwriter_total_bits(bw) != 0) return false;
  // The size can be stored as one less than its value, so zero would wrap, and 65536 becomes
  // 65535, the largest 16-bit number.
  if (header->blocksize == 0 || header->blocksize > 65536) return false;
  if (by_sample ? header->number.sample_number >= (uint64_t{1} << 36)
                : header->number.frame_number >= (uint32_t{1} << 31))
    return false;
  uint32_t channel_code;
  // Independent channels are coded as their count minus one, so mono gives 0. The three joint
  // stereo modes have fixed codes and do not look at header->channels.
  switch (header->channel_assignment) {
    case VELL__CHANNEL_ASSIGNMENT_INDEPENDENT:
      if (header->channels == 0 || header->channels > VELL__MAX_CHANNELS) return false;
      channel_code = header->channels - 1;
      break;
    case VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE: channel_code = 8; break;
    case VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE: channel_code = 9; break;
    case VELL__CHANNEL_ASSIGNMENT_MID_SIDE: channel_code = 10; break;
    default: return false;
  }

  // Both codes are kept because they are needed twice: in their own fields, and after the frame
  // number to decide whether explicit values follow.
  const uint32_t blocksize_code = VELL__format_blocksize_code(header->blocksize);
  const uint32_t rate_code = VELL__format_sample_rate_code(header->sample_rate);
  if (!put(bw, VELL__FRAME_HEADER_SYNC, VELL__FRAME_HEADER_SYNC_LEN) ||
      !put(bw, 0, VELL__FRAME_HEADER_RESERVED_LEN) ||
      !put(bw, by_sample ? 1 : 0, VELL__FRAME_HEADER_BLOCKING_STRATEGY_LEN) ||
      !put(bw, blocksize_code, VELL__FRAME_HEADER_BLOCK_SIZE_LEN) ||
      !put(bw, rate_code, VELL__FRAME_HEADER_SAMPLE_RATE_LEN) ||
      !put(bw, channel_code, VELL__FRAME_HEADER_CHANNEL_ASSIGNMENT_LEN) ||
      !put(bw, VELL__format_sample_size_code(header->bits_per_sample), VELL__FRAME_HEADER_BITS_PER_SAMPLE_LEN) ||
      !put(bw, 0, VELL__FRAME_HEADER_ZERO_PAD_LEN))
    return false;
  if (!(by_sample ? VELL__bitwriter_append_utf8_uint64(bw, header->number.sample_number)
                  : VELL__bitwriter_append_utf8_uint32(bw, header->number.frame_number)))
    return false;

  // Codes 6 and 7 announce an explicit block size of 8 or 16 bits. It must come before any
  // explicit sample rate, so the order of these tests is the order in the stream.
  if (blocksize_code == 6 && !put(bw, header->blocksize - 1, 8)) return false;
  if (blocksize_code == 7 && !put(bw, header->blocksize - 1, 16)) return false;
  // The three rate codes differ in unit: thousands of hertz, single hertz and tens of hertz. Under
  // code 14, a rate of 96000 is written as 9600.
  if (rate_code == 12 && !put(bw, header->sample_rate / 1000, 8)) return false;
  if (rate_code == 13 && !put(bw, header->sample_rate, 16)) return false;
  if (rate_code == 14 && !put(bw, header->sample_rate / 10, 16)) return false;

  uint8_t crc;
  // The checksum is taken after the optional fields so that it covers them too, and before its own
  // byte is appended.
  return VELL__bitwriter_crc8(bw, &crc) && put(bw, crc, VELL__FRAME_HEADER_CRC_LEN);
}

bool VELL__framing_write_constant_subframe(const VELL__ConstantSubframe *subframe,
                                           uint32_t bits_per_sample, uint32_t wasted_bits,
                                           VELL__BitWriter *bw) {
  // A single value stands for the whole block, so no sample count is needed here.
  return write_subframe_header(VELL__SUBFRAME_TYPE_CONSTANT_BYTE_ALIGNED_MASK, wasted_bits, bw) &&
         VELL__bitwriter_append_raw_int32(bw, subframe->value, bits_per_sample);
}

bool VELL__framing_write_verbatim_subframe(const VELL__VerbatimSubframe *subframe, uint32_t samples,
                                           uint32_t bits_per_sample, uint32_t wasted_bits,
                                           VELL__BitWriter *bw) {
  if (samples > 0 && subframe->samples == nullptr) return false;
  return write_subframe_header(VELL__SUBFRAME_TYPE_VERBATIM_BYTE_ALIGNED_MASK, wasted_bits, bw) &&
         write_samples(subframe->samples, samples, bits_per_sample, bw);
}

bool VELL__framing_write_fixed_subframe(const VELL__FixedSubframe *subframe,
                                        uint32_t residual_samples, uint32_t bits_per_sample,
                                        uint32_t wasted_bits, VELL__BitWriter *bw) {
  // The order is bounded before it is shifted into the type bits and used as the number of warm-up
  // samples to read.
  if (subframe->order > VELL__MAX_FIXED_ORDER ||
      !residual_is_writable(subframe->residual_coding, subframe->residual, residual_samples, subframe->order))
    return false;
  // Order 2 adds 2 << 1 = 4 to the mask. The warm-up samples come first because the reader needs
  // them to start predicting, and the residual follows.
  return write_subframe_header(VELL__SUBFRAME_TYPE_FIXED_BYTE_ALIGNED_MASK | (subframe->order << 1),
                               wasted_bits, bw) &&
         write_samples(subframe->warmup, subframe->order, bits_per_sample, bw) &&
         framing_write_residual_method(subframe->residual_coding, bw) &&
         framing_write_rice_partitions(subframe->residual_coding, subframe->residual,
                                       residual_samples, subframe->order, bw);
}

bool VELL__framing_write_lpc_subframe(const VELL__LPCSubframe *subframe, uint32_t residual_samples,
                                      uint32_t bits_per_sample, uint32_t wasted_bits,
                                      VELL__BitWriter *bw) {
  // The shift is a signed field. At 5 bits this gives (1 << 4) - 1 = 15, so the accepted range is
  // -16 to 15.
  constexpr int32_t max_shift = (1 << (VELL__SUBFRAME_LPC_QLP_SHIFT_LEN - 1)) - 1;
  // Zero is rejected below because the order is stored as one less than its value and would wrap.
  const uint32_t order = subframe->order;
  const uint32_t precision = subframe->qlp_coeff_precision;
  // Precision is stored as precision - 1 in 4 bits, and the all-ones value is reserved.
  if (order == 0 || order > VELL__MAX_LPC_ORDER || precision == 0 ||
      precision > VELL__MAX_QLP_COEFF_PRECISION || subframe->quantization_level > max_shift ||
      subframe->quantization_level < -max_shift - 1 ||
      !residual_is_writable(subframe->residual_coding, subframe->residual, residual_samples, order))
    return false;
  // Order 8 adds 7 << 1 = 14 to the mask. Precision and shift go out before the coefficients,
  // since the reader has to know how wide each coefficient is.
  return write_subframe_header(VELL__SUBFRAME_TYPE_LPC_BYTE_ALIGNED_MASK | ((order - 1) << 1),
                               wasted_bits, bw) &&
         write_samples(subframe->warmup, order, bits_per_sample, bw) &&
         put(bw, precision - 1, VELL__SUBFRAME_LPC_QLP_COEFF_PRECISION_LEN) &&
         VELL__bitwriter_append_raw_int32(bw, subframe->quantization_level, VELL__SUBFRAME_LPC_QLP_SHIFT_LEN) &&
         write_samples(subframe->qlp_coeff, order, precision, bw) &&
         framing_write_residual_method(subframe->residual_coding, bw) &&
         framing_write_rice_partitions(subframe->residual_coding, subframe->residual,
                                       residual_samples, order, bw);
}
