/*
 * Turns cue sheet text into a CUESHEET block and prints such a block back as text. Reading takes
 * bounded lines from the stream, cuts them into tokens in place and hands them to a Reader, which
 * appends tracks and indices to the block as commands arrive. Each command is checked against what
 * was gathered before it, so line order matters, and the closing step must come last because it
 * appends the lead-out as the final track. Problems travel back as constant texts, null meaning
 * success, and the first one ends the reading and discards the block.
 */
#include "grabbag/cuesheet.h"

#include <cinttypes>
#include <cstring>

#include "charset/charset.h"
#include "libvell/metadata.h"

namespace {

// 44100 samples a second divided by 75 CD frames a second.
constexpr uint64_t kSamplesPerCdFrame = 588;
constexpr uint64_t kSamplesPerSecond = 44100;
constexpr uint64_t kSamplesPerMinute = 60 * kSamplesPerSecond;
// Includes the terminating NUL, so a line may hold 4094 bytes before its newline.
constexpr uint32_t kLineBufferSize = 4096;
// The on-disk track count is 8 bits, and the lead-out takes one of the 255 slots.
constexpr uint32_t kMaxTracks = 254;
// Numbers start at 0 or 1 and rise by one, so 255 of them end at 254 or 255 and still fit the
// 8-bit number field.
constexpr uint32_t kMaxIndices = 255;
const char kSeparators[] = " \t\r\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter case is ignored in ASCII only, whatever the locale.
bool equals_ignoring_case(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  // Equal only when both texts ended together: "RE" is a prefix of "REM" but does not match it.
  return *a == *b;
}

// The next token of the line at *pos, terminated in place; null when the line is used up. With
// allow_quotes, a token that starts with '"' runs to the next '"' (none: no token).
char *next_token(char **pos, bool allow_quotes) {
  // A used-up line stays used up, so callers may keep asking for tokens without a check of their
  // own.
  if (*pos == nullptr) return nullptr;
  char *p = *pos + std::strspn(*pos, kSeparators);
  if (*p == '\0') {
    *pos = nullptr;
    return nullptr;
  }
  char *end;
  if (allow_quotes && *p == '"') {
    // Skips the opening quote. An empty pair of quotes therefore gives an empty token, which is
    // not the same as null.
    p++;
    end = std::strchr(p, '"');
    if (end == nullptr) {
      *pos = nullptr;
      return nullptr;
    }
  } else {
    end = p + std::strcspn(p, kSeparators);
    // The token reaches the end of the line and is already terminated. Stepping past that NUL
    // would leave the next call reading beyond the text.
    if (*end == '\0') {
      *pos = nullptr;
      return p;
    }
  }
  *end = '\0';
  *pos = end + 1;
  return p;
}

// A whole token of decimal digits whose value is at most limit; -1 otherwise (empty, any other
// character, or too large: an overflowing number never wraps into a valid-looking one).
int64_t read_decimal(const char *s, int64_t limit) {
  if (*s == '\0') return -1;
  int64_t v = 0;
  for (; *s != '\0'; s++) {
    if (!is_digit(*s)) return -1;
    const int64_t digit = *s - '0';
    // Tests before multiplying, so v never passes limit. With limit 2147483647 and v 214748364, a
    // next digit 7 is accepted, while 8 gives (2147483647 - 8) / 10 = 214748363 and is refused.
    if (v > (limit - digit) / 10) return -1;
    v = v * 10 + digit;
  }
  return v;
}

// Track and index numbers.
int32_t read_small_number(const char *s) { return static_cast<int32_t>(read_decimal(s, INT32_MAX)); }

// Sample offsets.
int64_t read_sample_number(const char *s) { return read_decimal(s, INT64_MAX); }

// Up to max_digits (0: any number) digits at *s into *value; false when there are none or the
// value passes limit.
bool read_digits(const char **s, uint32_t max_digits, uint64_t limit, uint64_t *value) {
  const char *p = *s;
  uint64_t v = 0;
  while (is_digit(*p) && (max_digits == 0 || static_cast<uint32_t>(p - *s) < max_digits)) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after every digit, so v is within limit before the next multiplication by ten and
    // cannot overflow for the limits used here. On failure neither *s nor *value has been changed.
    if (v > limit) return false;
    p++;
  }
  if (p == *s) return false;
  *s = p;
  *value = v;
  return true;
}

