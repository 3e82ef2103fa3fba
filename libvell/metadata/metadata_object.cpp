// Metadata objects: creation, deep copy, release, comparison, the body size behind every
// length, and the APPLICATION data setter.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/metadata.h"
#include "metadata_body.h"

namespace {

// Builds, copies, compares and frees metadata blocks held as a tagged union, where the type
// decides which member of data is valid and which buffers belong to the object. A clone starts as
// a fresh object from VELL__metadata_object_new, takes over the flag and length, and is then
// filled by copy_body; if that fails, the half-filled object goes through the ordinary delete, so
// its counts must cover only what was copied. The stored length follows the body: contents change
// first and the length is recomputed from them, while types whose size cannot be derived from the
// body keep the length they were given.
constexpr uint64_t kMaxLength = 0xFFFFFFFFu;

// Replaces *text by a copy of source (null stays null). False (text untouched) when memory runs
// out.
bool replace_text(char **text, const char *source) {
  char *copy = nullptr;
  // The copy is made before the old text is freed, so a failure leaves *text usable and source may
  // even point at the old text.
  if (source != nullptr && (copy = VELL__metadata_copy_text(source)) == nullptr) return false;
  std::free(*text);
  *text = copy;
  return true;
}

// Equal when both are null, or both are not and their first count bytes match.
bool same_bytes(const void *a, const void *b, uint32_t count) {
  // A null buffer equals only another null one, whatever the count says; this also keeps null
  // pointers away from memcmp.
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, count) == 0;
}

// Lengths are compared first, so the byte comparison runs with a count that holds for both
// entries. The terminator behind the bytes is not part of the length and is not compared.
bool same_entry(const VELL__VorbisCommentEntry &a, const VELL__VorbisCommentEntry &b) {
  return a.length == b.length && same_bytes(a.entry, b.entry, a.length);
}

