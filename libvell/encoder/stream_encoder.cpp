// The stream encoder object: creation, settings, getters, initialisation with the stream head,
// the output path shared by the head and the frames, finish with the head rewrite, and the
// encoder's own FILE callbacks.
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

#include "bitmath.h"
#include "fixed.h"
#include "framing.h"
#include "lpc.h"
#include "lpc_analysis.h"
#include "stream_encoder_private.h"

// Runs one encoder from creation to finish. Setters store values while the state is UNINITIALIZED;
// initialisation checks and completes them, allocates the buffers and writes the marker and
// metadata blocks. The head blocks and the frames leave through the same emit step, which
// optionally verifies the bytes, asks the client for the position and hands them to the write
// callback. Finish codes the leftover samples, seeks back to patch STREAMINFO and the seek table,
// then frees the buffers and restores the defaults so the object can be initialised again. The
// state field steers all of this: it gates the setters and init, and it keeps the reason when a
// step fails.
const char *const VELL__StreamEncoderStateNames[9] = {
    "VELL__STREAM_ENCODER_OK",
    "VELL__STREAM_ENCODER_UNINITIALIZED",
    "VELL__STREAM_ENCODER_OGG_ERROR",
    "VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR",
    "VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA",
    "VELL__STREAM_ENCODER_CLIENT_ERROR",
    "VELL__STREAM_ENCODER_IO_ERROR",
    "VELL__STREAM_ENCODER_FRAMING_ERROR",
    "VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR"};

// Meant for lookup by status value, so the entries have to stay in the order of the enumerators
// and a new status needs its string at the matching position.
const char *const VELL__StreamEncoderInitStatusNames[14] = {
    "VELL__STREAM_ENCODER_INIT_STATUS_OK",
    "VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR",
    "VELL__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_MAX_LPC_ORDER",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION",
    "VELL__STREAM_ENCODER_INIT_STATUS_BLOCK_SIZE_TOO_SMALL_FOR_LPC_ORDER",
    "VELL__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE",
    "VELL__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA",
    "VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED"};

const char *const VELL__StreamEncoderReadStatusNames[4] = {
    "VELL__STREAM_ENCODER_READ_STATUS_CONTINUE", "VELL__STREAM_ENCODER_READ_STATUS_END_OF_STREAM",
    "VELL__STREAM_ENCODER_READ_STATUS_ABORT", "VELL__STREAM_ENCODER_READ_STATUS_UNSUPPORTED"};

const char *const VELL__StreamEncoderWriteStatusNames[2] = {
    "VELL__STREAM_ENCODER_WRITE_STATUS_OK", "VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR"};

const char *const VELL__StreamEncoderSeekStatusNames[3] = {
    "VELL__STREAM_ENCODER_SEEK_STATUS_OK", "VELL__STREAM_ENCODER_SEEK_STATUS_ERROR",
    "VELL__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED"};

const char *const VELL__StreamEncoderTellStatusNames[3] = {
    "VELL__STREAM_ENCODER_TELL_STATUS_OK", "VELL__STREAM_ENCODER_TELL_STATUS_ERROR",
    "VELL__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED"};

//                                       ms     loose  lpc prec search escape exh   min max dist
const VELL__CompressionLevelPreset VELL__CompressionLevelPresets[9] = {
    {false, false, 0, 0, false, false, false, 0, 3, 0},
    {true, true, 0, 0, false, false, false, 0, 3, 0},
    {true, false, 0, 0, false, false, false, 0, 3, 0},
    {false, false, 6, 0, false, false, false, 0, 4, 0},
    {true, true, 8, 0, false, false, false, 0, 4, 0},
    {true, false, 8, 0, false, false, false, 0, 5, 0},
    {true, false, 8, 0, false, false, false, 0, 6, 0},
    {true, false, 8, 0, false, false, true, 0, 6, 0},
    {true, false, 12, 0, false, false, true, 0, 6, 0}};

