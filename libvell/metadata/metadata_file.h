// File support shared by the simple iterator and the chain: the FILE adapters, finding the first
// block behind the marker, copying stretches of a stream, the temporary file of a whole-file
// rewrite (made beside the file a name leads to, and given all of the old file but its
// contents) and a file's saved permission bits and times. vell takes the link resolution, the
// temporary name and the hand-over for the temporary output it renames over its input.
#ifndef LIBVELL_METADATA_FILE_H
#define LIBVELL_METADATA_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "libvell/metadata.h"

// Adapters that let a FILE stand in for a callback handle; positions are 64-bit.
size_t VELL__file_read(void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle);
size_t VELL__file_write(const void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle);
int VELL__file_seek(VELL__CallbackHandle handle, int64_t offset, int whence);  // 0 or -1
int64_t VELL__file_tell(VELL__CallbackHandle handle);                          // -1 on error
int VELL__file_eof(VELL__CallbackHandle handle);

// Results of VELL__metadata_locate_first_block.
enum VELL__LocateResult : uint32_t {
  VELL__LOCATE_FOUND = 0,       // positioned just after the marker
  VELL__LOCATE_READ_ERROR = 1,  // also a damaged ID3v2 size
  VELL__LOCATE_SEEK_ERROR = 2,
  VELL__LOCATE_NOT_NATIVE = 3   // no marker where it must be
};
// Reads from the current position (the start of the stream) past an ID3v2 tag, if any, and the
// marker.
VELL__LocateResult VELL__metadata_locate_first_block(VELL__CallbackHandle handle,
                                                     VELL__IOCallback_Read read,
                                                     VELL__IOCallback_Seek seek);
VELL__LocateResult VELL__metadata_locate_first_block_file(FILE *file);
// The status a locate result stands for (OK, READ_ERROR, SEEK_ERROR, NOT_A_VELL_FILE).
VELL__MetadataSimpleIteratorStatus VELL__metadata_locate_status(VELL__LocateResult result);

// Opens filename (symbolic links followed) as a stream for reading ("rb") or, with for_update,
// for reading and writing ("r+b"), only when it is a regular file. The open never waits and takes
// no controlling terminal: a FIFO without a writer, a device or a socket put at the name cannot
// hold it. What was opened is checked on the descriptor itself, so nothing put at the name
// between a check and the open is ever taken. Null with errno set: the open's own error
// (ENOENT, EACCES, EROFS, EPERM, ...), EISDIR for a directory, ENXIO for any other file that is
// not regular (as an open of a socket gives).
FILE *VELL__metadata_open_regular_file(const char *filename, bool for_update);
// True for the errors with which the system refuses to open for update a file it would open for
// reading: no write permission (EACCES), a file that may not be changed (EPERM), a read-only file
// system (EROFS).
bool VELL__metadata_update_refused(int error);
// True when filename (symbolic links followed) still leads to the regular file open as file:
// the check a rewrite makes just before its temporary file takes the name, so that a FIFO, a
// device or another file put there since the file was opened is never replaced.
bool VELL__metadata_names_open_file(const char *filename, FILE *file);

// Copies count bytes in 8192-byte chunks from one stream to another. False with READ_ERROR for a
// short read, WRITE_ERROR for a short write.
bool VELL__metadata_copy_byte_count(VELL__CallbackHandle from, VELL__IOCallback_Read read,
                                    VELL__CallbackHandle to, VELL__IOCallback_Write write,
                                    uint64_t count, VELL__MetadataSimpleIteratorStatus *status);
bool VELL__metadata_copy_byte_count_file(FILE *from, FILE *to, uint64_t count,
                                         VELL__MetadataSimpleIteratorStatus *status);
// Copies everything up to the end of from. False with READ_ERROR when a read brings nothing
// before the end, WRITE_ERROR for a short write.
bool VELL__metadata_copy_to_end(VELL__CallbackHandle from, VELL__IOCallback_Read read,
                                VELL__IOCallback_Eof eof, VELL__CallbackHandle to,
                                VELL__IOCallback_Write write,
                                VELL__MetadataSimpleIteratorStatus *status);
