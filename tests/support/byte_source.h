// An in-memory byte source for the bit reader's read callback, handing out at most `chunk` bytes
// per call (1 exercises every refill edge), and failing once the bytes are used up.
#ifndef TESTS_SUPPORT_BYTE_SOURCE_H
#define TESTS_SUPPORT_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteSource {
  std::vector<uint8_t> data;
  size_t position = 0;
  size_t chunk = 1;
  size_t calls = 0;
};

// A VELL__BitReaderReadCallback; client_data is a ByteSource.
bool byte_source_read(uint8_t buffer[], size_t *bytes, void *client_data);

#endif
