// The decoder's steps before the audio: the search for the stream marker (skipping an ID3v2
// tag) and the reading, keeping, filtering and delivery of one metadata block per call.
//
// Every length and count inside a body is checked against the bytes the block header says are
// left before anything is allocated or read for it. A body that claims more than its block
// holds is a damaged block: it is reported, skipped by its header length and not delivered.
#include <cstdlib>
#include <cstring>

#include "stream_decoder_private.h"

namespace {

constexpr uint8_t kId3Tag[3] = {'I', 'D', '3'};

// The results differ in what may follow. After kDamaged the reader still stands inside the block
// and the rest can be skipped; after kReadFailed its position is of no further use, and kNoMemory
// stops the decoder with an error state.
enum class BodyResult { kOk, kReadFailed, kNoMemory, kDamaged };

// The bytes of one block body still to come, checked before each field.
struct Body {
  VELL__BitReader *br;
  // The readers below lower this before they read, so after a successful read it is exactly the
  // distance to the next block header. VELL__decoder_read_metadata relies on that to step over a
  // damaged block.
  uint32_t left;

  // The argument is 64 bits wide so that callers can pass products: 2^30 + 1 entries of 4 bytes
  // would come out as just 4 in 32-bit arithmetic and pass the test.
  bool has(uint64_t bytes) const { return bytes <= left; }
  // Each reader takes whole bytes: the caller has checked that they are there.
  bool uint(uint32_t *value, uint32_t bits) {
    left -= bits / 8;
    return VELL__bitreader_take_raw_uint32(br, value, bits);
  }
  bool uint64(uint64_t *value) {
    left -= 8;
    return VELL__bitreader_take_raw_uint64(br, value, 64);
  }
  bool le32(uint32_t *value) {
    left -= 4;
    return VELL__bitreader_take_uint32_le(br, value);
  }
  bool bytes(uint8_t *out, uint32_t count) {
    left -= count;
    return VELL__bitreader_take_bytes(br, out, count);
  }
  bool skip(uint32_t count) {
    left -= count;
    return VELL__bitreader_skip_bytes(br, count);
  }
};

// A fresh NUL-terminated copy of the next length bytes; null entry for length 0.
BodyResult read_entry(Body *body, VELL__VorbisCommentEntry *entry) {
  if (!body->has(4)) return BodyResult::kDamaged;
  if (!body->le32(&entry->length)) return BodyResult::kReadFailed;
  if (!body->has(entry->length)) {
    // The entry owns no text yet, so its length goes back to 0 to agree with the null pointer.
    entry->length = 0;
    return BodyResult::kDamaged;
  }
  if (entry->length == 0) return BodyResult::kOk;
  // The extra byte holds the terminator, which is not counted in length; the guarded sum keeps the
  // addition from wrapping.
  entry->entry = static_cast<uint8_t *>(guarded_malloc_sum2(entry->length, 1));
  if (entry->entry == nullptr) return BodyResult::kNoMemory;
  if (!body->bytes(entry->entry, entry->length)) return BodyResult::kReadFailed;
  entry->entry[entry->length] = 0;
  return BodyResult::kOk;
}

// On failure, whatever has been allocated stays attached to vc, and free_body releases it. The
// lengths here are little-endian, unlike those in the other blocks.
BodyResult read_vorbis_comment(Body *body, VELL__VorbisComment *vc) {
  BodyResult result = read_entry(body, &vc->vendor_string);
  if (result != BodyResult::kOk) return result;
  if (!body->has(4)) return BodyResult::kDamaged;
  uint32_t count;
  if (!body->le32(&count)) return BodyResult::kReadFailed;
  // Every entry takes at least its 4-byte length.
  if (!body->has(uint64_t{count} * 4)) return BodyResult::kDamaged;
  if (count == 0) return BodyResult::kOk;
  vc->comments = static_cast<VELL__VorbisCommentEntry *>(
      guarded_calloc(count, sizeof(VELL__VorbisCommentEntry)));
  if (vc->comments == nullptr) return BodyResult::kNoMemory;
  // The count is set only once the zeroed array exists. free_body can then walk the whole array
  // even if reading stops halfway, since unread entries still hold null.
  vc->num_comments = count;
  for (uint32_t i = 0; i < count; i++) {
    result = read_entry(body, &vc->comments[i]);
    if (result != BodyResult::kOk) return result;
  }
  return BodyResult::kOk;
}

BodyResult read_cue_sheet(Body *body, VELL__CueSheet *cs) {
  // Each reserved run begins in the middle of a byte, after one flag bit here and after two in a
  // track. The flags are counted in to reach whole bytes; that first byte is read for its flags
  // and only the rest is skipped.
  constexpr uint32_t kReservedBytes = (1 + VELL__STREAM_METADATA_CUESHEET_RESERVED_LEN) / 8;
  constexpr uint32_t kTrackReservedBytes = (2 + VELL__STREAM_METADATA_CUESHEET_TRACK_RESERVED_LEN) / 8;
  if (!body->has(VELL__CUESHEET_FIXED_LENGTH)) return BodyResult::kDamaged;
  uint32_t value;
  if (!body->bytes(reinterpret_cast<uint8_t *>(cs->media_catalog_number), 128) ||
      !body->uint64(&cs->lead_in))
    return BodyResult::kReadFailed;
  // is_cd is the top bit of the byte that begins the reserved run.
  if (!body->uint(&value, 8)) return BodyResult::kReadFailed;
  cs->is_cd = (value & 0x80u) != 0;
  if (!body->skip(kReservedBytes - 1) || !body->uint(&value, 8)) return BodyResult::kReadFailed;
  uint32_t tracks = value;
  // This tests only the least the tracks can take, without their indices. It keeps a large count
  // in a short block from causing an allocation.
  if (!body->has(uint64_t{tracks} * VELL__CUESHEET_TRACK_LENGTH)) return BodyResult::kDamaged;
  if (tracks == 0) return BodyResult::kOk;
  cs->tracks =
      static_cast<VELL__CueSheetTrack *>(guarded_calloc(tracks, sizeof(VELL__CueSheetTrack)));
  if (cs->tracks == nullptr) return BodyResult::kNoMemory;
  cs->num_tracks = tracks;
  for (uint32_t t = 0; t < tracks; t++) {
    VELL__CueSheetTrack *track = &cs->tracks[t];
    // The test has to be repeated for each track, because the indices of the tracks before it have
    // used up bytes that the first test did not count.
    if (!body->has(VELL__CUESHEET_TRACK_LENGTH)) return BodyResult::kDamaged;
    if (!body->uint64(&track->offset) || !body->uint(&value, 8)) return BodyResult::kReadFailed;
    track->number = static_cast<uint8_t>(value);
    if (!body->bytes(reinterpret_cast<uint8_t *>(track->isrc), 12) || !body->uint(&value, 8))
      return BodyResult::kReadFailed;
    track->type = (value >> 7) & 1u;
    track->pre_emphasis = (value >> 6) & 1u;
    if (!body->skip(kTrackReservedBytes - 1) || !body->uint(&value, 8))
      return BodyResult::kReadFailed;
    uint32_t indices = value;
    // This one test covers the whole index loop below, in which each index takes 8 + 1 + 3 bytes.
    if (!body->has(uint64_t{indices} * VELL__CUESHEET_INDEX_LENGTH)) return BodyResult::kDamaged;
    if (indices == 0) continue;
    track->indices = static_cast<VELL__CueSheetIndex *>(
        guarded_calloc(indices, sizeof(VELL__CueSheetIndex)));
    if (track->indices == nullptr) return BodyResult::kNoMemory;
    // The count came from a single byte, so the narrowing loses nothing.
    track->num_indices = static_cast<uint8_t>(indices);
    for (uint32_t i = 0; i < indices; i++) {
      if (!body->uint64(&track->indices[i].offset) || !body->uint(&value, 8) || !body->skip(3))
        return BodyResult::kReadFailed;
      track->indices[i].number = static_cast<uint8_t>(value);
    }
  }
  return BodyResult::kOk;
}

// A NUL-terminated copy of a 32-bit-length-prefixed text.
BodyResult read_text(Body *body, uint8_t **text) {
  // Unlike read_entry, a length of 0 still yields an allocated, empty string here, so after
  // success the text pointer is not null.
  if (!body->has(4)) return BodyResult::kDamaged;
  uint32_t length;
  if (!body->uint(&length, 32)) return BodyResult::kReadFailed;
  if (!body->has(length)) return BodyResult::kDamaged;
  *text = static_cast<uint8_t *>(guarded_malloc_sum2(length, 1));
  if (*text == nullptr) return BodyResult::kNoMemory;
  if (length > 0 && !body->bytes(*text, length)) return BodyResult::kReadFailed;
  (*text)[length] = 0;
  return BodyResult::kOk;
}

BodyResult read_picture(Body *body, VELL__Picture *picture) {
  uint32_t value;
  if (!body->has(4)) return BodyResult::kDamaged;
  if (!body->uint(&value, 32)) return BodyResult::kReadFailed;
  picture->type = static_cast<VELL__PictureType>(value);
  BodyResult result = read_text(body, reinterpret_cast<uint8_t **>(&picture->mime_type));
  if (result != BodyResult::kOk) return result;
  result = read_text(body, &picture->description);
  if (result != BodyResult::kOk) return result;
  // Five 32-bit fields follow: width, height, depth, colors and the length of the picture data.
  // The data length is then checked by itself before memory is taken for it.
  if (!body->has(20)) return BodyResult::kDamaged;
  if (!body->uint(&picture->width, 32) || !body->uint(&picture->height, 32) ||
      !body->uint(&picture->depth, 32) || !body->uint(&picture->colors, 32) ||
      !body->uint(&value, 32))
    return BodyResult::kReadFailed;
  if (!body->has(value)) return BodyResult::kDamaged;
  picture->data = static_cast<uint8_t *>(guarded_malloc(value));
  if (picture->data == nullptr) return BodyResult::kNoMemory;
  picture->data_length = value;
  if (value > 0 && !body->bytes(picture->data, value)) return BodyResult::kReadFailed;
  return BodyResult::kOk;
}

// length opaque bytes, null for none.
BodyResult read_opaque(Body *body, uint32_t length, uint8_t **data) {
  *data = nullptr;
  if (length == 0) return BodyResult::kOk;
  *data = static_cast<uint8_t *>(guarded_malloc(length));
  if (*data == nullptr) return BodyResult::kNoMemory;
  if (!body->bytes(*data, length)) return BodyResult::kReadFailed;
  return BodyResult::kOk;
}

// Releases what the block points to, not the block itself, which lives on the caller's stack.
// Since the block starts out zeroed, parts that were never reached are null and freeing them does
// nothing.
void free_body(VELL__MetadataObject *block) {
  switch (block->type) {
    case VELL__METADATA_TYPE_APPLICATION:
      std::free(block->data.application.data);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      VELL__VorbisComment *vc = &block->data.vorbis_comment;
      std::free(vc->vendor_string.entry);
      for (uint32_t i = 0; i < vc->num_comments; i++) std::free(vc->comments[i].entry);
      std::free(vc->comments);
      break;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      VELL__CueSheet *cs = &block->data.cue_sheet;
      for (uint32_t t = 0; t < cs->num_tracks; t++) std::free(cs->tracks[t].indices);
      std::free(cs->tracks);
      break;
    }
    case VELL__METADATA_TYPE_PICTURE:
      std::free(block->data.picture.mime_type);
      std::free(block->data.picture.description);
      std::free(block->data.picture.data);
      break;
    case VELL__METADATA_TYPE_STREAMINFO:
    case VELL__METADATA_TYPE_PADDING:
    case VELL__METADATA_TYPE_SEEKTABLE:
      break;
    default:
      std::free(block->data.unknown.data);
      break;
  }
}

