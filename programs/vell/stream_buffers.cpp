#include "stream_buffers.h"

#include <sys/stat.h>

namespace {

// 256 KiB: reads and writes of this size make the system calls a small fraction of a run (a
// larger buffer measured no faster).
constexpr size_t kStreamBufferBytes = 1u << 18;
constexpr int kRoles = 5;

char stream_buffers[kRoles][kStreamBufferBytes];

}  // namespace

void use_large_stream_buffer(FILE *file, StreamRole role) {
  if (file == nullptr) return;
  if (role == StreamRole::kStandardInput) {
    static bool standard_input_buffered = false;
    if (standard_input_buffered) return;
    standard_input_buffered = true;
  }
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return;
  const bool reading = role == StreamRole::kEncodeInput || role == StreamRole::kDecodeInput ||
                       role == StreamRole::kStandardInput;
  if (!S_ISREG(info.st_mode) && !(reading && S_ISFIFO(info.st_mode))) return;
  std::setvbuf(file, stream_buffers[static_cast<int>(role)], _IOFBF, kStreamBufferBytes);
  // Seeking to where the stream already is lets the C library learn the position once; the
  // encoder asks for it before every frame, and would otherwise cost a system call each time.
  if (role == StreamRole::kEncodeOutput) fseeko(file, 0, SEEK_CUR);
}
