/*
 * Copies the next bytes into the caller's buffer, as many as the smallest of request, remainder
 * and chunk: 8 asked, 5 left, chunk 3 gives 3.
 */
#include "support/byte_source.h"

#include <algorithm>
#include <cstring>

bool byte_source_read(uint8_t buffer[], size_t *bytes, void *client_data) {
  auto *source = static_cast<ByteSource *>(client_data);
  source->calls++;
  size_t left = source->data.size() - source->position;
  if (left == 0) {
    *bytes = 0;
    return false;
  }
  size_t n = std::min({*bytes, left, source->chunk});
  std::memcpy(buffer, source->data.data() + source->position, n);
  source->position += n;
  *bytes = n;
  return true;
}
