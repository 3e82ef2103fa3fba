// Metadata blocks in memory and the interfaces that read and write them in existing streams.
#ifndef LIBVELL_METADATA_H
#define LIBVELL_METADATA_H

#include <cstddef>
#include <cstdint>

#include "libvell/format.h"

// =============================================================================================
// Metadata objects
// =============================================================================================
//
// A VELL__MetadataObject owns everything its body points to: APPLICATION data, the SEEKTABLE
// points, the VORBIS_COMMENT vendor string, comments array and each comment's bytes, the
// CUESHEET tracks and each track's index points, the PICTURE texts and data, and the bytes of a
// block of type 7..126. Whoever holds the pointer owns the object; deleting it frees it all.
//
// Length. `length` is the body's size in bytes as stored in a stream. Every operation below
// that changes a SEEKTABLE, VORBIS_COMMENT, CUESHEET or PICTURE body recomputes it from the
// whole body; for APPLICATION it is 4 + the data byte count; PADDING and types 7..126 carry the
// length their creator sets. An object may grow past what a block header can hold
// (VELL__MAX_METADATA_BLOCK_LENGTH bytes): it stays intact in memory and the block writers refuse
// it. An edit that would take the body past 2^32 - 1 bytes, which `length` cannot hold, fails
// and changes nothing.
//
// Copy flag. Setters that take heap data have a copy flag: true stores a copy and leaves the
// caller's buffer with the caller; false takes the caller's buffer over, and it must come from
// malloc, because the object frees it with free() (and grows a comment entry's buffer with
// realloc() to add its terminating NUL). Whenever such a setter returns false, nothing was
// taken over and the caller still owns its buffer. Handing an object back one of its own
// buffers without copying (for instance setting a comment to the entry it already holds) is
// allowed: the buffer is kept, not freed.
//
// Indices are not range-tested: an index past the end is a caller error. Calling an operation
// of one block type on an object of another type is a caller error. No operation here keeps
// any status; the result says all.

// ---------------------------------------------------------------------------------------------
// Lifecycle, equality, APPLICATION
// ---------------------------------------------------------------------------------------------

// A new object of type (0..126) with an empty body: STREAMINFO length 34 with every field 0;
// PADDING 0; APPLICATION 4 (zero id, no data); SEEKTABLE 0 (no points); VORBIS_COMMENT 40 (a
// copy of VELL__library_vendor_string, no comments); CUESHEET 396 (no tracks); PICTURE 32
// (type OTHER, two empty texts, no data); 7..126 0 (no data). The caller owns it. Null when the
// type is above 126 or memory runs out (nothing is left allocated).
VELL__MetadataObject *VELL__metadata_object_new(VELL__MetadataType type);

// A deep copy of object (type, is_last, length and the whole body), owned by the caller. Null
// when memory runs out, when an APPLICATION object's length is below 4, or when a SEEKTABLE
// holds more points than an in-memory array can.
VELL__MetadataObject *VELL__metadata_object_clone(const VELL__MetadataObject *object);

// Frees object and everything it owns. Null is allowed and does nothing.
void VELL__metadata_object_delete(VELL__MetadataObject *object);

// True when type, is_last, length and the body match field by field (arrays and buffers by
// content; a null pointer equals only a null pointer). Never fails.
bool VELL__metadata_object_is_equal(const VELL__MetadataObject *a, const VELL__MetadataObject *b);

// Sets the APPLICATION data (after the 4-byte id) to length bytes; length becomes length + 4.
// With copy, a null data or a zero length leaves no data. False (object unchanged) when memory
// runs out while copying or when length + 4 would not fit in 32 bits.
bool VELL__metadata_object_application_set_data(VELL__MetadataObject *object, uint8_t *data,
                                                uint32_t length, bool copy);

// ---------------------------------------------------------------------------------------------
// SEEKTABLE
// ---------------------------------------------------------------------------------------------

// The most points a table holds: the largest count whose in-memory array stays below 2^32 bytes.
constexpr uint32_t VELL__METADATA_SEEKTABLE_MAX_POINTS = 178956970;

// Sets the number of points to new_num_points; points added are placeholders. Zero frees the
// array. False (table unchanged) beyond VELL__METADATA_SEEKTABLE_MAX_POINTS or out of memory.
bool VELL__metadata_object_seektable_resize_points(VELL__MetadataObject *object,
                                                   uint32_t new_num_points);