// MM:SS:FF in samples at 44100 Hz; -1 when the token is not of that form, or the seconds or
// frames are out of range, or the position does not fit 63 bits.
int64_t read_msf(const char *s) {
  constexpr uint64_t kMaxMinutes = static_cast<uint64_t>(INT64_MAX) / kSamplesPerMinute;
  uint64_t minutes, seconds, frames;
  // The minutes may have any number of digits, while seconds and frames take at most two. Each
  // step runs only if the one before it succeeded, so a text that ends early stops at its NUL.
  if (!read_digits(&s, 0, kMaxMinutes, &minutes) || *s++ != ':') return -1;
  if (!read_digits(&s, 2, 99, &seconds) || *s++ != ':') return -1;
  if (!read_digits(&s, 2, 99, &frames) || *s != '\0') return -1;
  // Two digits can still say 60 to 99 seconds or 75 to 99 frames, which would be a second spelling
  // of a later position. A valid example is 01:02:03: 2646000 + 88200 + 1764 = 2735964 samples.
  if (seconds >= 60 || frames >= 75) return -1;
  // Below 2^64: the minutes alone stay within 63 bits.
  const uint64_t samples = minutes * kSamplesPerMinute + seconds * kSamplesPerSecond + frames * kSamplesPerCdFrame;
  return samples > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(samples);
}

// What is wrong with a track that is followed by another TRACK or ends the sheet, or null.
const char *previous_track_problem(const VELL__CueSheetTrack &track, bool is_cdda) {
  bool ok = track.num_indices > 0;
  if (ok && is_cdda) {
    // Indices start at 0 or 1 and are sequential, so three or more must include number 1, and only
    // the counts one and two need a look.
    if (track.num_indices == 1) ok = track.indices[0].number == 1;
    else if (track.num_indices == 2) ok = track.indices[0].number == 1 || track.indices[1].number == 1;
  }
  if (ok) return nullptr;
  return is_cdda ? "previous TRACK must specify at least one INDEX 01"
                 : "previous TRACK must specify at least one INDEX";
}

bool is_valid_isrc(const char *isrc) {
  static const char kCountryAndOwner[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 12; i++) {
    const char c = isrc[i];
    // Must come before the strchr test, because strchr also finds the terminating NUL and would
    // accept a short code, then read past its end.
    if (c == '\0') return false;
    if (i < 5 ? std::strchr(kCountryAndOwner, c) == nullptr : !is_digit(c)) return false;
  }
  return isrc[12] == '\0';
}

// Holds the parsing state between lines. It keeps a reference into the block, so the block must
// outlive it, and after an error the block may be partly filled and is meant to be deleted.
class Reader {
 public:
  Reader(VELL__MetadataObject *block, bool is_cdda, uint64_t lead_out_offset)
      : block_(block), sheet_(block->data.cue_sheet), is_cdda_(is_cdda), lead_out_offset_(lead_out_offset) {}

  // Handles one line (terminated in place); the error text, or null.
  const char *line(char *text) {
    char *pos = text;
    const char *command = next_token(&pos, false);
    if (command == nullptr) return nullptr;
    if (equals_ignoring_case(command, "CATALOG")) return catalog(&pos);
    if (equals_ignoring_case(command, "FLAGS")) return flags(&pos);
    if (equals_ignoring_case(command, "INDEX")) return index(&pos);
    if (equals_ignoring_case(command, "ISRC")) return isrc(&pos);
    if (equals_ignoring_case(command, "TRACK")) return track(&pos);
    if (equals_ignoring_case(command, "REM")) return rem(&pos);
    // Other commands are skipped without an error, among them the FILE line that the writer itself
    // produces.
    return nullptr;
  }