// Identical pointers, two nulls among them, are equal without reading any text. A null text and an
// empty one count as different.
bool same_text(const void *a, const void *b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

bool same_stream_info(const VELL__StreamInfo &a, const VELL__StreamInfo &b) {
  return a.min_blocksize == b.min_blocksize && a.max_blocksize == b.max_blocksize &&
         a.min_framesize == b.min_framesize && a.max_framesize == b.max_framesize &&
         a.sample_rate == b.sample_rate && a.channels == b.channels &&
         a.bits_per_sample == b.bits_per_sample && a.total_samples == b.total_samples &&
         std::memcmp(a.md5sum, b.md5sum, sizeof a.md5sum) == 0;
}

bool same_seek_table(const VELL__SeekTable &a, const VELL__SeekTable &b) {
  // The counts must agree before the loop, which indexes both arrays by a's count.
  if (a.num_points != b.num_points) return false;
  if (a.points == nullptr || b.points == nullptr) return a.points == b.points;
  for (uint32_t i = 0; i < a.num_points; i++) {
    const VELL__SeekPoint &p = a.points[i], &q = b.points[i];
    // Points are compared field by field, so padding bytes a compiler may put in the struct cannot
    // make equal points differ.
    if (p.sample_number != q.sample_number || p.stream_offset != q.stream_offset ||
        p.frame_samples != q.frame_samples) {
      return false;
    }
  }
  return true;
}

// Order matters: the same comments in a different sequence make the blocks unequal.
bool same_comments(const VELL__VorbisComment &a, const VELL__VorbisComment &b) {
  if (!same_entry(a.vendor_string, b.vendor_string) || a.num_comments != b.num_comments) {
    return false;
  }
  for (uint32_t i = 0; i < a.num_comments; i++) {
    if (!same_entry(a.comments[i], b.comments[i])) return false;
  }
  return true;
}

bool same_track(const VELL__CueSheetTrack &a, const VELL__CueSheetTrack &b) {
  if (a.offset != b.offset || a.number != b.number ||
      std::memcmp(a.isrc, b.isrc, sizeof a.isrc) != 0 || a.type != b.type ||
      a.pre_emphasis != b.pre_emphasis || a.num_indices != b.num_indices) {
    return false;
  }
  // Reached only with equal index counts; tracks without an index array match only if both lack
  // one.
  if (a.indices == nullptr || b.indices == nullptr) return a.indices == b.indices;
  for (uint32_t i = 0; i < a.num_indices; i++) {
    if (a.indices[i].offset != b.indices[i].offset || a.indices[i].number != b.indices[i].number) {
      return false;
    }
  }
  return true;
}

bool same_cue_sheet(const VELL__CueSheet &a, const VELL__CueSheet &b) {
  // strncmp stops at the terminator, so bytes behind a shorter catalog number do not count, and
  // the size bounds the read when the field is full.
  if (std::strncmp(a.media_catalog_number, b.media_catalog_number, sizeof a.media_catalog_number) !=
          0 ||
      a.lead_in != b.lead_in || a.is_cd != b.is_cd || a.num_tracks != b.num_tracks) {
    return false;
  }
  if (a.tracks == nullptr || b.tracks == nullptr) return a.tracks == b.tracks;
  for (uint32_t i = 0; i < a.num_tracks; i++) {
    if (!same_track(a.tracks[i], b.tracks[i])) return false;
  }
  return true;
}

// The cheap fields and data_length come before the picture bytes, so the byte comparison has one
// count valid for both sides. The pointer test in front of it accepts shared or doubly null data
// at once.
bool same_picture(const VELL__Picture &a, const VELL__Picture &b) {
  return a.type == b.type && same_text(a.mime_type, b.mime_type) &&
         same_text(a.description, b.description) && a.width == b.width && a.height == b.height &&
         a.depth == b.depth && a.colors == b.colors && a.data_length == b.data_length &&
         (a.data == b.data || same_bytes(a.data, b.data, a.data_length));
}

// Copies the body of from into to, a new object of the same type whose own body is still the
// one VELL__metadata_object_new made. False on failure; to is then deleted by the caller, so
// everything copied so far must already hang off it.
bool copy_body(VELL__MetadataObject *to, const VELL__MetadataObject *from) {
  switch (from->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      to->data.stream_info = from->data.stream_info;
      return true;
    // Padding has no contents beyond its length, which the clone has already copied.
    case VELL__METADATA_TYPE_PADDING:
      return true;
    case VELL__METADATA_TYPE_APPLICATION: {
      // The data size is the length minus the id's bytes; a shorter length would wrap the unsigned
      // subtraction to a huge count. With a 4-byte id, a length of 14 means 10 data bytes.
      if (from->length < VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8) return false;
      const VELL__Application &src = from->data.application;
      std::memcpy(to->data.application.id, src.id, sizeof src.id);
      return VELL__metadata_copy_bytes(&to->data.application.data, src.data,
                                       from->length - VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8);
    }
    case VELL__METADATA_TYPE_SEEKTABLE: {
      const VELL__SeekTable &src = from->data.seek_table;
      // The limit is tested before anything is allocated, so an oversized count makes the copy
      // fail.
      if (src.num_points > VELL__METADATA_SEEKTABLE_MAX_POINTS) return false;
      to->data.seek_table.num_points = src.num_points;
      if (src.num_points == 0 || src.points == nullptr) return true;
      auto *points = static_cast<VELL__SeekPoint *>(
          guarded_malloc_product(src.num_points, sizeof(VELL__SeekPoint)));
      if (points == nullptr) return false;
      // Seek points hold plain numbers, so one block copy is a deep copy.
      std::memcpy(points, src.points, sizeof(VELL__SeekPoint) * src.num_points);
      to->data.seek_table.points = points;
      return true;
    }
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      const VELL__VorbisComment &src = from->data.vorbis_comment;
      VELL__VorbisComment &dst = to->data.vorbis_comment;
      VELL__VorbisCommentEntry vendor;
      // The vendor string is copied into a local first. If that fails, the new object still owns
      // its default vendor string and can be deleted normally; otherwise the default is freed
      // before the copy replaces it.
      if (!VELL__metadata_copy_entry(&vendor, src.vendor_string)) return false;
      std::free(dst.vendor_string.entry);
      dst.vendor_string = vendor;
      if (src.num_comments == 0) return true;
      // Zeroed memory gives every entry a null pointer until it is copied. num_comments is still 0
      // here, because the new object started zeroed, and serves as the loop counter below.
      dst.comments = static_cast<VELL__VorbisCommentEntry *>(
          guarded_calloc(src.num_comments, sizeof(VELL__VorbisCommentEntry)));
      if (dst.comments == nullptr) return false;
      // Counted as it goes so a failure frees exactly the entries copied.
      for (; dst.num_comments < src.num_comments; dst.num_comments++) {
        if (!VELL__metadata_copy_entry(&dst.comments[dst.num_comments],
                                       src.comments[dst.num_comments])) {
          return false;
        }
      }
      return true;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      const VELL__CueSheet &src = from->data.cue_sheet;
      VELL__CueSheet &dst = to->data.cue_sheet;
      std::memcpy(dst.media_catalog_number, src.media_catalog_number,
                  sizeof dst.media_catalog_number);
      dst.lead_in = src.lead_in;
      dst.is_cd = src.is_cd;
      if (src.num_tracks == 0) return true;
      dst.tracks = static_cast<VELL__CueSheetTrack *>(
          guarded_calloc(src.num_tracks, sizeof(VELL__CueSheetTrack)));
      if (dst.tracks == nullptr) return false;
      // num_tracks grows only after a track is fully copied, so when track 3 of 5 fails (counting
      // from 0) the delete frees the index arrays of tracks 0 to 2 and then the track array.
      for (; dst.num_tracks < src.num_tracks; dst.num_tracks++) {
        if (!VELL__metadata_copy_track(&dst.tracks[dst.num_tracks], src.tracks[dst.num_tracks])) {
          return false;
        }
      }
      return true;
    }
    case VELL__METADATA_TYPE_PICTURE: {
      const VELL__Picture &src = from->data.picture;
      VELL__Picture &dst = to->data.picture;
      dst.type = src.type;
      if (!replace_text(&dst.mime_type, src.mime_type)) return false;
      // replace_text works on char pointers while the description is stored as uint8_t, so a local
      // carries the pointer across.
      char *description = reinterpret_cast<char *>(dst.description);
      bool copied = replace_text(&description, reinterpret_cast<const char *>(src.description));
      // Stored before the result is tested: on success the old description is already freed and
      // must not stay in dst, and on failure the local still holds the old pointer.
      dst.description = reinterpret_cast<uint8_t *>(description);
      if (!copied) return false;
      dst.width = src.width;
      dst.height = src.height;
      dst.depth = src.depth;
      dst.colors = src.colors;
      // The length is set only once the bytes are in place, so a failed copy does not leave a
      // count without data.
      if (!VELL__metadata_copy_bytes(&dst.data, src.data, src.data_length)) return false;
      dst.data_length = src.data_length;
      return true;
    }
    default:
      // Other types are opaque bytes, and the block length is their only size.
      return VELL__metadata_copy_bytes(&to->data.unknown.data, from->data.unknown.data,
                                       from->length);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

uint64_t VELL__metadata_body_size(const VELL__MetadataObject *object) {
  // Sums in 64 bits, so a body too large for the 32-bit length field shows its true size to
  // VELL__metadata_body_size_fits instead of wrapping.
  switch (object->type) {
    case VELL__METADATA_TYPE_SEEKTABLE:
      return uint64_t{VELL__STREAM_METADATA_SEEKPOINT_LENGTH} * object->data.seek_table.num_points;
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      const VELL__VorbisComment &vc = object->data.vorbis_comment;
      constexpr uint64_t kField = VELL__STREAM_METADATA_VORBIS_COMMENT_ENTRY_LENGTH_LEN / 8;
      // With 4-byte fields, a 5-byte vendor string and one 7-byte comment give 4 + 5 + 4 for the
      // head and 4 + 7 for the comment, 24 in all. Terminators are not counted.
      uint64_t size = kField + vc.vendor_string.length +
                      VELL__STREAM_METADATA_VORBIS_COMMENT_NUM_COMMENTS_LEN / 8;
      for (uint32_t i = 0; i < vc.num_comments; i++) size += kField + vc.comments[i].length;
      return size;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      const VELL__CueSheet &cs = object->data.cue_sheet;
      uint64_t indices = 0;
      // Index counts differ from track to track, so they are added up before being multiplied by
      // the size of one index.
      for (uint32_t i = 0; i < cs.num_tracks; i++) indices += cs.tracks[i].num_indices;
      return VELL__CUESHEET_FIXED_LENGTH + uint64_t{VELL__CUESHEET_TRACK_LENGTH} * cs.num_tracks +
             uint64_t{VELL__CUESHEET_INDEX_LENGTH} * indices;
    }
    case VELL__METADATA_TYPE_PICTURE: {
      const VELL__Picture &p = object->data.picture;
      return VELL__PICTURE_FIXED_LENGTH + VELL__metadata_text_length(p.mime_type) +
             VELL__metadata_text_length(p.description) + p.data_length;
    }
    default:
      // For the remaining types the stored length is itself the source, so recomputing it changes
      // nothing; whoever edits such a body must set the length directly, as the APPLICATION setter
      // does.
      return object->length;
  }
}

// Tells whether the body still fits a 32-bit length after removed bytes go and added bytes come.
// It changes nothing, so editors can call it before touching the object. A body of 4294967290
// bytes with 10 added and none removed would reach 4294967300, above 4294967295, and is refused.
bool VELL__metadata_body_size_fits(const VELL__MetadataObject *object, uint64_t added,
                                   uint64_t removed) {
  uint64_t size = VELL__metadata_body_size(object);
  // A removal larger than the body would be a caller's inconsistent object; it cannot wrap here.
  size = removed > size ? 0 : size - removed;
  // added is bounded on its own first, so that a huge value cannot wrap the 64-bit sum and appear
  // to fit.
  return added <= kMaxLength && size + added <= kMaxLength;
}

// The cast drops the high bits, so size-changing edits have to pass VELL__metadata_body_size_fits
// or an equivalent limit beforehand.
void VELL__metadata_update_length(VELL__MetadataObject *object) {
  object->length = static_cast<uint32_t>(VELL__metadata_body_size(object));
}

// Frees the buffers the body owns but neither the object nor its pointers, which dangle
// afterwards; the caller must free the object or overwrite the body next.
void VELL__metadata_object_delete_data(VELL__MetadataObject *object) {
  switch (object->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
    case VELL__METADATA_TYPE_PADDING:
      break;
    case VELL__METADATA_TYPE_APPLICATION:
      std::free(object->data.application.data);
      break;
    case VELL__METADATA_TYPE_SEEKTABLE:
      std::free(object->data.seek_table.points);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      VELL__VorbisComment &vc = object->data.vorbis_comment;
      std::free(vc.vendor_string.entry);
      // The count is trusted only when there is an array, since an object may carry a count with a
      // null pointer.
      if (vc.comments != nullptr) {
        for (uint32_t i = 0; i < vc.num_comments; i++) std::free(vc.comments[i].entry);
      }
      std::free(vc.comments);
      break;
    }
    case VELL__METADATA_TYPE_CUESHEET: {
      VELL__CueSheet &cs = object->data.cue_sheet;
      if (cs.tracks != nullptr) {
        for (uint32_t i = 0; i < cs.num_tracks; i++) std::free(cs.tracks[i].indices);
      }
      std::free(cs.tracks);
      break;
    }
    case VELL__METADATA_TYPE_PICTURE:
      std::free(object->data.picture.mime_type);
      std::free(object->data.picture.description);
      std::free(object->data.picture.data);
      break;
    default:
      std::free(object->data.unknown.data);
      break;
  }
}