// Stores point at point_num (< num_points); count and length are unchanged.
void VELL__metadata_object_seektable_set_point(VELL__MetadataObject *object, uint32_t point_num,
                                               VELL__SeekPoint point);
// Inserts point at point_num (0..num_points), moving the later points up. False (unchanged)
// when the table cannot grow.
bool VELL__metadata_object_seektable_insert_point(VELL__MetadataObject *object, uint32_t point_num,
                                                  VELL__SeekPoint point);
// Removes the point at point_num, moving the later points down. Always true.
bool VELL__metadata_object_seektable_delete_point(VELL__MetadataObject *object, uint32_t point_num);
// True when the points are in the order a stream requires (VELL__format_seektable_is_legal).
bool VELL__metadata_object_seektable_is_legal(const VELL__MetadataObject *object);

// Seek point templates. Each appends points with stream_offset and frame_samples 0 for the
// encoder to fill in, all in one resize; false (nothing added) when the table would pass
// VELL__METADATA_SEEKTABLE_MAX_POINTS or memory runs out.
//
// Appends num placeholders; num 0 does nothing.
bool VELL__metadata_object_seekpoint_template_append_placeholders(VELL__MetadataObject *object,
                                                                  uint32_t num);
// Appends one point at sample_number.
bool VELL__metadata_object_seekpoint_template_append_point(VELL__MetadataObject *object,
                                                           uint64_t sample_number);
// Appends one point per element of sample_numbers[0..num), in order; num 0 does nothing.
bool VELL__metadata_object_seekpoint_template_append_points(VELL__MetadataObject *object,
                                                            const uint64_t sample_numbers[],
                                                            uint32_t num);
// Appends num points at total_samples * j / num (rounded down) for j = 0..num-1; nothing when
// num or total_samples is 0.
bool VELL__metadata_object_seekpoint_template_append_spaced_points(VELL__MetadataObject *object,
                                                                   uint32_t num,
                                                                   uint64_t total_samples);
// Appends points at 0, samples, 2 * samples, ... below total_samples; nothing when either is 0.
bool VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(
    VELL__MetadataObject *object, uint32_t samples, uint64_t total_samples);
// Sorts the points, turning duplicate sample numbers into placeholders at the end; with compact
// the table then shrinks to the points kept. Always true.
bool VELL__metadata_object_seekpoint_template_sort(VELL__MetadataObject *object, bool compact);

// ---------------------------------------------------------------------------------------------
// VORBIS_COMMENT
// ---------------------------------------------------------------------------------------------
//
// An entry is `length` bytes of "NAME=value" followed in memory by a NUL that length does not
// count; an entry of length 0 holds a null pointer. Field names match without regard to ASCII
// letter case. Entries are passed by value; `copy` works as described at the top.

// The most entries a list holds (the array's byte size must also stay below 2^32).
constexpr uint32_t VELL__METADATA_VORBISCOMMENT_MAX_COMMENTS = 536870911;

// Sets the vendor string. False (unchanged) when the bytes are not UTF-8 or memory runs out.
bool VELL__metadata_object_vorbiscomment_set_vendor_string(VELL__MetadataObject *object,
                                                           VELL__VorbisCommentEntry entry,
                                                           bool copy);
// Sets the number of comments; entries dropped are freed, entries added are empty. Zero frees
// the array. False (list unchanged) beyond the limit or out of memory.
bool VELL__metadata_object_vorbiscomment_resize_comments(VELL__MetadataObject *object,
                                                         uint32_t new_num_comments);
// Replaces comment comment_num with entry. False (unchanged) when the entry is not a legal
// NAME=value entry or memory runs out.
bool VELL__metadata_object_vorbiscomment_set_comment(VELL__MetadataObject *object,
                                                     uint32_t comment_num,
                                                     VELL__VorbisCommentEntry entry, bool copy);
// Inserts entry at comment_num (0..num_comments), moving later comments up. False (unchanged)
// when the entry is not legal or memory runs out.
bool VELL__metadata_object_vorbiscomment_insert_comment(VELL__MetadataObject *object,
                                                        uint32_t comment_num,
                                                        VELL__VorbisCommentEntry entry, bool copy);
// Appends entry after the last comment; as insert.
bool VELL__metadata_object_vorbiscomment_append_comment(VELL__MetadataObject *object,
                                                        VELL__VorbisCommentEntry entry, bool copy);