// For the two kinds of block that the decoder keeps for itself: this decides only whether the
// client sees them, not whether they are read.
bool deliver(VELL__StreamDecoder *decoder, VELL__MetadataType type) {
  const VELL__StreamDecoderWork *w = decoder->work;
  return !w->is_seeking && w->metadata_filter[type] && w->metadata_callback != nullptr;
}

BodyResult read_stream_info(VELL__StreamDecoder *decoder, Body *body, bool is_last) {
  VELL__StreamDecoderWork *w = decoder->work;
  // Too short to hold its fields: reading them anyway would run into the next block.
  if (!body->has(VELL__STREAM_METADATA_STREAMINFO_LENGTH)) return BodyResult::kDamaged;
  VELL__StreamInfo *si = &w->stream_info.data.stream_info;
  w->stream_info.type = VELL__METADATA_TYPE_STREAMINFO;
  w->stream_info.is_last = is_last;
  w->stream_info.length = body->left;
  uint32_t x;
  VELL__BitReader *br = w->input;
  // These fields do not end on byte boundaries, so they bypass the Body readers, which count whole
  // bytes. The eight numbers take 16 + 16 + 24 + 24 + 20 + 3 + 5 + 36 = 144 bits, or 18 bytes, and
  // the 16 signature bytes make 34.
  if (!VELL__bitreader_take_raw_uint32(br, &si->min_blocksize, 16) ||
      !VELL__bitreader_take_raw_uint32(br, &si->max_blocksize, 16) ||
      !VELL__bitreader_take_raw_uint32(br, &si->min_framesize, 24) ||
      !VELL__bitreader_take_raw_uint32(br, &si->max_framesize, 24) ||
      !VELL__bitreader_take_raw_uint32(br, &si->sample_rate, 20) ||
      !VELL__bitreader_take_raw_uint32(br, &x, 3))
    return BodyResult::kReadFailed;
  // The channel count and, below, the sample width are stored less one: 1 means 2 channels and 15
  // means 16 bits.
  si->channels = x + 1;
  if (!VELL__bitreader_take_raw_uint32(br, &x, 5)) return BodyResult::kReadFailed;
  si->bits_per_sample = x + 1;
  if (!VELL__bitreader_take_raw_uint64(br, &si->total_samples, 36) ||
      !VELL__bitreader_take_bytes(br, si->md5sum, 16))
    return BodyResult::kReadFailed;
  // The bytes read past Body are accounted for in one step; a longer block than expected then has
  // its tail skipped.
  body->left -= VELL__STREAM_METADATA_STREAMINFO_LENGTH;
  if (!body->skip(body->left)) return BodyResult::kReadFailed;
  // Set only after all fields have arrived, since the frame header reader takes missing rates,
  // widths and block sizes from here.
  w->has_stream_info = true;
  static constexpr uint8_t kNoSignature[16] = {};
  if (std::memcmp(si->md5sum, kNoSignature, 16) == 0) w->do_md5_checking = false;
  if (deliver(decoder, VELL__METADATA_TYPE_STREAMINFO))
    w->metadata_callback(decoder, &w->stream_info, w->client_data);
  return BodyResult::kOk;
}

