// The readers of option values: each checks one option argument and stores what it means.
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "options.h"
#include "utils.h"

namespace {

// strchr also finds the terminating zero of the set, so without the first test a '\0' would count
// as a member.
bool is_one_of(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Tests the half-open range from begin up to, but not including, end, so a token inside a longer
// string can be checked without copying it. An empty range passes, which is why the list and
// number readers test for emptiness separately.
bool all_of(const char *begin, const char *end, const char *set) {
  for (const char *p = begin; p < end; p++)
    if (!is_one_of(*p, set)) return false;
  return true;
}

// Returns -1 for anything that is not a hex digit, so a caller must either test for a negative
// result or have checked the character beforehand.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The length test comes first, so the loop can read 32 characters without meeting the end. Bytes
// are stored as they are decoded, so a bad digit late in the text leaves the earlier part of md5
// already written.
bool read_md5_argument(const char *text, uint8_t md5[16]) {
  if (std::strlen(text) != 32) return false;
  for (int i = 0; i < 16; i++) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of each pair is the high half: "a7" gives 10 << 4 | 7, which is 167.
    md5[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// A number too large for 32 bits is not refused here but becomes UINT32_MAX, leaving the caller's
// range check to reject it. For instance 4294967296 is read as 4294967295, which fails a maximum
// of 65535.
bool read_uint32_argument(const char *text, uint32_t *value) {
  if (text[0] == '\0' || !all_of(text, text + std::strlen(text), "0123456789")) return false;
  uint64_t accumulated = 0;
  for (const char *p = text; *p != '\0'; p++) {
    accumulated = accumulated * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping at every digit keeps the 64-bit accumulator from overflowing, however many digits
    // follow.
    if (accumulated > UINT32_MAX) accumulated = UINT32_MAX;
  }
  *value = static_cast<uint32_t>(accumulated);
  return true;
}

// Expects digits only, as read_uint64_argument ensures; an empty string gives 0. On overflow it
// returns false and leaves *value unwritten.
bool digits_to_uint64(const char *text, uint64_t *value) {
  uint64_t accumulated = 0;
  for (const char *p = text; *p != '\0'; p++) {
    const auto digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, since the product itself could wrap. With 1844674407370955161
    // accumulated, a final 5 still fits and gives UINT64_MAX, while a final 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (accumulated > (UINT64_MAX - digit) / 10) return false;
    accumulated = accumulated * 10 + digit;
  }
  *value = accumulated;
  return true;
}

bool read_uint64_argument(const char *text, uint64_t *value) {
  if (text[0] == '\0' || !all_of(text, text + std::strlen(text), "0123456789")) return false;
  return digits_to_uint64(text, value);
}

// On success the caller owns the copy. On failure *copy is not touched, so it keeps whatever it
// held before.
bool read_nonempty_argument(const char *text, char **copy) {
  if (text == nullptr || text[0] == '\0') return false;
  *copy = strdup_or_die(text);
  return true;
}

// Accepts bytes from 0x20 to 0x7D except '=', which separates name from value in a comment field.
// On failure the copy is released and *copy set to null, so a later free of it does nothing.
bool read_field_name_argument(const char *text, char **copy, const char **violation) {
  *copy = strdup_or_die(text);
  for (const char *p = *copy; *p != '\0'; p++) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte > 0x7D || byte == '=') {
      std::free(*copy);
      *copy = nullptr;
      *violation = "field name contains invalid character";
      return false;
    }
  }
  return true;
}

// The last character selects the form: a lone "X", digits and dots before 's' as in "3.5s", digits
// before 'x' as in "100x", or digits alone. Text such as "1.5x" passes the character check but
// fails its form. *copy is written on success only.
bool read_seekpoint_argument(const char *text, char **copy, const char **violation) {
  const size_t length = std::strlen(text);
  if (length == 0) {
    *violation = "specification is empty";
    return false;
  }
  const char *end = text + length;
  if (!all_of(text, end, "0123456789.Xsx")) {
    *violation = "specification contains invalid character";
    return false;
  }
  bool well_formed;
  switch (end[-1]) {
    case 'X':
      well_formed = length == 1;
      break;
    case 's':
      well_formed = all_of(text, end - 1, "0123456789.");
      break;
    case 'x':
      well_formed = all_of(text, end - 1, "0123456789");
      break;
    default:
      well_formed = all_of(text, end, "0123456789");
      break;
  }
  if (!well_formed) {
    *violation = "garbled specification";
    return false;
  }
  *copy = strdup_or_die(text);
  return true;
}

bool read_padding_argument(const char *text, uint32_t *length) {
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if (value >= (1ul << VELL__STREAM_METADATA_LENGTH_LEN)) return false;
  *length = static_cast<uint32_t>(value);
  return true;
}

// Fills the array of an argument record that is already in the options. The array is attached
// before any token is checked, so when a bad token ends the work early, editor_options_free still
// finds and releases it.
bool read_block_number_list(const char *text, EditorArgument *argument) {
  if (text[0] == '\0') return false;
  uint32_t count = 1;
  for (const char *p = text; *p != '\0'; p++)
    if (*p == ',') count++;
  auto &list = argument->payload.block_number;
  list.block_numbers = static_cast<uint32_t *>(guarded_malloc_product(count, sizeof(uint32_t)));
  if (list.block_numbers == nullptr)
    editor_fatal_error("out of memory allocating space for option list");
  list.count = count;
  const char *token = text;
  for (uint32_t i = 0; i < count; i++) {
    const char *end = std::strchr(token, ',');
    if (end == nullptr) end = token + std::strlen(token);
    // An empty token is refused, which covers "1,,2" as well as a trailing comma: "1,2," counts as
    // three items and the third is empty.
    if (end == token || !all_of(token, end, "0123456789")) return false;
    // A block number is 32 bits wide: larger numbers are refused, not wrapped.
    uint64_t number = 0;
    for (const char *p = token; p < end; p++) {
      number = number * 10 + static_cast<uint64_t>(*p - '0');
      if (number > UINT32_MAX) return false;
    }
    list.block_numbers[i] = static_cast<uint32_t>(number);
    token = *end == ',' ? end + 1 : end;
  }
  return true;
}

bool read_block_type_list(const char *text, EditorArgument *argument) {
  // The position of a name is cast to VELL__MetadataType, so this order must match the values of
  // that enumeration.
  static constexpr const char *kTypeNames[] = {"STREAMINFO",     "PADDING",  "APPLICATION",
                                               "SEEKTABLE",      "VORBIS_COMMENT",
                                               "CUESHEET",       "PICTURE"};
  if (text[0] == '\0') return false;
  uint32_t count = 1;
  for (const char *p = text; *p != '\0'; p++)
    if (*p == ',') count++;
  auto &list = argument->payload.block_type;
  list.block_types = static_cast<BlockTypeFilterEntry *>(
      guarded_malloc_product(count, sizeof(BlockTypeFilterEntry)));
  if (list.block_types == nullptr)
    editor_fatal_error("out of memory allocating space for option list");
  // An entry without an ID relies on this clearing for has_application_id to be false.
  std::memset(list.block_types, 0, static_cast<size_t>(count) * sizeof(BlockTypeFilterEntry));
  list.count = count;
  const char *token = text;
  for (uint32_t i = 0; i < count; i++) {
    const char *end = std::strchr(token, ',');
    if (end == nullptr) end = token + std::strlen(token);
    // The search stops at the end of the token, so in "PADDING,APPLICATION:abcd" the colon of the
    // second item is not taken for the first.
    const char *colon = static_cast<const char *>(std::memchr(token, ':', static_cast<size_t>(end - token)));
    const char *name_end = colon != nullptr ? colon : end;
    const size_t name_length = static_cast<size_t>(name_end - token);
    BlockTypeFilterEntry &entry = list.block_types[i];
    bool known = false;
    for (uint32_t type = 0; type < 7; type++) {
      // Comparing the lengths as well means that a mere beginning such as "PAD" does not match
      // "PADDING".
      if (std::strlen(kTypeNames[type]) == name_length &&
          std::strncmp(token, kTypeNames[type], name_length) == 0) {
        entry.type = static_cast<VELL__MetadataType>(type);
        known = true;
      }
    }
    if (!known) return false;
    if (colon != nullptr) {
      if (entry.type != VELL__METADATA_TYPE_APPLICATION) return false;
      const char *id = colon + 1;
      const size_t id_length = static_cast<size_t>(end - id);
      entry.has_application_id = true;
      // Four characters are always taken as they stand, so "0x61" is the ID made of those four
      // characters. The ten-character form "0x61626364" gives the bytes 61 62 63 64 in hex, and
      // can express an ID containing a comma, which the list splitting would otherwise cut.
      if (id_length == 4) {
        std::memcpy(entry.application_id, id, 4);
      } else if (id_length == 10 && id[0] == '0' && id[1] == 'x' &&
                 all_of(id + 2, end, "0123456789ABCDEFabcdef")) {
        for (int b = 0; b < 4; b++)
          entry.application_id[b] = static_cast<uint8_t>(hex_digit_value(id[2 + 2 * b]) << 4 |
                                                          hex_digit_value(id[3 + 2 * b]));
      } else {
        return false;
      }
    }
    token = *end == ',' ? end + 1 : end;
  }
  return true;
}

// Only the exact lower-case words are accepted; any other text leaves *is_binary unchanged.
bool read_data_format(const char *text, bool *is_binary) {
  if (std::strcmp(text, "binary") == 0) {
    *is_binary = true;
    return true;
  }
  if (std::strcmp(text, "text") == 0) {
    *is_binary = false;
    return true;
  }
  return false;
}

// Stores 1 for "hexdump" and 0 for "text"; the latter is also the default set by
// editor_options_init.
bool read_application_data_format(const char *text, int *format) {
  if (std::strcmp(text, "hexdump") == 0) {
    *format = 1;
    return true;
  }
  if (std::strcmp(text, "text") == 0) {
    *format = 0;
    return true;
  }
  return false;
}