  // The checks and the lead-out track that end the input; the error text, or null.
  const char *finish() {
    if (sheet_.num_tracks == 0) return "there must be at least one TRACK command";
    // A track is otherwise checked when the next TRACK arrives; the last one has no successor, so
    // it is checked here.
    if (const char *problem = previous_track_problem(current(), is_cdda_)) return problem;
    // A number given by a lead-out REM line wins; without one, CD-DA uses 170 and other sheets
    // 255.
    const uint32_t number = lead_out_seen_ ? lead_out_number_ : (is_cdda_ ? 170u : 255u);
    // Inserting at the current count appends. From here on current() is the lead-out and no longer
    // the last track of the text.
    if (!VELL__metadata_object_cuesheet_insert_blank_track(block_, sheet_.num_tracks))
      return "memory allocation error";
    current().number = static_cast<uint8_t>(number);
    current().offset = lead_out_offset_;
    return nullptr;
  }

 private:
  // Needs at least one track: with a count of 0 the subtraction would wrap, so callers test the
  // count first.
  VELL__CueSheetTrack &current() { return sheet_.tracks[sheet_.num_tracks - 1]; }
  bool track_has_index() { return current().num_indices > 0; }

  const char *catalog(char **pos) {
    if (catalog_seen_) return "found multiple CATALOG commands";
    const char *number = next_token(pos, true);
    if (number == nullptr) return "CATALOG is missing catalog number";
    const size_t length = std::strlen(number);
    // Equal length is refused too, since the copy below needs one more byte for the NUL.
    if (length >= sizeof sheet_.media_catalog_number) return "CATALOG number is too long";
    if (is_cdda_ && (length != 13 || std::strspn(number, "0123456789") != 13))
      return "CD-DA CATALOG number must be 13 decimal digits";
    std::memcpy(sheet_.media_catalog_number, number, length + 1);
    catalog_seen_ = true;
    return nullptr;
  }

  const char *flags(char **pos) {
    if (flags_seen_) return "found multiple FLAGS commands";
    // The count is tested first because track_has_index() reads the current track.
    if (sheet_.num_tracks == 0 || track_has_index()) return "FLAGS command must come after TRACK but before INDEX";
    while (const char *flag = next_token(pos, false))
      if (equals_ignoring_case(flag, "PRE")) current().pre_emphasis = 1;
    flags_seen_ = true;
    return nullptr;
  }

  const char *index(char **pos) {
    // From the second track on, the previous track is known to have an index, since TRACK refuses
    // to start a new one otherwise. The comparison with the previous track below relies on that.
    if (sheet_.num_tracks == 0) return "found INDEX before any TRACK";
    const char *field = next_token(pos, false);
    if (field == nullptr) return "INDEX is missing index number";
    const int32_t number = read_small_number(field);
    if (number < 0) return "INDEX has invalid index number";
    VELL__CueSheetTrack &track = current();
    // Starting at 0 or 1 and going up by one rules out gaps and duplicates;
    // previous_track_problem() depends on this.
    if (track.num_indices == 0) {
      if (number > 1) return "first INDEX number of a TRACK must be 0 or 1";
    } else if (number != int32_t{track.indices[track.num_indices - 1].number} + 1) {
      return "INDEX numbers must be sequential";
    }
    if (is_cdda_ && number > 99) return "CD-DA INDEX number must be between 0 and 99, inclusive";
    if (track.num_indices >= kMaxIndices) return "a TRACK may have at most 255 INDEX commands";
    field = next_token(pos, false);
    if (field == nullptr) return "INDEX is missing an offset after the index number";
    // The MM:SS:FF form is tried first. A plain number such as 44100 fails it for lack of a colon
    // and is then read as samples, which is allowed only outside CD-DA.
    int64_t offset = read_msf(field);
    if (offset < 0) {
      if (is_cdda_) return "illegal INDEX offset (not of the form MM:SS:FF)";
      offset = read_sample_number(field);
      if (offset < 0) return "illegal INDEX offset";
    }
    const uint64_t at = static_cast<uint64_t>(offset);
    if (is_cdda_) {
      if (sheet_.num_tracks == 1 && track.num_indices == 0 && at != 0)
        return "first INDEX of first TRACK must have an offset of 00:00:00";
      // Stored index offsets are relative to their track, so the track's offset is added back
      // before comparing. Equal positions are refused as well.
      if (track.num_indices > 0 && at <= track.offset + track.indices[track.num_indices - 1].offset)
        return "CD-DA INDEX offsets must increase in time";
    }
    // The first index fixes where the track starts, whether its number is 0 or 1. This has to
    // happen before the relative offset is computed below.
    if (track.num_indices == 0) track.offset = at;
    // The first index of a track has no earlier one in its own track, so its order is checked
    // against the last index of the track before.
    if (is_cdda_ && sheet_.num_tracks > 1) {
      const VELL__CueSheetTrack &previous = sheet_.tracks[sheet_.num_tracks - 2];
      if (at <= previous.offset + previous.indices[previous.num_indices - 1].offset)
        return "CD-DA INDEX offsets must increase in time";
    }
    if (!VELL__metadata_object_cuesheet_track_insert_blank_index(block_, sheet_.num_tracks - 1, track.num_indices))
      return "memory allocation error";
    VELL__CueSheetTrack &grown = current();
    // Turns the absolute position into one relative to the track. With the first index at 00:10:00
    // (441000) and the next at 00:12:00 (529200), the stored offsets are 0 and 88200.
    grown.indices[grown.num_indices - 1].offset = at - grown.offset;
    grown.indices[grown.num_indices - 1].number = static_cast<uint8_t>(number);
    return nullptr;
  }