namespace {

// The sample count occupies 36 bits in STREAMINFO, so the limit is 68,719,476,735 samples, about
// 18 days at 44100 Hz. A larger count is written as 0, which stands for unknown.
constexpr uint64_t kMaxTotalSamples = (uint64_t{1} << 36) - 1;
// These three are byte offsets inside the STREAMINFO body, past the block header. Two 2-byte block
// sizes end at byte 4, and two 3-byte frame sizes fill bytes 4 to 9. Then come 20 bits of sample
// rate, 3 of channels, 5 of sample width and 36 of sample count, which end at byte 18, where the
// MD5 begins.
constexpr uint32_t kStreaminfoMd5Offset = 18;
// The sample count starts in the middle of this byte: 10 bytes plus 28 bits come before it. A
// rewrite here therefore has to supply the low four bits of the sample width again in the upper
// half of the byte.
constexpr uint32_t kStreaminfoTotalSamplesOffset = 13;
constexpr uint32_t kStreaminfoFrameSizeOffset = 4;
// The largest value of the 24-bit field, 16,777,215. It goes into the in-memory STREAMINFO after
// the head is out, so that the first real frame size is not larger than the starting minimum.
constexpr uint32_t kUnknownMinFrameSize = (1u << 24) - 1;

// Every per-channel record pair, the mid/side pairs included.
template <typename F>
void for_each_workspace(VELL__StreamEncoderWork *w, F f) {
  // Visits all the records in the arrays, not just those of the configured channel count, so setup
  // and cleanup don't depend on a setting that may have changed in between.
  for (auto &ws : w->channel) f(ws);
  for (auto &ws : w->mid_side) f(ws);
}

// Called for a new encoder and again at the end of finish. It overwrites the metadata pointer
// without freeing it, so the list has to be released first, and it leaves the state alone because
// finish may need to keep an error there.
void set_defaults(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  s->verify = false;
  s->streamable_subset = true;
  s->do_md5_sum = true;
  s->do_mid_side_stereo = false;
  s->loose_mid_side_stereo = false;
  s->channels = 2;
  s->bits_per_sample = 16;
  s->sample_rate = 44100;
  // Zero asks init to choose: 1152 samples without LPC, 4096 with it.
  s->blocksize = 0;
  s->num_apodizations = 1;
  s->apodizations[0].kind = VELL__APODIZATION_TUKEY;
  s->apodizations[0].parameter = 0.5f;
  s->max_lpc_order = 0;
  // Zero asks init to derive the precision from the sample width and the block size.
  s->qlp_coeff_precision = 0;
  s->do_qlp_coeff_prec_search = false;
  s->do_exhaustive_model_search = false;
  s->do_escape_coding = false;
  s->min_residual_partition_order = 0;
  s->max_residual_partition_order = 0;
  s->rice_parameter_search_dist = 0;
  s->total_samples_estimate = 0;
  s->metadata = nullptr;
  s->num_metadata_blocks = 0;
  w->seek_table = nullptr;
  w->disable_constant_subframes = false;
  w->disable_fixed_subframes = false;
  w->disable_verbatim_subframes = false;
  w->read_callback = nullptr;
  w->seek_callback = nullptr;
  w->tell_callback = nullptr;
  w->write_callback = nullptr;
  w->metadata_callback = nullptr;
  w->progress_callback = nullptr;
  w->client_data = nullptr;
}

// Releases what one stream allocated and nulls the pointers, so a second call, or one after a
// partly failed init, does no harm to them: free accepts null. The aligned pointers point into the
// unaligned allocations and must not be freed themselves. The partition tables are left in place
// for the next stream; delete clears those.
void free_stream_buffers(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  // Frees just the array of pointers made by set_metadata. The metadata objects belong to the
  // caller.
  free(s->metadata);
  s->metadata = nullptr;
  s->num_metadata_blocks = 0;
  for (uint32_t c = 0; c < VELL__MAX_CHANNELS; c++) {
    free(w->integer_signal_unaligned[c]);
    w->integer_signal_unaligned[c] = nullptr;
    w->integer_signal[c] = nullptr;
  }
  for (uint32_t c = 0; c < 2; c++) {
    free(w->integer_signal_mid_side_unaligned[c]);
    w->integer_signal_mid_side_unaligned[c] = nullptr;
    w->integer_signal_mid_side[c] = nullptr;
  }
  for (uint32_t i = 0; i < VELL__MAX_APODIZATIONS; i++) {
    free(w->window_unaligned[i]);
    w->window_unaligned[i] = nullptr;
    w->window[i] = nullptr;
  }
  free(w->windowed_signal_unaligned);
  w->windowed_signal_unaligned = nullptr;
  w->windowed_signal = nullptr;
  for_each_workspace(w, [](VELL__ChannelWorkspace &ws) {
    for (uint32_t i = 0; i < 2; i++) {
      free(ws.residual_unaligned[i]);
      ws.residual_unaligned[i] = nullptr;
      ws.residual[i] = nullptr;
    }
  });
  free(w->abs_residual_partition_sums_unaligned);
  w->abs_residual_partition_sums_unaligned = nullptr;
  w->abs_residual_partition_sums = nullptr;
  free(w->raw_bits_per_partition_unaligned);
  w->raw_bits_per_partition_unaligned = nullptr;
  w->raw_bits_per_partition = nullptr;
  // With the capacity back at zero, the next resize_buffers allocates again instead of trusting
  // pointers that were just freed.
  w->input_capacity = 0;
  // Reads the verify setting, which is why finish calls this function before set_defaults turns
  // that setting off.
  if (s->verify) VELL__encoder_verify_free(encoder);
  VELL__bitwriter_free(w->frame);
}

// A signal buffer with 4 zero samples before position 0 and room for blocksize + 1 after it.
bool alloc_signal(uint32_t blocksize, int32_t **unaligned, int32_t **aligned) {
  int32_t *base = nullptr;
  // The five extra entries are the four leading zeros and one spare sample at the end. For a block
  // of 4096 that makes 4101 entries, with sample 0 at base + 4.
  if (!VELL__array_alloc_int32(blocksize + 4 + 1, unaligned, &base)) return false;
  // Just the four entries before position 0 are cleared, so a look back of up to four samples from
  // the start of the first block reads zeros. The rest is left as allocated.
  memset(base, 0, 4 * sizeof(int32_t));
  *aligned = base + 4;
  return true;
}

// Allocates all per-block storage for the given block size. The flag ok runs through the loops, so
// the first failure stops further allocation. What was obtained by then stays attached to the
// encoder, and finish frees it because the error state is not UNINITIALIZED.
bool resize_buffers(VELL__StreamEncoder *encoder, uint32_t blocksize) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  if (blocksize <= w->input_capacity) return true;
  bool ok = true;
  for (uint32_t c = 0; ok && c < s->channels; c++)
    ok = alloc_signal(blocksize, &w->integer_signal_unaligned[c], &w->integer_signal[c]);
  // The mid and side buffers are allocated for any channel count, so code that touches them
  // doesn't have to ask whether the stream is stereo.
  for (uint32_t c = 0; ok && c < 2; c++)
    ok = alloc_signal(blocksize, &w->integer_signal_mid_side_unaligned[c],
                      &w->integer_signal_mid_side[c]);
  // Windows and the windowed signal serve LPC analysis alone. With a maximum order of 0 they stay
  // null, and the window computation further down is skipped under the same condition.
  if (ok && s->max_lpc_order > 0) {
    for (uint32_t i = 0; ok && i < s->num_apodizations; i++)
      ok = VELL__array_alloc_real(blocksize, &w->window_unaligned[i], &w->window[i]);
    if (ok) ok = VELL__array_alloc_real(blocksize, &w->windowed_signal_unaligned, &w->windowed_signal);
  }
  for (uint32_t c = 0; ok && c < s->channels; c++)
    for (uint32_t i = 0; ok && i < 2; i++)
      ok = VELL__array_alloc_int32(blocksize, &w->channel[c].residual_unaligned[i],
                                   &w->channel[c].residual[i]);
  for (uint32_t c = 0; ok && c < 2; c++)
    for (uint32_t i = 0; ok && i < 2; i++)
      ok = VELL__array_alloc_int32(blocksize, &w->mid_side[c].residual_unaligned[i],
                                   &w->mid_side[c].residual[i]);
  if (ok)
    ok = VELL__array_alloc_uint64(blocksize * 2, &w->abs_residual_partition_sums_unaligned,
                                  &w->abs_residual_partition_sums);
  // Raw bit counts are needed just for escape coding, so this pointer stays null while that
  // setting is off.
  if (ok && s->do_escape_coding)
    ok = VELL__array_alloc_unsigned(blocksize * 2, &w->raw_bits_per_partition_unaligned,
                                    &w->raw_bits_per_partition);
  // Grow every partition table once so that coding never has to.
  const uint32_t table_order = s->max_residual_partition_order > VELL__MIN_PARTITION_TABLE_ORDER
                                   ? s->max_residual_partition_order
                                   : VELL__MIN_PARTITION_TABLE_ORDER;
  // The lambda captures ok by reference: after one table fails, the remaining records are still
  // visited but allocate nothing.
  for_each_workspace(w, [&](VELL__ChannelWorkspace &ws) {
    for (uint32_t i = 0; ok && i < 2; i++)
      ok = VELL__rice_partition_table_ensure(&ws.partitions[i], table_order);
  });
  for (uint32_t i = 0; ok && i < 2; i++)
    ok = VELL__rice_partition_table_ensure(&w->partitions_extra[i], table_order);
  // The windows depend on the block size and not on the audio, so they are computed once here.
  // This has to wait until the allocations have succeeded, since it writes into those buffers.
  if (ok && s->max_lpc_order > 0) {
    for (uint32_t i = 0; i < s->num_apodizations; i++)
      VELL__apodization_compute(&s->apodizations[i], w->window[i], (int32_t)blocksize);
  }
  // The capacity is raised only on success, so a failed attempt is not mistaken for usable buffers
  // later.
  if (!ok) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  w->input_capacity = blocksize;
  return true;
}

// Hands bytes to the write callback, learning their position first (block offsets for the
// head, seek points for frames).
bool deliver(VELL__StreamEncoder *encoder, const uint8_t buffer[], size_t bytes, uint32_t samples) {
  // The position has to be asked before the write, because afterwards the client's stream has
  // moved past the bytes. The byte and sample counters are also raised only after the write
  // succeeds, so during the callback they still describe what came before this piece.
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  uint64_t position = 0;
  bool position_known = false;
  if (w->tell_callback) {
    const VELL__StreamEncoderTellStatus status =
        w->tell_callback(encoder, &position, w->client_data);
    // An ERROR answer ends encoding, while UNSUPPORTED is tolerated: the position is put back to 0
    // in case the callback wrote to it, and the offsets that depend on it stay unknown.
    if (status == VELL__STREAM_ENCODER_TELL_STATUS_ERROR) {
      s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
      return false;
    }
    if (status == VELL__STREAM_ENCODER_TELL_STATUS_OK)
      position_known = true;
    else
      position = 0;
  }
  // A piece with zero samples belongs to the head. Each metadata block is emitted on its own, so
  // its first byte is the header byte, and masking with 0x7F removes the last-block flag and
  // leaves the type.
  if (samples == 0 && bytes > 0) {
    const uint32_t type = buffer[0] & 0x7F;
    if (type == VELL__METADATA_TYPE_STREAMINFO) {
      s->streaminfo_offset = position;
      // STREAMINFO needs a separate flag because offset 0 alone could not tell a real position
      // from an unknown one. The seek table uses 0 itself as unknown, since the marker and
      // STREAMINFO come before it.
      s->streaminfo_offset_known = position_known;
    } else if (type == VELL__METADATA_TYPE_SEEKTABLE && s->seektable_offset == 0) {
      s->seektable_offset = position;
    }
  }
  // A point needs a told position: an unknown one would store a wrapped offset.
  if (w->seek_table && s->audio_offset > 0 && w->seek_table->num_points > 0 && position_known) {
    // samples_written still excludes this frame, so it is the number of the frame's first sample.
    // The block size is right for the final short frame too, because finish lowers it before
    // coding that frame. The head does not get here: audio_offset is 0 until it has been written.
    const uint64_t first = w->samples_written;
    const uint64_t last = first + s->blocksize - 1;
    // Relies on the points being in ascending order, so each frame resumes where the previous one
    // stopped. With blocks of 4096 and points at 0, 5000 and 6000, the first frame takes point 0
    // and breaks at 5000. The second covers 4096 to 8191 and takes both others, which then both
    // hold sample 4096.
    for (uint32_t i = w->first_seekpoint_to_check; i < w->seek_table->num_points; i++) {
      VELL__SeekPoint &point = w->seek_table->points[i];
      if (point.sample_number > last) break;
      if (point.sample_number >= first) {
        point.sample_number = first;
        // Seek offsets count from the first byte of the first frame, not from the start of the
        // stream.
        point.stream_offset = position - s->audio_offset;
        point.frame_samples = s->blocksize;
      }
      // Points below the frame's range are stepped over as well, unchanged, so they are not looked
      // at again for later frames.
      w->first_seekpoint_to_check++;
    }
  }
  const VELL__StreamEncoderWriteStatus status = w->write_callback(
      encoder, buffer, bytes, samples, w->current_frame_number, w->client_data);
  // Whatever the client answers other than OK stops the encoder. The counters are not advanced for
  // the failed piece.
  if (status != VELL__STREAM_ENCODER_WRITE_STATUS_OK) {
    s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
    return false;
  }
  w->bytes_written += bytes;
  w->samples_written += samples;
  if (w->current_frame_number + 1 > w->frames_written)
    w->frames_written = w->current_frame_number + 1;
  return true;
}

