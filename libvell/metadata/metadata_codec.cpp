// Block codec: the byte layout of every block body turned into objects and back through I/O
// callbacks.
#include "metadata_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "metadata_body.h"

namespace {

using Status = VELL__MetadataSimpleIteratorStatus;

// Constants whose names end in _LEN count bits, hence the divisions by 8; those ending in _LENGTH
// count bytes.
constexpr uint32_t kHeaderBytes = VELL__STREAM_METADATA_HEADER_LENGTH;
constexpr uint32_t kStreamInfoBytes = VELL__STREAM_METADATA_STREAMINFO_LENGTH;
constexpr uint32_t kApplicationIdBytes = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
constexpr uint32_t kSeekPointBytes = VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
constexpr uint32_t kVorbisFieldBytes = VELL__STREAM_METADATA_VORBIS_COMMENT_ENTRY_LENGTH_LEN / 8;
constexpr uint32_t kCatalogBytes = VELL__STREAM_METADATA_CUESHEET_MEDIA_CATALOG_NUMBER_LEN / 8;
constexpr uint32_t kIsrcBytes = VELL__STREAM_METADATA_CUESHEET_TRACK_ISRC_LEN / 8;
constexpr uint32_t kPictureFieldBytes = VELL__STREAM_METADATA_PICTURE_TYPE_LEN / 8;
// The largest number the track count field can hold; a higher count would lose its upper bits when
// written.
constexpr uint32_t kMaxCueSheetTracks = (1u << VELL__STREAM_METADATA_CUESHEET_NUM_TRACKS_LEN) - 1;

// The cue sheet's fixed part and each track and index point, as stored.
constexpr uint32_t kCueSheetFlagsAt = kCatalogBytes + 8;  // after the catalog and lead-in
constexpr uint32_t kTrackFlagsAt = 8 + 1 + kIsrcBytes;     // after offset, number and ISRC
// These tie the offsets above to the declared record sizes. The 259 bytes begin with the flags
// byte and the rest are reserved; the final byte is the track count. The 14 bytes of a track are
// built the same way, before its index count.
static_assert(VELL__CUESHEET_FIXED_LENGTH == kCueSheetFlagsAt + 259 + 1);
static_assert(VELL__CUESHEET_TRACK_LENGTH == kTrackFlagsAt + 14 + 1);
static_assert(VELL__CUESHEET_INDEX_LENGTH == 8 + 1 + 3);

// The first byte ends up highest: 01 02 03 gives 0x010203. count may be at most 8, or the leading
// bytes are shifted out.
uint64_t get_be(const uint8_t *bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; i++) value = (value << 8) | bytes[i];
  return value;
}