// Replaces the first comment with the entry's field name by entry, or appends entry when there
// is none; with all, every later comment with that name is removed. False (unchanged) when the
// entry is not legal or memory runs out.
bool VELL__metadata_object_vorbiscomment_replace_comment(VELL__MetadataObject *object,
                                                         VELL__VorbisCommentEntry entry, bool all,
                                                         bool copy);
// Removes comment comment_num, freeing its bytes and moving later comments down. Always true.
bool VELL__metadata_object_vorbiscomment_delete_comment(VELL__MetadataObject *object,
                                                        uint32_t comment_num);
// Builds in *entry a new "field_name=field_value" entry owned by the caller (free entry->entry
// with free()). False (entry untouched) when the name or value is not legal or memory runs out.
bool VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(VELL__VorbisCommentEntry *entry,
                                                                    const char *field_name,
                                                                    const char *field_value);
// Splits a legal entry into two new NUL-terminated texts owned by the caller (free() each).
// False (outputs untouched) when the entry is not legal or memory runs out.
bool VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(VELL__VorbisCommentEntry entry,
                                                                  char **field_name,
                                                                  char **field_value);
// True when the entry's field name is exactly the first field_name_length characters of
// field_name, ignoring ASCII case.
bool VELL__metadata_object_vorbiscomment_entry_matches(VELL__VorbisCommentEntry entry,
                                                       const char *field_name,
                                                       uint32_t field_name_length);
// Index of the first comment at or after offset with the field name field_name, or -1.
int VELL__metadata_object_vorbiscomment_find_entry_from(const VELL__MetadataObject *object,
                                                        uint32_t offset, const char *field_name);
// Removes the first comment named field_name: 1 when removed, 0 when there is none, -1 on error.
int VELL__metadata_object_vorbiscomment_remove_entry_matching(VELL__MetadataObject *object,
                                                              const char *field_name);
// Removes every comment named field_name: the number removed, or -1 on error.
int VELL__metadata_object_vorbiscomment_remove_entries_matching(VELL__MetadataObject *object,
                                                                const char *field_name);

// ---------------------------------------------------------------------------------------------
// CUESHEET
// ---------------------------------------------------------------------------------------------

// The most tracks a cue sheet holds in memory (array below 2^32 bytes) and the most index
// points of one track (num_indices is 8 bits wide).
constexpr uint32_t VELL__METADATA_CUESHEET_MAX_TRACKS = 107374182;
constexpr uint32_t VELL__METADATA_CUESHEET_MAX_INDICES = 255;

// A zero-filled free-standing track owned by the caller, or null when memory runs out.
VELL__CueSheetTrack *VELL__metadata_object_cuesheet_track_new();
// A deep copy of track (with its own index array) owned by the caller, or null.
VELL__CueSheetTrack *VELL__metadata_object_cuesheet_track_clone(const VELL__CueSheetTrack *track);
// Frees a free-standing track and its index array. Null is allowed.
void VELL__metadata_object_cuesheet_track_delete(VELL__CueSheetTrack *track);

// Sets the number of index points of track track_num; points added are zero. Zero frees the
// array. False (track unchanged) above 255 or out of memory.
bool VELL__metadata_object_cuesheet_track_resize_indices(VELL__MetadataObject *object,
                                                         uint32_t track_num,
                                                         uint32_t new_num_indices);
// Inserts index at index_num (0..num_indices) of track track_num. False (unchanged) when the
// track already holds 255 points or memory runs out.
bool VELL__metadata_object_cuesheet_track_insert_index(VELL__MetadataObject *object,
                                                       uint32_t track_num, uint32_t index_num,
                                                       VELL__CueSheetIndex index);
// Inserts an all-zero index point; as insert_index.
bool VELL__metadata_object_cuesheet_track_insert_blank_index(VELL__MetadataObject *object,
                                                             uint32_t track_num,
                                                             uint32_t index_num);
// Removes index point index_num of track track_num. Always true.
bool VELL__metadata_object_cuesheet_track_delete_index(VELL__MetadataObject *object,
                                                       uint32_t track_num, uint32_t index_num);
// Sets the number of tracks; dropped tracks are freed, added tracks are zero. Zero frees the
// array. False (unchanged) beyond VELL__METADATA_CUESHEET_MAX_TRACKS or out of memory.
bool VELL__metadata_object_cuesheet_resize_tracks(VELL__MetadataObject *object,
                                                  uint32_t new_num_tracks);
