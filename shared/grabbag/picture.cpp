#include "grabbag/picture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "grabbag/image_info.h"
#include "libvell/metadata.h"
#include "metadata/metadata_file.h"

namespace {

const char kNoMemory[] = "memory allocation error";
const char kInvalidSpec[] = "invalid picture specification";
const char kBadResolution[] = "invalid picture specification: can't parse resolution/color part";
const char kTooLarge[] = "picture is too large for a metadata block";
const char kUrlMimeType[] = "-->";

// A decimal digit appended to *value; false when the value would pass 32 bits.
bool push_digit(uint32_t *value, char digit) {
  const uint32_t d = static_cast<uint32_t>(digit - '0');
  if (*value > (UINT32_MAX - d) / 10) return false;
  *value = *value * 10 + d;
  return true;
}

// TYPE: empty means front cover; otherwise decimal digits only, any value that fits 32 bits.
bool parse_type(const char *s, size_t n, uint32_t *type) {
  *type = VELL__PICTURE_TYPE_COVER_FRONT;
  if (n == 0) return true;
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9' || !push_digit(&v, s[i])) return false;
  *type = v;
  return true;
}

// RESOLUTION: empty, WIDTHxHEIGHTxDEPTH or WIDTHxHEIGHTxDEPTH/COLORS; a trailing 'x' leaves the
// depth 0. With a depth below 32, colors may not exceed 2^depth.
bool parse_resolution(const char *s, size_t n, VELL__Picture *picture) {
  picture->width = picture->height = picture->depth = picture->colors = 0;
  if (n == 0) return true;
  uint32_t value = 0, x_count = 0;
  bool slash = false;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (!push_digit(&value, c)) return false;
    } else if (c == 'x') {
      if (x_count == 2 || slash) return false;
      (x_count++ == 0 ? picture->width : picture->height) = value;
      value = 0;
    } else if (c == '/') {
      if (x_count != 2 || slash) return false;
      picture->depth = value;
      value = 0;
      slash = true;
    } else {
      return false;
    }
  }
  if (x_count < 2) return false;
  (slash ? picture->colors : picture->depth) = value;
  return picture->depth >= 32 || picture->colors <= (1u << picture->depth);
}