// Appends the head pieces to the frame writer and emits each.
bool write_block(VELL__StreamEncoder *encoder, const VELL__MetadataObject *block) {
  // A block is emitted right after it is framed, rather than collected with others, because
  // deliver reads the type from the first byte and records the block's position. The zero passed
  // on marks the piece as head data.
  if (!VELL__framing_write_metadata_block(block, encoder->work->frame)) {
    encoder->settings->state = VELL__STREAM_ENCODER_FRAMING_ERROR;
    return false;
  }
  return VELL__encoder_emit(encoder, 0);
}

// Writes the marker, STREAMINFO, a comment block if the caller supplied none, then the caller's
// blocks in their order. The values in STREAMINFO are provisional, and finish replaces the ones
// known only at the end if the client can seek.
bool write_head(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  if (!VELL__bitwriter_append_raw_uint32(w->frame, VELL__STREAM_MARKER_VALUE,
                                         VELL__STREAM_MARKER_LEN)) {
    s->state = VELL__STREAM_ENCODER_FRAMING_ERROR;
    return false;
  }
  if (!VELL__encoder_emit(encoder, 0)) return false;
  // The verifier is told what to expect next. The change comes after the marker has been emitted,
  // since the emit step is what passes bytes to the verifier.
  if (s->verify) w->verify.hint = VELL__VERIFY_HINT_METADATA;

  VELL__MetadataObject &si = w->streaminfo;
  si.type = VELL__METADATA_TYPE_STREAMINFO;
  // STREAMINFO is never the last block here: either the caller's list holds a comment block or one
  // is added below.
  si.is_last = false;
  si.length = VELL__STREAM_METADATA_STREAMINFO_LENGTH;
  si.data.stream_info.min_blocksize = s->blocksize;
  si.data.stream_info.max_blocksize = s->blocksize;
  si.data.stream_info.min_framesize = 0;
  si.data.stream_info.max_framesize = 0;
  si.data.stream_info.sample_rate = s->sample_rate;
  si.data.stream_info.channels = s->channels;
  si.data.stream_info.bits_per_sample = s->bits_per_sample;
  // A count the 36-bit field cannot hold is written as unknown rather than truncated.
  si.data.stream_info.total_samples =
      s->total_samples_estimate <= kMaxTotalSamples ? s->total_samples_estimate : 0;
  // With the MD5 switched off these zeros remain to the end; otherwise finish replaces them with
  // the digest.
  memset(si.data.stream_info.md5sum, 0, sizeof si.data.stream_info.md5sum);
  if (s->do_md5_sum) VELL__md5_init(&w->md5context);
  if (!write_block(encoder, &si)) return false;
  // From here on the in-memory STREAMINFO stops being what was written and becomes the running
  // record that finish stores. Resetting it any earlier would send these starting values out in
  // place of the caller's estimate.
  si.data.stream_info.min_framesize = kUnknownMinFrameSize;
  si.data.stream_info.total_samples = 0;
  // Starting at the two extremes makes the first frame set both the smallest and the largest size
  // without a special case.
  w->smallest_frame_bytes = UINT64_MAX;
  w->largest_frame_bytes = 0;

  bool has_vorbis_comment = false;
  for (uint32_t i = 0; i < s->num_metadata_blocks; i++)
    if (s->metadata[i]->type == VELL__METADATA_TYPE_VORBIS_COMMENT) has_vorbis_comment = true;
  if (!has_vorbis_comment) {
    // A block with an empty vendor string and no comments. Its length of 8 covers the two 4-byte
    // fields, the vendor length and the comment count. It is the last block only when the caller's
    // list is empty.
    VELL__MetadataObject vc;
    memset(&vc, 0, sizeof vc);
    vc.type = VELL__METADATA_TYPE_VORBIS_COMMENT;
    vc.is_last = s->num_metadata_blocks == 0;
    vc.length = 4 + 4;
    if (!write_block(encoder, &vc)) return false;
  }
  for (uint32_t i = 0; i < s->num_metadata_blocks; i++) {
    // This writes into the caller's own object, as the encoder holds copies of the pointers and
    // not of the blocks. The flag the caller set is ignored: in a list of three it becomes false,
    // false, true.
    s->metadata[i]->is_last = i + 1 == s->num_metadata_blocks;
    if (!write_block(encoder, s->metadata[i])) return false;
  }
  return true;
}

// The body size a block's fields call for, or a value of 2^24 or more when the fields cannot
// form a body (so that the caller refuses the block).
uint64_t body_size(const VELL__MetadataObject *block) {
  // One past the largest 32-bit value, so it can't equal a 32-bit block length and also lies far
  // above the 24-bit limit. Either comparison in metadata_is_valid refuses it.
  constexpr uint64_t kInvalid = uint64_t{1} << 32;
  switch (block->type) {
    case VELL__METADATA_TYPE_PADDING:
      return block->length;
    case VELL__METADATA_TYPE_APPLICATION:
      // The first 4 bytes of the body are the application id, stored apart from the data pointer.
      // A length of exactly 4 is therefore valid with no data.
      if (block->length < 4) return kInvalid;
      if (block->length > 4 && !block->data.application.data) return kInvalid;
      return block->length;
    case VELL__METADATA_TYPE_SEEKTABLE: {
      const VELL__SeekTable &t = block->data.seek_table;
      if (t.num_points > 0 && !t.points) return kInvalid;
      // The multiplication is done in 64 bits. With 18-byte points, a count of 300,000,000 gives
      // 5,400,000,000; in 32 bits that would wrap to a smaller number and could pass for a
      // plausible length.
      return uint64_t{t.num_points} * VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
    }
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      const VELL__VorbisComment &vc = block->data.vorbis_comment;
      if (vc.num_comments > 0 && !vc.comments) return kInvalid;
      // The 8 covers the vendor length and the comment count, and each comment adds a 4-byte
      // length. A vendor string of 10 bytes with comments of 5 and 7 bytes gives 8 + 10 + 9 + 11 =
      // 38.
      uint64_t size = 8 + uint64_t{vc.vendor_string.length};
      for (uint32_t i = 0; i < vc.num_comments; i++) {
        if (vc.comments[i].length > 0 && !vc.comments[i].entry) return kInvalid;
        size += 4 + uint64_t{vc.comments[i].length};
      }
      return size;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      const VELL__CueSheet &cs = block->data.cue_sheet;
      // The track count is bounded before the loop, so a bad count is refused without walking the
      // track array.
      if (cs.num_tracks > 255 || (cs.num_tracks > 0 && !cs.tracks)) return kInvalid;
      uint64_t size = VELL__CUESHEET_FIXED_LENGTH;
      for (uint32_t i = 0; i < cs.num_tracks; i++) {
        if (cs.tracks[i].num_indices > 0 && !cs.tracks[i].indices) return kInvalid;
        size += VELL__CUESHEET_TRACK_LENGTH +
                uint64_t{VELL__CUESHEET_INDEX_LENGTH} * cs.tracks[i].num_indices;
      }
      return size;
    }
    case VELL__METADATA_TYPE_PICTURE: {
      const VELL__Picture &p = block->data.picture;
      if (!p.mime_type || !p.description || (p.data_length > 0 && !p.data)) return kInvalid;
      // Both strings are measured up to their terminating zero, so they have to be terminated; the
      // null test above covers absent ones. The picture data counts by its stated length.
      return VELL__PICTURE_FIXED_LENGTH + uint64_t{strlen(p.mime_type)} +
             strlen(reinterpret_cast<const char *>(p.description)) + p.data_length;
    }
    default:
      // A type above the largest code is refused. Lower codes without a case of their own are
      // taken as opaque data, so new block types pass through with the length the caller gave.
      if (block->type > VELL__MAX_METADATA_TYPE_CODE) return kInvalid;
      if (block->length > 0 && !block->data.unknown.data) return kInvalid;
      return block->length;
  }
}