// Replaces track track_num by *track. With copy, a deep copy is stored; without, the record is
// stored as it is and the object takes over track->indices (the record *track itself stays the
// caller's). False (unchanged) when memory runs out.
bool VELL__metadata_object_cuesheet_set_track(VELL__MetadataObject *object, uint32_t track_num,
                                              VELL__CueSheetTrack *track, bool copy);
// Inserts *track at track_num (0..num_tracks), moving later tracks up; copy as set_track.
// False (unchanged) when memory runs out.
bool VELL__metadata_object_cuesheet_insert_track(VELL__MetadataObject *object, uint32_t track_num,
                                                 VELL__CueSheetTrack *track, bool copy);
// Inserts an all-zero track with no index points at track_num.
bool VELL__metadata_object_cuesheet_insert_blank_track(VELL__MetadataObject *object,
                                                       uint32_t track_num);
// Removes track track_num and its index points. Always true.
bool VELL__metadata_object_cuesheet_delete_track(VELL__MetadataObject *object, uint32_t track_num);
// True when the cue sheet is legal (VELL__format_cuesheet_is_legal); otherwise a static text
// naming the first violation is stored in *violation when violation is not null.
bool VELL__metadata_object_cuesheet_is_legal(const VELL__MetadataObject *object,
                                             bool check_cd_da_subset, const char **violation);
// The CD database disc identifier, taking the last track as the lead-out; 0 with fewer than
// two tracks.
uint32_t VELL__metadata_object_cuesheet_calculate_disc_id(const VELL__MetadataObject *object);

// ---------------------------------------------------------------------------------------------
// PICTURE
// ---------------------------------------------------------------------------------------------
//
// The setters do not test legality; VELL__metadata_object_picture_is_legal does.

// Sets the MIME type to the NUL-terminated mime_type. False (unchanged) when it is null or
// memory runs out.
bool VELL__metadata_object_picture_set_mime_type(VELL__MetadataObject *object, char *mime_type,
                                                 bool copy);
// Sets the description to the NUL-terminated UTF-8 description. False (unchanged) when it is
// null or memory runs out.
bool VELL__metadata_object_picture_set_description(VELL__MetadataObject *object,
                                                   uint8_t *description, bool copy);
// Sets the picture data to length bytes; with copy, a null data or a zero length leaves no
// data. False (unchanged) when memory runs out.
bool VELL__metadata_object_picture_set_data(VELL__MetadataObject *object, uint8_t *data,
                                            uint32_t length, bool copy);
// True when the picture is legal (VELL__format_picture_is_legal); otherwise a static text
// naming the violation is stored in *violation when violation is not null.
bool VELL__metadata_object_picture_is_legal(const VELL__MetadataObject *object,
                                            const char **violation);

// =============================================================================================
// Editing the metadata of existing streams
// =============================================================================================
//
// Three layers work on the metadata blocks of a native stream on disk: the one-call getters
// read one block type; the simple iterator walks the blocks of a file one at a time and patches
// each change straight into the file; the chain reads every block into memory, lets the caller
// edit the list with a chain iterator, and writes it back in one go.
//
// A file named to any of them is edited only when it is a regular file (symbolic links are
// followed to it): a FIFO, device, socket or directory is refused with ERROR_OPENING_FILE (the
// getters return false), without waiting at a FIFO for a writer, and whatever stands at the name
// is checked once it is open, never before. A whole-file rewrite replaces only the file it
// opened: if the name has come to lead elsewhere by the time the new file would take it, the
// rewrite fails with RENAME_ERROR and the temporary file is removed.
//
// Every block is checked as it is read: a body whose contents do not add up to the length in
// its header (a count or inner length that runs past the block, a STREAMINFO that is not 34
// bytes, a SEEKTABLE that is not a whole number of points, an APPLICATION shorter than its id,
// leftover bytes) or a header of type 127 is BAD_METADATA. Every block is checked again before
// anything is written (type 0..126, `length` equal to the body's size and below 2^24, at most
// 255 cue sheet tracks, every counted array present): a block that would not read back as it
// stands is refused with ILLEGAL_INPUT and nothing is written.
//
// A whole-file rewrite goes through a temporary file beside the stream (the file the name
// leads to through its symbolic links, which stay links), named as the stream plus
// ".metadata_edit"; where that name would pass the longest name the folder takes, the stream's
// part of it is cut to fit, never inside a UTF-8 character. It is created exclusively with
// owner-only permissions: when that name already exists (a file, or a symbolic link, perhaps
// left by an interrupted edit) the rewrite fails with ERROR_OPENING_FILE and errno EEXIST, and
// the existing file is neither followed, truncated nor removed. The temporary file is given the
// stream's owner and group (as far as the process may), permission bits (no set-id or sticky
// bits) and extended attributes, access lists included (those that cannot be given are passed
// over), then flushed, synced and closed (any failure is WRITE_ERROR and the stream is
// untouched), and renamed over the stream in one step, only while the stream's name still
// holds the file that was read; a temporary file that cannot be renamed (RENAME_ERROR) is
// removed and the stream is untouched. Only a temporary file created by the same call is ever
// removed. Offsets and file sizes are 64-bit.