BodyResult read_seek_table(VELL__StreamDecoder *decoder, Body *body, bool is_last) {
  VELL__StreamDecoderWork *w = decoder->work;
  VELL__SeekTable *st = &w->seek_table.data.seek_table;
  w->seek_table.type = VELL__METADATA_TYPE_SEEKTABLE;
  w->seek_table.is_last = is_last;
  w->seek_table.length = body->left;
  // A point takes 8 + 8 + 2 = 18 bytes. A body of 40 bytes thus gives 2 points, and the 4 bytes
  // left over are skipped at the end.
  uint32_t points = body->left / VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
  // A later table replaces an earlier one; an empty one simply holds no points.
  VELL__decoder_free_seek_table(decoder);
  if (points > 0) {
    st->points = static_cast<VELL__SeekPoint *>(guarded_malloc_product(points, sizeof(VELL__SeekPoint)));
    if (st->points == nullptr) return BodyResult::kNoMemory;
  }
  st->num_points = points;
  w->has_seek_table = true;
  for (uint32_t i = 0; i < points; i++) {
    uint32_t frame_samples;
    if (!body->uint64(&st->points[i].sample_number) ||
        !body->uint64(&st->points[i].stream_offset) || !body->uint(&frame_samples, 16)) {
      // The array was not zeroed when allocated, so a partly read table is dropped as a whole;
      // this also takes back has_seek_table.
      VELL__decoder_free_seek_table(decoder);
      return BodyResult::kReadFailed;
    }
    st->points[i].frame_samples = frame_samples;
  }
  if (!body->skip(body->left)) {
    VELL__decoder_free_seek_table(decoder);
    return BodyResult::kReadFailed;
  }
  if (deliver(decoder, VELL__METADATA_TYPE_SEEKTABLE))
    w->metadata_callback(decoder, &w->seek_table, w->client_data);
  return BodyResult::kOk;
}