// Fills from the last byte backwards and drops what doesn't fit: 0x12345 in 2 bytes is stored as
// 23 45. Callers have to keep values within the field.
void put_be(uint8_t *bytes, uint64_t value, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Vorbis comments store their lengths and counts little-endian, unlike the other fields read here.
// Each byte is widened before the shift, since a plain int could overflow at 24 bits.
uint32_t get_le32(const uint8_t *bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void put_le32(uint8_t *bytes, uint32_t value) {
  for (uint32_t i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads one body against the block's declared length: every group must fit in what is left
// of the block before it is read or anything is allocated for it.
struct BodyReader {
  VELL__CallbackHandle handle;
  VELL__IOCallback_Read read;
  // Bytes of the block not yet consumed. It goes down only after a successful read and is checked
  // first, so a read can't run into the next block.
  uint32_t left;
  // Tells why a step failed; it is to be looked at once one of the functions has returned false.
  Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;

  bool fail(Status why) {
    status = why;
    return false;
  }
  // True when count more bytes lie within the block; else BAD_METADATA.
  bool has(uint64_t count) {
    // count is 64 bits wide so that products of a count and a record size arrive here unwrapped.
    return count <= left || fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  }
  bool take(void *to, uint32_t count) {
    if (!has(count)) return false;
    // A short read counts as an error, with no second attempt. With count 0 the callback is not
    // called at all.
    if (count > 0 && read(to, 1, count, handle) != count) {
      return fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
    }
    left -= count;
    return true;
  }
  // A big-endian field of count bytes (at most 8).
  bool take_be(uint64_t *value, uint32_t count) {
    uint8_t bytes[8];
    if (!take(bytes, count)) return false;
    *value = get_be(bytes, count);
    return true;
  }
  bool take_be32(uint32_t *value) {
    uint64_t wide;
    if (!take_be(&wide, 4)) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
  }
  // length bytes into a new buffer of length + extra bytes (extra of them zeroed after the
  // data); null data for length 0 unless extra asks for a buffer anyway.
  bool take_buffer(uint8_t **to, uint32_t length, uint32_t extra) {
    *to = nullptr;
    // Checked before the allocation, so a damaged length of several gigabytes is refused instead
    // of being requested from the allocator.
    if (!has(length)) return false;
    if (length == 0 && extra == 0) return true;
    auto *buffer = static_cast<uint8_t *>(guarded_malloc_sum2(length, extra));
    if (buffer == nullptr) return fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
    *to = buffer;
    if (extra > 0) std::memset(buffer + length, 0, extra);
    // The buffer is already stored in *to, so if the read fails it still belongs to the object and
    // goes with it.
    return take(buffer, length);
  }
  // Zero-filled room for count records, each taking at least stored_bytes of the block.
  template <typename T>
  bool take_array(T **to, uint32_t count, uint32_t stored_bytes) {
    *to = nullptr;
    // Checks room without consuming it; the caller reads the records afterwards. A count of
    // 0x40000000 with 4 bytes each is 2^32, which would wrap to 0 in 32 bits but is compared
    // correctly in 64.
    if (!has(uint64_t{count} * stored_bytes)) return false;
    if (count == 0) return true;
    *to = static_cast<T *>(guarded_calloc(count, sizeof(T)));
    // Zero-filled, so pointers inside records that have not been reached yet are null.
    return *to != nullptr || fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
  }
};

bool read_stream_info(BodyReader &in, VELL__StreamInfo *info) {
  // The layout is fixed, so a longer body is refused as well as a shorter one.
  if (in.left != kStreamInfoBytes) return in.fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  uint8_t b[kStreamInfoBytes];
  if (!in.take(b, sizeof b)) return false;
  info->min_blocksize = static_cast<uint32_t>(get_be(b, 2));
  info->max_blocksize = static_cast<uint32_t>(get_be(b + 2, 2));
  info->min_framesize = static_cast<uint32_t>(get_be(b + 4, 3));
  info->max_framesize = static_cast<uint32_t>(get_be(b + 7, 3));
  // 20 bits rate, 3 bits channels - 1, 5 bits bits per sample - 1, 36 bits total samples.
  const uint64_t packed = get_be(b + 10, 8);
  // Counted from the right, 36 bits of samples put the sample size at bit 36, its 5 bits put the
  // channels at 41, and their 3 bits put the rate at 44.
  info->sample_rate = static_cast<uint32_t>(packed >> 44);
  // Channels and bits per sample are stored less one: a stored 1 means 2 channels and a stored 15
  // means 16 bits.
  info->channels = static_cast<uint32_t>((packed >> 41) & 0x7) + 1;
  info->bits_per_sample = static_cast<uint32_t>((packed >> 36) & 0x1F) + 1;
  info->total_samples = packed & 0xFFFFFFFFFull;
  std::memcpy(info->md5sum, b + 18, sizeof info->md5sum);
  return true;
}

bool read_seek_table(BodyReader &in, VELL__SeekTable *table) {
  // The table has no count of its own; it follows from the length. With 18-byte points, a length
  // of 36 gives 2 points and 40 is refused.
  if (in.left % kSeekPointBytes != 0) {
    return in.fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  }
  const uint32_t count = in.left / kSeekPointBytes;
  // An empty table is valid and leaves points null.
  if (count == 0) return true;
  table->points =
      static_cast<VELL__SeekPoint *>(guarded_malloc_product(count, sizeof(VELL__SeekPoint)));
  if (table->points == nullptr) {
    return in.fail(VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
  }
  table->num_points = count;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t b[kSeekPointBytes];
    if (!in.take(b, sizeof b)) return false;
    table->points[i].sample_number = get_be(b, 8);
    table->points[i].stream_offset = get_be(b + 8, 8);
    table->points[i].frame_samples = static_cast<uint32_t>(get_be(b + 16, 2));
  }
  return true;
}

// One length-counted entry; the slot's old buffer (a new object's vendor text) is freed.
bool read_entry(BodyReader &in, VELL__VorbisCommentEntry *entry) {
  uint8_t field[kVorbisFieldBytes];
  if (!in.take(field, sizeof field)) return false;
  const uint32_t length = get_le32(field);
  // The slot is emptied before the new text is read, and length is set only when the text is
  // complete, so a failure in between leaves no length without its text.
  std::free(entry->entry);
  entry->entry = nullptr;
  entry->length = 0;
  if (length == 0) return true;
  // The extra byte is a terminating NUL that length does not count. An empty entry gets no buffer
  // and stays null.
  if (!in.take_buffer(&entry->entry, length, 1)) return false;
  entry->length = length;
  return true;
}

bool read_vorbis_comment(BodyReader &in, VELL__VorbisComment *vc) {
  if (!read_entry(in, &vc->vendor_string)) return false;
  uint8_t field[kVorbisFieldBytes];
  if (!in.take(field, sizeof field)) return false;
  const uint32_t count = get_le32(field);
  // Each entry takes at least its 4-byte length field.
  vc->num_comments = count;
  if (!in.take_array(&vc->comments, count, kVorbisFieldBytes)) return false;
  for (uint32_t i = 0; i < count; i++) {
    if (!read_entry(in, &vc->comments[i])) return false;
  }
  return true;
}

bool read_cue_sheet(BodyReader &in, VELL__CueSheet *cs) {
  uint8_t fixed[VELL__CUESHEET_FIXED_LENGTH];
  if (!in.take(fixed, sizeof fixed)) return false;
  std::memcpy(cs->media_catalog_number, fixed, kCatalogBytes);
  // The stored field has a fixed width and no terminator, so one is added behind it; the same is
  // done for the ISRC of each track.
  cs->media_catalog_number[kCatalogBytes] = 0;
  cs->lead_in = get_be(fixed + kCatalogBytes, 8);
  // Only the top bit of this byte is used. The reserved bits and bytes are not kept, and a later
  // write stores them as zeros.
  cs->is_cd = (fixed[kCueSheetFlagsAt] & 0x80) != 0;
  const uint32_t num_tracks = fixed[VELL__CUESHEET_FIXED_LENGTH - 1];
  cs->num_tracks = num_tracks;
  if (!in.take_array(&cs->tracks, num_tracks, VELL__CUESHEET_TRACK_LENGTH)) return false;
  for (uint32_t t = 0; t < num_tracks; t++) {
    VELL__CueSheetTrack &track = cs->tracks[t];
    uint8_t b[VELL__CUESHEET_TRACK_LENGTH];
    if (!in.take(b, sizeof b)) return false;
    track.offset = get_be(b, 8);
    track.number = b[8];
    std::memcpy(track.isrc, b + 9, kIsrcBytes);
    track.isrc[kIsrcBytes] = 0;
    track.type = (b[kTrackFlagsAt] >> 7) & 1;
    track.pre_emphasis = (b[kTrackFlagsAt] >> 6) & 1;
    // The count is the last byte of the track record and its index points follow directly, so they
    // are read before the next track.
    const uint32_t num_indices = b[VELL__CUESHEET_TRACK_LENGTH - 1];
    track.num_indices = static_cast<uint8_t>(num_indices);
    if (!in.take_array(&track.indices, num_indices, VELL__CUESHEET_INDEX_LENGTH)) return false;
    for (uint32_t i = 0; i < num_indices; i++) {
      uint8_t p[VELL__CUESHEET_INDEX_LENGTH];
      if (!in.take(p, sizeof p)) return false;
      track.indices[i].offset = get_be(p, 8);
      track.indices[i].number = p[8];
    }
  }
  return true;
}

// A 32-bit big-endian length and that many bytes into a new NUL-terminated buffer, replacing
// the old one; the length is stored in *length when asked.
bool read_counted(BodyReader &in, uint8_t **buffer, uint32_t *length) {
  uint32_t count;
  if (!in.take_be32(&count)) return false;
  std::free(*buffer);
  // take_buffer sets the pointer to null before it checks anything, so the buffer just freed can't
  // be left behind in the object on failure.
  if (!in.take_buffer(buffer, count, 1)) return false;
  if (length != nullptr) *length = count;
  return true;
}

bool read_picture(BodyReader &in, VELL__Picture *p) {
  uint32_t type;
  if (!in.take_be32(&type)) return false;
  p->type = static_cast<VELL__PictureType>(type);
  // Both texts go through the reader for bytes; the terminator it adds makes them usable as C
  // strings.
  auto **mime = reinterpret_cast<uint8_t **>(&p->mime_type);
  if (!read_counted(in, mime, nullptr)) return false;
  if (!read_counted(in, &p->description, nullptr)) return false;
  if (!in.take_be32(&p->width) || !in.take_be32(&p->height) || !in.take_be32(&p->depth) ||
      !in.take_be32(&p->colors)) {
    return false;
  }
  // The data comes last. Unlike the texts its length is kept, since picture data may contain NUL
  // bytes.
  return read_counted(in, &p->data, &p->data_length);
}

}  // namespace

// The first byte holds the last flag in its top bit and the type in the other seven, then come
// three bytes of length: 84 00 00 28 is a last block of type 4 with 40 bytes. On a short read the
// outputs are left unset.
bool VELL__block_codec_read_header(VELL__CallbackHandle handle, VELL__IOCallback_Read read,
                                   bool *is_last, uint32_t *type, uint32_t *length) {
  uint8_t b[kHeaderBytes];
  if (read(b, 1, sizeof b, handle) != sizeof b) return false;
  *is_last = (b[0] & 0x80) != 0;
  *type = b[0] & 0x7F;
  *length = static_cast<uint32_t>(get_be(b + 1, 3));
  return true;
}

VELL__MetadataSimpleIteratorStatus VELL__block_codec_read_body(VELL__CallbackHandle handle,
                                                               VELL__IOCallback_Read read,
                                                               VELL__IOCallback_Seek seek,
                                                               VELL__MetadataObject *object) {
  // The object must come with type and length set. If this fails, parts of the body may already be
  // attached to it, so the caller deletes the object as a whole.
  BodyReader in{handle, read, object->length};
  bool ok;
  switch (object->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      ok = read_stream_info(in, &object->data.stream_info);
      break;
    case VELL__METADATA_TYPE_PADDING: {
      // Skipped rather than read, but its last byte is read: a seek lands anywhere, also past
      // the end of the input, and a PADDING block that claims the audio behind it must not be
      // taken for room that a later write may fill with zeros.
      if (object->length == 0) return VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
      // Goes to one byte before the end, so that the read below finishes exactly at the next
      // block.
      if (seek(handle, int64_t{object->length} - 1, SEEK_CUR) != 0) {
        return VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR;
      }
      uint8_t last;
      return in.take(&last, 1) ? VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK : in.status;
    }
    case VELL__METADATA_TYPE_APPLICATION:
      // in.left is evaluated after the id has been taken, so the data is whatever remains. A block
      // shorter than an id fails in take.
      ok = in.take(object->data.application.id, kApplicationIdBytes) &&
           in.take_buffer(&object->data.application.data, in.left, 0);
      break;
    case VELL__METADATA_TYPE_SEEKTABLE:
      ok = read_seek_table(in, &object->data.seek_table);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      ok = read_vorbis_comment(in, &object->data.vorbis_comment);
      break;
    case VELL__METADATA_TYPE_CUESHEET:
      ok = read_cue_sheet(in, &object->data.cue_sheet);
      break;
    case VELL__METADATA_TYPE_PICTURE:
      ok = read_picture(in, &object->data.picture);
      break;
    default:
      // A type with no reader of its own is kept as raw bytes, so that it can be written back
      // unchanged.
      ok = in.take_buffer(&object->data.unknown.data, in.left, 0);
      break;
  }
  if (!ok) return in.status;
  // Bytes left over, or a text whose NUL-terminated form is shorter than it was stored (an
  // embedded NUL), would not be written back as they were read.
  if (in.left != 0 || VELL__metadata_body_size(object) != object->length) {
    return VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA;
  }
  return VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
}

// The gate before the two write functions, which don't repeat these checks: it makes sure that
// counts come with their arrays and that the declared length is the length the body will produce.
bool VELL__block_codec_is_writable(const VELL__MetadataObject *object) {
  if (object->type > VELL__MAX_METADATA_TYPE_CODE ||
      object->length > VELL__MAX_METADATA_BLOCK_LENGTH) {
    return false;
  }
  switch (object->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return object->length == kStreamInfoBytes;
    case VELL__METADATA_TYPE_PADDING:
      // The body is written as zeros from the length alone, so there is nothing else to check.
      return true;
    case VELL__METADATA_TYPE_APPLICATION:
      // The lower bound matters because the writer subtracts the id size from the unsigned length;
      // a smaller length would wrap to a huge count.
      return object->length >= kApplicationIdBytes &&
             (object->length == kApplicationIdBytes || object->data.application.data != nullptr);
    case VELL__METADATA_TYPE_SEEKTABLE: {
      const VELL__SeekTable &st = object->data.seek_table;
      if (st.num_points > 0 && st.points == nullptr) return false;
      break;
    }
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      const VELL__VorbisComment &vc = object->data.vorbis_comment;
      if (vc.vendor_string.length > 0 && vc.vendor_string.entry == nullptr) return false;
      if (vc.num_comments > 0 && vc.comments == nullptr) return false;
      for (uint32_t i = 0; i < vc.num_comments; i++) {
        if (vc.comments[i].length > 0 && vc.comments[i].entry == nullptr) return false;
      }
      break;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      const VELL__CueSheet &cs = object->data.cue_sheet;
      // The writer stores the count in a single byte, so a larger one would disagree with the
      // tracks that follow it.
      if (cs.num_tracks > kMaxCueSheetTracks) return false;
      if (cs.num_tracks > 0 && cs.tracks == nullptr) return false;
      for (uint32_t t = 0; t < cs.num_tracks; t++) {
        if (cs.tracks[t].num_indices > 0 && cs.tracks[t].indices == nullptr) return false;
      }
      break;
    }
    case VELL__METADATA_TYPE_PICTURE:
      if (object->data.picture.data_length > 0 && object->data.picture.data == nullptr) {
        return false;
      }
      break;
    default:
      return object->length == 0 || object->data.unknown.data != nullptr;
  }
  // Reached by the types whose size depends on their contents. A header with another length would
  // make a reader look for the next block in the wrong place.
  return VELL__metadata_body_size(object) == object->length;
}

// Reverses VELL__block_codec_read_header: a block of type 1 with 4096 bytes that is not the last
// becomes 01 00 10 00.
bool VELL__block_codec_write_header(VELL__CallbackHandle handle, VELL__IOCallback_Write write,
                                    const VELL__MetadataObject *object) {
  uint8_t b[kHeaderBytes];
  b[0] = static_cast<uint8_t>((object->is_last ? 0x80u : 0u) | (object->type & 0x7Fu));
  put_be(b + 1, object->length & VELL__MAX_METADATA_BLOCK_LENGTH, 3);
  return write(b, 1, sizeof b, handle) == sizeof b;
}

namespace {

struct BodyWriter {
  VELL__CallbackHandle handle;
  VELL__IOCallback_Write write;

  bool put(const void *bytes, uint32_t count) {
    // Zero bytes succeed without calling write, so a null pointer is fine for an empty text or
    // empty data.
    return count == 0 || write(bytes, 1, count, handle) == count;
  }
  bool put_be32(uint32_t value) {
    uint8_t b[4];
    put_be(b, value, 4);
    return put(b, 4);
  }
  // This member hides the free function of the same name, hence the leading :: in the call.
  bool put_le32(uint32_t value) {
    uint8_t b[4];
    ::put_le32(b, value);
    return put(b, 4);
  }
  // The length goes out without the terminating NUL that read_entry added in memory.
  bool put_entry(const VELL__VorbisCommentEntry &entry) {
    return put_le32(entry.length) && put(entry.entry, entry.length);
  }
  bool put_text(const void *text) {
    // Measured up to the first NUL, so the stored length matches the bytes that follow; this is
    // the counterpart of read_counted.
    const auto length = static_cast<uint32_t>(VELL__metadata_text_length(text));
    return put_be32(length) && put(text, length);
  }
};

bool write_padding(BodyWriter &out, uint32_t length) {
  // One block of zeros serves for any length: 2500 bytes go out as two writes of 1024 and one of
  // 452.
  static const uint8_t zeros[1024] = {};
  for (uint32_t n = length / sizeof zeros; n > 0; n--) {
    if (out.write(zeros, 1, sizeof zeros, out.handle) != sizeof zeros) return false;
  }
  const uint32_t rest = length % sizeof zeros;
  return out.write(zeros, 1, rest, out.handle) == rest;
}

bool write_stream_info(BodyWriter &out, const VELL__StreamInfo &info) {
  uint8_t b[kStreamInfoBytes];
  put_be(b, info.min_blocksize, 2);
  put_be(b + 2, info.max_blocksize, 2);
  put_be(b + 4, info.min_framesize, 3);
  put_be(b + 7, info.max_framesize, 3);
  // Each value is masked to its width before the shift, so an oversized one can't spill into its
  // neighbour, and widened to 64 bits so that the shift doesn't lose it.
  const uint64_t packed = uint64_t{info.sample_rate & 0xFFFFFu} << 44 |
                          uint64_t{(info.channels - 1) & 0x7u} << 41 |
                          uint64_t{(info.bits_per_sample - 1) & 0x1Fu} << 36 |
                          (info.total_samples & 0xFFFFFFFFFull);
  put_be(b + 10, packed, 8);
  std::memcpy(b + 18, info.md5sum, sizeof info.md5sum);
  return out.put(b, sizeof b);
}

bool write_cue_sheet(BodyWriter &out, const VELL__CueSheet &cs) {
  // Starts as zeros, which supplies the reserved bytes; the track and index records below do the
  // same.
  uint8_t fixed[VELL__CUESHEET_FIXED_LENGTH] = {};
  std::memcpy(fixed, cs.media_catalog_number, kCatalogBytes);
  put_be(fixed + kCatalogBytes, cs.lead_in, 8);
  fixed[kCueSheetFlagsAt] = cs.is_cd ? 0x80 : 0;
  fixed[VELL__CUESHEET_FIXED_LENGTH - 1] = static_cast<uint8_t>(cs.num_tracks);
  if (!out.put(fixed, sizeof fixed)) return false;
  for (uint32_t t = 0; t < cs.num_tracks; t++) {
    const VELL__CueSheetTrack &track = cs.tracks[t];
    uint8_t b[VELL__CUESHEET_TRACK_LENGTH] = {};
    put_be(b, track.offset, 8);
    b[8] = track.number;
    std::memcpy(b + 9, track.isrc, kIsrcBytes);
    // Packs the two flags where read_cue_sheet looks for them, type in bit 7 and pre-emphasis in
    // bit 6.
    b[kTrackFlagsAt] = static_cast<uint8_t>(track.type << 7 | track.pre_emphasis << 6);
    b[VELL__CUESHEET_TRACK_LENGTH - 1] = track.num_indices;
    if (!out.put(b, sizeof b)) return false;
    for (uint32_t i = 0; i < track.num_indices; i++) {
      uint8_t p[VELL__CUESHEET_INDEX_LENGTH] = {};
      put_be(p, track.indices[i].offset, 8);
      p[8] = track.indices[i].number;
      if (!out.put(p, sizeof p)) return false;
    }
  }
  return true;
}

bool write_picture(BodyWriter &out, const VELL__Picture &p) {
  if (!out.put_be32(p.type) || !out.put_text(p.mime_type) || !out.put_text(p.description)) {
    return false;
  }
  // The five numbers after the texts go out in one write. The last is the data length, so the
  // picture bytes must follow directly.
  uint8_t b[5 * kPictureFieldBytes];
  put_be(b, p.width, 4);
  put_be(b + 4, p.height, 4);
  put_be(b + 8, p.depth, 4);
  put_be(b + 12, p.colors, 4);
  put_be(b + 16, p.data_length, 4);
  return out.put(b, sizeof b) && out.put(p.data, p.data_length);
}

}  // namespace

bool VELL__block_codec_write_body(VELL__CallbackHandle handle, VELL__IOCallback_Write write,
                                  const VELL__MetadataObject *object) {
  // Expects a block that VELL__block_codec_is_writable has accepted: pointers and lengths are used
  // here without checks. False means the callback took fewer bytes than asked, and part of the
  // body may already be out.
  BodyWriter out{handle, write};
  switch (object->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return write_stream_info(out, object->data.stream_info);
    case VELL__METADATA_TYPE_PADDING:
      return write_padding(out, object->length);
    case VELL__METADATA_TYPE_APPLICATION:
      return out.put(object->data.application.id, kApplicationIdBytes) &&
             out.put(object->data.application.data, object->length - kApplicationIdBytes);
    case VELL__METADATA_TYPE_SEEKTABLE: {
      const VELL__SeekTable &st = object->data.seek_table;
      // The number of points is not written; a reader derives it from the block length in the
      // header.
      for (uint32_t i = 0; i < st.num_points; i++) {
        uint8_t b[kSeekPointBytes];
        put_be(b, st.points[i].sample_number, 8);
        put_be(b + 8, st.points[i].stream_offset, 8);
        put_be(b + 16, st.points[i].frame_samples, 2);
        if (!out.put(b, sizeof b)) return false;
      }
      return true;
    }
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      const VELL__VorbisComment &vc = object->data.vorbis_comment;
      if (!out.put_entry(vc.vendor_string) || !out.put_le32(vc.num_comments)) return false;
      for (uint32_t i = 0; i < vc.num_comments; i++) {
        if (!out.put_entry(vc.comments[i])) return false;
      }
      return true;
    }
    case VELL__METADATA_TYPE_CUESHEET:
      return write_cue_sheet(out, object->data.cue_sheet);
    case VELL__METADATA_TYPE_PICTURE:
      return write_picture(out, object->data.picture);
    default:
      return out.put(object->data.unknown.data, object->length);
  }
}