// ---------------------------------------------------------------------------------------------
// I/O callbacks
// ---------------------------------------------------------------------------------------------

// The caller's stream, passed back unchanged to every callback.
typedef void *VELL__CallbackHandle;
// Reads up to nmemb items of size bytes into ptr; the number of whole items read (fewer means
// end of input or an error). The library always asks for items of 1 byte.
typedef size_t (*VELL__IOCallback_Read)(void *ptr, size_t size, size_t nmemb,
                                        VELL__CallbackHandle handle);
// Writes nmemb items of size bytes from ptr; the number of whole items written (fewer is an
// error).
typedef size_t (*VELL__IOCallback_Write)(const void *ptr, size_t size, size_t nmemb,
                                         VELL__CallbackHandle handle);
// Moves to offset from the start (whence SEEK_SET), the current position (SEEK_CUR) or the end
// (SEEK_END); 0 on success. Positions past the end are allowed, as with files.
typedef int (*VELL__IOCallback_Seek)(VELL__CallbackHandle handle, int64_t offset, int whence);
// The current position, negative on error.
typedef int64_t (*VELL__IOCallback_Tell)(VELL__CallbackHandle handle);
// Non-zero at the end of input.
typedef int (*VELL__IOCallback_Eof)(VELL__CallbackHandle handle);
// Closes the stream, 0 on success. The library never calls it.
typedef int (*VELL__IOCallback_Close)(VELL__CallbackHandle handle);

// The functions a chain reads or writes a caller's stream with, passed by value; each chain
// call names the ones it needs.
struct VELL__MetadataChainCallbacks {
  VELL__IOCallback_Read read;
  VELL__IOCallback_Write write;
  VELL__IOCallback_Seek seek;
  VELL__IOCallback_Tell tell;
  VELL__IOCallback_Eof eof;
  VELL__IOCallback_Close close;
};

// ---------------------------------------------------------------------------------------------
// Simple iterator
// ---------------------------------------------------------------------------------------------
//
// Walks the blocks of one file on disk, holding only the current block's header. A change that
// fits the old space (same size, or a size change taken from or given to a neighbouring PADDING
// block when use_padding is set) is patched into the file in place; any other change rewrites
// the whole file through the temporary file. Every failure sets the status and returns false
// (null for get_block); after a failed change only init and delete are meaningful.

enum VELL__MetadataSimpleIteratorStatus : uint32_t {
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK = 0,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_A_VELL_FILE,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_RENAME_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_UNLINK_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR,
  VELL__METADATA_SIMPLE_ITERATOR_STATUS_INTERNAL_ERROR
};
// The enumerator names as texts, indexed by value.
extern const char *const VELL__MetadataSimpleIteratorStatusNames[13];

struct VELL__MetadataSimpleIterator;  // opaque

// A new iterator with no file, or null when memory runs out. The caller deletes it.
VELL__MetadataSimpleIterator *VELL__metadata_simple_iterator_new();
// Closes the file, restores the stats captured by init (even when nothing changed) and frees
// the iterator. Null is allowed.
void VELL__metadata_simple_iterator_delete(VELL__MetadataSimpleIterator *iterator);
// The status of the last failure (OK when none), which is then reset to OK.
VELL__MetadataSimpleIteratorStatus VELL__metadata_simple_iterator_get_status(
    VELL__MetadataSimpleIterator *iterator);
// Opens filename and stands on its first block, releasing any earlier file first. Unless
// read_only the file is opened for update; when the system refuses that (EACCES, EROFS,
// EPERM) it is opened for reading and is_writable answers false. With preserve_file_stats (and
// not read_only) the file's permission bits and times are captured now and restored after every
// rewrite and at delete. ERROR_OPENING_FILE also for a file that is not a regular file (see
// above). False on ERROR_OPENING_FILE, NOT_A_VELL_FILE, BAD_METADATA, READ_ERROR, SEEK_ERROR or
// MEMORY_ALLOCATION_ERROR.
bool VELL__metadata_simple_iterator_init(VELL__MetadataSimpleIterator *iterator,
                                         const char *filename, bool read_only,
                                         bool preserve_file_stats);
