// File support of the editing layers: FILE adapters, the marker search, stream copies, the
// temporary file of a whole-file rewrite and saved file stats.
#include "metadata_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "metadata_body.h"
#include "metadata_codec.h"

namespace {

using Status = VELL__MetadataSimpleIteratorStatus;

constexpr size_t kCopyChunk = 8192;
constexpr char kTempSuffix[] = ".metadata_edit";
// Only the permission bits travel from one file to another: set-id bits on a file that a
// different user's rewrite now owns would hand out that user's rights.
constexpr mode_t kPermissionBits = 0777;

// As many links as the system itself follows in one name before it gives ELOOP.
constexpr int kMaxLinkHops = 40;

FILE *as_file(VELL__CallbackHandle handle) { return static_cast<FILE *>(handle); }

// name's folder part (up to and with its last '/'), empty when it names none.
size_t folder_length(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - name) + 1;
}

// A piece of text that need not end in NUL.
struct Part {
  const char *text;
  size_t length;
};

// A new text of the given parts, one after another; null with errno set.
char *join(Part a, Part b, Part c) {
  // Each part is below PATH_MAX or a real path; the guarded sum refuses what would not fit.
  const bool fits = a.length < 0xFFFFFFFFu && b.length < 0xFFFFFFFFu && c.length < 0xFFFFFFFFu;
  char *joined = fits ? static_cast<char *>(guarded_malloc_sum4(static_cast<uint32_t>(a.length),
                                                                static_cast<uint32_t>(b.length),
                                                                static_cast<uint32_t>(c.length), 1))
                      : nullptr;
  if (joined == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(joined, a.text, a.length);
  std::memcpy(joined + a.length, b.text, b.length);
  std::memcpy(joined + a.length + b.length, c.text, c.length);
  joined[a.length + b.length + c.length] = '\0';
  return joined;
}

// name with its folder part replaced by the real path of that folder; null with errno set.
char *with_real_folder(char *name) {
  const size_t folder = folder_length(name);
  const char *last = name + folder;
  name[folder - 1] = '\0';
  // The platform's realpath takes a name of any length and fails only where the folder cannot
  // be reached or its real path would not fit.
  char *real = realpath(folder == 1 ? "/" : name, nullptr);
  name[folder - 1] = '/';
  if (real == nullptr) return nullptr;
  const size_t real_length = std::strlen(real);
  // "/" is the one real path that ends in its separator.
  char *joined = join({real, real_length == 1 ? 0 : real_length}, {"/", 1}, {last, std::strlen(last)});
  const int error = errno;
  std::free(real);
  errno = error;
  return joined;
}

// The target of the link at name, as a name usable from here: a relative target is taken from
// the link's folder. Joined as text, the name grows with every relative hop and may pass what
// one name can hold although the file itself is near: the folder part of such a name is then
// replaced by the real path of the folder it leads to (the final component stays as the link
// names it, so it is still not followed). Null with errno set.
char *follow_link(const char *name) {
  char target[PATH_MAX];
  const ssize_t got = readlink(name, target, sizeof target);
  if (got < 0) return nullptr;
  if (static_cast<size_t>(got) == sizeof target) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  const size_t length = static_cast<size_t>(got);
  const size_t folder = target[0] == '/' ? 0 : folder_length(name);
  char *next = join({name, folder}, {target, length}, {"", 0});
  if (next == nullptr || folder + length < PATH_MAX) return next;
  char *shorter = with_real_folder(next);
  const int error = errno;
  std::free(next);
  if (shorter != nullptr && std::strlen(shorter) >= PATH_MAX) {
    std::free(shorter);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  errno = error;
  return shorter;
}

// Hands the file to owner's user and group through change (an fchown or a no-follow chown);
// where the process may not give the user away, the group alone.
template <typename Change>
void give_owner(const struct stat &owner, Change change) {
  if (change(owner.st_uid, owner.st_gid) != 0) (void)change(static_cast<uid_t>(-1), owner.st_gid);
}

// The longest final component the folder of filename (its first folder bytes) takes.
size_t name_limit(const char *filename, size_t folder) {
  long limit = -1;
  if (folder == 0) {
    limit = pathconf(".", _PC_NAME_MAX);
  } else {
    char *folder_name = join({filename, folder}, {"", 0}, {"", 0});
    if (folder_name != nullptr) limit = pathconf(folder_name, _PC_NAME_MAX);
    std::free(folder_name);
  }
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The attributes a write to a file takes away, which the new contents therefore do not carry.
bool is_write_cleared(const char *attribute) { return std::strcmp(attribute, "security.capability") == 0; }

// The names of the extended attributes of the file open at fd, as a list of NUL-ended texts;
// null when it has none or they cannot be read. *size receives the list's length.
char *attribute_names(int fd, size_t *size) {
  *size = 0;
  for (int attempt = 0; attempt < 4; attempt++) {
    const ssize_t needed = flistxattr(fd, nullptr, 0);
    if (needed <= 0 || needed >= 0xFFFFFFFF) return nullptr;
    char *list = static_cast<char *>(guarded_malloc(static_cast<uint32_t>(needed)));
    if (list == nullptr) return nullptr;
    const ssize_t got = flistxattr(fd, list, static_cast<size_t>(needed));
    if (got >= 0) {
      *size = static_cast<size_t>(got);
      return list;
    }
    std::free(list);
    // The list grew between the two calls: ask again.
    if (errno != ERANGE) return nullptr;
  }
  return nullptr;
}

bool has_name(const char *list, size_t size, const char *wanted) {
  for (size_t at = 0; at < size; at += std::strlen(list + at) + 1)
    if (std::strcmp(list + at, wanted) == 0) return true;
  return false;
}

// Gives the new file open at fd the extended attributes of the old file open at old_fd (access
// lists among them) and no others, as far as the process may, and its permission bits. The bits
// go before the attributes: an access list sets the group bits to its mask, which is what the
// old file shows. What cannot be read, set or removed is passed over, as for the owner.
void copy_permissions_and_attributes(int old_fd, int fd, mode_t permissions) {
  size_t old_size = 0, new_size = 0;
  char *old_list = attribute_names(old_fd, &old_size);
  // A file made in a folder with a default access list, for one, starts with attributes the old
  // file may not have had.
  char *new_list = attribute_names(fd, &new_size);
  for (size_t at = 0; at < new_size; at += std::strlen(new_list + at) + 1) {
    const char *attribute = new_list + at;
    if (std::strncmp(attribute, "security.", 9) != 0 && !has_name(old_list, old_size, attribute))
      (void)fremovexattr(fd, attribute);
  }
  std::free(new_list);
  (void)fchmod(fd, permissions);
  for (size_t at = 0; at < old_size; at += std::strlen(old_list + at) + 1) {
    const char *attribute = old_list + at;
    if (is_write_cleared(attribute)) continue;
    const ssize_t length = fgetxattr(old_fd, attribute, nullptr, 0);
    if (length < 0 || length >= 0xFFFFFFFF) continue;
    // An empty value is a value too; the buffer is never of zero bytes.
    char *value = static_cast<char *>(guarded_malloc_sum2(static_cast<uint32_t>(length), 1));
    if (value == nullptr) continue;
    const ssize_t got = fgetxattr(old_fd, attribute, value, static_cast<size_t>(length));
    if (got >= 0) (void)fsetxattr(fd, attribute, value, static_cast<size_t>(got), 0);
    std::free(value);
  }
  std::free(old_list);
}

// Reads the 4 bytes that must be the marker: found, a read error, or too short / not a marker.
VELL__LocateResult read_marker(VELL__CallbackHandle handle, VELL__IOCallback_Read read,
                               uint8_t bytes[4]) {
  errno = 0;
  if (read(bytes, 1, 4, handle) != 4) {
    return errno != 0 ? VELL__LOCATE_READ_ERROR : VELL__LOCATE_NOT_NATIVE;
  }
  return VELL__LOCATE_FOUND;
}

}  // namespace

size_t VELL__file_read(void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle) {
  return std::fread(ptr, size, nmemb, as_file(handle));
}

size_t VELL__file_write(const void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle) {
  return std::fwrite(ptr, size, nmemb, as_file(handle));
}

int VELL__file_seek(VELL__CallbackHandle handle, int64_t offset, int whence) {
  return fseeko(as_file(handle), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t VELL__file_tell(VELL__CallbackHandle handle) {
  const off_t position = ftello(as_file(handle));
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int VELL__file_eof(VELL__CallbackHandle handle) { return std::feof(as_file(handle)); }

FILE *VELL__metadata_open_regular_file(const char *filename, bool for_update) {
  // Non-blocking only for the open itself: on a regular file it changes nothing, and it is
  // cleared before any I/O.
  const int access = for_update ? O_RDWR : O_RDONLY;
  const int fd = open(filename, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  FILE *file = error == 0 ? fdopen(fd, for_update ? "r+b" : "rb") : nullptr;
  if (file == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool VELL__metadata_update_refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

bool VELL__metadata_names_open_file(const char *filename, FILE *file) {
  struct stat named, held;
  return stat(filename, &named) == 0 && fstat(fileno(file), &held) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

VELL__LocateResult VELL__metadata_locate_first_block(VELL__CallbackHandle handle,
                                                     VELL__IOCallback_Read read,
                                                     VELL__IOCallback_Seek seek) {
  uint8_t bytes[4];
  VELL__LocateResult result = read_marker(handle, read, bytes);
  if (result != VELL__LOCATE_FOUND) return result;
  if (std::memcmp(bytes, "ID3", 3) == 0) {
    // The second version byte and the flags byte, then a 28-bit size in 7-bit bytes.
    if (seek(handle, 2, SEEK_CUR) != 0) return VELL__LOCATE_SEEK_ERROR;
    uint32_t size = 0;
    for (int i = 0; i < 4; i++) {
      uint8_t byte;
      if (read(&byte, 1, 1, handle) != 1 || (byte & 0x80) != 0) return VELL__LOCATE_READ_ERROR;
      size = size << 7 | byte;
    }
    if (seek(handle, size, SEEK_CUR) != 0) return VELL__LOCATE_SEEK_ERROR;
    result = read_marker(handle, read, bytes);
    if (result != VELL__LOCATE_FOUND) return result;
  }
  return std::memcmp(bytes, VELL__stream_marker, 4) == 0 ? VELL__LOCATE_FOUND
                                                         : VELL__LOCATE_NOT_NATIVE;
}

VELL__LocateResult VELL__metadata_locate_first_block_file(FILE *file) {
  return VELL__metadata_locate_first_block(file, VELL__file_read, VELL__file_seek);
}

VELL__MetadataSimpleIteratorStatus VELL__metadata_locate_status(VELL__LocateResult result) {
  switch (result) {
    case VELL__LOCATE_FOUND:
      return VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    case VELL__LOCATE_READ_ERROR:
      return VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR;
    case VELL__LOCATE_SEEK_ERROR:
      return VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR;
    default:
      return VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_A_VELL_FILE;
  }
}

bool VELL__metadata_copy_byte_count(VELL__CallbackHandle from, VELL__IOCallback_Read read,
                                    VELL__CallbackHandle to, VELL__IOCallback_Write write,
                                    uint64_t count, Status *status) {
  uint8_t buffer[kCopyChunk];
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk));
    if (read(buffer, 1, chunk, from) != chunk) {
      *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR;
      return false;
    }
    if (write(buffer, 1, chunk, to) != chunk) {
      *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
      return false;
    }
    count -= chunk;
  }
  return true;
}

bool VELL__metadata_copy_byte_count_file(FILE *from, FILE *to, uint64_t count, Status *status) {
  return VELL__metadata_copy_byte_count(from, VELL__file_read, to, VELL__file_write, count,
                                        status);
}

bool VELL__metadata_copy_to_end(VELL__CallbackHandle from, VELL__IOCallback_Read read,
                                VELL__IOCallback_Eof eof, VELL__CallbackHandle to,
                                VELL__IOCallback_Write write, Status *status) {
  uint8_t buffer[kCopyChunk];
  while (eof(from) == 0) {
    const size_t got = read(buffer, 1, kCopyChunk, from);
    if (got == 0) {
      if (eof(from) != 0) break;
      *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR;
      return false;
    }
    if (write(buffer, 1, got, to) != got) {
      *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
      return false;
    }
  }
  return true;
}

bool VELL__metadata_copy_to_end_file(FILE *from, FILE *to, Status *status) {
  if (!VELL__metadata_copy_to_end(from, VELL__file_read, VELL__file_eof, to, VELL__file_write,
                                  status)) {
    return false;
  }
  // A read that failed after delivering part of a chunk is only visible here.
  if (std::ferror(from) != 0) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR;
    return false;
  }
  return true;
}

bool VELL__metadata_resolve_links(const char *filename, char **resolved, Status *status) {
  *resolved = nullptr;
  char *name = VELL__metadata_copy_text(filename);
  if (name == nullptr) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(name, &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) {
      *resolved = name;
      return true;
    }
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      break;
    }
    char *next = follow_link(name);
    if (next == nullptr) break;
    std::free(name);
    name = next;
  }
  const int error = errno;
  std::free(name);
  errno = error;
  *status = error == ENOMEM ? VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR
                            : VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE;
  return false;
}

char *VELL__metadata_temp_file_name(const char *filename, const char *suffix) {
  const size_t length = std::strlen(filename), suffix_length = std::strlen(suffix);
  const size_t folder = folder_length(filename);
  size_t kept = length - folder;
  const size_t name_max = name_limit(filename, folder);
  if (kept + suffix_length > name_max) {
    kept = name_max > suffix_length ? name_max - suffix_length : 0;
    // Never half a character: a UTF-8 sequence cut in its middle would leave a name the local
    // character set cannot show. At most three bytes continue a character.
    for (int back = 0; back < 3 && kept > 0 && is_continuation(filename[folder + kept]); back++) kept--;
  }
  return join({filename, folder + kept}, {suffix, suffix_length}, {"", 0});
}

bool VELL__metadata_open_temp_file(const char *filename, FILE **tempfile, char **tempfilename,
                                   Status *status) {
  *tempfile = nullptr;
  *tempfilename = nullptr;
  char *name = VELL__metadata_temp_file_name(filename, kTempSuffix);
  if (name == nullptr) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  // Exclusive creation: a file or link already there (a leftover, or someone else's) is never
  // followed, truncated or taken over.
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  FILE *file = fd < 0 ? nullptr : fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) {
      close(fd);
      unlink(name);
    }
    std::free(name);
    errno = error;
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE;
    return false;
  }
  *tempfile = file;
  *tempfilename = name;
  return true;
}

bool VELL__metadata_take_over_file(int old_fd, int fd) {
  struct stat old_stats;
  if (fstat(old_fd, &old_stats) == 0) {
    // The owner first: a change of owner takes away what the attributes may grant.
    give_owner(old_stats, [fd](uid_t user, gid_t group) { return fchown(fd, user, group); });
    copy_permissions_and_attributes(old_fd, fd, old_stats.st_mode & kPermissionBits);
  }
  return fsync(fd) == 0;
}

bool VELL__metadata_is_regular_file(const char *filename) {
  struct stat st;
  return lstat(filename, &st) == 0 && S_ISREG(st.st_mode);
}

bool VELL__metadata_finish_temp_file(const char *filename, FILE *replaced, FILE **tempfile,
                                     char **tempfilename, Status *status) {
  FILE *file = *tempfile;
  *tempfile = nullptr;
  // The new file takes the old one's owner, permissions and attributes before it takes its
  // name: a rewrite by root must not leave a user's file root's, unwritable by its owner.
  bool written =
      std::fflush(file) == 0 && VELL__metadata_take_over_file(fileno(replaced), fileno(file));
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
    VELL__metadata_discard_temp_file(tempfile, tempfilename);
    return false;
  }
  // Only the file that was read is replaced: a device, FIFO or other file put at the name
  // meanwhile stays. One atomic step: at every moment the name holds either the old file or the
  // new one.
  if (!VELL__metadata_names_open_file(filename, replaced) ||
      std::rename(*tempfilename, filename) != 0) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_RENAME_ERROR;
    VELL__metadata_discard_temp_file(tempfile, tempfilename);
    return false;
  }
  std::free(*tempfilename);
  *tempfilename = nullptr;
  return true;
}

