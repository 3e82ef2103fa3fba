// The partial output of a failed run, for the example programs: which file an open output
// writes to, and its removal, only ever of that file.
#ifndef VELL_COMPANIONS_PARTIAL_OUTPUT_H
#define VELL_COMPANIONS_PARTIAL_OUTPUT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

// Removes name only when it still names, itself and not through a symbolic link, that file:
// a link, what it leads to, and a file put at the name after the open are left alone.
inline void remove_partial_output(const char *name, const OutputIdentity &id) {
  struct stat st;
  if (id.is_regular_file && lstat(name, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == id.device && st.st_ino == id.inode)
    unlink(name);
}

#endif
