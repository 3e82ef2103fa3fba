// PICTURE editing: the two texts, the picture data and the legality test.
#include <cstdlib>
#include <cstring>

#include "libvell/metadata.h"
#include "metadata_body.h"

namespace {

// Replaces one of the picture's texts (slot) by text and recomputes the length.
template <typename Char>
bool set_text(VELL__MetadataObject *object, Char **slot, Char *text, bool copy) {
  // A null text is refused rather than stored as an empty one; pass "" to clear it.
  if (text == nullptr) return false;
  const uint64_t length = VELL__metadata_text_length(text);
  // Tested before any change, counting the old text as removed: replacing "image/jpeg" by
  // "image/png" takes away 10 bytes and adds 9.
  if (!VELL__metadata_body_size_fits(object, length, VELL__metadata_text_length(*slot))) {
    return false;
  }
  Char *stored = text;
  if (copy) {
    stored = reinterpret_cast<Char *>(VELL__metadata_copy_text(reinterpret_cast<char *>(text)));
    if (stored == nullptr) return false;
  }
  // The copy already exists, so text may be the string in the slot.
  VELL__metadata_release_replaced(*slot, text, copy);
  *slot = stored;
  // Must follow the store, because the size is measured from the text now in the slot.
  VELL__metadata_update_length(object);
  return true;
}

}  // namespace

// Without copy the object takes over mime_type and later releases it with std::free, so it must
// come from malloc.
bool VELL__metadata_object_picture_set_mime_type(VELL__MetadataObject *object, char *mime_type,
                                                 bool copy) {
  return set_text(object, &object->data.picture.mime_type, mime_type, copy);
}

bool VELL__metadata_object_picture_set_description(VELL__MetadataObject *object,
                                                   uint8_t *description, bool copy) {
  return set_text(object, &object->data.picture.description, description, copy);
}

bool VELL__metadata_object_picture_set_data(VELL__MetadataObject *object, uint8_t *data,
                                            uint32_t length, bool copy) {
  VELL__Picture &picture = object->data.picture;
  // The current data_length is deducted first, so swapping in data of the same size passes even
  // when the body is at the limit.
  if (!VELL__metadata_body_size_fits(object, length, picture.data_length)) return false;
  uint8_t *stored = data;
  if (copy && !VELL__metadata_copy_bytes(&stored, data, length)) return false;
  VELL__metadata_release_replaced(picture.data, data, copy);
  picture.data = stored;
  // Set before the recomputation, which reads it.
  picture.data_length = length;
  VELL__metadata_update_length(object);
  return true;
}

bool VELL__metadata_object_picture_is_legal(const VELL__MetadataObject *object,
                                            const char **violation) {
  return VELL__format_picture_is_legal(&object->data.picture, violation);
}