void VELL__metadata_discard_temp_file(FILE **tempfile, char **tempfilename) {
  const int error = errno;
  if (*tempfile != nullptr) std::fclose(*tempfile);
  *tempfile = nullptr;
  if (*tempfilename != nullptr) {
    unlink(*tempfilename);
    std::free(*tempfilename);
  }
  *tempfilename = nullptr;
  errno = error;
}

bool VELL__metadata_capture_file_stats(const char *filename, struct stat *stats) {
  return stat(filename, stats) == 0;
}

void VELL__metadata_restore_file_stats(const char *filename, const struct stat *stats) {
  (void)chmod(filename, stats->st_mode & kPermissionBits);
  const struct timespec times[2] = {stats->st_atim, stats->st_mtim};
  (void)utimensat(AT_FDCWD, filename, times, 0);
}

bool VELL__metadata_file_write_block_header(FILE *file, Status *status,
                                            const VELL__MetadataObject *object) {
  if (!VELL__block_codec_write_header(file, VELL__file_write, object)) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
    return false;
  }
  return true;
}

bool VELL__metadata_file_write_block_body(FILE *file, Status *status,
                                          const VELL__MetadataObject *object) {
  if (!VELL__block_codec_write_body(file, VELL__file_write, object)) {
    *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
    return false;
  }
  *status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  return true;
}