// The caller's metadata list, checked before anything is written.
bool metadata_is_valid(const VELL__StreamEncoderSettings *s) {
  // These flags refuse a second block of a kind that may appear once. For icons the limit applies
  // to each of the two icon types separately, while other pictures can repeat.
  bool have_seektable = false, have_vorbis_comment = false;
  bool have_file_icon = false, have_other_file_icon = false;
  for (uint32_t i = 0; i < s->num_metadata_blocks; i++) {
    const VELL__MetadataObject *m = s->metadata[i];
    // Null entries are refused before the type is read. Init's own search for the seek table runs
    // earlier, so it tests for null itself.
    if (!m) return false;
    switch (m->type) {
      // The encoder writes its own STREAMINFO, so one from the caller would be a second.
      case VELL__METADATA_TYPE_STREAMINFO:
        return false;
      case VELL__METADATA_TYPE_SEEKTABLE:
        if (have_seektable) return false;
        have_seektable = true;
        // Pointers are tested before the legality check, which is handed the whole table.
        if (m->data.seek_table.num_points > 0 && !m->data.seek_table.points) return false;
        if (!VELL__format_seektable_is_legal(&m->data.seek_table)) return false;
        break;
      case VELL__METADATA_TYPE_VORBIS_COMMENT:
        if (have_vorbis_comment) return false;
        have_vorbis_comment = true;
        break;
      case VELL__METADATA_TYPE_CUESHEET:
        if (m->data.cue_sheet.num_tracks > 0 && !m->data.cue_sheet.tracks) return false;
        if (!VELL__format_cuesheet_is_legal(&m->data.cue_sheet, m->data.cue_sheet.is_cd, nullptr))
          return false;
        break;
      case VELL__METADATA_TYPE_PICTURE: {
        const VELL__Picture &p = m->data.picture;
        if (!p.mime_type || !p.description) return false;
        if (!VELL__format_picture_is_legal(&p, nullptr)) return false;
        if (p.type == VELL__PICTURE_TYPE_FILE_ICON_32X32) {
          if (have_file_icon) return false;
          have_file_icon = true;
          // Comes after the null test on the MIME type, as strcmp needs a real string. Both
          // dimensions have to be exactly 32, whichever of the two MIME strings is used.
          if ((strcmp(p.mime_type, "image/png") != 0 && strcmp(p.mime_type, "-->") != 0) ||
              p.width != 32 || p.height != 32)
            return false;
        } else if (p.type == VELL__PICTURE_TYPE_OTHER_FILE_ICON) {
          if (have_other_file_icon) return false;
          have_other_file_icon = true;
        }
        break;
      }
      default:
        break;
    }
    // The stored length must be the body the fields describe, and fit the 24-bit field.
    const uint64_t size = body_size(m);
    if (size != m->length || size > VELL__MAX_METADATA_BLOCK_LENGTH) return false;
    // Checks the size with the library's vendor string in place of the caller's. A block that just
    // fits with a short vendor string can be too large with a longer one: at 5 bytes below the
    // limit, a replacement 6 bytes longer is refused.
    if (m->type == VELL__METADATA_TYPE_VORBIS_COMMENT &&
        size - m->data.vorbis_comment.vendor_string.length + strlen(VELL__library_vendor_string) >
            VELL__MAX_METADATA_BLOCK_LENGTH)
      return false;
  }
  return true;
}

// Gives a precision between 5 and 15 bits; wider samples and longer blocks get more. For 16-bit
// audio, 1152 samples give 10 bits and 4096 give 12. For 24-bit audio, 4096 samples give 15.
uint32_t automatic_qlp_coeff_precision(uint32_t bps, uint32_t blocksize) {
  // Half the sample width plus 2, but at least 5: 8-bit audio gives 6, 12-bit gives 8, and 4-bit
  // would give 4 and is raised to 5.
  if (bps < 16) return 2 + bps / 2 > 5 ? 2 + bps / 2 : 5;
  if (bps == 16) {
    if (blocksize <= 192) return 7;
    if (blocksize <= 384) return 8;
    if (blocksize <= 576) return 9;
    if (blocksize <= 1152) return 10;
    if (blocksize <= 2304) return 11;
    if (blocksize <= 4608) return 12;
    return 13;
  }
  if (blocksize <= 384) return 13;
  if (blocksize <= 1152) return 14;
  return 15;
}

// Lists the block sizes allowed in the streamable subset at any rate. Init narrows this further:
// up to 48000 Hz the sizes 8192 and 16384 are refused by the limit of 4608.
bool is_subset_blocksize(uint32_t blocksize) {
  switch (blocksize) {
    case 192: case 576: case 1152: case 2304: case 4608: case 256: case 512: case 1024:
    case 2048: case 4096: case 8192: case 16384:
      return true;
    default:
      return false;
  }
}

// The common path of all the init calls. Up to the metadata check a refusal returns with the state
// still UNINITIALIZED, so the caller can correct the settings and try again. After the state
// becomes OK, buffers may exist and bytes may have gone out, so a failure there needs finish
// before the object can be reused.
VELL__StreamEncoderInitStatus init_stream_internal(
    VELL__StreamEncoder *encoder, VELL__StreamEncoderReadCallback read_callback,
    VELL__StreamEncoderWriteCallback write_callback, VELL__StreamEncoderSeekCallback seek_callback,
    VELL__StreamEncoderTellCallback tell_callback,
    VELL__StreamEncoderMetadataCallback metadata_callback, void *client_data, bool is_ogg) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED)
    return VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED;
  if (is_ogg) return VELL__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER;
  // Seeking without telling is refused, because the head rewrite seeks to positions that were
  // learned from the tell callback. Telling without seeking is allowed.
  if (!write_callback || (seek_callback && !tell_callback))
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS;
  if (s->channels == 0 || s->channels > VELL__MAX_CHANNELS)
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS;
  // Mid/side coding applies to exactly two channels and the loose mode is a variant of it, so
  // settings that don't apply are switched off quietly instead of being reported.
  if (s->channels != 2) {
    s->do_mid_side_stereo = false;
    s->loose_mid_side_stereo = false;
  } else if (!s->do_mid_side_stereo) {
    s->loose_mid_side_stereo = false;
  }
  if (s->bits_per_sample >= 32) s->do_mid_side_stereo = false;
  if (s->bits_per_sample < 4 || s->bits_per_sample > 24)
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE;
  if (!VELL__format_sample_rate_is_valid(s->sample_rate))
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE;
  // The block size has to be settled before the range check, the automatic precision and the
  // subset test, all of which read it.
  if (s->blocksize == 0) s->blocksize = s->max_lpc_order == 0 ? 1152 : 4096;
  if (s->blocksize < 16 || s->blocksize > 65535)
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE;
  if (s->max_lpc_order > VELL__MAX_LPC_ORDER)
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_MAX_LPC_ORDER;
  // With the minimum block of 16 samples and a maximum order of 32 there would be fewer samples
  // than the predictor reaches back, so this pair is refused even though both values are in range.
  if (s->blocksize < s->max_lpc_order)
    return VELL__STREAM_ENCODER_INIT_STATUS_BLOCK_SIZE_TOO_SMALL_FOR_LPC_ORDER;
  if (s->qlp_coeff_precision == 0) {
    s->qlp_coeff_precision = automatic_qlp_coeff_precision(s->bits_per_sample, s->blocksize);
  } else if (s->qlp_coeff_precision < VELL__MIN_QLP_COEFF_PRECISION ||
             s->qlp_coeff_precision > VELL__MAX_QLP_COEFF_PRECISION) {
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION;
  }
  if (s->streamable_subset) {
    // Tests the final values, after the automatic choices. At 44100 Hz a block of 4096 with order
    // 12 passes, while order 13 is refused here even though it is valid outside the subset.
    if (!is_subset_blocksize(s->blocksize) ||
        !VELL__format_sample_rate_is_subset(s->sample_rate) ||
        (s->bits_per_sample != 8 && s->bits_per_sample != 12 && s->bits_per_sample != 16 &&
         s->bits_per_sample != 20 && s->bits_per_sample != 24) ||
        s->max_residual_partition_order > 8 ||
        (s->sample_rate <= 48000 && (s->blocksize > 4608 || s->max_lpc_order > 12)))
      return VELL__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE;
  }
  // Partition orders are clamped rather than refused, first the maximum and then the minimum
  // against it, so that the minimum does not exceed the maximum afterwards.
  if (s->max_residual_partition_order > VELL__MAX_RICE_PARTITION_ORDER)
    s->max_residual_partition_order = VELL__MAX_RICE_PARTITION_ORDER;
  if (s->min_residual_partition_order >= s->max_residual_partition_order)
    s->min_residual_partition_order = s->max_residual_partition_order;

  w->seek_table = nullptr;
  for (uint32_t i = 0; i < s->num_metadata_blocks; i++) {
    if (s->metadata[i] && s->metadata[i]->type == VELL__METADATA_TYPE_SEEKTABLE) {
      // Points into the caller's object. Deliver changes its points during encoding and finish
      // sorts them, so the block has to stay alive and untouched by the caller until finish
      // returns.
      w->seek_table = &s->metadata[i]->data.seek_table;
      break;
    }
  }
  if (!metadata_is_valid(s)) {
    w->seek_table = nullptr;
    return VELL__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA;
  }

  // Forces resize_buffers to allocate for this stream.
  w->input_capacity = 0;
  for_each_workspace(w, [](VELL__ChannelWorkspace &ws) {
    ws.best = 0;
    ws.best_bits = 0;
  });
  // The number of frames in about 0.4 seconds, rounded to nearest. At 44100 Hz, 17640 / 4096 is
  // 4.31, which gives 4 frames; blocks of 1152 give 15. Low rates with long blocks can round to 0,
  // so the next line raises that to 1.
  w->loose_mid_side_stereo_frames =
      (uint32_t)((double)s->sample_rate * 0.4 / (double)s->blocksize + 0.5);
  if (w->loose_mid_side_stereo_frames == 0) w->loose_mid_side_stereo_frames = 1;
  w->loose_mid_side_stereo_frame_count = 0;
  w->last_channel_assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  w->current_sample_number = 0;
  w->current_frame_number = 0;
  w->memory_failed = false;
  VELL__processor_info_query(&w->cpuinfo);
  // These pick their vector kernels (exact twins of the portable loops) at run time.
  // The model search takes the 32-bit sums only where they cannot wrap (per block and channel
  // width, side channels being one bit wider).
  w->fixed_best_order = VELL__fixed_best_order;
  w->fixed_best_order_64 = VELL__fixed_best_order_64;
  w->autocorrelation = VELL__lpc_autocorrelation;
  w->lpc_residual_16 = VELL__lpc_residual_32;
  w->lpc_residual_32 = VELL__lpc_residual_32;
  w->lpc_residual_64 = VELL__lpc_residual_64;

  // Set before allocation and output so that the helpers below can replace it with their own
  // error, and so that finish does the full cleanup if one of them fails.
  s->state = VELL__STREAM_ENCODER_OK;
  w->read_callback = read_callback;
  w->write_callback = write_callback;
  w->seek_callback = seek_callback;
  w->tell_callback = tell_callback;
  w->metadata_callback = metadata_callback;
  w->client_data = client_data;

  // Runs after the state is OK because a failure stores its error in that field.
  if (!resize_buffers(encoder, s->blocksize)) return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
  if (!VELL__bitwriter_init(w->frame)) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
  }
  if (s->verify && !VELL__encoder_verify_init(encoder))
    return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;

  memset(&w->verify.mismatch, 0, sizeof w->verify.mismatch);
  // These resets come before write_head, which fills the offsets through deliver. A leftover seek
  // table offset would keep the new one from being recorded, and a leftover audio offset would
  // make deliver treat head blocks as frames.
  w->first_seekpoint_to_check = 0;
  w->samples_written = 0;
  s->streaminfo_offset = 0;
  s->seektable_offset = 0;
  s->audio_offset = 0;
  s->streaminfo_offset_known = false;
  if (s->verify) w->verify.hint = VELL__VERIFY_HINT_MARKER;

  if (!write_head(encoder)) return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;

  // Once the head is out, the client's position is where the first frame will begin, the base for
  // the seek offsets. A client that can't tell leaves it at 0, and deliver then fills no seek
  // points.
  if (w->tell_callback) {
    const VELL__StreamEncoderTellStatus status =
        w->tell_callback(encoder, &s->audio_offset, w->client_data);
    if (status == VELL__STREAM_ENCODER_TELL_STATUS_ERROR) {
      s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
      return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
    }
    if (status != VELL__STREAM_ENCODER_TELL_STATUS_OK) s->audio_offset = 0;
  }
  if (s->verify) w->verify.hint = VELL__VERIFY_HINT_AUDIO;
  return VELL__STREAM_ENCODER_INIT_STATUS_OK;
}

