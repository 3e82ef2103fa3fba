// Fixed tables of inputs for the format rules, each row with the result the rule must give:
// sample rate limits and the streamable subset, comment field names, and strict UTF-8 in
// comment values and whole entries.
#include <cstdio>
#include <cstring>

#include "selfcheck.h"

namespace {

// Indexed directly by a bool, where false converts to 0 and true to 1, so the order of the two
// strings must stay.
const char *const kBoolNames[2] = {"false", "true"};

// The two results are checked in separate passes over the table. A row with subset true must also
// have valid true.
struct RateCase {
  uint32_t rate;
  bool valid, subset;
};

// The rows sit on both sides of each limit: 655350 is the last valid rate and 655351 the first
// refused. Up to 65535 every nonzero row is in the subset; above that only multiples of ten are,
// so 65540 passes and 65536 and 65555 do not.
const RateCase kRates[] = {
    {0, false, false},       {1, true, true},         {9, true, true},
    {10, true, true},        {4000, true, true},      {8000, true, true},
    {11025, true, true},     {12000, true, true},     {16000, true, true},
    {22050, true, true},     {24000, true, true},     {32000, true, true},
    {32768, true, true},     {44100, true, true},     {48000, true, true},
    {65000, true, true},     {65535, true, true},     {65536, true, false},
    {65540, true, true},     {65550, true, true},     {65555, true, false},
    {66000, true, true},     {66001, true, false},    {96000, true, true},
    {100000, true, true},    {100001, true, false},   {192000, true, true},
    {500000, true, true},    {500001, true, false},   {500010, true, true},
    {655349, true, false},   {655350, true, true},    {655351, false, false},
    {655360, false, false},  {700000, false, false},  {700010, false, false},
    {1000000, false, false}, {1100000, false, false},
};

struct NameCase {
  const char *name;
  bool legal;
};

// An empty name is legal, but '=' is refused wherever it stands, since it separates name from
// value. '}' is accepted while the next character, '~', is refused.
const NameCase kNames[] = {
    {"", true},      {"a", true}, {"=", false}, {"a=", false},   {"\x01", false},
    {"\x1f", false}, {"}", true}, {"~", false}, {"\xff", false},
};

// Byte strings with a length. The literals always end in a NUL beyond `length`, so a row can be
// printed as a zero-terminated text whatever its length.
struct BytesCase {
  // Counts the bytes handed to the check, so the row "\x00" has length 1 although strlen gives 0.
  uint32_t length;
  const char *bytes;
  bool legal;
};

// The refused rows are stray continuation bytes, cut-off sequences and overlong forms. For example
// e0 95 80 would decode to 0x540, which fits in two bytes, so it is refused; e0 a5 80 gives 0x940,
// which needs three.
const BytesCase kValues[] = {
    {0, "", true},
    {1, "\x00", true},
    {1, "\x01", true},
    {1, "\x7f", true},
    {1, "\x80", false},
    {1, "\x81", false},
    {1, "\xc0", false},
    {1, "\xe0", false},
    {1, "\xf0", false},
    {2, "\xc0\x41", false},
    {2, "\xc1\x41", false},
    {2, "\xc0\x85", false},
    {2, "\xc1\x85", false},
    {2, "\xc2\x85", true},
    {2, "\xe0\x41", false},
    {2, "\xe1\x41", false},
    {2, "\xe0\x85", false},
    {2, "\xe1\x85", false},
    {3, "\xe0\x85\x41", false},
    {3, "\xe1\x85\x41", false},
    {3, "\xe0\x85\x80", false},
    {3, "\xe0\x95\x80", false},
    {3, "\xe0\xa5\x80", true},
    {3, "\xe1\x85\x80", true},
    {3, "\xe1\x95\x80", true},
    {3, "\xe1\xa5\x80", true},
};

// An entry needs a '=': "a" fails, while "=" passes with both name and value empty. Byte 0x01 is
// refused before the '=' and accepted after it.
const BytesCase kEntries[] = {
    {0, "", false},
    {1, "a", false},
    {1, "=", true},
    {2, "a=", true},
    {2, "\x01=", false},
    {2, "\x1f=", false},
    {2, "}=", true},
    {2, "~=", false},
    {2, "\xff=", false},
    {3, "a=\x01", true},
    {3, "a=\x7f", true},
    {3, "a=\x80", false},
    {3, "a=\x81", false},
    {3, "a=\xc0", false},
    {3, "a=\xe0", false},
    {3, "a=\xf0", false},
    {4, "a=\xc0\x41", false},
    {4, "a=\xc1\x41", false},
    {4, "a=\xc0\x85", false},
    {4, "a=\xc1\x85", false},
    {4, "a=\xc2\x85", true},
    {4, "a=\xe0\x41", false},
    {4, "a=\xe1\x41", false},
    {4, "a=\xe0\x85", false},
    {4, "a=\xe1\x85", false},
    {5, "a=\xe0\x85\x41", false},
    {5, "a=\xe1\x85\x41", false},
    {5, "a=\xe0\x85\x80", false},
    {5, "a=\xe0\x95\x80", false},
    {5, "a=\xe0\xa5\x80", true},
    {5, "a=\xe1\x85\x80", true},
    {5, "a=\xe1\x95\x80", true},
    {5, "a=\xe1\xa5\x80", true},
};

const uint8_t *as_bytes(const char *text) { return reinterpret_cast<const uint8_t *>(text); }

// Prints OK when got is the expected result; otherwise the failure line.
bool judge(bool expected, bool got) {
  if (got != expected) {
    // The two bools differ here, so !expected is the value of got.
    std::printf("FAILED, expected %s, got %s\n", kBoolNames[expected], kBoolNames[!expected]);
    return false;
  }
  std::printf("OK\n");
  return true;
}

}  // namespace

