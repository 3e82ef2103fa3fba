// Cue sheet text: reading into a CUESHEET block (with the extra rules of CD-DA when asked) and
// writing a CUESHEET block back as text, with two REM lines for the lead-in and the lead-out.
#ifndef GRABBAG_CUESHEET_H
#define GRABBAG_CUESHEET_H

#include <cstdint>
#include <cstdio>

#include "libvell/format.h"

// minutes * 4500 + seconds * 75 + frames (75 CD frames a second); no range checks.
uint32_t grabbag__cuesheet_msf_to_cd_frames(uint32_t minutes, uint32_t seconds, uint32_t frames);
// Splits a CD frame count into minutes, seconds (0..59) and frames (0..74).
void grabbag__cuesheet_cd_frames_to_msf(uint32_t cd_frames, uint32_t *minutes, uint32_t *seconds,
                                        uint32_t *frames);

// Parses cue sheet text from file (open, at its start) into a new CUESHEET block that the
// caller owns and deletes. lead_out_offset is the total number of samples of the audio: the
// lead-out track is appended at that offset. *last_line_read is set to 0 first and counts the
// lines read, so that callers can say where parsing stopped. On failure returns null, sets
// *error_message to a constant text (never freed) and leaves nothing allocated. The legality of
// the block as a whole is the caller's check (VELL__metadata_object_cuesheet_is_legal).
VELL__MetadataObject *grabbag__cuesheet_read(FILE *file, const char **error_message, uint32_t *last_line_read,
                                             bool is_cdda, uint64_t lead_out_offset);

// Writes the CUESHEET block as cue sheet text; file_reference follows "FILE " verbatim (for
// example "\"dummy.wav\" WAVE"). The last track is written as the lead-out REM line; a block
// without tracks gets none. With is_cd, index positions are written as MM:SS:FF and rounded
// down to whole CD frames. Write errors are left in the stream's error indicator.
void grabbag__cuesheet_write(FILE *file, const VELL__MetadataObject *cuesheet, const char *file_reference);

#endif
