// Small file operations shared by the programs. Paths are NUL-terminated byte strings in the
// local character set. Nothing here prints; failures show only in the results.
#ifndef GRABBAG_FILE_H
#define GRABBAG_FILE_H

#include <cstdint>
#include <cstdio>

// Gives destpath the permission bits (rwx for owner, group, others) and the access and
// modification times of srcpath. Does nothing when srcpath's status cannot be read or destpath
// is not a regular file (a symbolic link, device, pipe or socket is left as it is, and so is
// what a link points at); a destination that cannot be changed silently keeps its own mode and
// times.
void grabbag__file_copy_mode_and_times(const char *srcpath, const char *destpath);

// The file's size in bytes (following symbolic links), or -1 when its status cannot be read or
// it is not a regular file (a pipe, device or socket has no size that tells how much it will
// deliver). The result is 64-bit: files of 2 GiB and more report their true size.
int64_t grabbag__file_query_size(const char *srcpath);

// True when the path's status can be read (symbolic links followed): a file, directory, device,
// pipe or socket of that name exists.
bool grabbag__file_exists(const char *path);

// Which file an open stream writes to, so that a program can later remove that file, and only
// that file, when its output fails.
struct grabbag__FileIdentity {
  bool is_regular_file;  // false: a device, pipe or socket, or the status could not be read
  uint64_t device;
  uint64_t inode;
};
grabbag__FileIdentity grabbag__file_identity_of(FILE *file);

// True when path leads (symbolic links followed, as an open by that name would) to the regular
// file that identity describes.
bool grabbag__file_is_same_as(const char *path, const grabbag__FileIdentity *identity);

// Opens path for access (O_RDONLY, O_WRONLY or O_RDWR) and keeps the descriptor only when it is
// the regular file identity describes: the open comes first, then the descriptor's device and
// inode are compared, so that nothing put at the name in between is ever written. Symbolic
// links are followed (a link to the output is legitimate); a FIFO put there cannot hold the open
// and a terminal is not taken as the controlling one. A file without its owner-write bit that
// is to be written is opened with the bit set for a moment and given its own bits back at once
// (write permission counts only when a file is opened). The descriptor is -1 when the name does
// not lead to that file: *is_other_file then tells whether something else stands there (left
// alone; errno EEXIST) or the open itself failed (errno tells why: ENOENT, ENOTDIR or ELOOP when
// the name leads nowhere).
int grabbag__file_open_if_same(const char *path, const grabbag__FileIdentity *identity, int access,
                               bool *is_other_file);
// The same as a buffered stream ("rb", "wb" without truncating, or "r+b" by access); null as
// above, or when the stream cannot be made (errno set).
FILE *grabbag__file_fopen_if_same(const char *path, const grabbag__FileIdentity *identity, int access,
                                  bool *is_other_file);

// As grabbag__file_copy_mode_and_times, but onto the regular file that identity describes,
// opened through destpath (symbolic links followed) with grabbag__file_open_if_same; anything
// else at destpath is left alone. The change is made on the file itself, never on a link's own
// times. False only when destpath no longer leads to that file (another file, device, pipe or
// nothing stands there), so that the caller can tell its output is gone.
bool grabbag__file_copy_mode_and_times_to(const char *srcpath, const char *destpath,
                                          const grabbag__FileIdentity *identity);

// Removes the regular file that identity describes when path leads to it: symbolic links are
// followed to the final name, whose own status is compared with identity just before that name
// is unlinked; the links on the way stay. True when it was removed. A device, pipe or socket, or
// another file put in its place, is left alone.
bool grabbag__file_remove_if_same(const char *path, const grabbag__FileIdentity *identity);

// The part of path after its last '/' (or, when there is no '/', after its last '\\'); path
// itself when it has neither. Points into the caller's string; empty when path ends in a
// separator.
const char *grabbag__file_last_component(const char *path);

// Clears (read_only true) or sets (false) the owner-write bit of the file, leaving every other
// bit. False when the file's status cannot be read, when the path is a symbolic link (whose
// target is left alone) or when the mode cannot be written.
bool grabbag__file_change_stats(const char *filename, bool read_only);

// True when both paths name one existing file (same device and inode, symbolic links followed),
// whatever the spelling of the names; false when either cannot be examined.
bool grabbag__file_is_same_file(const char *f1, const char *f2);

// Makes the file writable by its owner, then removes it; true only when both succeed. A
// symbolic link is removed itself (it has no mode of its own); its target is untouched.
bool grabbag__file_force_remove(const char *filename);

// Puts the standard input (output) into binary mode, a no-op on this platform, and returns it.
FILE *grabbag__file_make_stdin_binary();
FILE *grabbag__file_make_stdout_binary();

#endif
