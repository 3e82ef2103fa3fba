// What every export shares: never writing over the stream being edited, and noticing when the
// written file did not reach the disk.
#include <cstdio>

#include "export.h"
#include "grabbag/file.h"

bool export_would_overwrite_input(const char *file_name, const char *target) {
  if (!grabbag__file_is_same_file(file_name, target)) return false;
  std::fprintf(stderr, "%s: ERROR: export file %s is the VELL file itself; not overwriting it\n",
               file_name, target);
  return true;
}

bool finish_export_stream(const char *file_name, FILE *stream, const char *export_name) {
  bool written;
  if (stream == stdout) {
    written = std::fflush(stream) == 0 && !std::ferror(stream);
  } else {
    written = !std::ferror(stream);
    written = std::fclose(stream) == 0 && written;
  }
  if (!written) std::fprintf(stderr, "%s: ERROR: writing export file %s\n", file_name, export_name);
  return written;
}