// Stores the low bytes of the value, most significant first. For 0x012345 in 3 bytes the shifts
// are 16, 8 and 0, giving 01 23 45. Bits above the requested width are dropped.
void put_be(uint8_t *out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i++) out[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

// One seek and one write of a rewritten piece; false stops the rewrite (state set on errors).
bool rewrite_at(VELL__StreamEncoder *encoder, uint64_t offset, const uint8_t *bytes, size_t count) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  // Calls the write callback directly instead of going through emit, so patched bytes are neither
  // verified again nor counted as output.
  const VELL__StreamEncoderSeekStatus seek = w->seek_callback(encoder, offset, w->client_data);
  if (seek != VELL__STREAM_ENCODER_SEEK_STATUS_OK) {
    // An UNSUPPORTED answer leaves the state OK: the rewrite is dropped, finish can still succeed,
    // and the stream keeps the head as it was first written.
    if (seek == VELL__STREAM_ENCODER_SEEK_STATUS_ERROR) s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
    return false;
  }
  if (w->write_callback(encoder, bytes, count, 0, 0, w->client_data) !=
      VELL__STREAM_ENCODER_WRITE_STATUS_OK) {
    s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
    return false;
  }
  return true;
}

// Patches only the fields whose values were not known at the start, leaving the other bytes of the
// head in place. The first piece that can't be written ends the rewrite, seek table included.
// Finish learns of errors from the state, as nothing is returned.
void rewrite_head(VELL__StreamEncoder *encoder) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  const VELL__StreamInfo &info = w->streaminfo.data.stream_info;
  // Without a told STREAMINFO position the rewrite would land on the wrong bytes.
  if (s->streaminfo_offset_known) {
    const uint64_t base = s->streaminfo_offset + VELL__STREAM_METADATA_HEADER_LENGTH;
    if (!rewrite_at(encoder, base + kStreaminfoMd5Offset, info.md5sum, 16)) return;
    uint8_t b[6];
    const uint64_t total = info.total_samples;
    // Rebuilds the byte shared by the sample width and the count. With 16 bits and a total of
    // 0x123456789, the width minus one is 15 and the byte is F1, followed by 23 45 67 89. The
    // fifth and highest width bit sits in the byte before, which is not touched.
    b[0] = (uint8_t)(((info.bits_per_sample - 1) & 0x0F) << 4 | ((total >> 32) & 0x0F));
    put_be(b + 1, total & 0xFFFFFFFFu, 4);
    if (!rewrite_at(encoder, base + kStreaminfoTotalSamplesOffset, b, 5)) return;
    put_be(b, info.min_framesize, 3);
    put_be(b + 3, info.max_framesize, 3);
    if (!rewrite_at(encoder, base + kStreaminfoFrameSizeOffset, b, 6)) return;
  }
  if (w->seek_table && w->seek_table->num_points > 0 && s->seektable_offset != 0) {
    // Sorts before reading the count and the points, so both describe the table as the sort leaves
    // it.
    VELL__format_seektable_sort(w->seek_table);
    const uint32_t n = w->seek_table->num_points;
    uint8_t *bytes = static_cast<uint8_t *>(
        guarded_malloc_product(n, VELL__STREAM_METADATA_SEEKPOINT_LENGTH));
    if (!bytes) {
      s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
      return;
    }
    // Serialises a point as 8 bytes of sample number, 8 of offset and 2 of frame length, 18 in
    // all. The whole table is built in memory first, so one seek and one write are enough.
    for (uint32_t i = 0; i < n; i++) {
      const VELL__SeekPoint &p = w->seek_table->points[i];
      uint8_t *o = bytes + i * VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
      put_be(o, p.sample_number, 8);
      put_be(o + 8, p.stream_offset, 8);
      put_be(o + 16, p.frame_samples, 2);
    }
    // The result can be ignored, since rewrite_at has already put any error in the state and the
    // buffer is freed either way.
    rewrite_at(encoder, s->seektable_offset + VELL__STREAM_METADATA_HEADER_LENGTH, bytes,
               size_t{n} * VELL__STREAM_METADATA_SEEKPOINT_LENGTH);
    free(bytes);
  }
}

// --- the encoder's own FILE callbacks ---