bool VELL__metadata_copy_to_end_file(FILE *from, FILE *to,
                                     VELL__MetadataSimpleIteratorStatus *status);

// The name of the file that filename leads to, for a rewrite that must replace that file and
// leave the way to it alone: filename itself unless it is a symbolic link, else the end of the
// chain of links, each relative target read from its link's folder. Only the last component is
// followed (a rename works through linked folders on the way); where the name so joined would
// be too long for the system, its folder part becomes that folder's real path. On success *resolved holds a new
// name, the caller's to free. False with MEMORY_ALLOCATION_ERROR, or with ERROR_OPENING_FILE
// and errno as an open of filename would give (ENOENT for a dangling link, ELOOP for a loop).
bool VELL__metadata_resolve_links(const char *filename, char **resolved,
                                  VELL__MetadataSimpleIteratorStatus *status);

// The name of the temporary file that is to replace filename: filename + suffix, in the same
// folder. Where that final component would pass the longest name the folder takes, the part
// taken from filename is cut (never inside a UTF-8 character) so that it fits; a name that fits
// is never changed. A new text, the caller's to free; null when it cannot be allocated.
char *VELL__metadata_temp_file_name(const char *filename, const char *suffix);

// Creates VELL__metadata_temp_file_name(filename, ".metadata_edit") for reading and writing,
// exclusively (an existing file or link of that name is an error, errno EEXIST, and is left
// alone) and readable by the owner only. On success the stream and the name (the caller's until
// finish or discard) are stored. False with MEMORY_ALLOCATION_ERROR or ERROR_OPENING_FILE and
// nothing created.
bool VELL__metadata_open_temp_file(const char *filename, FILE **tempfile, char **tempfilename,
                                   VELL__MetadataSimpleIteratorStatus *status);

// Makes the new file open at fd, written in full, the old file open at old_fd in every respect
// but its contents before it takes that file's name: its owner and group as far as the process
// may (both where it may, as root may; else the group alone where it is one of the user's), its
// permission bits (never set-id or sticky bits), and its extended attributes, access lists
// among them, and no others. Where one of these cannot be read or given, it is passed over
// without failure. The file is then synced to the disk: false, with errno set, when that fails.
bool VELL__metadata_take_over_file(int old_fd, int fd);

// True when filename itself (not followed when a link) is a regular file: the one kind of file
// a rewrite replaces.
bool VELL__metadata_is_regular_file(const char *filename);

// Puts the temporary file in the place of replaced, the edited file as opened for this rewrite
// and still open, at filename: flushed, given what VELL__metadata_take_over_file gives, synced
// and closed (WRITE_ERROR when any fails), then renamed over filename in one step, only while
// filename still names replaced (RENAME_ERROR: a device, FIFO or other file put there meanwhile
// stays). On failure the temporary file is removed and filename is untouched. Both outputs
// become null either way; replaced stays open.
bool VELL__metadata_finish_temp_file(const char *filename, FILE *replaced, FILE **tempfile,
                                     char **tempfilename,
                                     VELL__MetadataSimpleIteratorStatus *status);
// Closes and removes the temporary file (if open, if named) and frees its name; both outputs
// become null. errno is left as it was, so the failure that led here can still be told.
void VELL__metadata_discard_temp_file(FILE **tempfile, char **tempfilename);

// True when filename's stats could be read into *stats.
bool VELL__metadata_capture_file_stats(const char *filename, struct stat *stats);
// Gives filename the captured permission bits and access and modification times (with
// nanoseconds). Failures are ignored.
void VELL__metadata_restore_file_stats(const char *filename, const struct stat *stats);

// The block codec's writers on a FILE: false with WRITE_ERROR when the write fails; the body
// writer sets OK on success.
bool VELL__metadata_file_write_block_header(FILE *file, VELL__MetadataSimpleIteratorStatus *status,
                                            const VELL__MetadataObject *object);
bool VELL__metadata_file_write_block_body(FILE *file, VELL__MetadataSimpleIteratorStatus *status,
                                          const VELL__MetadataObject *object);

#endif
