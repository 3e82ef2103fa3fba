// Small routines shared by the front end and the back ends of vell: the leveled print routine
// behind every diagnostic, sample positions and cue ranges, the channel-mask tag, tag entries
// from the command line, decimal number parsing, and the fatal-error and duplication routines.
#ifndef VELL_PROGRAM_UTILS_H
#define VELL_PROGRAM_UTILS_H

#include <cstdint>
#include <cstdio>

#include "grabbag/file.h"
#include "libvell/format.h"

// Process-wide verbosity: 0 prints nothing, 1 errors, warnings, notes and information,
// 2 (the default) also the banner, progress and statistics.
extern int32_t verbosity;

// Formatted print to stream, only when verbosity is at least level.
void print_at_level(FILE *stream, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints "ERROR: <message>" at level 1 on the standard error stream and exits with status 1.
[[noreturn]] void fatal_error(const char *message);
// A malloc'ed copy of text; out of memory ends the program through fatal_error.
char *strdup_or_die(const char *text);

// After a step that reached the output again by its name, or at the end of a file: true when
// the name still leads to the regular file this run wrote (identity, recorded when it was
// opened). Otherwise prints "<basename>: ERROR: <name> is not the regular file this run wrote;
// it is left alone" at level 1 and returns false, and the file fails.
bool output_is_still_written_file(const char *input_basename, const char *output_name,
                                  const grabbag__FileIdentity *identity);
// Prints that message alone, for a step that found out by itself.
void report_not_written_file(const char *input_basename, const char *output_name);
// Opens a finished output again by its name for access (O_RDONLY, O_WRONLY or O_RDWR) and
// returns the stream only when it is the regular file this run wrote: opened first, then
// compared, so that whatever is written goes into that file and nothing else. When something
// else stands at the name, prints the message above and returns null with *reported set; when
// the open itself fails, returns null with *reported clear and errno telling why, for the
// step's own message.
FILE *reopen_written_output(const char *input_basename, const char *output_name, const grabbag__FileIdentity *identity,
                            int access, bool *reported);

// Whether an output will be able to seek, told from what its name names before it is opened,
// so that what needs seeking is planned (or refused) before a byte is written. A pipe or socket
// cannot (a FIFO, "/dev/stdout" onto a pipe, a process substitution); a file still to be
// created, a regular file or a device can.
bool output_name_can_seek(const char *name);

// A sample position of --skip or --until. is_relative: the text began with '+' or '-' (the
// value of '-' is negative).
struct SamplePositionSpec {
  bool is_relative;
  bool value_is_samples;
  union {
    int64_t samples;  // when value_is_samples
    double seconds;   // otherwise; always finite
  } spec_value;
};

// A --cue range: [start_track.start_index][-[end_track.end_index]].
struct CueRangeSpec {
  bool has_start;
  bool has_end;
  uint32_t start_track;
  uint32_t start_index;
  uint32_t end_track;
  uint32_t end_index;
};

// Parses "#" (samples) or "mm:ss.ss" (seconds), each optionally led by '+' or '-'. A null text
// gives the empty value {absolute, samples, 0}. False, spec untouched, when the text is not
// valid or its number does not fit.
bool parse_position_spec(const char *text, SamplePositionSpec *spec);
// Turns a value in seconds into samples at sample_rate (toward zero; saturating at the ends of
// the signed 64-bit range). A value already in samples is left alone.
void position_spec_to_samples(SamplePositionSpec *spec, uint32_t sample_rate);
// Parses a --cue range; false when not valid (spec then holds no usable range).
bool parse_cue_range_spec(const char *text, CueRangeSpec *spec);
// Resolves a cue range against a cue sheet into absolute skip and until positions: the last
// cue point at or before the start, the first at or after the end (total_samples when none).
void cue_range_to_positions(const CueRangeSpec *cue, const VELL__CueSheet *cuesheet,
                            uint64_t total_samples, SamplePositionSpec *skip,
                            SamplePositionSpec *until);

// The tag that records a WAVEFORMATEXTENSIBLE channel mask.
extern const char *const kChannelMaskTagName;
// Stores "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X" in the VORBIS_COMMENT object, replacing
// every entry of that name. False when the object cannot take it.
bool store_channel_mask_tag(VELL__MetadataObject *vorbis_comment, uint32_t mask);
// Reads the mask from the first such entry ("=0x" and a hexadecimal 32-bit number). False,
// mask untouched, when there is none or it does not read.
bool load_channel_mask_tag(const VELL__MetadataObject *vorbis_comment, uint32_t *mask);

// Largest file accepted as a tag value, in bytes.
constexpr uint32_t kMaxTagFileSize = 1048576 - 1;
// Adds "NAME=VALUE" to the VORBIS_COMMENT object; with value_from_file the value names a file
// whose contents become the value. Unless raw, the text is converted from the local character
// set to UTF-8. False with a constant error text; the object is then unchanged. Out of memory
// while copying ends the program.
bool add_tag_entry(VELL__MetadataObject *vorbis_comment, const char *text, bool value_from_file,
                   bool raw, const char **error);

// An optional '-' and decimal digits; *end is where parsing stopped. A value beyond the signed
// 64-bit range saturates to INT64_MAX or INT64_MIN.
int64_t parse_int64_decimal(const char *text, const char **end);
// Reads a decimal option value: leading blanks and a sign allowed, reading stops at the first
// other character, no digits give 0. A value beyond the signed 32-bit range saturates to
// INT32_MAX or INT32_MIN and the result is false.
bool parse_decimal_int32(const char *text, int32_t *value);

#endif