  const char *isrc(char **pos) {
    if (isrc_seen_) return "found multiple ISRC commands";
    if (sheet_.num_tracks == 0 || track_has_index()) return "ISRC command must come after TRACK but before INDEX";
    const char *field = next_token(pos, false);
    if (field == nullptr) return "ISRC is missing ISRC number";
    char code[13];
    size_t n = 0;
    for (; *field != '\0'; field++) {
      // Dashes are dropped wherever they stand, so AB-CD1-23-45678 is stored as ABCD12345678.
      if (*field == '-') continue;
      // Stops at a thirteenth character, which keeps the last byte of code free for the NUL.
      if (n == 12) return "invalid ISRC number";
      code[n++] = *field;
    }
    code[n] = '\0';
    if (!is_valid_isrc(code)) return "invalid ISRC number";
    std::memcpy(current().isrc, code, sizeof code);
    isrc_seen_ = true;
    return nullptr;
  }

  const char *track(char **pos) {
    // The previous track must be checked before the insert, while current() still refers to it.
    if (sheet_.num_tracks > 0)
      if (const char *problem = previous_track_problem(current(), is_cdda_)) return problem;
    const char *field = next_token(pos, false);
    if (field == nullptr) return "TRACK is missing track number";
    const int32_t number = read_small_number(field);
    if (number < 0) return "TRACK has invalid track number";
    if (number == 0) return "TRACK number must be greater than 0";
    if (is_cdda_) {
      if (number > 99) return "CD-DA TRACK number must be between 1 and 99, inclusive";
      // The first CD-DA track may have any number from 1 to 99; later ones must follow on. Other
      // sheets have no order check here.
      if (sheet_.num_tracks > 0 && number != int32_t{current().number} + 1)
        return "CD-DA TRACK numbers must be sequential";
    } else {
      if (number == 255) return "TRACK number 255 is reserved for the lead-out";
      if (number > 255) return "TRACK number must be between 1 and 254, inclusive";
    }
    if (sheet_.num_tracks >= kMaxTracks) return "a cue sheet may have at most 254 TRACK commands";
    const char *type = next_token(pos, false);
    if (type == nullptr) return "TRACK is missing a track type after the track number";
    if (!VELL__metadata_object_cuesheet_insert_blank_track(block_, sheet_.num_tracks))
      return "memory allocation error";
    current().number = static_cast<uint8_t>(number);
    // Any type other than AUDIO counts as data, so MODE1/2352 is accepted and later written as
    // DATA.
    current().type = equals_ignoring_case(type, "AUDIO") ? 0 : 1;
    // FLAGS and ISRC may appear once per track, so their marks are cleared here; CATALOG is once
    // per sheet and keeps its mark.
    flags_seen_ = false;
    isrc_seen_ = false;
    return nullptr;
  }

