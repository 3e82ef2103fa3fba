// Shared by the metadata object operations: the body size computation behind every `length`,
// the release of a body, and the copies and buffer bookkeeping the setters have in common.
#ifndef LIBVELL_METADATA_BODY_H
#define LIBVELL_METADATA_BODY_H

#include <cstdint>
#include <cstring>

#include "libvell/format.h"

// The body's size in bytes as stored in a stream, computed from the whole body in 64 bits so a
// size the 32-bit length field cannot hold shows instead of wrapping. SEEKTABLE, VORBIS_COMMENT,
// CUESHEET and PICTURE are computed; the other types report their current length.
uint64_t VELL__metadata_body_size(const VELL__MetadataObject *object);

// True when the body, after an edit that adds `added` bytes and removes `removed` bytes, still
// has a size `length` can hold. Every editing operation asks this before it changes anything.
bool VELL__metadata_body_size_fits(const VELL__MetadataObject *object, uint64_t added,
                                   uint64_t removed);

// Sets length to the body's size; the caller has made sure it fits.
void VELL__metadata_update_length(VELL__MetadataObject *object);

// Frees everything the body owns and leaves the record itself alone (its pointers dangle).
void VELL__metadata_object_delete_data(VELL__MetadataObject *object);

// Frees the buffer a slot held before a setter replaced it, unless the caller handed the slot
// its own buffer back without copying (then it is the new content, not garbage).
void VELL__metadata_release_replaced(void *old_buffer, const void *given, bool copy);

// Resizes *array from count to new_count records of record_size bytes. Zero frees it (null);
// added records are zeroed; a shrink never fails (the larger block stays when a smaller one
// cannot be had). False, array untouched, when growing runs out of memory or the byte size
// does not fit in 32 bits. A null array holds no records whatever count says.
bool VELL__metadata_resize_array(void **array, uint32_t count, uint32_t new_count,
                                 uint32_t record_size);

template <typename T>
bool VELL__metadata_resize_records(T **array, uint32_t count, uint32_t new_count) {
  void *block = *array;
  bool resized = VELL__metadata_resize_array(&block, count, new_count, sizeof(T));
  *array = static_cast<T *>(block);
  return resized;
}

// strlen, 0 for null.
uint64_t VELL__metadata_text_length(const void *text);

// A new NUL-terminated copy of text, or null when memory runs out or the text is too long for
// a 32-bit size.
char *VELL__metadata_copy_text(const char *text);

// Resizes one of a body's lists (seek points, comments, tracks or a track's index points) held
// as (*array, *count) to new_count records: refused beyond limit, or when the records added
// (record_bytes each in a stream) would take the body past what length can hold. Dropped
// records are first handed to drop to free what they own; added records are zero; length is
// recomputed. False leaves everything unchanged.
template <typename T, typename Count, typename Drop>
bool VELL__metadata_resize_list(VELL__MetadataObject *object, T **array, Count *count,
                                uint32_t new_count, uint32_t limit, uint64_t record_bytes,
                                Drop drop) {
  if (new_count > limit) return false;
  if (*array == nullptr && new_count == 0) return true;
  const uint32_t old_count = *array == nullptr ? 0 : *count;
  if (new_count > old_count &&
      !VELL__metadata_body_size_fits(object, record_bytes * (new_count - old_count), 0)) {
    return false;
  }
  // Dropping first is safe: a shrink cannot fail.
  for (uint32_t i = new_count; i < old_count; i++) drop((*array)[i]);
  if (!VELL__metadata_resize_records(array, old_count, new_count)) return false;
  *count = static_cast<Count>(new_count);
  VELL__metadata_update_length(object);
  return true;
}

// Inserts a record at position at (0..count) of one of a body's lists. Room is made first, then
// prepare(T *) fills the new record (a copy may fail), and only then does the list change, so a
// failure at any step leaves it as it was. Refused at limit records, or when the stored_bytes
// the record adds would take the body past what length can hold. Length is recomputed.
template <typename T, typename Count, typename Prepare>
bool VELL__metadata_insert_record(VELL__MetadataObject *object, T **array, Count *count,
                                  uint32_t at, uint32_t limit, uint64_t stored_bytes,
                                  Prepare prepare) {
  const uint32_t old_count = *array == nullptr ? 0 : *count;
  if (old_count >= limit || !VELL__metadata_body_size_fits(object, stored_bytes, 0)) return false;
  if (!VELL__metadata_resize_records(array, old_count, old_count + 1)) return false;
  T record;
  if (!prepare(&record)) {
    VELL__metadata_resize_records(array, old_count + 1, old_count);  // a shrink cannot fail
    return false;
  }
  std::memmove(*array + at + 1, *array + at, sizeof(T) * (old_count - at));
  (*array)[at] = record;
  *count = static_cast<Count>(old_count + 1);
  VELL__metadata_update_length(object);
  return true;
}

// Removes the record at position at of one of a body's lists, whose owned memory the caller has
// already freed, and recomputes length. Cannot fail.
template <typename T, typename Count>
void VELL__metadata_remove_record(VELL__MetadataObject *object, T **array, Count *count,
                                  uint32_t at) {
  const uint32_t old_count = *count;
  std::memmove(*array + at, *array + at + 1, sizeof(T) * (old_count - at - 1));
  VELL__metadata_resize_records(array, old_count, old_count - 1);
  *count = static_cast<Count>(old_count - 1);
  VELL__metadata_update_length(object);
}

// *to = a new buffer holding count bytes of source, or null when count is 0 or source is null.
// False (to untouched) when memory runs out.
bool VELL__metadata_copy_bytes(uint8_t **to, const uint8_t *source, uint32_t count);

// *to = a copy of entry with its own buffer of length + 1 bytes ending in NUL; a null entry
// stays null. False (to untouched) when memory runs out.
bool VELL__metadata_copy_entry(VELL__VorbisCommentEntry *to, const VELL__VorbisCommentEntry &from);

// *to = a field-by-field copy of from with its own index array (null when from has none). False
// (to untouched) when memory runs out.
bool VELL__metadata_copy_track(VELL__CueSheetTrack *to, const VELL__CueSheetTrack &from);

#endif