// The ids lie packed one after another, 4 bytes each and without terminators.
bool listed_application(const VELL__StreamDecoderWork *w, const uint8_t id[4]) {
  for (uint32_t i = 0; i < w->metadata_filter_ids_count; i++)
    if (std::memcmp(w->metadata_filter_ids + 4 * i, id, 4) == 0) return true;
  return false;
}

// Any block but STREAMINFO and SEEKTABLE: parsed into a local object when it is to be
// delivered, skipped otherwise.
BodyResult read_other_block(VELL__StreamDecoder *decoder, Body *body, VELL__MetadataObject *block) {
  VELL__StreamDecoderWork *w = decoder->work;
  // The type's filter gives the default, and an application id in the list reverses it: listed ids
  // are left out when applications are delivered, and are the only ones delivered when they are
  // not.
  bool skip = !w->metadata_filter[block->type];
  if (block->type == VELL__METADATA_TYPE_APPLICATION) {
    if (!body->has(VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8)) return BodyResult::kDamaged;
    if (!body->bytes(block->data.application.id, 4)) return BodyResult::kReadFailed;
    if (w->metadata_filter_ids_count > 0 && listed_application(w, block->data.application.id))
      skip = !skip;
  }
  if (skip || w->is_seeking || w->metadata_callback == nullptr) {
    // A block nobody will see is not parsed, so damage inside it goes unreported.
    if (!body->skip(body->left)) return BodyResult::kReadFailed;
    return BodyResult::kOk;
  }
  BodyResult result = BodyResult::kOk;
  switch (block->type) {
    case VELL__METADATA_TYPE_PADDING:
      break;  // the rest of the body is skipped below
    case VELL__METADATA_TYPE_APPLICATION:
      // The 4 id bytes have already been taken off left, so data is 4 bytes shorter than the
      // block's length field says.
      result = read_opaque(body, body->left, &block->data.application.data);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      result = read_vorbis_comment(body, &block->data.vorbis_comment);
      break;
    case VELL__METADATA_TYPE_CUESHEET:
      result = read_cue_sheet(body, &block->data.cue_sheet);
      break;
    case VELL__METADATA_TYPE_PICTURE:
      result = read_picture(body, &block->data.picture);
      break;
    default:
      result = read_opaque(body, body->left, &block->data.unknown.data);
      break;
  }
  // Bytes the content did not account for are stepped over, so that the next block header is
  // read where it stands.
  if (result == BodyResult::kOk && !body->skip(body->left)) result = BodyResult::kReadFailed;
  // The block is freed as soon as the callback returns, so a client that wants to keep its
  // contents has to copy them.
  if (result == BodyResult::kOk) w->metadata_callback(decoder, block, w->client_data);
  free_body(block);
  return result;
}

}  // namespace

