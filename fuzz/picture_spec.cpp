// A picture specification whose fields come from the first line of the input and whose picture
// file holds the rest; the image header readers also run on those bytes directly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grabbag/image_info.h"
#include "grabbag/picture.h"
#include "libvell/metadata.h"
#include "../tests/support/scratch_dir.h"

namespace {

// The picture file, in a directory of this process's own under TMPDIR, which goes with
// everything in it when the process ends.
const std::string &picture_path() {
  static const ScratchDir dir;
  static const std::string path = dir.ok() ? dir.path("picture") : std::string();
  if (path.empty()) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  const uint8_t *newline = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
  const size_t fields_size = newline == nullptr ? 0 : static_cast<size_t>(newline - data);
  const uint8_t *image = newline == nullptr ? data : newline + 1;
  const uint32_t image_size = static_cast<uint32_t>(size - static_cast<size_t>(image - data));

  // Exactly sized, so that any read past the end is caught.
  std::vector<uint8_t> exact(image, image + image_size);
  const uint8_t *bytes = exact.empty() ? nullptr : exact.data();
  const char *guess = grabbag__image_guess_mime_type(bytes, image_size);
  for (const char *mime : {"image/png", "image/jpeg", "image/gif"}) {
    uint32_t w = 0, h = 0, d = 0, c = 0;
    const bool ok = grabbag__image_read_dimensions(mime, bytes, image_size, &w, &h, &d, &c);
    if (ok && (guess == nullptr || std::strcmp(guess, mime) != 0)) std::abort();
  }

  FILE *f = std::fopen(picture_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (image_size > 0 && std::fwrite(image, 1, image_size, f) != image_size) std::abort();
  std::fclose(f);

  std::string spec(reinterpret_cast<const char *>(data), fields_size);
  spec.resize(std::strlen(spec.c_str()));  // a NUL ends the text
  spec += picture_path();
  const char *error = "unset";
  VELL__MetadataObject *block = grabbag__picture_parse_specification(spec.c_str(), &error);
  std::remove(picture_path().c_str());
  if (block == nullptr) {
    if (error == nullptr) std::abort();
    return 0;
  }
  if (error != nullptr) std::abort();
  const VELL__Picture &p = block->data.picture;
  const uint64_t length = 32 + std::strlen(p.mime_type) + std::strlen(reinterpret_cast<const char *>(p.description)) +
                          uint64_t{p.data_length};
  if (block->length != length || length > VELL__MAX_METADATA_BLOCK_LENGTH) std::abort();
  const char *violation = nullptr;
  VELL__metadata_object_picture_is_legal(block, &violation);
  VELL__metadata_object_delete(block);
  return 0;
}
