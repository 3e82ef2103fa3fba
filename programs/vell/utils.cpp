/*
 * Supports a command-line audio tool with levelled messages, checks on output files, number and
 * position parsing, and tag editing. Messages pass through one shared verbosity threshold, except
 * the out-of-memory reports of the tag code. Position texts and cue ranges both end up as sample
 * positions: a time is first kept in seconds and converted once the sample rate is known, while a
 * cue range is resolved against a cue sheet and the total length. Tag texts are split at '=',
 * optionally filled from a file, converted to UTF-8 unless raw, checked, and appended to the
 * metadata block.
 */
#include "utils.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "charset/charset.h"
#include "libvell/metadata.h"

// Highest message level that is still printed. With the initial 2, messages of level 1 and 2
// appear; at 0 the level 1 errors below are silent too.
int32_t verbosity = 2;

void print_at_level(FILE *stream, int32_t level, const char *format, ...) {
  if (verbosity < level) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

// The message depends on verbosity but the exit does not: at verbosity 0 the process still ends
// with status 1, without a word.
void fatal_error(const char *message) {
  print_at_level(stderr, 1, "ERROR: %s\n", message);
  std::exit(1);
}

// Never returns null, because fatal_error() does not come back. The caller owns the copy and
// releases it with free().
char *strdup_or_die(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) fatal_error("out of memory during strdup()");
  return copy;
}

void report_not_written_file(const char *input_basename, const char *output_name) {
  print_at_level(stderr, 1, "%s: ERROR: %s is not the regular file this run wrote; it is left alone\n", input_basename,
                 output_name);
}

// Compares the file now behind the name with the identity recorded earlier. False means the
// message has already been printed, so a caller need not print its own and must not go on to
// change that file.
bool output_is_still_written_file(const char *input_basename, const char *output_name,
                                  const grabbag__FileIdentity *identity) {
  if (grabbag__file_is_same_as(output_name, identity)) return true;
  report_not_written_file(input_basename, output_name);
  return false;
}

// A null result has two meanings, told apart by *reported. When it is true the name no longer
// leads to the written file and the message is out; when it is false the open failed for another
// reason, nothing was printed, and errno is still as the open left it.
FILE *reopen_written_output(const char *input_basename, const char *output_name, const grabbag__FileIdentity *identity,
                            int access, bool *reported) {
  bool is_other_file = false;
  // errno says something about this open only if it failed, which is why the null test comes first
  // in the condition that follows.
  FILE *file = grabbag__file_fopen_if_same(output_name, identity, access, &is_other_file);
  // A name that now leads nowhere is as much not the written file as another file there.
  *reported = file == nullptr && (is_other_file || errno == ENOENT || errno == ENOTDIR || errno == ELOOP);
  if (*reported) report_not_written_file(input_basename, output_name);
  return file;
}