// Call this after any copy has been made, as the source may be the old buffer itself. If the
// caller hands back the buffer the object already holds, without asking for a copy, it must
// survive because it is about to be stored again.
void VELL__metadata_release_replaced(void *old_buffer, const void *given, bool copy) {
  if (!copy && old_buffer == given) return;
  std::free(old_buffer);
}

uint64_t VELL__metadata_text_length(const void *text) {
  return text == nullptr ? 0 : std::strlen(static_cast<const char *>(text));
}

// Null yields an allocated empty string, so a null result means failure only; callers that want
// null kept must test for it first, as replace_text does.
char *VELL__metadata_copy_text(const char *text) {
  const uint64_t length = VELL__metadata_text_length(text);
  // The bound leaves room for the terminator: the longest accepted text has 4294967294 bytes, and
  // one more still fits 32 bits.
  if (length >= kMaxLength) return nullptr;
  auto *copy = static_cast<char *>(guarded_malloc_sum2(static_cast<uint32_t>(length), 1));
  if (copy != nullptr) std::memcpy(copy, text == nullptr ? "" : text, length + 1);
  return copy;
}

// Changes the allocation only; the caller keeps the element count. Records being cut off must have
// released what they own beforehand, because only the array itself is freed or shrunk here.
bool VELL__metadata_resize_array(void **array, uint32_t count, uint32_t new_count,
                                 uint32_t record_size) {
  // Without an array there are no old records, whatever the count says, so the whole new block
  // gets zeroed below.
  if (*array == nullptr) count = 0;
  if (new_count == 0) {
    std::free(*array);
    *array = nullptr;
    return true;
  }
  void *block = *array == nullptr ? guarded_malloc_product(new_count, record_size)
                                  : guarded_realloc_product(*array, new_count, record_size);
  if (block == nullptr) {
    // A failed growth leaves the old array valid and still owned by the caller.
    if (new_count > count) return false;
    return true;  // the smaller size was only an offer to give memory back
  }
  if (new_count > count) {
    // Only the added tail is cleared. Growing from 3 to 5 records of 24 bytes clears 48 bytes from
    // offset 72, so pointers inside new records start out null.
    std::memset(static_cast<uint8_t *>(block) + uint64_t{count} * record_size, 0,
                uint64_t{new_count - count} * record_size);
  }
  *array = block;
  return true;
}

