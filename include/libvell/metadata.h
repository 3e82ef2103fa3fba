// Metadata blocks in memory and the interfaces that read and write them in existing streams.
#ifndef LIBVELL_METADATA_H
#define LIBVELL_METADATA_H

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

#endif