// A heap copy of n bytes of s with a NUL, from the guarded allocator (the block frees it).
char *copy_text(const char *s, size_t n) {
  if (n >= UINT32_MAX) return nullptr;
  char *copy = static_cast<char *>(guarded_malloc(static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

// Bytes the block may still give its data beside the fixed fields and the two texts.
uint64_t data_room(const VELL__MetadataObject *block) {
  const uint64_t texts = std::strlen(block->data.picture.mime_type) +
                         std::strlen(reinterpret_cast<const char *>(block->data.picture.description));
  const uint64_t used = VELL__PICTURE_FIXED_LENGTH + texts;
  return used >= VELL__MAX_METADATA_BLOCK_LENGTH ? 0 : VELL__MAX_METADATA_BLOCK_LENGTH - used;
}

// The whole file as the block's data; the error text or null. Only a regular file is read, and
// its size is taken from the file opened, so that nothing put at the name meanwhile (a FIFO
// waiting for a writer) is read instead.
const char *read_picture_file(const char *path, VELL__MetadataObject *block) {
  FILE *file = VELL__metadata_open_regular_file(path, false);
  struct stat st;
  if (file == nullptr || fstat(fileno(file), &st) != 0) {
    if (file != nullptr) std::fclose(file);
    return "error opening picture file";
  }
  // Checked before reading so that a huge file is refused without being loaded.
  if (static_cast<uint64_t>(st.st_size) > data_room(block)) {
    std::fclose(file);
    return kTooLarge;
  }
  const uint32_t length = static_cast<uint32_t>(st.st_size);
  uint8_t *buffer = static_cast<uint8_t *>(guarded_malloc(length));
  if (buffer == nullptr) {
    std::fclose(file);
    return kNoMemory;
  }
  const bool complete = std::fread(buffer, 1, length, file) == length;
  std::fclose(file);
  if (!complete) {
    std::free(buffer);
    return "error reading picture file";
  }
  if (!VELL__metadata_object_picture_set_data(block, buffer, length, /*copy=*/false)) {
    std::free(buffer);
    return "error reading picture file";
  }
  return nullptr;
}

// Fills the block from the picture specification text; the error text or null.
const char *fill_picture(const char *spec, VELL__MetadataObject *block) {
  VELL__Picture *picture = &block->data.picture;
  const char *file = spec;
  if (std::strchr(spec, '|') != nullptr) {
    uint32_t fields = 0;
    const char *start = spec;
    for (const char *p = spec; *p != '\0'; p++) {
      if (*p != '|') continue;
      const size_t n = static_cast<size_t>(p - start);
      switch (fields++) {
        case 0: {
          uint32_t type;
          if (!parse_type(start, n, &type)) return "invalid picture type";
          picture->type = static_cast<VELL__PictureType>(type);
          break;
        }
        case 1:
          if (n > 0) {
            char *mime = copy_text(start, n);
            if (mime == nullptr) return kNoMemory;
            if (!VELL__metadata_object_picture_set_mime_type(block, mime, /*copy=*/false)) {
              std::free(mime);
              return kNoMemory;
            }
          }
          break;
        case 2: {
          char *description = copy_text(start, n);
          if (description == nullptr) return kNoMemory;
          if (!VELL__metadata_object_picture_set_description(block, reinterpret_cast<uint8_t *>(description),
                                                              /*copy=*/false)) {
            std::free(description);
            return kNoMemory;
          }
          break;
        }
        case 3:
          if (!parse_resolution(start, n, picture)) return kBadResolution;
          break;
        default:
          return kInvalidSpec;
      }
      start = p + 1;
    }
    if (fields < 4) return kInvalidSpec;
    file = start;
  } else {
    picture->type = VELL__PICTURE_TYPE_COVER_FRONT;
    picture->width = picture->height = picture->depth = picture->colors = 0;
  }

  if (std::strcmp(picture->mime_type, kUrlMimeType) == 0) {
    const size_t n = std::strlen(file);
    if (n > data_room(block)) return kTooLarge;
    if (!VELL__metadata_object_picture_set_data(block, reinterpret_cast<uint8_t *>(const_cast<char *>(file)),
                                                static_cast<uint32_t>(n), /*copy=*/true))
      return kNoMemory;
    if (picture->width == 0 || picture->height == 0 || picture->depth == 0)
      return "unable to extract resolution and color info from URL, user must set explicitly";
  } else {
    if (const char *error = read_picture_file(file, block)) return error;
    if (picture->mime_type[0] == '\0') {
      const char *guess = grabbag__image_guess_mime_type(picture->data, picture->data_length);
      if (guess == nullptr ||
          !VELL__metadata_object_picture_set_mime_type(block, const_cast<char *>(guess), /*copy=*/true))
        return "unable to guess MIME type from file, user must set explicitly";
    }
    if ((picture->width == 0 || picture->height == 0 || picture->depth == 0) &&
        !grabbag__image_read_dimensions(picture->mime_type, picture->data, picture->data_length, &picture->width,
                                        &picture->height, &picture->depth, &picture->colors))
      return "unable to extract resolution and color info from file, user must set explicitly";
  }
  if (block->length > VELL__MAX_METADATA_BLOCK_LENGTH) return kTooLarge;

  if (picture->type == VELL__PICTURE_TYPE_FILE_ICON_32X32 &&
      ((std::strcmp(picture->mime_type, "image/png") != 0 && std::strcmp(picture->mime_type, kUrlMimeType) != 0) ||
       picture->width != 32 || picture->height != 32))
    return "type 1 icon must be a 32x32 pixel PNG";
  return nullptr;
}

}  // namespace

VELL__MetadataObject *grabbag__picture_parse_specification(const char *spec, const char **error_message) {
  if (spec == nullptr || error_message == nullptr) return nullptr;
  *error_message = nullptr;
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_PICTURE);
  if (block == nullptr) {
    *error_message = kNoMemory;
    return nullptr;
  }
  if (const char *error = fill_picture(spec, block)) {
    VELL__metadata_object_delete(block);
    *error_message = error;
    return nullptr;
  }
  return block;
}
