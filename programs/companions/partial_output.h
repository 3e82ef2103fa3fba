// The partial output of a failed run, for the example programs: which file an open output
// writes to, and its removal, only ever of that file.
#ifndef VELL_COMPANIONS_PARTIAL_OUTPUT_H
#define VELL_COMPANIONS_PARTIAL_OUTPUT_H

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

// The regular file an open output writes to. A device, pipe or socket is never partial output.
struct OutputIdentity {
  bool is_regular_file = false;
  dev_t device = 0;
  ino_t inode = 0;
};

inline OutputIdentity output_identity_of(FILE *file) {
  OutputIdentity id;
  struct stat st;
  if (file != nullptr && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
    id = {true, st.st_dev, st.st_ino};
  return id;
}

// Removes the file name leads to (through any symbolic links, which stay) only when it is still
// that file: a device, a pipe, and a file put at the name after the open are left alone.
inline void remove_partial_output(const char *name, const OutputIdentity &id) {
  if (!id.is_regular_file) return;
  char real[PATH_MAX];
  struct stat st;
  if (realpath(name, real) != nullptr && lstat(real, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == id.device && st.st_ino == id.inode)
    unlink(real);
}

#endif