VELL__StreamEncoderReadStatus file_read_callback(const VELL__StreamEncoder *encoder,
                                                 uint8_t buffer[], size_t *bytes, void *) {
  // The byte count is the buffer's capacity on entry and the amount read on return. Reading
  // nothing counts as the end of the stream only if feof confirms it; otherwise it is an abort. A
  // short but non-empty read continues.
  FILE *f = encoder->work->file;
  *bytes = fread(buffer, 1, *bytes, f);
  if (*bytes == 0)
    return feof(f) ? VELL__STREAM_ENCODER_READ_STATUS_END_OF_STREAM
                   : VELL__STREAM_ENCODER_READ_STATUS_ABORT;
  return VELL__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// Writes to the encoder's FILE and reports progress. A short fwrite is fatal, and in that case no
// progress is reported.
VELL__StreamEncoderWriteStatus file_write_callback(const VELL__StreamEncoder *encoder,
                                                   const uint8_t buffer[], size_t bytes,
                                                   uint32_t samples, uint32_t, void *client_data) {
  const VELL__StreamEncoderWork *w = encoder->work;
  if (fwrite(buffer, 1, bytes, w->file) != bytes) return VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  // Head blocks and rewrites pass zero samples, so they cause no progress call. The byte and
  // sample totals add this piece by hand, because deliver raises the counters only after this
  // callback returns.
  if (w->progress_callback && samples > 0)
    w->progress_callback(encoder, w->bytes_written + bytes, w->samples_written + samples,
                         w->frames_written + 1, w->total_frames_estimate, client_data);
  return VELL__STREAM_ENCODER_WRITE_STATUS_OK;
}

VELL__StreamEncoderSeekStatus file_seek_callback(const VELL__StreamEncoder *encoder,
                                                 uint64_t absolute_byte_offset, void *) {
  // The first test keeps an offset above the signed 64-bit maximum from turning negative in the
  // cast. Reaching fseeko depends on that test having passed.
  if (absolute_byte_offset > (uint64_t)INT64_MAX ||
      fseeko(encoder->work->file, (off_t)absolute_byte_offset, SEEK_SET) < 0)
    return VELL__STREAM_ENCODER_SEEK_STATUS_ERROR;
  return VELL__STREAM_ENCODER_SEEK_STATUS_OK;
}

VELL__StreamEncoderTellStatus file_tell_callback(const VELL__StreamEncoder *encoder,
                                                 uint64_t *absolute_byte_offset, void *) {
  // ftello returns -1 on failure, for example on a pipe, so the sign is tested before the
  // conversion to an unsigned offset.
  const off_t position = ftello(encoder->work->file);
  if (position < 0) return VELL__STREAM_ENCODER_TELL_STATUS_ERROR;
  *absolute_byte_offset = (uint64_t)position;
  return VELL__STREAM_ENCODER_TELL_STATUS_OK;
}

// Sets up the FILE fields, then initialises with the file callbacks. The order matters: init
// writes the head through file_write_callback, which already needs the file and the counters.
VELL__StreamEncoderInitStatus init_FILE_internal(VELL__StreamEncoder *encoder, FILE *file,
                                                 VELL__StreamEncoderProgressCallback progress,
                                                 void *client_data, bool is_ogg) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED)
    return VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED;
  // A null FILE puts the encoder in an error state, unlike a refused setting, so finish has to be
  // called before another init.
  if (!file) {
    s->state = VELL__STREAM_ENCODER_IO_ERROR;
    return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
  }
  // POSIX streams carry no text mode: the standard output is binary already.
  w->file = file;
  w->progress_callback = progress;
  w->bytes_written = 0;
  w->samples_written = 0;
  w->frames_written = 0;
  // The standard output gets neither seek nor tell. Its head therefore keeps the provisional
  // values, and its seek points are not filled in.
  const bool is_stdout = file == stdout;
  const VELL__StreamEncoderInitStatus status = init_stream_internal(
      encoder, is_ogg ? file_read_callback : nullptr, file_write_callback,
      is_stdout ? nullptr : file_seek_callback, is_stdout ? nullptr : file_tell_callback, nullptr,
      client_data, is_ogg);
  if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK) {
    // The caller keeps a FILE it handed over when initialisation fails.
    w->file = nullptr;
    return status;
  }
  // Read after init, which has replaced a block size of 0 by then; dividing by it any earlier
  // could divide by zero. The estimate rounds up: 10000 samples in blocks of 4096 make 3 frames.
  const uint32_t blocksize = s->blocksize;
  w->total_frames_estimate = (uint32_t)((s->total_samples_estimate + blocksize - 1) / blocksize);
  return status;
}

VELL__StreamEncoderInitStatus init_file_internal(VELL__StreamEncoder *encoder, const char *filename,
                                                 VELL__StreamEncoderProgressCallback progress,
                                                 void *client_data, bool is_ogg) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED)
    return VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED;
  // A null name selects the standard output. The mode creates the file or empties an existing one,
  // and this happens before the settings are checked, so a refused setting still leaves an empty
  // file behind. Reading is enabled along with writing.
  FILE *file = filename ? fopen(filename, "w+b") : stdout;
  if (!file) {
    s->state = VELL__STREAM_ENCODER_IO_ERROR;
    return VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
  }
  const VELL__StreamEncoderInitStatus status =
      init_FILE_internal(encoder, file, progress, client_data, is_ogg);
  // After a failed init the encoder has dropped its pointer to the file, so it is closed here,
  // once. The standard output is not ours to close.
  if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK && file != stdout) fclose(file);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output path
// ---------------------------------------------------------------------------------------------

bool VELL__encoder_emit(VELL__StreamEncoder *encoder, uint32_t samples) {
  // Sends the contents of the frame writer out as one piece and empties the writer. A sample count
  // of 0 marks head data, and a frame passes its length. On the paths past the buffer request the
  // buffer is released and cleared, even on failure, so no old bytes get in front of the next
  // piece.
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  const uint8_t *buffer;
  size_t bytes;
  if (!VELL__bitwriter_get_buffer(w->frame, &buffer, &bytes)) {
    s->state = VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  // Verification comes before delivery, so bytes that fail it do not reach the client. No state is
  // set here in that case.
  if (s->verify && !VELL__encoder_verify_chunk(encoder, buffer, bytes)) {
    VELL__bitwriter_release_buffer(w->frame);
    VELL__bitwriter_clear(w->frame);
    return false;
  }
  const bool delivered = deliver(encoder, buffer, bytes, samples);
  VELL__bitwriter_release_buffer(w->frame);
  VELL__bitwriter_clear(w->frame);
  if (!delivered) {
    s->state = VELL__STREAM_ENCODER_CLIENT_ERROR;
    return false;
  }
  // Only frames count towards the size range; a large metadata block would otherwise pass for the
  // largest frame.
  if (samples > 0) VELL__encoder_note_frame_size(w, bytes);
  return true;
}

// Called after a frame has been delivered. Sizes of 5000, 3000 and 9000 bytes leave a range of
// 3000 to 9000. The full-width values are kept in the work record, so a size too large for the
// field does not upset later comparisons.
void VELL__encoder_note_frame_size(VELL__StreamEncoderWork *w, uint64_t bytes) {
  if (bytes < w->smallest_frame_bytes) w->smallest_frame_bytes = bytes;
  if (bytes > w->largest_frame_bytes) w->largest_frame_bytes = bytes;
  // A size the 24-bit fields cannot hold is stored as 0 (unknown), never with its high bits cut;
  // before the first frame the smallest stays at the largest value the field holds.
  constexpr uint64_t kLargestField = (uint64_t{1} << 24) - 1;
  VELL__StreamInfo &info = w->streaminfo.data.stream_info;
  info.min_framesize = w->smallest_frame_bytes <= kLargestField ? (uint32_t)w->smallest_frame_bytes : 0;
  info.max_framesize = w->largest_frame_bytes <= kLargestField ? (uint32_t)w->largest_frame_bytes : 0;
}

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

VELL__StreamEncoder *VELL__stream_encoder_new() {
  // Builds the object in stages, and each failure frees the stages before it. The zeroed memory
  // matters: fields that set_defaults does not mention, such as the aligned buffer pointers, start
  // out null or 0.
  auto *encoder = static_cast<VELL__StreamEncoder *>(guarded_calloc(1, sizeof(VELL__StreamEncoder)));
  if (!encoder) return nullptr;
  encoder->settings =
      static_cast<VELL__StreamEncoderSettings *>(guarded_calloc(1, sizeof(VELL__StreamEncoderSettings)));
  if (!encoder->settings) {
    free(encoder);
    return nullptr;
  }
  encoder->work =
      static_cast<VELL__StreamEncoderWork *>(guarded_calloc(1, sizeof(VELL__StreamEncoderWork)));
  if (!encoder->work) {
    free(encoder->settings);
    free(encoder);
    return nullptr;
  }
  VELL__StreamEncoderWork *w = encoder->work;
  w->frame = VELL__bitwriter_new();
  if (!w->frame) {
    free(encoder->work);
    free(encoder->settings);
    free(encoder);
    return nullptr;
  }
  w->file = nullptr;
  // Writes to both the settings and the work record, so it has to wait until both exist.
  set_defaults(encoder);
  w->is_being_deleted = false;
  for_each_workspace(w, [](VELL__ChannelWorkspace &ws) {
    for (uint32_t i = 0; i < 2; i++) {
      VELL__rice_partition_table_init(&ws.partitions[i]);
      ws.residual[i] = nullptr;
      ws.residual_unaligned[i] = nullptr;
    }
  });
  for (auto &t : w->partitions_extra) VELL__rice_partition_table_init(&t);
  // Opens the encoder to the setters and to init, which refuse any other state.
  encoder->settings->state = VELL__STREAM_ENCODER_UNINITIALIZED;
  return encoder;
}

void VELL__stream_encoder_delete(VELL__StreamEncoder *encoder) {
  if (!encoder) return;
  VELL__StreamEncoderWork *w = encoder->work;
  // Tells finish to clean up without completing the stream: leftover samples are not coded, the
  // head is not rewritten, and the metadata callback is not called. A caller who wants a complete
  // stream has to call finish before delete.
  w->is_being_deleted = true;
  VELL__stream_encoder_finish(encoder);
  // A list set on an encoder that was never initialised is not freed by finish.
  free(encoder->settings->metadata);
  if (w->verify.decoder) VELL__stream_decoder_delete(w->verify.decoder);
  // The tables outlive finish so that a reused encoder keeps them; this is where their memory is
  // released.
  for_each_workspace(w, [](VELL__ChannelWorkspace &ws) {
    for (auto &t : ws.partitions) VELL__rice_partition_table_clear(&t);
  });
  for (auto &t : w->partitions_extra) VELL__rice_partition_table_clear(&t);
  // Finish frees the writer's storage but keeps the writer for the next init, so the object itself
  // is deleted here.
  VELL__bitwriter_delete(w->frame);
  free(encoder->work);
  free(encoder->settings);
  free(encoder);
}

VELL__StreamEncoderInitStatus VELL__stream_encoder_init_stream(
    VELL__StreamEncoder *encoder, VELL__StreamEncoderWriteCallback write_callback,
    VELL__StreamEncoderSeekCallback seek_callback, VELL__StreamEncoderTellCallback tell_callback,
    VELL__StreamEncoderMetadataCallback metadata_callback, void *client_data) {
  return init_stream_internal(encoder, nullptr, write_callback, seek_callback, tell_callback,
                              metadata_callback, client_data, false);
}

// On an uninitialised encoder this returns the unsupported-container status before any callback is
// stored. The state stays as it was, so a plain init can still follow.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_stream(
    VELL__StreamEncoder *encoder, VELL__StreamEncoderReadCallback read_callback,
    VELL__StreamEncoderWriteCallback write_callback, VELL__StreamEncoderSeekCallback seek_callback,
    VELL__StreamEncoderTellCallback tell_callback,
    VELL__StreamEncoderMetadataCallback metadata_callback, void *client_data) {
  return init_stream_internal(encoder, read_callback, write_callback, seek_callback, tell_callback,
                              metadata_callback, client_data, true);
}