// True when the file is open for update.
bool VELL__metadata_simple_iterator_is_writable(const VELL__MetadataSimpleIterator *iterator);
// Moves to the next block; false at the last block (status unchanged) or on failure.
bool VELL__metadata_simple_iterator_next(VELL__MetadataSimpleIterator *iterator);
// Moves to the previous block by rescanning from the first; false at the first block (status
// unchanged) or on failure.
bool VELL__metadata_simple_iterator_prev(VELL__MetadataSimpleIterator *iterator);
// The current block's last-block flag.
bool VELL__metadata_simple_iterator_is_last(const VELL__MetadataSimpleIterator *iterator);
// The file offset of the current block's header.
int64_t VELL__metadata_simple_iterator_get_block_offset(
    const VELL__MetadataSimpleIterator *iterator);
// The current block's type.
VELL__MetadataType VELL__metadata_simple_iterator_get_block_type(
    const VELL__MetadataSimpleIterator *iterator);
// The current block's body length in bytes.
uint32_t VELL__metadata_simple_iterator_get_block_length(
    const VELL__MetadataSimpleIterator *iterator);
// Reads the current APPLICATION block's 4-byte id into id. ILLEGAL_INPUT for another type.
bool VELL__metadata_simple_iterator_get_application_id(VELL__MetadataSimpleIterator *iterator,
                                                       uint8_t *id);
// The current block read into a new object owned by the caller, or null (the status says why).
VELL__MetadataObject *VELL__metadata_simple_iterator_get_block(
    VELL__MetadataSimpleIterator *iterator);
// Writes block over the current block and stands on it. The block stays the caller's; its
// is_last is set to fit its place. STREAMINFO replaces and is replaced only by STREAMINFO
// (else ILLEGAL_INPUT). NOT_WRITABLE on a read-only iterator.
bool VELL__metadata_simple_iterator_set_block(VELL__MetadataSimpleIterator *iterator,
                                              VELL__MetadataObject *block, bool use_padding);
// Writes block after the current block and stands on it; with use_padding a following PADDING
// block large enough makes room for it in place. The block stays the caller's. A STREAMINFO
// block is ILLEGAL_INPUT.
bool VELL__metadata_simple_iterator_insert_block_after(VELL__MetadataSimpleIterator *iterator,
                                                       VELL__MetadataObject *block,
                                                       bool use_padding);
// Removes the current block (with use_padding: turns it into PADDING of the same size in
// place) and stands on the block before it. The STREAMINFO block cannot be deleted
// (ILLEGAL_INPUT).
bool VELL__metadata_simple_iterator_delete_block(VELL__MetadataSimpleIterator *iterator,
                                                 bool use_padding);

// ---------------------------------------------------------------------------------------------
// Chain and chain iterator
// ---------------------------------------------------------------------------------------------
//
// A chain holds every block of one stream as a list it owns; the last block alone has is_last
// set. A write rewrites only the metadata bytes when the new blocks exactly fill the region they
// were read from, and the whole file through the temporary file otherwise. With use_padding a
// write first lets the last block, when it is PADDING, absorb the size change (or appends a
// PADDING block when the metadata shrank by 4 bytes or more), so that the in-place path is
// taken; no PADDING block ever grows past VELL__MAX_METADATA_BLOCK_LENGTH. These padding
// changes stay in the chain even when the write then fails. A chain is written back the way it
// was read (by name, or through callbacks), and only after a read that succeeded.

enum VELL__MetadataChainStatus : uint32_t {
  VELL__METADATA_CHAIN_STATUS_OK = 0,
  VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT,
  VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE,
  VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE,
  VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE,
  VELL__METADATA_CHAIN_STATUS_BAD_METADATA,
  VELL__METADATA_CHAIN_STATUS_READ_ERROR,
  VELL__METADATA_CHAIN_STATUS_SEEK_ERROR,
  VELL__METADATA_CHAIN_STATUS_WRITE_ERROR,
  VELL__METADATA_CHAIN_STATUS_RENAME_ERROR,
  VELL__METADATA_CHAIN_STATUS_UNLINK_ERROR,
  VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR,
  VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR,
  VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS,
  VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH,
  VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL
};
// The enumerator names as texts, indexed by value.
extern const char *const VELL__MetadataChainStatusNames[16];

