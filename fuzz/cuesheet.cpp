// Arbitrary text through the cue sheet reader; whatever it accepts is written, read back and
// written again: the two blocks must be equal and the two texts identical.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grabbag/cuesheet.h"
#include "libvell/metadata.h"

namespace {

VELL__MetadataObject *read_bytes(const void *data, size_t size, bool cdda, uint64_t lead_out, const char **error,
                                 uint32_t *line) {
  // fmemopen wants a non-empty buffer; the spare byte is outside the stream.
  std::string buffer(static_cast<const char *>(data), size);
  buffer.push_back('\0');
  FILE *f = fmemopen(buffer.data(), size, "r");
  if (f == nullptr) std::abort();
  VELL__MetadataObject *block = grabbag__cuesheet_read(f, error, line, cdda, lead_out);
  std::fclose(f);
  return block;
}

std::string write_block(const VELL__MetadataObject *block) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (f == nullptr) std::abort();
  grabbag__cuesheet_write(f, block, "\"dummy.wav\" WAVE");
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const bool cdda = (data[0] & 1) != 0;
  // A lead-out on a CD frame boundary, or one that is not, from the flag byte.
  const uint64_t lead_out = (data[0] & 2) != 0 ? 588 * 75 * 60 * 80 : 12345;
  const char *error = nullptr;
  uint32_t line = 0;
  VELL__MetadataObject *first = read_bytes(data + 1, size - 1, cdda, lead_out, &error, &line);
  if (first == nullptr) {
    if (error == nullptr) std::abort();
    return 0;
  }
  const char *violation = nullptr;
  VELL__metadata_object_cuesheet_is_legal(first, cdda, &violation);

  const std::string text = write_block(first);
  VELL__MetadataObject *second = read_bytes(text.data(), text.size(), cdda, lead_out, &error, &line);
  if (second == nullptr) {
    std::fprintf(stderr, "written sheet rejected at line %u: %s\n%s", line, error, text.c_str());
    std::abort();
  }
  if (!VELL__metadata_object_is_equal(first, second)) {
    std::fprintf(stderr, "written sheet reads back differently:\n%s", text.c_str());
    std::abort();
  }
  if (write_block(second) != text) std::abort();
  VELL__metadata_object_delete(first);
  VELL__metadata_object_delete(second);
  return 0;
}