  const char *rem(char **pos) {
    const char *keyword = next_token(pos, false);
    if (keyword == nullptr) return nullptr;
    // Unlike the commands, these keywords must match in case. A REM line with another keyword is
    // an ordinary comment and is passed over.
    if (std::strcmp(keyword, "VELL__lead-in") == 0) {
      const char *field = next_token(pos, false);
      if (field == nullptr) return "VELL__lead-in is missing offset";
      const int64_t lead_in = read_sample_number(field);
      if (lead_in < 0) return "illegal VELL__lead-in offset";
      if (is_cdda_ && static_cast<uint64_t>(lead_in) % kSamplesPerCdFrame != 0)
        return "illegal CD-DA VELL__lead-in offset, must be even multiple of 588 samples";
      // Replaces the default set before parsing; if the line is repeated, the last value stays.
      sheet_.lead_in = static_cast<uint64_t>(lead_in);
    } else if (std::strcmp(keyword, "VELL__lead-out") == 0) {
      if (lead_out_seen_) return "multiple VELL__lead-out commands";
      const char *field = next_token(pos, false);
      if (field == nullptr) return "VELL__lead-out is missing track number";
      const int32_t number = read_small_number(field);
      if (number < 0 || number > 255) return "illegal VELL__lead-out track number";
      field = next_token(pos, false);
      if (field == nullptr) return "VELL__lead-out is missing offset";
      const int64_t offset = read_sample_number(field);
      if (offset < 0) return "illegal VELL__lead-out offset";
      // The offset is only compared with the length the caller gave, never stored. A sheet made
      // for audio of another length is refused here.
      if (static_cast<uint64_t>(offset) != lead_out_offset_) return "VELL__lead-out offset does not match end-of-stream offset";
      lead_out_number_ = static_cast<uint32_t>(number);
      lead_out_seen_ = true;
    }
    return nullptr;
  }

  VELL__MetadataObject *block_;
  VELL__CueSheet &sheet_;
  const bool is_cdda_;
  const uint64_t lead_out_offset_;
  bool catalog_seen_ = false, flags_seen_ = false, isrc_seen_ = false, lead_out_seen_ = false;
  uint32_t lead_out_number_ = 0;
};

// One line of at most kLineBufferSize - 1 bytes into buffer, NUL-terminated; its length, 0 at
// the end of the input. The length is counted, not measured, so a NUL byte inside a line cannot
// hide an overlong one.
size_t read_line(FILE *file, char (&buffer)[kLineBufferSize]) {
  size_t n = 0;
  int c;
  // The space test comes first, so a full buffer does not consume a byte that would then be lost.
  // c is an int to keep EOF distinct from the byte value 255.
  while (n < kLineBufferSize - 1 && (c = std::getc(file)) != EOF) {
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n;
}

}  // namespace

uint32_t grabbag__cuesheet_msf_to_cd_frames(uint32_t minutes, uint32_t seconds, uint32_t frames) {
  // For example 1, 2, 3 gives 4500 + 150 + 3 = 4653. The sum is taken modulo 2^32, so minutes
  // above 954437 wrap.
  return minutes * 4500u + seconds * 75u + frames;
}

// The inverse of the function above: 4653 gives 1, 2 and 3. Minutes are not limited to two digits.
void grabbag__cuesheet_cd_frames_to_msf(uint32_t cd_frames, uint32_t *minutes, uint32_t *seconds,
                                        uint32_t *frames) {
  *minutes = cd_frames / 4500u;
  *seconds = (cd_frames / 75u) % 60u;
  *frames = cd_frames % 75u;
}