struct VELL__MetadataChain;     // opaque
struct VELL__MetadataIterator;  // opaque

// A new empty chain, or null when memory runs out. The caller deletes it.
VELL__MetadataChain *VELL__metadata_chain_new();
// Frees the chain with every block in it. Null is allowed.
void VELL__metadata_chain_delete(VELL__MetadataChain *chain);
// The status of the last failure (OK when none), which is then reset to OK.
VELL__MetadataChainStatus VELL__metadata_chain_get_status(VELL__MetadataChain *chain);

// Empties the chain and reads every block of filename into it. On failure the chain keeps the
// blocks read before the failure but cannot be written.
bool VELL__metadata_chain_read(VELL__MetadataChain *chain, const char *filename);
// As VELL__metadata_chain_read for an Ogg stream; this library has no Ogg support, so it fails
// (INTERNAL_ERROR; ERROR_OPENING_FILE when the file cannot be opened).
bool VELL__metadata_chain_read_ogg(VELL__MetadataChain *chain, const char *filename);
// Empties the chain and reads the stream behind handle from its start with callbacks.read,
// .seek and .tell (INVALID_CALLBACKS when one is null).
bool VELL__metadata_chain_read_with_callbacks(VELL__MetadataChain *chain,
                                              VELL__CallbackHandle handle,
                                              VELL__MetadataChainCallbacks callbacks);
// As VELL__metadata_chain_read_ogg through callbacks; always fails.
bool VELL__metadata_chain_read_ogg_with_callbacks(VELL__MetadataChain *chain,
                                                  VELL__CallbackHandle handle,
                                                  VELL__MetadataChainCallbacks callbacks);

// True when a write with this use_padding would have to rewrite the whole file. Changes
// nothing.
bool VELL__metadata_chain_check_if_tempfile_needed(VELL__MetadataChain *chain, bool use_padding);
// Writes the chain back to the file it was read from by name (READ_WRITE_MISMATCH for a chain
// read through callbacks), in place or through the temporary file. With preserve_file_stats
// the file's permission bits and access and modification times (to the nanosecond) are those
// it had before. A failed in-place write can leave the metadata partly written; a failed
// rewrite leaves the file as it was. Whether the file may be changed does not depend on the
// route: the in-place write fails with ERROR_OPENING_FILE when the file cannot be opened for
// update; the whole-file rewrite first creates its temporary file (ERROR_OPENING_FILE when it
// cannot), then opens the file for update too, and fails with NOT_WRITABLE when the system
// refuses that for want of permission or on a read-only file system (EACCES, EPERM, EROFS).
bool VELL__metadata_chain_write(VELL__MetadataChain *chain, bool use_padding,
                                bool preserve_file_stats);
// After a VELL__metadata_chain_write that failed with ERROR_OPENING_FILE because the temporary
// file of a whole-file rewrite could not be created: the system's error number (errno) of that
// creation, for example EACCES for a folder the caller may not write, EROFS, or EEXIST when the
// temporary name is taken; 0 when the last VELL__metadata_chain_read or
// VELL__metadata_chain_write of the chain ended otherwise. Reading it changes nothing, and
// reading the status does not reset it.
int VELL__metadata_chain_get_temp_file_error(const VELL__MetadataChain *chain);
// Writes the chain in place through handle with callbacks.write and .seek (INVALID_CALLBACKS
// when one is null). WRONG_WRITE_CALL, with nothing changed, when the write needs a temporary
// file; READ_WRITE_MISMATCH for a chain read by name.
bool VELL__metadata_chain_write_with_callbacks(VELL__MetadataChain *chain, bool use_padding,
                                               VELL__CallbackHandle handle,
                                               VELL__MetadataChainCallbacks callbacks);
// Writes the whole stream, with the new metadata, from handle (read with callbacks.read, .seek
// and .eof) to temp_handle (written with temp_callbacks.write). WRONG_WRITE_CALL, with nothing
// changed, when the write could be done in place. The library neither closes nor renames either
// stream: putting the new stream in the old one's place is the caller's task, and until then
// the old stream is untouched.
bool VELL__metadata_chain_write_with_callbacks_and_tempfile(
    VELL__MetadataChain *chain, bool use_padding, VELL__CallbackHandle handle,
    VELL__MetadataChainCallbacks callbacks, VELL__CallbackHandle temp_handle,
    VELL__MetadataChainCallbacks temp_callbacks);