// Stops at the first row that fails, so the last line printed names the failing case.
bool check_format_rules() {
  std::printf("\n+++ libVELL unit test: format\n\n");

  for (const RateCase &c : kRates) {
    // The line is left open on purpose; judge ends it with OK or the failure text.
    std::printf("testing VELL__format_sample_rate_is_valid(%u)... ", c.rate);
    if (!judge(c.valid, VELL__format_sample_rate_is_valid(c.rate))) return false;
  }
  for (const RateCase &c : kRates) {
    std::printf("testing VELL__format_sample_rate_is_subset(%u)... ", c.rate);
    if (!judge(c.subset, VELL__format_sample_rate_is_subset(c.rate))) return false;
  }
  for (const NameCase &c : kNames) {
    std::printf("testing VELL__format_vorbiscomment_entry_name_is_legal(\"%s\")... ", c.name);
    if (!judge(c.legal, VELL__format_vorbiscomment_entry_name_is_legal(c.name))) return false;
  }
  for (const BytesCase &c : kValues) {
    // For the row "\x00" the %s prints nothing, and only the length shows that a byte was passed.
    std::printf("testing VELL__format_vorbiscomment_entry_value_is_legal(\"%s\", %u)... ", c.bytes,
                c.length);
    if (!judge(c.legal,
               VELL__format_vorbiscomment_entry_value_is_legal(as_bytes(c.bytes), c.length)))
      return false;
  }
  // The same values as zero-terminated texts; a value holding a zero byte cannot be one.
  for (const BytesCase &c : kValues) {
    // Skips just the "\x00" row, where strlen gives 0 against a length of 1. The empty row stays,
    // as both are 0.
    if (std::strlen(c.bytes) != c.length) continue;
    std::printf("testing VELL__format_vorbiscomment_entry_value_is_legal(\"%s\", -1)... ", c.bytes);
    // 0xFFFFFFFF is -1 as a uint32_t, matching the printed call; it stands in place of a length
    // for zero-terminated text.
    if (!judge(c.legal,
               VELL__format_vorbiscomment_entry_value_is_legal(as_bytes(c.bytes), 0xFFFFFFFFu)))
      return false;
  }
  for (const BytesCase &c : kEntries) {
    std::printf("testing VELL__format_vorbiscomment_entry_is_legal(\"%s\", %u)... ", c.bytes,
                c.length);
    if (!judge(c.legal, VELL__format_vorbiscomment_entry_is_legal(as_bytes(c.bytes), c.length)))
      return false;
  }

  std::printf("\nPASSED!\n");
  return true;
}