// Leaves an empty table behind, so it can be called repeatedly and before a new table is read.
void VELL__decoder_free_seek_table(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  std::free(w->seek_table.data.seek_table.points);
  w->seek_table.data.seek_table.points = nullptr;
  w->seek_table.data.seek_table.num_points = 0;
  w->has_seek_table = false;
}

bool VELL__decoder_find_metadata(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  // At most one of the two counters is above zero at a time: progress on the stream marker clears
  // the tag's counter and the other way round.
  uint32_t matched = 0, id3_matched = 0;
  bool report = true;
  while (matched < 4) {
    uint8_t byte;
    if (!VELL__decoder_take_byte(decoder, &byte)) return false;
    if (byte == VELL__stream_marker[matched]) {
      matched++;
      id3_matched = 0;
      report = true;
      continue;
    }
    if (byte == kId3Tag[id3_matched]) {
      id3_matched++;
      matched = 0;
      if (id3_matched == 3) {
        // Version and flags, then a 28-bit size spread over the low 7 bits of 4 bytes.
        uint32_t skip = 0, x;
        if (!VELL__bitreader_take_raw_uint32(w->input, &x, 24)) return false;
        for (int i = 0; i < 4; i++) {
          if (!VELL__bitreader_take_raw_uint32(w->input, &x, 8)) return false;
          // Each byte adds 7 bits, so the size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257 bytes to
          // skip. The search then goes on as before, which also copes with several tags in a row.
          skip = (skip << 7) | (x & 0x7Fu);
        }
        if (!VELL__bitreader_skip_bytes(w->input, skip)) return false;
        id3_matched = 0;
      }
      continue;
    }
    id3_matched = 0;
    if (byte == 0xFF) {  // a stream may start with frames and no metadata at all
      bool found;
      if (!VELL__decoder_complete_sync(decoder, &found)) return false;
      // The state is already READ_FRAME, set by VELL__decoder_complete_sync; leaving the loop
      // normally would overwrite it with READ_METADATA.
      if (found) return true;
    }
    matched = 0;
    // A run of unknown bytes is reported once; the next byte that matches the marker arms the
    // report again.
    if (report) {
      VELL__decoder_report_error(decoder, VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
      report = false;
    }
  }
  decoder->settings->state = VELL__STREAM_DECODER_READ_METADATA;
  return true;
}

bool VELL__decoder_read_metadata(VELL__StreamDecoder *decoder) {
  VELL__StreamDecoderWork *w = decoder->work;
  uint32_t is_last, type, length;
  if (!VELL__bitreader_take_raw_uint32(w->input, &is_last, VELL__STREAM_METADATA_IS_LAST_LEN) ||
      !VELL__bitreader_take_raw_uint32(w->input, &type, VELL__STREAM_METADATA_TYPE_LEN) ||
      !VELL__bitreader_take_raw_uint32(w->input, &length, VELL__STREAM_METADATA_LENGTH_LEN))
    return false;
  Body body{w->input, length};
  BodyResult result;
  if (type == VELL__METADATA_TYPE_STREAMINFO) {
    result = read_stream_info(decoder, &body, is_last != 0);
  } else if (type == VELL__METADATA_TYPE_SEEKTABLE) {
    result = read_seek_table(decoder, &body, is_last != 0);
  } else {
    VELL__MetadataObject block;
    // free_body depends on this: null pointers and zero counts mark the parts that reading has not
    // reached.
    std::memset(&block, 0, sizeof(block));
    block.type = static_cast<VELL__MetadataType>(type);
    block.is_last = is_last != 0;
    block.length = length;
    result = read_other_block(decoder, &body, &block);
  }
  switch (result) {
    case BodyResult::kOk:
      break;
    case BodyResult::kReadFailed:
      return false;
    case BodyResult::kNoMemory:
      decoder->settings->state = VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
      return false;
    case BodyResult::kDamaged:
      VELL__decoder_report_error(decoder, VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
      // Skipping just what is left of this body puts the reader on the next block header, so one
      // damaged block does not cost the ones after it.
      if (!VELL__bitreader_skip_bytes(w->input, body.left)) return false;
      break;
  }
  if (is_last) {
    // Taken after the last body has been used up, when the reader stands on the first byte behind
    // the metadata. If the position cannot be told, 0 is stored. A damaged last block gets here
    // too, so the change to the frame search still happens.
    if (!VELL__stream_decoder_get_byte_offset(decoder, &w->first_frame_offset))
      w->first_frame_offset = 0;
    decoder->settings->state = VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  }
  return true;
}
