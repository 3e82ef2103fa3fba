/*
 * Picks the stdio stream for an import or export and ends its use, printing the error itself so
 * that callers need only pass the failure on. A stream from open_import_stream goes back through
 * close_import_stream, one from open_export_stream through finish_export_stream. Both compare it
 * with stdin or stdout to leave the standard streams open.
 */
#include "file_streams.h"

#include <cerrno>
#include <cstring>

#include "grabbag/file.h"

FILE *open_import_stream(const char *file_name, const char *import_name) {
  if (import_name == nullptr || import_name[0] == '\0') {
    std::fprintf(stderr, "%s: ERROR: empty import file name\n", file_name);
    return nullptr;
  }
  if (std::strcmp(import_name, "-") == 0) return stdin;
  FILE *stream = std::fopen(import_name, "r");
  if (stream == nullptr)
    std::fprintf(stderr, "%s: ERROR: can't open import file %s: %s\n", file_name, import_name,
                 std::strerror(errno));
  return stream;
}

void close_import_stream(FILE *stream) {
  if (stream != stdin) std::fclose(stream);
}

FILE *open_export_stream(const char *file_name, const char *export_name, bool binary) {
  if (export_name == nullptr || export_name[0] == '\0') {
    std::fprintf(stderr, "%s: ERROR: empty export file name\n", file_name);
    return nullptr;
  }
  if (std::strcmp(export_name, "-") == 0)
    return binary ? grabbag__file_make_stdout_binary() : stdout;
  // Must come before fopen, because the write modes empty an existing file as soon as it is
  // opened.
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
    // The error flag is read first, since the stream is gone after fclose. fclose runs even after
    // an earlier error, and its own failure counts because it flushes the last buffered bytes.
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
