// A stream held in memory behind the metadata editing layers' I/O callbacks, with optional
// limits that make reads or writes fail part of the way. Header-only, so benchmarks and fuzz
// targets can use it without the test support library.
#ifndef TESTS_SUPPORT_MEMORY_STREAM_H
#define TESTS_SUPPORT_MEMORY_STREAM_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "libvell/metadata.h"

struct MemoryStream {
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
  std::vector<uint8_t> data;
  int64_t position = 0;
  bool at_end = false;
  int64_t write_budget = -1;  // >= 0: bytes that may still be written before writes fail
  int64_t read_budget = -1;   // >= 0: bytes that may still be read before reads fail
  uint64_t bytes_written = 0;
  std::vector<size_t> write_calls;  // item counts asked for, one per call
};

namespace memory_stream_detail {

inline MemoryStream *as_memory(VELL__CallbackHandle handle) {
  return static_cast<MemoryStream *>(handle);
}

inline size_t read(void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle) {
  MemoryStream *m = as_memory(handle);
  const uint64_t wanted = uint64_t{size} * nmemb;
  uint64_t available =
      m->position >= static_cast<int64_t>(m->data.size()) ? 0 : m->data.size() - m->position;
  if (m->read_budget >= 0 && available > static_cast<uint64_t>(m->read_budget)) {
    available = static_cast<uint64_t>(m->read_budget);
  }
  const uint64_t got = wanted < available ? wanted : available;
  if (got > 0) std::memcpy(ptr, m->data.data() + m->position, got);
  m->position += static_cast<int64_t>(got);
  if (m->read_budget >= 0) m->read_budget -= static_cast<int64_t>(got);
  // A spent read budget is a failing source, not the end of the input.
  if (got < wanted && m->read_budget != 0) m->at_end = true;
  return size == 0 ? 0 : static_cast<size_t>(got / size);
}

inline size_t write(const void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle) {
  MemoryStream *m = as_memory(handle);
  m->write_calls.push_back(nmemb);
  uint64_t count = uint64_t{size} * nmemb;
  if (m->write_budget >= 0 && count > static_cast<uint64_t>(m->write_budget)) {
    count = static_cast<uint64_t>(m->write_budget);
  }
  if (m->position + count > m->data.size()) m->data.resize(m->position + count);
  if (count > 0) std::memcpy(m->data.data() + m->position, ptr, count);
  m->position += static_cast<int64_t>(count);
  m->bytes_written += count;
  if (m->write_budget >= 0) m->write_budget -= static_cast<int64_t>(count);
  return size == 0 ? 0 : static_cast<size_t>(count / size);
}

inline int seek(VELL__CallbackHandle handle, int64_t offset, int whence) {
  MemoryStream *m = as_memory(handle);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? m->position
                                            : static_cast<int64_t>(m->data.size());
  if (base + offset < 0) return -1;
  m->position = base + offset;
  m->at_end = false;
  return 0;
}

inline int64_t tell(VELL__CallbackHandle handle) { return as_memory(handle)->position; }
inline int eof(VELL__CallbackHandle handle) { return as_memory(handle)->at_end ? 1 : 0; }
inline int close(VELL__CallbackHandle) { return 0; }

}  // namespace memory_stream_detail

inline VELL__MetadataChainCallbacks memory_callbacks() {
  using namespace memory_stream_detail;
  return {read, write, seek, tell, eof, close};
}

#endif
