/*
 * Makes a FIFO, a character device or a directory at a path with the system call for that kind,
 * and later tells from the path's own mode bits whether that kind still stands there.
 */
#include "support/special_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

mode_t type_bits(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::kFifo:
      return S_IFIFO;
    case SpecialFile::kDevice:
      return S_IFCHR;
    // A directory leaves the switch for the return below, which also gives a value outside the
    // enum a result.
    case SpecialFile::kDirectory:
      break;
  }
  return S_IFDIR;
}

}  // namespace

const char *special_file_text(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::kFifo:
      return "FIFO";
    case SpecialFile::kDevice:
      return "device";
    case SpecialFile::kDirectory:
      break;
  }
  return "directory";
}

bool make_special_file(SpecialFile kind, const std::string &path) {
  switch (kind) {
    case SpecialFile::kFifo:
      return mkfifo(path.c_str(), 0666) == 0;
    case SpecialFile::kDevice:
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case SpecialFile::kDirectory:
      break;
  }
  return mkdir(path.c_str(), 0777) == 0;
}

bool is_special_file(SpecialFile kind, const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type_bits(kind);
}