VELL__MetadataObject *grabbag__cuesheet_read(FILE *file, const char **error_message, uint32_t *last_line_read,
                                             bool is_cdda, uint64_t lead_out_offset) {
  *last_line_read = 0;
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_CUESHEET);
  if (block == nullptr) {
    *error_message = "memory allocation error";
    return nullptr;
  }
  block->data.cue_sheet.is_cd = is_cdda;
  // CD-DA starts with two seconds, 88200 samples, unless a lead-in REM line says otherwise.
  block->data.cue_sheet.lead_in = is_cdda ? 2 * kSamplesPerSecond : 0;

  Reader reader(block, is_cdda, lead_out_offset);
  const char *error = nullptr;
  char buffer[kLineBufferSize];
  for (size_t n; error == nullptr && (n = read_line(file, buffer)) > 0;) {
    ++*last_line_read;
    // The mark can only stand at the start of the text. Left in place, it would become part of the
    // first command, which would then be ignored as unknown.
    const size_t mark = *last_line_read == 1 ? charset__utf8_byte_order_mark_length(buffer, n) : 0;
    if (n == kLineBufferSize - 1 && buffer[n - 1] != '\n') error = "line too long";
    else error = reader.line(buffer + mark);
  }
  if (error == nullptr) error = reader.finish();
  // A length of 0 ends the loop after a failed read just as at the end of the input; the stream's
  // indicators tell them apart, so a truncated sheet is not returned as complete.
  if (error == nullptr && (std::ferror(file) || !std::feof(file))) error = "read error";
  if (error != nullptr) {
    VELL__metadata_object_delete(block);
    *error_message = error;
    return nullptr;
  }
  return block;
}

void grabbag__cuesheet_write(FILE *file, const VELL__MetadataObject *cuesheet, const char *file_reference) {
  const VELL__CueSheet &sheet = cuesheet->data.cue_sheet;
  // The length is bounded by the field, so the text is printed correctly even if the field has no
  // terminating NUL.
  const size_t catalog_length = strnlen(sheet.media_catalog_number, sizeof sheet.media_catalog_number - 1);
  if (catalog_length > 0) {
    // A catalog number read from a quoted token may hold separators; quoted again it reads back whole.
    const bool quote = std::strcspn(sheet.media_catalog_number, kSeparators) < catalog_length;
    std::fprintf(file, quote ? "CATALOG \"%.*s\"\n" : "CATALOG %.*s\n", static_cast<int>(catalog_length),
                 sheet.media_catalog_number);
  }
  std::fprintf(file, "FILE %s\n", file_reference);
  // Leaves out the last track, the lead-out. Writing i + 1 on the left avoids num_tracks - 1,
  // which would wrap for a block without tracks.
  for (uint32_t i = 0; i + 1 < sheet.num_tracks; i++) {
    const VELL__CueSheetTrack &track = sheet.tracks[i];
    std::fprintf(file, "  TRACK %02u %s\n", unsigned{track.number}, track.type == 1 ? "DATA" : "AUDIO");
    // FLAGS and ISRC go before the INDEX lines because the reader refuses them after the first
    // index.
    if (track.pre_emphasis) std::fprintf(file, "    FLAGS PRE\n");
    if (track.isrc[0] != '\0') std::fprintf(file, "    ISRC %.12s\n", track.isrc);
    for (uint32_t j = 0; j < track.num_indices; j++) {
      const VELL__CueSheetIndex &index = track.indices[j];
      const uint64_t position = track.offset + index.offset;
      std::fprintf(file, "    INDEX %02u ", unsigned{index.number});
      if (sheet.is_cd) {
        // 64-bit frames: a position past 2^32 CD frames keeps its minutes.
        const uint64_t f = position / kSamplesPerCdFrame;
        // The reverse of read_msf(): sample 2735964 is frame 4653, written as 01:02:03.
        std::fprintf(file, "%02" PRIu64 ":%02u:%02u\n", f / 4500, static_cast<unsigned>(f / 75 % 60),
                     static_cast<unsigned>(f % 75));
      } else {
        std::fprintf(file, "%" PRIu64 "\n", position);
      }
    }
  }
  std::fprintf(file, "REM VELL__lead-in %" PRIu64 "\n", sheet.lead_in);
  if (sheet.num_tracks > 0) {
    const VELL__CueSheetTrack &lead_out = sheet.tracks[sheet.num_tracks - 1];
    // Reading this line back succeeds only when the caller passes the same offset as the length of
    // the audio.
    std::fprintf(file, "REM VELL__lead-out %u %" PRIu64 "\n", unsigned{lead_out.number}, lead_out.offset);
  }
}
