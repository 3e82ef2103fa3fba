#include "file_streams.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "grabbag/file.h"
#include "utils.h"

namespace {

const unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// An import file as its readers see it: without the UTF-8 byte-order mark that many editors put
// at its very start, which would otherwise be taken for part of the first line.
struct MarkSkippingInput {
  FILE *file;
  bool at_start;
  unsigned char held[sizeof kByteOrderMark];  // the start, when it was not the mark after all
  size_t held_count;
  size_t held_given;
};

ssize_t read_skipping_mark(void *cookie, char *buffer, size_t size) {
  auto *input = static_cast<MarkSkippingInput *>(cookie);
  if (input->at_start) {
    input->at_start = false;
    while (input->held_count < sizeof kByteOrderMark) {
      const int c = std::getc(input->file);
      if (c == EOF) break;
      input->held[input->held_count++] = static_cast<unsigned char>(c);
      if (c != kByteOrderMark[input->held_count - 1]) break;
    }
    if (input->held_count == sizeof kByteOrderMark &&
        std::memcmp(input->held, kByteOrderMark, sizeof kByteOrderMark) == 0)
      input->held_count = 0;
  }
  size_t n = 0;
  while (n < size && input->held_given < input->held_count)
    buffer[n++] = static_cast<char>(input->held[input->held_given++]);
  // A line at a time, so that lines typed at a terminal are taken as they come.
  while (n < size && (n == 0 || buffer[n - 1] != '\n')) {
    const int c = std::getc(input->file);
    if (c == EOF) {
      if (std::ferror(input->file) && n == 0) return -1;
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  return static_cast<ssize_t>(n);
}

int close_skipping_mark(void *cookie) {
  auto *input = static_cast<MarkSkippingInput *>(cookie);
  const int result = input->file == stdin ? 0 : std::fclose(input->file);
  delete input;
  return result;
}

}  // namespace

FILE *open_import_stream(const char *file_name, const char *import_name) {
  if (import_name == nullptr || import_name[0] == '\0') {
    std::fprintf(stderr, "%s: ERROR: empty import file name\n", file_name);
    return nullptr;
  }
  FILE *file = stdin;
  if (std::strcmp(import_name, "-") != 0) {
    file = std::fopen(import_name, "r");
    if (file == nullptr) {
      std::fprintf(stderr, "%s: ERROR: can't open import file %s: %s\n", file_name, import_name,
                   std::strerror(errno));
      return nullptr;
    }
  }
  auto *input = new (std::nothrow) MarkSkippingInput{file, true, {}, 0, 0};
  FILE *stream = nullptr;
  if (input != nullptr) {
    stream = fopencookie(input, "r", {read_skipping_mark, nullptr, nullptr, close_skipping_mark});
    if (stream == nullptr) delete input;
  }
  if (stream == nullptr) editor_fatal_error("out of memory opening import file");
  return stream;
}

void close_import_stream(FILE *stream) { std::fclose(stream); }

FILE *open_export_stream(const char *file_name, const char *export_name, bool binary) {
  if (export_name == nullptr || export_name[0] == '\0') {
    std::fprintf(stderr, "%s: ERROR: empty export file name\n", file_name);
    return nullptr;
  }
  if (std::strcmp(export_name, "-") == 0)
    return binary ? grabbag__file_make_stdout_binary() : stdout;
  if (grabbag__file_is_same_file(file_name, export_name)) {
    std::fprintf(stderr, "%s: ERROR: export file %s is the VELL file itself; not overwriting it\n",
                 file_name, export_name);
    return nullptr;
  }
  FILE *stream = std::fopen(export_name, binary ? "wb" : "w");
  if (stream == nullptr)
    std::fprintf(stderr, "%s: ERROR: can't open export file %s: %s\n", file_name, export_name,
                 std::strerror(errno));
  return stream;
}

bool finish_export_stream(const char *file_name, FILE *stream, const char *export_name) {
  bool written;
  if (stream == stdout) {
    written = std::fflush(stream) == 0 && !std::ferror(stream);
  } else {
    written = !std::ferror(stream);
    written = std::fclose(stream) == 0 && written;
  }
  if (!written) {
    std::fprintf(stderr, "%s: ERROR: writing export file %s\n", file_name, export_name);
    // Reported here, with the file it belongs to: not once more when the program ends.
    if (stream == stdout) std::clearerr(stream);
  }
  return written;
}