// Joins each run of adjacent PADDING blocks into one of the same total size, as far as a block
// can hold (runs too long for one block stay split).
void VELL__metadata_chain_merge_padding(VELL__MetadataChain *chain);
// Moves every PADDING block to the end, keeping the order of the others, and merges them.
void VELL__metadata_chain_sort_padding(VELL__MetadataChain *chain);

// A new iterator, or null when memory runs out. It owns nothing; the caller deletes it.
VELL__MetadataIterator *VELL__metadata_iterator_new();
// Frees the iterator. Null is allowed.
void VELL__metadata_iterator_delete(VELL__MetadataIterator *iterator);
// Binds the iterator to chain and stands it on the first block. On an empty chain (a new one,
// or one whose read failed before its first block) it stands on no block: every call below
// then gives its failure value (false, null, or the type VELL__MAX_METADATA_TYPE_CODE + 1).
// It must be initialised again after the chain is re-read.
void VELL__metadata_iterator_init(VELL__MetadataIterator *iterator, VELL__MetadataChain *chain);
// Moves to the next / previous block; false when there is none.
bool VELL__metadata_iterator_next(VELL__MetadataIterator *iterator);
bool VELL__metadata_iterator_prev(VELL__MetadataIterator *iterator);
// The current block's type; VELL__MAX_METADATA_TYPE_CODE + 1, which no block carries, when
// the iterator stands on no block.
VELL__MetadataType VELL__metadata_iterator_get_block_type(const VELL__MetadataIterator *iterator);
// The current block itself, still owned by the chain: edits to it are edits to the chain. Null
// when the iterator stands on no block.
VELL__MetadataObject *VELL__metadata_iterator_get_block(VELL__MetadataIterator *iterator);
// Replaces the current block by block, which the chain then owns (the old one is deleted), and
// stands on it. False, nothing changed and block still the caller's, for a STREAMINFO block, at
// the first block or on no block, or out of memory. Given the current block itself, true with
// nothing changed.
bool VELL__metadata_iterator_set_block(VELL__MetadataIterator *iterator,
                                       VELL__MetadataObject *block);
// Removes the current block (with replace_with_padding: turns it into PADDING of the same
// length) and moves to the previous block. False, nothing changed, at the first block or on no
// block.
bool VELL__metadata_iterator_delete_block(VELL__MetadataIterator *iterator,
                                          bool replace_with_padding);
// Inserts block, which the chain then owns, before / after the current block and stands on it.
// False, block still the caller's, for a STREAMINFO block, before the first block, on no block,
// or out of memory.
bool VELL__metadata_iterator_insert_block_before(VELL__MetadataIterator *iterator,
                                                 VELL__MetadataObject *block);
bool VELL__metadata_iterator_insert_block_after(VELL__MetadataIterator *iterator,
                                                VELL__MetadataObject *block);

// ---------------------------------------------------------------------------------------------
// One-call getters
// ---------------------------------------------------------------------------------------------
//
// Each reads the head of filename and returns a copy of one block. False (with a null out
// pointer) when the file cannot be opened or parsed, or has no such block; they set no status
// and print nothing.

// Copies the STREAMINFO block into *streaminfo (which owns no memory). False leaves it untouched.
bool VELL__metadata_get_streaminfo(const char *filename, VELL__MetadataObject *streaminfo);
// The first VORBIS_COMMENT block, as a new object the caller deletes, in *tags.
bool VELL__metadata_get_tags(const char *filename, VELL__MetadataObject **tags);
// The first CUESHEET block, as a new object the caller deletes, in *cuesheet.
bool VELL__metadata_get_cuesheet(const char *filename, VELL__MetadataObject **cuesheet);
// The largest PICTURE (by width x height, then depth; the first wins a tie) whose type equals
// type (all ones: any), whose MIME type and description equal the given texts (null: any), and
// whose width, height, depth and colours are at most the maxima, as a new object the caller
// deletes, in *picture. A picture of area and depth 0 is never chosen.
bool VELL__metadata_get_picture(const char *filename, VELL__MetadataObject **picture,
                                VELL__PictureType type, const char *mime_type,
                                const uint8_t *description, uint32_t max_width,
                                uint32_t max_height, uint32_t max_depth, uint32_t max_colors);

#endif