// Only an existing FIFO or socket gives false. A name that stat() cannot resolve, such as an
// output not created yet, counts as seekable.
bool output_name_can_seek(const char *name) {
  struct stat st;
  return stat(name, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly [begin, end) as an unsigned decimal number: at least one digit and nothing
// else. False when it is not one or exceeds limit.
bool read_unsigned_decimal(const char *begin, const char *end, uint64_t limit, uint64_t *value) {
  if (begin == end) return false;
  uint64_t v = 0;
  for (const char *p = begin; p != end; p++) {
    if (!is_digit(*p)) return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so v * 10 + digit can neither wrap nor pass limit. With a limit of
    // 255 and v = 25, digit 5 gives (255 - 5) / 10 = 25 and is accepted, while digit 6 gives 24
    // and is refused. The subtraction needs a limit of at least 9.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Values above INT64_MAX become INT64_MAX instead of turning negative in the cast.
int64_t saturate_to_int64(uint64_t magnitude) {
  return magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(magnitude);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

int64_t parse_int64_decimal(const char *text, const char **end) {
  const char *p = text;
  const bool negative = *p == '-';
  if (negative) p++;
  // The magnitude is gathered unsigned; one past INT64_MAX is still representable for '-'.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u);
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; is_digit(*p); p++) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Once overflow is set, further digits are skipped rather than ending the loop, so *end lands
    // behind the whole number even when it is too large.
    if (overflow || magnitude > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  *end = p;
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  // A magnitude of 2^63 does not fit int64_t, so it cannot be cast and then negated; INT64_MIN is
  // returned directly for it.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Skips leading white space, takes one optional sign and stops at the first non-digit. Trailing
// text is not reported, and a text without digits yields 0 and true. False means out of range,
// with *value set to the nearer bound.
bool parse_decimal_int32(const char *text, int32_t *value) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Anything above 2^31 is out of range either way; stop gathering there.
  constexpr int64_t kCap = static_cast<int64_t>(1) << 31;
  int64_t magnitude = 0;
  // The cap is tested before each step, so magnitude is at most 2^31 when multiplied and the
  // result stays far inside int64_t however many digits follow.
  for (; is_digit(*p) && magnitude <= kCap; p++) magnitude = magnitude * 10 + (*p - '0');
  if (!negative && magnitude > INT32_MAX) {
    *value = INT32_MAX;
    return false;
  }
  // The negative side reaches one further than the positive: -2147483648 has a magnitude equal to
  // kCap and is accepted, while 2147483648 without a sign was refused above.
  if (negative && magnitude > kCap) {
    *value = INT32_MIN;
    return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sample positions and cue ranges
// ---------------------------------------------------------------------------------------------

bool parse_position_spec(const char *text, SamplePositionSpec *spec) {
  SamplePositionSpec result{};
  result.value_is_samples = true;
  result.spec_value.samples = 0;
  if (text == nullptr) {
    *spec = result;
    return true;
  }
  const char *p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    result.is_relative = true;
    p++;
  }
  const char *const end = p + std::strlen(p);

  uint64_t count = 0;
  // The limit of INT64_MAX makes the cast and the negation below representable. A text that fails
  // here, including a count that is too large, goes on to the time form and is refused there for
  // lack of a ':'.
  if (read_unsigned_decimal(p, end, static_cast<uint64_t>(INT64_MAX), &count)) {
    const int64_t samples = static_cast<int64_t>(count);
    result.spec_value.samples = negative ? -samples : samples;
    *spec = result;
    return true;
  }

  // Minutes, ':', then seconds made of digits and at most one decimal separator.
  const char *colon = std::strchr(p, ':');
  if (colon == nullptr) return false;
  uint64_t minutes = 0;
  if (!read_unsigned_decimal(p, colon, UINT64_MAX, &minutes)) return false;
  const char *seconds_text = colon + 1;
  if (*seconds_text == '\0') return false;
  uint32_t separators = 0;
  // strtod() alone would also take signs, exponents, hexadecimal and words such as "inf", so the
  // characters are restricted before it is called.
  for (const char *s = seconds_text; *s != '\0'; s++) {
    if (*s == '.' || *s == ',')
      separators++;
    else if (!is_digit(*s))
      return false;
  }
  if (separators > 1) return false;
  // Read in the user's locale, so a ',' is a decimal separator only where the locale says so.
  const double seconds = std::strtod(seconds_text, nullptr);
  const double value = static_cast<double>(minutes) * 60.0 + seconds;
  // A long enough run of second digits makes strtod() return infinity, which is refused here.
  if (!std::isfinite(value)) return false;
  result.value_is_samples = false;
  result.spec_value.seconds = negative ? -value : value;
  *spec = result;
  return true;
}

// Turns seconds into samples in place; a spec already in samples is left as it is, so a second
// call does nothing. For example, 90.5 seconds at 44100 Hz become 3991050 samples. The sign and
// is_relative are kept for the caller to apply.
void position_spec_to_samples(SamplePositionSpec *spec, uint32_t sample_rate) {
  if (spec->value_is_samples) return;
  const double samples = static_cast<double>(sample_rate) * spec->spec_value.seconds;
  // Casting a double outside the int64_t range is undefined, so the bounds are tested first. They
  // are powers of two because INT64_MAX has no exact double; -2^63 has one and may be cast.
  int64_t count;
  if (std::isnan(samples))
    count = 0;
  else if (samples >= 0x1p63)
    count = INT64_MAX;
  else if (samples < -0x1p63)
    count = INT64_MIN;
  else
    count = static_cast<int64_t>(samples);  // toward zero
  spec->spec_value.samples = count;
  spec->value_is_samples = true;
}

namespace {

// "TRACK.INDEX", both decimal and nothing else.
bool parse_cue_point(const char *begin, const char *end, uint32_t *track, uint32_t *index) {
  // The search is bounded by end, so in "2-4.1" the dot behind the dash is not taken for the start
  // point, and "2" is refused.
  const char *dot = static_cast<const char *>(std::memchr(begin, '.', static_cast<size_t>(end - begin)));
  if (dot == nullptr) return false;
  uint64_t t = 0, i = 0;
  if (!read_unsigned_decimal(begin, dot, UINT32_MAX, &t) || !read_unsigned_decimal(dot + 1, end, UINT32_MAX, &i))
    return false;
  *track = static_cast<uint32_t>(t);
  *index = static_cast<uint32_t>(i);
  return true;
}

SamplePositionSpec absolute_samples(uint64_t samples) {
  SamplePositionSpec spec{};
  spec.value_is_samples = true;
  spec.spec_value.samples = saturate_to_int64(samples);
  return spec;
}

// Track offset + index offset; a sum past 64 bits (only a damaged cue sheet has one) saturates.
uint64_t cue_point_sample(const VELL__CueSheetTrack &track, const VELL__CueSheetIndex &index) {
  // Unsigned addition wraps on overflow, and a wrapped sum is smaller than either operand, which
  // the next line tests.
  const uint64_t sum = track.offset + index.offset;
  return sum < track.offset ? UINT64_MAX : sum;
}

}  // namespace

// Splits "START-END" at the first '-'. Either side may be missing: "2.1-" has only a start, "-4.1"
// only an end, "-" neither, and "2.1" without a dash is a start alone. When false is returned
// has_start may already be set, so the spec must not be used.
bool parse_cue_range_spec(const char *text, CueRangeSpec *spec) {
  spec->has_start = false;
  spec->has_end = false;
  const char *const end = text + std::strlen(text);
  const char *dash = std::strchr(text, '-');
  const char *start_end = dash != nullptr ? dash : end;
  if (start_end != text) {
    if (!parse_cue_point(text, start_end, &spec->start_track, &spec->start_index)) return false;
    spec->has_start = true;
  } else if (dash == nullptr) {
    return false;  // an empty text names nothing
  }
  if (dash != nullptr && dash + 1 != end) {
    if (!parse_cue_point(dash + 1, end, &spec->end_track, &spec->end_index)) return false;
    spec->has_end = true;
  }
  return true;
}

// Resolves the range to absolute positions: skip is the last index point at or before the start,
// until the first one at or after the end. With points 2.0 at 1000, 2.1 at 1200 and 3.1 at 5000, a
// start of 2.5 gives 1200 and an end of 2.5 gives 5000. This relies on tracks and indices being
// stored in ascending order.
void cue_range_to_positions(const CueRangeSpec *cue, const VELL__CueSheet *cuesheet,
                            uint64_t total_samples, SamplePositionSpec *skip,
                            SamplePositionSpec *until) {
  // Stays 0 when no start is given or no index point lies at or before it.
  uint64_t start = 0;
  if (cue->has_start) {
    bool found = false;
    // Walks backwards, so the first match is the latest point. The decrement inside the test lets
    // the unsigned counter visit 0 without wrapping into the body.
    for (uint32_t t = cuesheet->num_tracks; t-- > 0 && !found;) {
      const VELL__CueSheetTrack &track = cuesheet->tracks[t];
      for (uint32_t i = track.num_indices; i-- > 0;) {
        const VELL__CueSheetIndex &index = track.indices[i];
        if (track.number < cue->start_track ||
            (track.number == cue->start_track && index.number <= cue->start_index)) {
          start = cue_point_sample(track, index);
          found = true;
          break;
        }
      }
    }
  }
  // Stays at the end of the stream when no end is given or it lies behind the last index point.
  // Tracks without indices never match.
  uint64_t stop = total_samples;
  if (cue->has_end) {
    bool found = false;
    for (uint32_t t = 0; t < cuesheet->num_tracks && !found; t++) {
      const VELL__CueSheetTrack &track = cuesheet->tracks[t];
      for (uint32_t i = 0; i < track.num_indices; i++) {
        const VELL__CueSheetIndex &index = track.indices[i];
        if (track.number > cue->end_track ||
            (track.number == cue->end_track && index.number >= cue->end_index)) {
          stop = cue_point_sample(track, index);
          found = true;
          break;
        }
      }
    }
  }
  *skip = absolute_samples(start);
  *until = absolute_samples(stop);
}

// ---------------------------------------------------------------------------------------------
// Channel mask tag
// ---------------------------------------------------------------------------------------------

const char *const kChannelMaskTagName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// Writes at least four hexadecimal digits, so mask 0x3F is stored as "0x003F"; larger masks simply
// take more. False means the text did not fit or the library call failed.
bool store_channel_mask_tag(VELL__MetadataObject *vorbis_comment, uint32_t mask) {
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%s=0x%04X", kChannelMaskTagName, mask);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return false;
  VELL__VorbisCommentEntry entry{static_cast<uint32_t>(length), reinterpret_cast<uint8_t *>(text)};
  return VELL__metadata_object_vorbiscomment_replace_comment(vorbis_comment, entry, true, true);
}

// Reads back what store_channel_mask_tag() writes, also accepting lower-case digits. On false
// *mask is not changed.
bool load_channel_mask_tag(const VELL__MetadataObject *vorbis_comment, uint32_t *mask) {
  const int found = VELL__metadata_object_vorbiscomment_find_entry_from(vorbis_comment, 0, kChannelMaskTagName);
  if (found < 0) return false;
  const VELL__VorbisCommentEntry &entry = vorbis_comment->data.vorbis_comment.comments[found];
  const size_t name_length = std::strlen(kChannelMaskTagName);
  // The four bytes are '=', '0', 'x' and at least one digit; this check also keeps the reads of
  // p[0] to p[2] inside the entry.
  if (entry.length < name_length + 4) return false;
  const uint8_t *p = entry.entry + name_length;
  if (p[0] != '=' || p[1] != '0' || p[2] != 'x') return false;
  // The entry may come from a damaged stream: read within its length, refuse a value that
  // does not fit 32 bits.
  uint64_t value = 0;
  size_t digits = 0;
  for (size_t i = name_length + 3; i < entry.length; i++, digits++) {
    const uint8_t c = entry.entry[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // value is at most UINT32_MAX before this step, so the product fits 64 bits and the range test
    // can follow it. For "3F" the steps are 3, then 3 * 16 + 15 = 63. The first other character
    // ends the number without an error.
    value = value * 16 + digit;
    if (value > UINT32_MAX) return false;
  }
  if (digits == 0) return false;
  *mask = static_cast<uint32_t>(value);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tags from the command line
// ---------------------------------------------------------------------------------------------

namespace {

// Allocation failures while building a tag are reported whatever the verbosity.
[[noreturn]] void die_out_of_memory(const char *what) {
  std::fprintf(stderr, "ERROR: %s\n", what);
  std::exit(1);
}

// Copies exactly length bytes and adds the NUL, so it can cut the field name out of a longer text.
char *copy_or_die(const char *text, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) die_out_of_memory("out of memory during strdup()");
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Owns its three buffers and frees them on every return path of add_tag_entry(). It must be passed
// by reference: a copy would free the same pointers twice.
struct ParsedTagEntry {
  char *entry = nullptr;  // the whole NAME=VALUE text
  char *field_name = nullptr;
  size_t value_length = 0;
  char *field_value = nullptr;  // for a value from a file, the file name
  bool value_from_file = false;

  ~ParsedTagEntry() {
    std::free(entry);
    std::free(field_name);
    std::free(field_value);
  }
};

// Splits at the first '=', so "TITLE=a=b" has the value "a=b". Returns null on success or a
// constant message the caller must not free; buffers filled before a failure are released by the
// destructor of parsed.
const char *parse_tag_entry(const char *text, bool value_from_file, ParsedTagEntry *parsed) {
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr) return "field contains no '=' character";
  const size_t name_length = static_cast<size_t>(equals - text);
  parsed->entry = copy_or_die(text, std::strlen(text));
  parsed->field_name = copy_or_die(text, name_length);
  if (!VELL__format_vorbiscomment_entry_name_is_legal(parsed->field_name))
    return "field name contains invalid character";
  parsed->value_length = std::strlen(equals + 1);
  parsed->field_value = copy_or_die(equals + 1, parsed->value_length);
  parsed->value_from_file = value_from_file;
  return nullptr;
}

struct OwnedText {
  char *text = nullptr;
  ~OwnedText() { std::free(text); }
};

// Reads the whole file into a new NUL-terminated buffer, refusing more than kMaxTagFileSize
// bytes. The file is opened once and read to its end, so a file that changes size between a
// size query and the read can neither slip past the limit nor be cut short.
const char *read_tag_file(const char *path, OwnedText *contents, size_t *length) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return "can't open file for tag value";
  struct stat status;
  size_t capacity = 4096;
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    if (status.st_size > static_cast<off_t>(kMaxTagFileSize)) {
      std::fclose(file);
      return "file for tag value is too large";
    }
    capacity = static_cast<size_t>(status.st_size) + 1;  // one more byte shows a grown file
  }
  // One byte beyond capacity is kept for the final NUL, which is therefore in bounds even when the
  // buffer is full.
  char *buffer = static_cast<char *>(std::malloc(capacity + 1));
  if (buffer == nullptr) die_out_of_memory("out of memory allocating tag value");
  size_t used = 0;
  const char *error = nullptr;
  for (;;) {
    // A full buffer means the size was unknown or the file grew. Capacity doubles but stops at
    // kMaxTagFileSize + 1; filling that one extra byte proves the file is over the limit.
    if (used == capacity) {
      if (capacity > kMaxTagFileSize) {
        error = "file for tag value is too large";
        break;
      }
      capacity = capacity * 2 > kMaxTagFileSize + 1 ? kMaxTagFileSize + 1 : capacity * 2;
      char *grown = static_cast<char *>(std::realloc(buffer, capacity + 1));
      if (grown == nullptr) {
        std::free(buffer);
        die_out_of_memory("out of memory allocating tag value");
      }
      buffer = grown;
    }
    // A short read does not end the loop, since a pipe may deliver its data in pieces. Only a read
    // of 0 bytes does, and ferror() then separates a failure from the end of the file.
    const size_t got = std::fread(buffer + used, 1, capacity - used, file);
    used += got;
    if (got == 0) {
      if (std::ferror(file)) error = "error while reading file for tag value";
      break;
    }
  }
  if (error == nullptr && used > kMaxTagFileSize) error = "file for tag value is too large";
  std::fclose(file);
  if (error != nullptr) {
    std::free(buffer);
    return error;
  }
  buffer[used] = '\0';
  // Ownership passes to contents only here; the error paths above free the buffer themselves.
  contents->text = buffer;
  *length = used;
  return nullptr;
}

// Converts the whole NAME=VALUE text at once. With raw the conversion is skipped, but the entry
// must still pass the legality check.
const char *add_value_as_given(VELL__MetadataObject *vorbis_comment, const ParsedTagEntry &parsed, bool raw) {
  OwnedText converted;
  const char *text = parsed.entry;
  if (!raw) {
    if (charset__local_to_utf8(parsed.entry, &converted.text) != 0) return "error converting comment to UTF-8";
    text = converted.text;
  }
  const size_t length = std::strlen(text);
  // The length test comes first because the cast to uint32_t would otherwise shorten a huge length
  // and only part of the text would be checked.
  if (length >= UINT32_MAX ||
      !VELL__format_vorbiscomment_entry_is_legal(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(length)))
    return "tag value for is not valid UTF-8";
  VELL__VorbisCommentEntry entry{static_cast<uint32_t>(length),
                                 reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
  if (!VELL__metadata_object_vorbiscomment_append_comment(vorbis_comment, entry, true))
    return "memory allocation failure";
  return nullptr;
}

const char *add_value_from_file(VELL__MetadataObject *vorbis_comment, const ParsedTagEntry &parsed, bool raw) {
  OwnedText contents;
  size_t length = 0;
  if (const char *error = read_tag_file(parsed.field_value, &contents, &length)) return error;
  // The calls below take the contents as a C string without a length, so anything behind an
  // embedded NUL would be lost silently.
  if (std::memchr(contents.text, '\0', length) != nullptr) return "file for tag value has embedded NULs";
  OwnedText converted;
  const char *value = contents.text;
  // An empty text is empty in every character set; there is nothing to convert.
  if (!raw && length > 0) {
    if (charset__local_to_utf8(contents.text, &converted.text) != 0)
      return "error converting file contents to UTF-8 for tag value";
    value = converted.text;
  }
  VELL__VorbisCommentEntry entry{0, nullptr};
  if (!VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, parsed.field_name, value))
    return "file for tag value is not valid UTF-8";
  // The entry's buffer was made by the call above. It is freed here only if the append fails;
  // after a success this function must not touch it again.
  if (!VELL__metadata_object_vorbiscomment_append_comment(vorbis_comment, entry, false)) {
    std::free(entry.entry);
    return "memory allocation failure";
  }
  return nullptr;
}

}  // namespace

// On success *error is null; otherwise it points to a constant message that must not be freed.
// Running out of memory while copying the text or reading the file ends the program instead of
// returning.
bool add_tag_entry(VELL__MetadataObject *vorbis_comment, const char *text, bool value_from_file,
                   bool raw, const char **error) {
  ParsedTagEntry parsed;
  const char *failure = parse_tag_entry(text, value_from_file, &parsed);
  if (failure == nullptr)
    failure = value_from_file ? add_value_from_file(vorbis_comment, parsed, raw)
                              : add_value_as_given(vorbis_comment, parsed, raw);
  *error = failure;
  return failure == nullptr;
}
