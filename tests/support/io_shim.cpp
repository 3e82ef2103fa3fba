// A library the program tests put in front of the C library (LD_PRELOAD) to make two things
// happen at exactly the moment they want, which no timing could give:
//
// - a file renamed onto a name while the program opens that name: VELL_SHIM_PATH is the name
//   (as the program passes it), VELL_SHIM_RENAME_FROM the file to rename onto it and
//   VELL_SHIM_RENAME_AT which open of the name does it (1 = the first; opens are open, openat
//   and fopen in all their forms). With VELL_SHIM_ARM_PATH, opens of the name are counted only
//   once that other name has been opened.
// - one write into a file that fails for lack of space, the writes before and after it
//   succeeding, like a disk that fills and frees: streams opened with fopen on VELL_SHIM_PATH
//   write through this library, and VELL_SHIM_FAIL_WRITE names which of their writes fails
//   (1 = the first; with VELL_SHIM_FAIL_OFFSET only writes that start at that file offset
//   count).
// - the permission bits a file is created with, which are gone once the program gives it its
//   final mode: with VELL_SHIM_MODE_FILE, the bits of VELL_SHIM_PATH as its first successful
//   open left them are written there in octal.
// - a sync that fails, as on a disk that reports an error only then: with VELL_SHIM_FAIL_FSYNC
//   set, every fsync and fdatasync fails with EIO.
// - a file put in a name's place just before a new file is to replace it: with
//   VELL_SHIM_RENAME_AT_FSYNC set, VELL_SHIM_RENAME_FROM is renamed onto VELL_SHIM_PATH at the
//   first fsync or fdatasync (and at no open).
//
// Without VELL_SHIM_PATH (or the fsync setting) everything passes straight through.
//
// The names defined here are the plain symbols: no large-file or fortified redirection of them.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next_definition(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char *env(const char *name) { return std::getenv(name); }

