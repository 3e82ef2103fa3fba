// Test helpers for metadata objects: owning handles, entry builders and readable views.
#ifndef TESTS_SUPPORT_METADATA_OBJECTS_H
#define TESTS_SUPPORT_METADATA_OBJECTS_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libvell/metadata.h"

struct MetadataObjectDeleter {
  void operator()(VELL__MetadataObject *object) const { VELL__metadata_object_delete(object); }
};
using MetadataObjectPtr = std::unique_ptr<VELL__MetadataObject, MetadataObjectDeleter>;

inline MetadataObjectPtr new_object(uint32_t type) {
  return MetadataObjectPtr(VELL__metadata_object_new(static_cast<VELL__MetadataType>(type)));
}

inline MetadataObjectPtr clone_object(const MetadataObjectPtr &object) {
  return MetadataObjectPtr(VELL__metadata_object_clone(object.get()));
}

// An entry viewing text (not owned; for copying setters).
inline VELL__VorbisCommentEntry text_entry(const char *text) {
  return {static_cast<uint32_t>(std::strlen(text)),
          reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
}

// An entry in its own malloc buffer of exactly its length (no room for a NUL), for setters that
// take the buffer over.
inline VELL__VorbisCommentEntry heap_entry(const char *text) {
  const size_t length = std::strlen(text);
  auto *bytes = static_cast<uint8_t *>(std::malloc(length == 0 ? 1 : length));
  std::memcpy(bytes, text, length);
  return {static_cast<uint32_t>(length), bytes};
}

// A malloc'd NUL-terminated copy of text, for setters that take a text over.
inline char *heap_text(const char *text) {
  const size_t length = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(length));
  std::memcpy(copy, text, length);
  return copy;
}

inline std::string entry_text(const VELL__VorbisCommentEntry &entry) {
  return entry.entry == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char *>(entry.entry), entry.length);
}

inline std::vector<std::string> comment_texts(const VELL__MetadataObject *object) {
  std::vector<std::string> texts;
  const VELL__VorbisComment &vc = object->data.vorbis_comment;
  for (uint32_t i = 0; i < vc.num_comments; i++) texts.push_back(entry_text(vc.comments[i]));
  return texts;
}

#endif