VELL__StreamEncoderInitStatus VELL__stream_encoder_init_FILE(
    VELL__StreamEncoder *encoder, FILE *file, VELL__StreamEncoderProgressCallback progress_callback,
    void *client_data) {
  return init_FILE_internal(encoder, file, progress_callback, client_data, false);
}

VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_FILE(
    VELL__StreamEncoder *encoder, FILE *file, VELL__StreamEncoderProgressCallback progress_callback,
    void *client_data) {
  return init_FILE_internal(encoder, file, progress_callback, client_data, true);
}

VELL__StreamEncoderInitStatus VELL__stream_encoder_init_file(
    VELL__StreamEncoder *encoder, const char *filename,
    VELL__StreamEncoderProgressCallback progress_callback, void *client_data) {
  return init_file_internal(encoder, filename, progress_callback, client_data, false);
}

// The file is opened before the container is refused and closed again on the way out, so the
// encoder keeps no handle to it.
VELL__StreamEncoderInitStatus VELL__stream_encoder_init_ogg_file(
    VELL__StreamEncoder *encoder, const char *filename,
    VELL__StreamEncoderProgressCallback progress_callback, void *client_data) {
  return init_file_internal(encoder, filename, progress_callback, client_data, true);
}

// Completes the stream and brings the object back to its settings phase. It returns false only for
// null or for a failure during this call, not for one that happened earlier. The settings return
// to their defaults, so the next stream has to be configured anew.
bool VELL__stream_encoder_finish(VELL__StreamEncoder *encoder) {
  if (!encoder) return false;
  VELL__StreamEncoderSettings *s = encoder->settings;
  VELL__StreamEncoderWork *w = encoder->work;
  // Nothing was started, so there is nothing to free. Settings made so far are kept, including a
  // metadata list, which delete releases separately.
  if (s->state == VELL__STREAM_ENCODER_UNINITIALIZED) return true;
  bool error = false;
  // Samples that did not fill a block are coded as the final frame. With blocks of 4096 and 1000
  // samples waiting, the block size becomes 1000 and the frame is marked short. If the state is
  // already an error, they are dropped.
  if (s->state == VELL__STREAM_ENCODER_OK && !w->is_being_deleted && w->current_sample_number > 0) {
    const bool is_short = w->current_sample_number != s->blocksize;
    s->blocksize = w->current_sample_number;
    if (!VELL__encoder_code_frame(encoder, is_short)) error = true;
  }
  // The digest has to be complete before rewrite_head, which writes it into the stream.
  if (s->do_md5_sum) VELL__md5_final(w->streaminfo.data.stream_info.md5sum, &w->md5context);
  if (!w->is_being_deleted) {
    if (s->state == VELL__STREAM_ENCODER_OK) {
      VELL__StreamInfo &info = w->streaminfo.data.stream_info;
      if (info.total_samples > kMaxTotalSamples) info.total_samples = 0;
      if (w->seek_callback) {
        rewrite_head(encoder);
        if (s->state != VELL__STREAM_ENCODER_OK) error = true;
      }
      // Hands the client the final STREAMINFO, also when there is no seek callback and the written
      // head still has its first values.
      if (w->metadata_callback) w->metadata_callback(encoder, &w->streaminfo, w->client_data);
    }
    if (s->verify && w->verify.decoder && !VELL__stream_decoder_finish(w->verify.decoder)) {
      // An earlier error keeps its own state, so the caller sees the first cause and not the
      // mismatch that may follow from it.
      if (!error) s->state = VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA;
      error = true;
    }
  }
  if (w->file) {
    // The last buffered bytes go out here: a write that fails only now (a full disk) must not
    // pass for success. The standard output stays open, flushed instead.
    const bool closed = w->file == stdout ? fflush(stdout) == 0 : fclose(w->file) == 0;
    w->file = nullptr;
    if (!closed && !error) {
      s->state = VELL__STREAM_ENCODER_IO_ERROR;
      error = true;
    }
  }
  // The buffers go first: freeing depends on the verify setting and the metadata pointer, and
  // set_defaults overwrites both.
  free_stream_buffers(encoder);
  set_defaults(encoder);
  // After an error the state is kept so the caller can read it. Setters and init refuse until
  // another call to finish clears it.
  if (!error) s->state = VELL__STREAM_ENCODER_UNINITIALIZED;
  return !error;
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

#define VELL_SETTER(name, type, field)                                          \
  bool VELL__stream_encoder_set_##name(VELL__StreamEncoder *encoder, type value) { \
    if (encoder->settings->state != VELL__STREAM_ENCODER_UNINITIALIZED) return false; \
    encoder->settings->field = value;                                           \
    return true;                                                                \
  }

// These setters store the value without checking its range; init does the checking, so a bad value
// shows up there and the setters can be called in any order. They return false, changing nothing,
// once the encoder has left the UNINITIALIZED state.
VELL_SETTER(verify, bool, verify)
VELL_SETTER(streamable_subset, bool, streamable_subset)
VELL_SETTER(do_md5_sum, bool, do_md5_sum)
VELL_SETTER(channels, uint32_t, channels)
VELL_SETTER(bits_per_sample, uint32_t, bits_per_sample)
VELL_SETTER(sample_rate, uint32_t, sample_rate)
VELL_SETTER(blocksize, uint32_t, blocksize)
VELL_SETTER(do_mid_side_stereo, bool, do_mid_side_stereo)
VELL_SETTER(loose_mid_side_stereo, bool, loose_mid_side_stereo)
VELL_SETTER(max_lpc_order, uint32_t, max_lpc_order)
VELL_SETTER(qlp_coeff_precision, uint32_t, qlp_coeff_precision)
VELL_SETTER(do_qlp_coeff_prec_search, bool, do_qlp_coeff_prec_search)
VELL_SETTER(do_exhaustive_model_search, bool, do_exhaustive_model_search)
VELL_SETTER(min_residual_partition_order, uint32_t, min_residual_partition_order)
VELL_SETTER(max_residual_partition_order, uint32_t, max_residual_partition_order)
VELL_SETTER(total_samples_estimate, uint64_t, total_samples_estimate)
#undef VELL_SETTER

