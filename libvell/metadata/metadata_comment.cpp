// VORBIS_COMMENT editing: the vendor string, the comment list, name matching and the
// NAME=value conversions.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/metadata.h"
#include "metadata_body.h"

namespace {

// Bytes each entry adds besides its text: its 32-bit length field.
constexpr uint64_t kEntryField = VELL__STREAM_METADATA_VORBIS_COMMENT_ENTRY_LENGTH_LEN / 8;
constexpr uint32_t kNulTerminated = 0xFFFFFFFFu;

// Bytes a slot will hold once given this entry: a null pointer stores nothing.
uint32_t stored_length(const VELL__VorbisCommentEntry &entry) {
  return entry.entry == nullptr ? 0 : entry.length;
}

bool entry_is_legal(const VELL__VorbisCommentEntry &entry) {
  return entry.entry != nullptr &&
         VELL__format_vorbiscomment_entry_is_legal(entry.entry, entry.length);
}

// The entry a slot is to hold for `given`: a copy, or the caller's own buffer grown by one byte
// for the NUL. False when memory runs out; nothing is changed and the caller keeps its buffer.
bool prepare_entry(VELL__VorbisCommentEntry *prepared, const VELL__VorbisCommentEntry &given,
                   bool copy) {
  if (given.entry == nullptr || given.length == 0) {
    *prepared = {0, nullptr};
    return true;
  }
  if (copy) return VELL__metadata_copy_entry(prepared, given);
  auto *grown = static_cast<uint8_t *>(guarded_realloc_sum2(given.entry, given.length, 1));
  if (grown == nullptr) return false;
  grown[given.length] = 0;
  *prepared = {given.length, grown};
  return true;
}

// Stores a prepared entry in slot and frees what is no longer referred to, each buffer once: the
// slot's old bytes (unless they were the caller's buffer, now taken over) and, when an empty entry
// was taken over, the caller's buffer, which the object owns but does not keep.
void commit_entry(VELL__VorbisCommentEntry *slot, const VELL__VorbisCommentEntry &prepared,
                  const VELL__VorbisCommentEntry &given, bool copy) {
  uint8_t *old = slot->entry;
  *slot = prepared;
  bool taken_over = !copy && given.entry != nullptr;
  if (taken_over && prepared.entry == nullptr) std::free(given.entry);
  if (!(taken_over && old == given.entry)) std::free(old);
}

// Replaces the entry in slot (the vendor string or a comment) and recomputes the length.
bool set_entry(VELL__MetadataObject *object, VELL__VorbisCommentEntry *slot,
               const VELL__VorbisCommentEntry &given, bool copy) {
  if (!VELL__metadata_body_size_fits(object, stored_length(given), slot->length)) return false;
  VELL__VorbisCommentEntry prepared;
  if (!prepare_entry(&prepared, given, copy)) return false;
  commit_entry(slot, prepared, given, copy);
  VELL__metadata_update_length(object);
  return true;
}

char ascii_lower(uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// True when the entry's field name is the first length bytes of name, ignoring ASCII case. A
// NUL in name ends it: nothing past it is read, and it matches nothing.
bool field_name_is(const VELL__VorbisCommentEntry &entry, const uint8_t *name, uint32_t length) {
  if (entry.entry == nullptr) return false;
  const void *eq = std::memchr(entry.entry, '=', entry.length);
  if (eq == nullptr || static_cast<const uint8_t *>(eq) - entry.entry != length) return false;
  for (uint32_t k = 0; k < length; k++) {
    if (name[k] == 0 || ascii_lower(entry.entry[k]) != ascii_lower(name[k])) return false;
  }
  return true;
}

int find_from(const VELL__VorbisComment &vc, uint32_t start, const uint8_t *name, uint32_t length) {
  for (uint32_t i = start; i < vc.num_comments; i++) {
    if (field_name_is(vc.comments[i], name, length)) return static_cast<int>(i);
  }
  return -1;
}

// The length of a NUL-terminated field name, or false when it is too long to be one.
bool name_length(const char *name, uint32_t *length) {
  size_t n = std::strlen(name);
  if (n >= kNulTerminated) return false;
  *length = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool VELL__metadata_object_vorbiscomment_set_vendor_string(VELL__MetadataObject *object,
                                                           VELL__VorbisCommentEntry entry,
                                                           bool copy) {
  if (entry.entry != nullptr &&
      !VELL__format_vorbiscomment_entry_value_is_legal(entry.entry, entry.length)) {
    return false;
  }
  return set_entry(object, &object->data.vorbis_comment.vendor_string, entry, copy);
}

bool VELL__metadata_object_vorbiscomment_resize_comments(VELL__MetadataObject *object,
                                                         uint32_t new_num_comments) {
  VELL__VorbisComment &vc = object->data.vorbis_comment;
  return VELL__metadata_resize_list(object, &vc.comments, &vc.num_comments, new_num_comments,
                                    VELL__METADATA_VORBISCOMMENT_MAX_COMMENTS, kEntryField,
                                    [](VELL__VorbisCommentEntry &e) { std::free(e.entry); });
}

bool VELL__metadata_object_vorbiscomment_set_comment(VELL__MetadataObject *object,
                                                     uint32_t comment_num,
                                                     VELL__VorbisCommentEntry entry, bool copy) {
  if (!entry_is_legal(entry)) return false;
  return set_entry(object, &object->data.vorbis_comment.comments[comment_num], entry, copy);
}

bool VELL__metadata_object_vorbiscomment_insert_comment(VELL__MetadataObject *object,
                                                        uint32_t comment_num,
                                                        VELL__VorbisCommentEntry entry, bool copy) {
  VELL__VorbisComment &vc = object->data.vorbis_comment;
  if (!entry_is_legal(entry)) return false;
  return VELL__metadata_insert_record(
      object, &vc.comments, &vc.num_comments, comment_num,
      VELL__METADATA_VORBISCOMMENT_MAX_COMMENTS, kEntryField + entry.length,
      [&](VELL__VorbisCommentEntry *slot) { return prepare_entry(slot, entry, copy); });
}

bool VELL__metadata_object_vorbiscomment_append_comment(VELL__MetadataObject *object,
                                                        VELL__VorbisCommentEntry entry, bool copy) {
  return VELL__metadata_object_vorbiscomment_insert_comment(
      object, object->data.vorbis_comment.num_comments, entry, copy);
}

bool VELL__metadata_object_vorbiscomment_replace_comment(VELL__MetadataObject *object,
                                                         VELL__VorbisCommentEntry entry, bool all,
                                                         bool copy) {
  VELL__VorbisComment &vc = object->data.vorbis_comment;
  if (!entry_is_legal(entry)) return false;
  const auto *eq = static_cast<const uint8_t *>(std::memchr(entry.entry, '=', entry.length));
  const auto name_length = static_cast<uint32_t>(eq - entry.entry);
  int found = find_from(vc, 0, entry.entry, name_length);
  if (found < 0) return VELL__metadata_object_vorbiscomment_append_comment(object, entry, copy);
  const auto slot = static_cast<uint32_t>(found);
  if (!set_entry(object, &vc.comments[slot], entry, copy)) return false;
  if (!all) return true;
  // The stored copy names the field from here on: a buffer taken over may have moved.
  const uint8_t *name = vc.comments[slot].entry;
  for (int later = find_from(vc, slot + 1, name, name_length); later >= 0;
       later = find_from(vc, static_cast<uint32_t>(later), name, name_length)) {
    if (!VELL__metadata_object_vorbiscomment_delete_comment(object, static_cast<uint32_t>(later))) {
      return false;
    }
  }
  return true;
}

bool VELL__metadata_object_vorbiscomment_delete_comment(VELL__MetadataObject *object,
                                                        uint32_t comment_num) {
  VELL__VorbisComment &vc = object->data.vorbis_comment;
  std::free(vc.comments[comment_num].entry);
  VELL__metadata_remove_record(object, &vc.comments, &vc.num_comments, comment_num);
  return true;
}

bool VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(VELL__VorbisCommentEntry *entry,
                                                                    const char *field_name,
                                                                    const char *field_value) {
  if (!VELL__format_vorbiscomment_entry_name_is_legal(field_name) ||
      !VELL__format_vorbiscomment_entry_value_is_legal(
          reinterpret_cast<const uint8_t *>(field_value), kNulTerminated)) {
    return false;
  }
  const size_t nl = std::strlen(field_name), vl = std::strlen(field_value);
  // The text plus its NUL must fit a guarded size.
  if (uint64_t{nl} + 1 + vl >= kNulTerminated) return false;
  const auto length = static_cast<uint32_t>(nl + 1 + vl);
  auto *bytes = static_cast<uint8_t *>(guarded_malloc_sum2(length, 1));
  if (bytes == nullptr) return false;
  std::memcpy(bytes, field_name, nl);
  bytes[nl] = '=';
  std::memcpy(bytes + nl + 1, field_value, vl + 1);
  *entry = {length, bytes};
  return true;
}

bool VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(VELL__VorbisCommentEntry entry,
                                                                  char **field_name,
                                                                  char **field_value) {
  if (!entry_is_legal(entry)) return false;
  const auto *eq = static_cast<const uint8_t *>(std::memchr(entry.entry, '=', entry.length));
  const auto nl = static_cast<uint32_t>(eq - entry.entry);
  const uint32_t vl = entry.length - nl - 1;
  auto *name = static_cast<char *>(guarded_malloc_sum2(nl, 1));
  if (name == nullptr) return false;
  auto *value = static_cast<char *>(guarded_malloc_sum2(vl, 1));
  if (value == nullptr) {
    std::free(name);
    return false;
  }
  std::memcpy(name, entry.entry, nl);
  name[nl] = 0;
  std::memcpy(value, eq + 1, vl);
  value[vl] = 0;
  *field_name = name;
  *field_value = value;
  return true;
}

bool VELL__metadata_object_vorbiscomment_entry_matches(VELL__VorbisCommentEntry entry,
                                                       const char *field_name,
                                                       uint32_t field_name_length) {
  return field_name_is(entry, reinterpret_cast<const uint8_t *>(field_name), field_name_length);
}

int VELL__metadata_object_vorbiscomment_find_entry_from(const VELL__MetadataObject *object,
                                                        uint32_t offset, const char *field_name) {
  uint32_t length;
  if (!name_length(field_name, &length)) return -1;
  return find_from(object->data.vorbis_comment, offset,
                   reinterpret_cast<const uint8_t *>(field_name), length);
}

int VELL__metadata_object_vorbiscomment_remove_entry_matching(VELL__MetadataObject *object,
                                                              const char *field_name) {
  int found = VELL__metadata_object_vorbiscomment_find_entry_from(object, 0, field_name);
  if (found < 0) return 0;
  return VELL__metadata_object_vorbiscomment_delete_comment(object, static_cast<uint32_t>(found))
             ? 1
             : -1;
}

int VELL__metadata_object_vorbiscomment_remove_entries_matching(VELL__MetadataObject *object,
                                                                const char *field_name) {
  uint32_t length;
  if (!name_length(field_name, &length)) return 0;
  const auto *name = reinterpret_cast<const uint8_t *>(field_name);
  const VELL__VorbisComment &vc = object->data.vorbis_comment;
  int removed = 0;
  // From the end down, so a deletion never moves an entry still to be looked at.
  for (uint32_t i = vc.num_comments; i-- > 0;) {
    if (!field_name_is(vc.comments[i], name, length)) continue;
    if (!VELL__metadata_object_vorbiscomment_delete_comment(object, i)) return -1;
    removed++;
  }
  return removed;
}
