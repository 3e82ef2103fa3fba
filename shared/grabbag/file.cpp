#include "grabbag/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/metadata_file.h"

namespace {

constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

// chmod that never acts through a symbolic link. The platform's no-follow mode change refuses
// links, and also fails where it cannot work at all (no /proc); then the path is checked with
// lstat and changed with a plain chmod unless it is a link.
bool change_mode_no_follow(const char *path, mode_t mode) {
  if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return chmod(path, mode) == 0;
}

bool matches(const struct stat &st, const grabbag__FileIdentity *identity) {
  return identity->is_regular_file && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == identity->device &&
         static_cast<uint64_t>(st.st_ino) == identity->inode;
}

}  // namespace

void grabbag__file_copy_mode_and_times(const char *srcpath, const char *destpath) {
  struct stat src, dest;
  if (stat(srcpath, &src) != 0) return;
  // A no-follow time change on a link would set the link's own times.
  if (lstat(destpath, &dest) != 0 || !S_ISREG(dest.st_mode)) return;
  change_mode_no_follow(destpath, src.st_mode & kPermissionBits);
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  utimensat(AT_FDCWD, destpath, times, AT_SYMLINK_NOFOLLOW);
}

bool grabbag__file_is_same_as(const char *path, const grabbag__FileIdentity *identity) {
  struct stat st;
  return stat(path, &st) == 0 && matches(st, identity);
}

namespace {

// Non-blocking: a FIFO put at the name cannot hold the open; no controlling terminal is taken.
constexpr int kReopenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens path and keeps the descriptor when it is the file identity describes; -1 otherwise, with
// *is_other_file set when the descriptor was something else.
int open_and_compare(const char *path, const grabbag__FileIdentity *identity, int access, bool *is_other_file,
                     struct stat *st) {
  const int fd = open(path, access | kReopenFlags);
  if (fd < 0) {
    // A FIFO without a reader, a device without its hardware, a directory: something else.
    if (errno == ENXIO || errno == ENODEV || errno == EISDIR) {
      *is_other_file = true;
      errno = EEXIST;
    }
    return -1;
  }
  if (fstat(fd, st) == 0 && matches(*st, identity)) return fd;
  *is_other_file = true;
  close(fd);
  errno = EEXIST;
  return -1;
}

}  // namespace

int grabbag__file_open_if_same(const char *path, const grabbag__FileIdentity *identity, int access,
                               bool *is_other_file) {
  *is_other_file = false;
  if (!identity->is_regular_file) {
    // No regular file was written (a device, pipe or socket): nothing at the name can be it.
    *is_other_file = true;
    errno = EEXIST;
    return -1;
  }
  struct stat st;
  int fd = open_and_compare(path, identity, access, is_other_file, &st);
  if (fd < 0 && errno == EACCES && access != O_RDONLY) {
    // A read-only file of this run's (its input's mode copied onto it): made writable through a
    // descriptor already known to be that file, opened again, and given its bits back.
    const int reader = open_and_compare(path, identity, O_RDONLY, is_other_file, &st);
    if (reader < 0) return -1;
    const mode_t bits = st.st_mode & 07777;
    if (fchmod(reader, bits | S_IWUSR) == 0) {
      fd = open_and_compare(path, identity, access, is_other_file, &st);
      const int error = errno;
      fchmod(reader, bits);
      errno = error;
    }
    close(reader);
  }
  if (fd < 0) return -1;
  // Ordinary blocking I/O from here on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FILE *grabbag__file_fopen_if_same(const char *path, const grabbag__FileIdentity *identity, int access,
                                  bool *is_other_file) {
  const int fd = grabbag__file_open_if_same(path, identity, access, is_other_file);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, access == O_RDONLY ? "rb" : access == O_WRONLY ? "wb" : "r+b");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool grabbag__file_copy_mode_and_times_to(const char *srcpath, const char *destpath,
                                          const grabbag__FileIdentity *identity) {
  // A device or pipe written as the output has no mode or times of the input's to take.
  if (!identity->is_regular_file) return true;
  // Read access is enough to change mode and times; a file its owner cannot read is opened for
  // writing instead.
  bool is_other_file;
  int fd = grabbag__file_open_if_same(destpath, identity, O_RDONLY, &is_other_file);
  if (fd < 0 && !is_other_file && errno == EACCES)
    fd = grabbag__file_open_if_same(destpath, identity, O_WRONLY, &is_other_file);
  if (fd < 0) return !is_other_file && errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
  struct stat src;
  if (stat(srcpath, &src) == 0) {
    fchmod(fd, src.st_mode & kPermissionBits);
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    futimens(fd, times);
  }
  close(fd);
  return true;
}

int64_t grabbag__file_query_size(const char *srcpath) {
  struct stat st;
  if (stat(srcpath, &st) != 0) return -1;
  // A pipe, device or socket reports 0 or a number of its own, never what it will deliver.
  if (!S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool grabbag__file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

const char *grabbag__file_last_component(const char *path) {
  const char *p = std::strrchr(path, '/');
  if (p == nullptr) p = std::strrchr(path, '\\');
  return p == nullptr ? path : p + 1;
}

bool grabbag__file_change_stats(const char *filename, bool read_only) {
  struct stat st;
  if (lstat(filename, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  const mode_t mode = read_only ? (st.st_mode & ~mode_t{S_IWUSR}) : (st.st_mode | S_IWUSR);
  return change_mode_no_follow(filename, mode & 07777);
}

bool grabbag__file_is_same_file(const char *f1, const char *f2) {
  struct stat s1, s2;
  if (stat(f1, &s1) != 0 || stat(f2, &s2) != 0) return false;
  return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino;
}

bool grabbag__file_force_remove(const char *filename) {
  struct stat st;
  if (lstat(filename, &st) != 0) return false;
  if (!S_ISLNK(st.st_mode) && !grabbag__file_change_stats(filename, false)) return false;
  return unlink(filename) == 0;
}

grabbag__FileIdentity grabbag__file_identity_of(FILE *file) {
  grabbag__FileIdentity identity{};
  struct stat st;
  if (file == nullptr || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return identity;
  identity.is_regular_file = true;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  return identity;
}

bool grabbag__file_remove_if_same(const char *path, const grabbag__FileIdentity *identity) {
  if (!identity->is_regular_file) return false;
  // The final name is the one that holds the file: links on the way to it stay.
  char *final_name = nullptr;
  VELL__MetadataSimpleIteratorStatus status;
  if (!VELL__metadata_resolve_links(path, &final_name, &status)) return false;
  // lstat: a symbolic link put at the final name meanwhile is not the file that was written.
  struct stat st;
  const bool removed = lstat(final_name, &st) == 0 && matches(st, identity) && unlink(final_name) == 0;
  std::free(final_name);
  return removed;
}

FILE *grabbag__file_make_stdin_binary() { return stdin; }

FILE *grabbag__file_make_stdout_binary() { return stdout; }