#define VELL_WORK_SETTER(name, field)                                           \
  bool VELL__stream_encoder_set_##name(VELL__StreamEncoder *encoder, bool value) { \
    if (encoder->settings->state != VELL__STREAM_ENCODER_UNINITIALIZED) return false; \
    encoder->work->field = value;                                               \
    return true;                                                                \
  }
VELL_WORK_SETTER(disable_constant_subframes, disable_constant_subframes)
VELL_WORK_SETTER(disable_fixed_subframes, disable_fixed_subframes)
VELL_WORK_SETTER(disable_verbatim_subframes, disable_verbatim_subframes)
#undef VELL_WORK_SETTER

bool VELL__stream_encoder_set_ogg_serial_number(VELL__StreamEncoder *, long) { return false; }

// The value is not stored, so escape coding keeps its default of false. The result tells only
// whether settings may be changed at this time.
bool VELL__stream_encoder_set_do_escape_coding(VELL__StreamEncoder *encoder, bool) {
  return encoder->settings->state == VELL__STREAM_ENCODER_UNINITIALIZED;
}

// Like the escape coding setter, it answers whether the call was allowed and leaves the stored
// distance at 0.
bool VELL__stream_encoder_set_rice_parameter_search_dist(VELL__StreamEncoder *encoder, uint32_t) {
  return encoder->settings->state == VELL__STREAM_ENCODER_UNINITIALIZED;
}

// Replaces the whole window list: the parser receives both the array and the count. A null
// specification is passed on as an empty string.
bool VELL__stream_encoder_set_apodization_functions(VELL__StreamEncoder *encoder,
                                                    const char *specification) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED) return false;
  VELL__apodization_parse(specification ? specification : "", s->apodizations,
                          &s->num_apodizations);
  return true;
}

// Applies a row of the preset table through the ordinary setters, overwriting what they held.
// Individual changes therefore have to come after this call. The block size isn't touched, but it
// follows indirectly when left at 0: levels 0 to 2 have LPC order 0 and get 1152, higher ones get
// 4096.
bool VELL__stream_encoder_set_compression_level(VELL__StreamEncoder *encoder, uint32_t value) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED) return false;
  // Levels above 8 use the last row, so 9 or 100 gives the same settings as 8.
  const VELL__CompressionLevelPreset &p = VELL__CompressionLevelPresets[value > 8 ? 8 : value];
  bool ok = true;
  // The compound operator evaluates each setter call even if an earlier one returned false, so no
  // setting is skipped.
  ok &= VELL__stream_encoder_set_do_mid_side_stereo(encoder, p.do_mid_side_stereo);
  ok &= VELL__stream_encoder_set_loose_mid_side_stereo(encoder, p.loose_mid_side_stereo);
  // The table has no column for windows, so a single Tukey window of 0.5 is restored by hand, the
  // same as the default. Windows chosen earlier are lost.
  s->num_apodizations = 1;
  s->apodizations[0].kind = VELL__APODIZATION_TUKEY;
  s->apodizations[0].parameter = 0.5f;
  ok &= VELL__stream_encoder_set_max_lpc_order(encoder, p.max_lpc_order);
  ok &= VELL__stream_encoder_set_qlp_coeff_precision(encoder, p.qlp_coeff_precision);
  ok &= VELL__stream_encoder_set_do_qlp_coeff_prec_search(encoder, p.do_qlp_coeff_prec_search);
  ok &= VELL__stream_encoder_set_do_escape_coding(encoder, p.do_escape_coding);
  ok &= VELL__stream_encoder_set_do_exhaustive_model_search(encoder, p.do_exhaustive_model_search);
  ok &= VELL__stream_encoder_set_min_residual_partition_order(encoder, p.min_residual_partition_order);
  ok &= VELL__stream_encoder_set_max_residual_partition_order(encoder, p.max_residual_partition_order);
  ok &= VELL__stream_encoder_set_rice_parameter_search_dist(encoder, p.rice_parameter_search_dist);
  return ok;
}

// Copies the array of pointers, so the caller may discard that array, but the blocks themselves
// have to live until finish. Init sets their last-block flags, and encoding fills in the seek
// points of a seek table among them.
bool VELL__stream_encoder_set_metadata(VELL__StreamEncoder *encoder,
                                       VELL__MetadataObject **metadata, uint32_t num_blocks) {
  VELL__StreamEncoderSettings *s = encoder->settings;
  if (s->state != VELL__STREAM_ENCODER_UNINITIALIZED) return false;
  // A null list counts as empty whatever the count says, which keeps memcpy from reading through
  // it.
  if (!metadata) num_blocks = 0;
  // The old list goes before the new one is allocated, so if the allocation fails the encoder has
  // no list at all, rather than the previous one.
  free(s->metadata);
  s->metadata = nullptr;
  s->num_metadata_blocks = 0;
  if (num_blocks == 0) return true;
  auto **copy = static_cast<VELL__MetadataObject **>(
      guarded_malloc_product(num_blocks, sizeof(VELL__MetadataObject *)));
  if (!copy) return false;
  memcpy(copy, metadata, sizeof(VELL__MetadataObject *) * num_blocks);
  s->metadata = copy;
  s->num_metadata_blocks = num_blocks;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------------------------

VELL__StreamEncoderState VELL__stream_encoder_get_state(const VELL__StreamEncoder *encoder) {
  return encoder->settings->state;
}

// Reports the decoder as uninitialised when verification is off or no decoder exists, so it can be
// called in any encoder state.
VELL__StreamDecoderState VELL__stream_encoder_get_verify_decoder_state(
    const VELL__StreamEncoder *encoder) {
  if (encoder->settings->verify && encoder->work->verify.decoder)
    return VELL__stream_decoder_get_state(encoder->work->verify.decoder);
  return VELL__STREAM_DECODER_UNINITIALIZED;
}

// When the verify decoder is what failed, its own state string is returned, as it says more than
// the encoder's general one. Without a decoder the encoder's name is used.
const char *VELL__stream_encoder_get_state_string(const VELL__StreamEncoder *encoder) {
  if (encoder->settings->state == VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR &&
      encoder->work->verify.decoder)
    return VELL__stream_decoder_get_state_string(encoder->work->verify.decoder);
  // The state value is the index, so the name table has to keep the order of the enumerators.
  return VELL__StreamEncoderStateNames[encoder->settings->state];
}

void VELL__stream_encoder_get_verify_decoder_error_stats(const VELL__StreamEncoder *encoder,
                                                         uint64_t *absolute_sample,
                                                         uint32_t *frame_number,
                                                         uint32_t *channel, uint32_t *sample,
                                                         int32_t *expected, int32_t *got) {
  // Null output pointers are skipped, so a caller can ask for just some of the values. The record
  // is zeroed at init, so zeros appear until a mismatch has been stored.
  const VELL__VerifyMismatch &m = encoder->work->verify.mismatch;
  if (absolute_sample) *absolute_sample = m.absolute_sample;
  if (frame_number) *frame_number = m.frame_number;
  if (channel) *channel = m.channel;
  if (sample) *sample = m.sample;
  if (expected) *expected = m.expected;
  if (got) *got = m.got;
}

#define VELL_GETTER(name, type, field) \
  type VELL__stream_encoder_get_##name(const VELL__StreamEncoder *encoder) { return encoder->settings->field; }
// The getters read the live settings. After a successful init they show the adjusted values, such
// as 4096 for a block size left at 0, and after finish they show the defaults again.
VELL_GETTER(verify, bool, verify)
VELL_GETTER(streamable_subset, bool, streamable_subset)
VELL_GETTER(do_md5_sum, bool, do_md5_sum)
VELL_GETTER(channels, uint32_t, channels)
VELL_GETTER(bits_per_sample, uint32_t, bits_per_sample)
VELL_GETTER(sample_rate, uint32_t, sample_rate)
VELL_GETTER(blocksize, uint32_t, blocksize)
VELL_GETTER(do_mid_side_stereo, bool, do_mid_side_stereo)
VELL_GETTER(loose_mid_side_stereo, bool, loose_mid_side_stereo)
VELL_GETTER(max_lpc_order, uint32_t, max_lpc_order)
VELL_GETTER(qlp_coeff_precision, uint32_t, qlp_coeff_precision)
VELL_GETTER(do_qlp_coeff_prec_search, bool, do_qlp_coeff_prec_search)
VELL_GETTER(do_escape_coding, bool, do_escape_coding)
VELL_GETTER(do_exhaustive_model_search, bool, do_exhaustive_model_search)
VELL_GETTER(min_residual_partition_order, uint32_t, min_residual_partition_order)
VELL_GETTER(max_residual_partition_order, uint32_t, max_residual_partition_order)
VELL_GETTER(rice_parameter_search_dist, uint32_t, rice_parameter_search_dist)
VELL_GETTER(total_samples_estimate, uint64_t, total_samples_estimate)
#undef VELL_GETTER
