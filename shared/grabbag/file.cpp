#include "grabbag/file.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void grabbag__file_copy_mode_and_times_to(const char *srcpath, const char *destpath,
                                          const grabbag__FileIdentity *identity) {
  struct stat src;
  if (stat(srcpath, &src) != 0 || !grabbag__file_is_same_as(destpath, identity)) return;
  // Changed through a descriptor of the file itself, checked once more after opening, so that
  // nothing put at the name in the meantime is touched. Non-blocking: a pipe put there cannot
  // hold the open.
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(destpath, O_RDONLY | kFlags);
  if (fd < 0) fd = open(destpath, O_WRONLY | kFlags);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && matches(st, identity)) {
    fchmod(fd, src.st_mode & kPermissionBits);
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    futimens(fd, times);
  }
  close(fd);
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
  // lstat: a symbolic link now standing at the name is not the file that was written.
  struct stat st;
  if (lstat(path, &st) != 0 || !matches(st, identity)) return false;
  return unlink(path) == 0;
}

FILE *grabbag__file_make_stdin_binary() { return stdin; }

FILE *grabbag__file_make_stdout_binary() { return stdout; }