// Empty input stores null and succeeds. On failure *to keeps its earlier value, and a buffer it
// held before is not freed here.
bool VELL__metadata_copy_bytes(uint8_t **to, const uint8_t *source, uint32_t count) {
  if (count == 0 || source == nullptr) {
    *to = nullptr;
    return true;
  }
  auto *copy = static_cast<uint8_t *>(guarded_malloc(count));
  if (copy == nullptr) return false;
  std::memcpy(copy, source, count);
  *to = copy;
  return true;
}

bool VELL__metadata_copy_entry(VELL__VorbisCommentEntry *to, const VELL__VorbisCommentEntry &from) {
  uint8_t *bytes = nullptr;
  if (from.entry != nullptr) {
    // One byte more than the length holds a terminator, so the entry can be read as a C string
    // although its length leaves the terminator out.
    bytes = static_cast<uint8_t *>(guarded_malloc_sum2(from.length, 1));
    if (bytes == nullptr) return false;
    std::memcpy(bytes, from.entry, from.length);
    bytes[from.length] = 0;
  }
  // Both fields are set only after the allocation has succeeded, so a failure leaves *to as it
  // was. A null entry stays null and keeps its length.
  to->length = from.length;
  to->entry = bytes;
  return true;
}

bool VELL__metadata_copy_track(VELL__CueSheetTrack *to, const VELL__CueSheetTrack &from) {
  VELL__CueSheetIndex *indices = nullptr;
  if (from.indices != nullptr) {
    indices = static_cast<VELL__CueSheetIndex *>(
        guarded_malloc_product(from.num_indices, sizeof(VELL__CueSheetIndex)));
    if (indices == nullptr) return false;
    std::memcpy(indices, from.indices, sizeof(VELL__CueSheetIndex) * from.num_indices);
  }
  *to = from;
  // The struct assignment has just copied the source's index pointer; replacing it keeps the two
  // tracks from owning, and later freeing, the same array.
  to->indices = indices;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and equality
// ---------------------------------------------------------------------------------------------

VELL__MetadataObject *VELL__metadata_object_new(VELL__MetadataType type) {
  if (type > VELL__MAX_METADATA_TYPE_CODE) return nullptr;
  // The zeroed object already has null pointers and zero counts, which is a valid empty body for
  // the types the switch leaves alone.
  auto *object =
      static_cast<VELL__MetadataObject *>(guarded_calloc(1, sizeof(VELL__MetadataObject)));
  if (object == nullptr) return nullptr;
  object->type = type;
  switch (type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      object->length = VELL__STREAM_METADATA_STREAMINFO_LENGTH;
      break;
    case VELL__METADATA_TYPE_APPLICATION:
      object->length = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT: {
      char *vendor = VELL__metadata_copy_text(VELL__library_vendor_string);
      if (vendor == nullptr) {
        // The body owns nothing yet, so freeing the bare object is enough.
        std::free(object);
        return nullptr;
      }
      object->data.vorbis_comment.vendor_string.entry = reinterpret_cast<uint8_t *>(vendor);
      object->data.vorbis_comment.vendor_string.length = static_cast<uint32_t>(std::strlen(vendor));
      break;
    }
    case VELL__METADATA_TYPE_PICTURE: {
      VELL__Picture &p = object->data.picture;
      p.type = VELL__PICTURE_TYPE_OTHER;
      p.mime_type = VELL__metadata_copy_text("");
      p.description = reinterpret_cast<uint8_t *>(VELL__metadata_copy_text(""));
      // Either text may have failed; freeing the other, and a null, is harmless.
      if (p.mime_type == nullptr || p.description == nullptr) {
        std::free(p.mime_type);
        std::free(p.description);
        std::free(object);
        return nullptr;
      }
      break;
    }
    default:
      break;
  }
  // Fills in the length of the types computed from their body and leaves the values set above for
  // STREAMINFO and APPLICATION.
  VELL__metadata_update_length(object);
  return object;
}

// The result is independent of the source and must be released with VELL__metadata_object_delete.
// Null means the type was out of range, the body was refused or memory ran out.
VELL__MetadataObject *VELL__metadata_object_clone(const VELL__MetadataObject *object) {
  VELL__MetadataObject *to = VELL__metadata_object_new(object->type);
  if (to == nullptr) return nullptr;
  to->is_last = object->is_last;
  to->length = object->length;
  if (!copy_body(to, object)) {
    VELL__metadata_object_delete(to);
    return nullptr;
  }
  return to;
}

// Null is accepted, so failure paths can delete an object that was never obtained.
void VELL__metadata_object_delete(VELL__MetadataObject *object) {
  if (object == nullptr) return;
  VELL__metadata_object_delete_data(object);
  std::free(object);
}

// Both arguments must be non-null. Comparing type and length first lets the cases below read the
// same union member on both sides and use a's length for both. is_last counts too, so equal
// contents with a different flag are unequal.
bool VELL__metadata_object_is_equal(const VELL__MetadataObject *a, const VELL__MetadataObject *b) {
  if (a->type != b->type || a->is_last != b->is_last || a->length != b->length) return false;
  switch (a->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return same_stream_info(a->data.stream_info, b->data.stream_info);
    case VELL__METADATA_TYPE_PADDING:
      return true;
    case VELL__METADATA_TYPE_APPLICATION: {
      const VELL__Application &x = a->data.application, &y = b->data.application;
      if (std::memcmp(x.id, y.id, sizeof x.id) != 0) return false;
      // A length below the id's 4 bytes (only a hand-made object has one) holds no data bytes;
      // the count must not wrap to a huge comparison.
      constexpr uint32_t kId = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
      return same_bytes(x.data, y.data, a->length < kId ? 0 : a->length - kId);
    }
    case VELL__METADATA_TYPE_SEEKTABLE:
      return same_seek_table(a->data.seek_table, b->data.seek_table);
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      return same_comments(a->data.vorbis_comment, b->data.vorbis_comment);
    case VELL__METADATA_TYPE_CUESHEET:
      return same_cue_sheet(a->data.cue_sheet, b->data.cue_sheet);
    case VELL__METADATA_TYPE_PICTURE:
      return same_picture(a->data.picture, b->data.picture);
    default:
      return same_bytes(a->data.unknown.data, b->data.unknown.data, a->length);
  }
}

// ---------------------------------------------------------------------------------------------
// APPLICATION
// ---------------------------------------------------------------------------------------------

bool VELL__metadata_object_application_set_data(VELL__MetadataObject *object, uint8_t *data,
                                                uint32_t length, bool copy) {
  constexpr uint32_t kId = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
  // Leaves room for the id, so that adding it to the length below cannot wrap.
  if (length > kMaxLength - kId) return false;
  uint8_t *stored = data;
  if (copy && !VELL__metadata_copy_bytes(&stored, data, length)) return false;
  // Runs after the copy, so a failed allocation keeps the old data and the source may be the data
  // being replaced.
  VELL__metadata_release_replaced(object->data.application.data, data, copy);
  object->data.application.data = stored;
  object->length = length + kId;
  return true;
}