long env_number(const char *name, long fallback) {
  const char *text = env(name);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

bool is_watched(const char *path) {
  const char *watched = env("VELL_SHIM_PATH");
  return watched != nullptr && path != nullptr && std::strcmp(path, watched) == 0;
}

bool armed = false;
long opens_counted = 0;

// Called before every open of any path.
void before_open(const char *path) {
  const char *arm = env("VELL_SHIM_ARM_PATH");
  if (arm == nullptr || (path != nullptr && std::strcmp(path, arm) == 0)) armed = true;
  if (!is_watched(path) || !armed) return;
  opens_counted++;
  const char *from = env("VELL_SHIM_RENAME_FROM");
  if (from != nullptr && env("VELL_SHIM_RENAME_AT_FSYNC") == nullptr &&
      opens_counted == env_number("VELL_SHIM_RENAME_AT", 1))
    std::rename(from, path);
}

// ---- streams whose writes can fail ----------------------------------------------------------

struct Wrapped {
  FILE *stream;
  int fd;
};
constexpr int kMaxWrapped = 16;
Wrapped wrapped[kMaxWrapped];
long writes_counted = 0;

ssize_t wrapped_read(void *cookie, char *buffer, size_t size) {
  return read(static_cast<Wrapped *>(cookie)->fd, buffer, size);
}

ssize_t wrapped_write(void *cookie, const char *buffer, size_t size) {
  const int fd = static_cast<Wrapped *>(cookie)->fd;
  const long offset = env_number("VELL_SHIM_FAIL_OFFSET", -1);
  if (offset < 0 || lseek(fd, 0, SEEK_CUR) == offset) {
    if (++writes_counted == env_number("VELL_SHIM_FAIL_WRITE", 0)) {
      errno = ENOSPC;
      return -1;
    }
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, buffer + done, size - done);
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int wrapped_seek(void *cookie, off64_t *position, int whence) {
  const off64_t at = lseek64(static_cast<Wrapped *>(cookie)->fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

int wrapped_close(void *cookie) {
  auto *w = static_cast<Wrapped *>(cookie);
  const int result = close(w->fd);
  w->stream = nullptr;
  w->fd = -1;
  return result;
}

int flags_of(const char *mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    default:
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  }
}

FILE *open_stream(const char *path, const char *mode, const char *real_name) {
  using Fopen = FILE *(*)(const char *, const char *);
  before_open(path);
  if (!is_watched(path) || env("VELL_SHIM_FAIL_WRITE") == nullptr)
    return next_definition<Fopen>(real_name)(path, mode);
  Wrapped *slot = nullptr;
  for (Wrapped &w : wrapped)
    if (w.stream == nullptr) slot = &w;
  if (slot == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  using Open = int (*)(const char *, int, ...);
  slot->fd = next_definition<Open>("open64")(path, flags_of(mode) | O_CLOEXEC, 0666);
  if (slot->fd < 0) return nullptr;
  const cookie_io_functions_t io = {wrapped_read, wrapped_write, wrapped_seek, wrapped_close};
  slot->stream = fopencookie(slot, mode, io);
  if (slot->stream == nullptr) {
    close(slot->fd);
    slot->fd = -1;
  }
  return slot->stream;
}

bool mode_recorded = false;
bool renamed_at_sync = false;

// Called after every open that gave a descriptor.
int after_open(const char *path, int fd) {
  const char *record = env("VELL_SHIM_MODE_FILE");
  if (fd < 0 || record == nullptr || mode_recorded || !is_watched(path)) return fd;
  mode_recorded = true;
  struct stat st;
  FILE *out = fstat(fd, &st) == 0 ? next_definition<FILE *(*)(const char *, const char *)>("fopen")(record, "w")
                                  : nullptr;
  if (out != nullptr) {
    std::fprintf(out, "%o\n", static_cast<unsigned>(st.st_mode & 07777));
    std::fclose(out);
  }
  return fd;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

FILE *fopen(const char *path, const char *mode) { return open_stream(path, mode, "fopen"); }
FILE *fopen64(const char *path, const char *mode) { return open_stream(path, mode, "fopen64"); }

// A wrapped stream's descriptor is the file's own, so that the program sees the file it opened.
int fileno(FILE *stream) {
  for (const Wrapped &w : wrapped)
    if (w.stream != nullptr && w.stream == stream) return w.fd;
  using Fileno = int (*)(FILE *);
  return next_definition<Fileno>("fileno")(stream);
}

#define VELL_SHIM_OPEN(name)                                                  \
  int name(const char *path, int flags, ...) {                                \
    va_list args;                                                             \
    va_start(args, flags);                                                    \
    const mode_t mode = mode_argument(flags, args);                           \
    va_end(args);                                                             \
    before_open(path);                                                        \
    using Open = int (*)(const char *, int, ...);                             \
    return after_open(path, next_definition<Open>(#name)(path, flags, mode)); \
  }
VELL_SHIM_OPEN(open)
VELL_SHIM_OPEN(open64)

#define VELL_SHIM_OPENAT(name)                                                \
  int name(int dir, const char *path, int flags, ...) {                       \
    va_list args;                                                             \
    va_start(args, flags);                                                    \
    const mode_t mode = mode_argument(flags, args);                           \
    va_end(args);                                                             \
    before_open(path);                                                        \
    using Openat = int (*)(int, const char *, int, ...);                      \
    return after_open(path, next_definition<Openat>(#name)(dir, path, flags, mode)); \
  }
VELL_SHIM_OPENAT(openat)
VELL_SHIM_OPENAT(openat64)

#define VELL_SHIM_SYNC(name)                                                  \
  int name(int fd) {                                                          \
    const char *from = env("VELL_SHIM_RENAME_FROM");                          \
    if (env("VELL_SHIM_RENAME_AT_FSYNC") != nullptr && from != nullptr &&     \
        env("VELL_SHIM_PATH") != nullptr && !renamed_at_sync) {               \
      renamed_at_sync = true;                                                 \
      std::rename(from, env("VELL_SHIM_PATH"));                               \
    }                                                                         \
    if (env("VELL_SHIM_FAIL_FSYNC") != nullptr) {                             \
      errno = EIO;                                                            \
      return -1;                                                              \
    }                                                                         \
    using Sync = int (*)(int);                                                \
    return next_definition<Sync>(#name)(fd);                                  \
  }
VELL_SHIM_SYNC(fsync)
VELL_SHIM_SYNC(fdatasync)

}  // extern "C"
