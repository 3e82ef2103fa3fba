/*
 * Runs the charset conversions on literal byte strings and compares the outcome, with an empty
 * optional standing for a refused conversion. The tests go through convert, directly or by its
 * short wrappers, which picks one of six library functions from the direction, the exact flag and
 * whether a codeset is named. With a null codeset the result depends on LC_ALL, which
 * ScopedLocaleEnv changes for the whole process until its scope ends. Cases that need a converter
 * or locale the system may lack probe for it first.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <initializer_list>
#include <locale.h>
#include <optional>
#include <string>

#include "charset/charset.h"
#include "support/scratch_locale.h"

// glibc's newlocale keeps the search list it builds from LOCPATH: a leak of the C library, not
// of the conversion code, which the leak checker is told to pass over in this test program.
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// Opens the converter towards UTF-8 and closes it at once. Only that direction is probed, and
// iconv_open reports failure as the pointer value -1, not as null.
bool converter_exists(const char *codeset) {
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// The text is passed in a heap block of exactly its size, so that a read past the terminator
// is caught by the address sanitizer.
std::optional<std::string> convert(bool to_utf8, const char *codeset, const std::string &text, bool exact = false) {
  char *in = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(in, text.c_str(), text.size() + 1);
  char *out = nullptr;
  int rc;
  // The exact functions exist only for the way out of UTF-8, so to_utf8 is not looked at when
  // exact is set. In each branch a null codeset selects the function that follows the locale.
  if (exact) {
    rc = codeset == nullptr ? charset__utf8_to_local_exact(in, &out) : charset__utf8_to_codeset_exact(codeset, in, &out);
  } else if (codeset == nullptr) {
    rc = to_utf8 ? charset__local_to_utf8(in, &out) : charset__utf8_to_local(in, &out);
  } else {
    rc = to_utf8 ? charset__codeset_to_utf8(codeset, in, &out) : charset__utf8_to_codeset(codeset, in, &out);
  }
  std::free(in);
  // Failure must be exactly -1. On the way out of UTF-8 the output pointer must also still be
  // null; for the other direction no such demand is made.
  if (rc != 0) {
    EXPECT_EQ(rc, -1);
    if (!to_utf8) {
      EXPECT_EQ(out, nullptr);
    }
    return std::nullopt;
  }
  // The result ends at its first zero byte. The output block belongs to the caller and is released
  // with free after the copy.
  std::string result(out);
  std::free(out);
  return result;
}

std::optional<std::string> to_utf8(const char *codeset, const std::string &t) { return convert(true, codeset, t); }
std::optional<std::string> from_utf8(const char *codeset, const std::string &t) { return convert(false, codeset, t); }
std::optional<std::string> from_utf8_exact(const char *codeset, const std::string &t) {
  return convert(false, codeset, t, true);
}

// Sets LC_ALL for the life of the object and puts the previous value back.
class ScopedLocaleEnv {
 public:
  explicit ScopedLocaleEnv(const char *value) {
    // The value is copied before setenv runs, since changing the environment may invalidate the
    // pointer getenv returned.
    const char *old = std::getenv("LC_ALL");
    if (old) saved_ = old;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLocaleEnv() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  // Empty when LC_ALL was not set at all. The destructor then removes the variable, because an
  // empty value is not the same as an absent one.
  std::optional<std::string> saved_;
};

// Tries the names in order and returns the first that newlocale accepts, or null when none is
// installed. The pointer returned is the caller's own string, so it lives as long as that does.
const char *installed_locale(std::initializer_list<const char *> names) {
  for (const char *name : names) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
      freelocale(loc);
      return name;
    }
  }
  return nullptr;
}

// Every byte is below 0x80 and stands for the same character in each codeset used here, so a
// conversion in either direction must return it unchanged.
const std::string kAscii = "Artist=The Band (1999) ~ #1!";

}  // namespace

TEST(Charset, ConversionsWithANamedCodeset) {
  const std::optional<std::string> fail;
  struct Case {
    const char *what;
    const char *codeset;
    bool to_utf8;
    std::string in;
    std::optional<std::string> out;
    bool exact = false;  // the conversion of text that is kept: no substitutes
  } cases[] = {
      {"ASCII in", "ANSI_X3.4-1968", true, kAscii, kAscii},
      {"ASCII out", "ANSI_X3.4-1968", false, kAscii, kAscii},
      {"ASCII in Latin-1", "ISO-8859-1", true, kAscii, kAscii},
      {"ASCII in UTF-8", "UTF-8", false, kAscii, kAscii},
      {"e acute in", "ISO-8859-1", true, "caf\xE9", "caf\xC3\xA9"},
      {"e acute out", "ISO-8859-1", false, "caf\xC3\xA9", "caf\xE9"},
      {"euro in", "CP1252", true, "\x80", "\xE2\x82\xAC"},
      {"euro out", "CP1252", false, "\xE2\x82\xAC", "\x80"},
      {"unmappable out", "ISO-8859-1", false, "1\xE2\x82\xAC=\xE6\x97\xA5", "1?=?"},
      {"beyond the basic plane in", "UTF-8", true, "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"beyond the basic plane out", "UTF-8", false, "a\xF0\x9F\x8E\xB5z", "a\xF0\x9F\x8E\xB5z"},
      {"beyond the basic plane, unmappable", "ISO-8859-1", false, "a\xF0\x9F\x8E\xB5z", "a?z"},
      {"surrogates encoded one by one", "UTF-8", false, "\xED\xA0\xBC\xED\xBE\xB5", "\xF0\x9F\x8E\xB5"},
      {"lone surrogate out", "UTF-8", false, "x\xED\xA0\xBCy", "x?y"},
      {"invalid local text", "UTF-8", true, "caf\xE9", fail},
      {"non-ASCII in ASCII", "ANSI_X3.4-1968", true, "caf\xC3\xA9", fail},
      {"unknown codeset in", "NO-SUCH-CODESET-42", true, kAscii, fail},
      {"unknown codeset out", "NO-SUCH-CODESET-42", false, kAscii, fail},
      {"empty in", "ISO-8859-1", true, "", ""},
      {"empty out", "ISO-8859-1", false, "", ""},
      {"exact: e acute", "ISO-8859-1", false, "caf\xC3\xA9", "caf\xE9", true},
      {"exact: beyond the basic plane", "UTF-8", false, "a\xF0\x9F\x8E\xB5z", "a\xF0\x9F\x8E\xB5z", true},
      {"exact: empty", "ANSI_X3.4-1968", false, "", "", true},
      {"exact: unmappable", "ISO-8859-1", false, "1\xE2\x82\xAC", fail, true},
      {"exact: non-ASCII in ASCII", "ANSI_X3.4-1968", false, "T\xC3\xB6ne", fail, true},
      {"exact: lone surrogate", "UTF-8", false, "x\xED\xA0\xBCy", fail, true},
      {"exact: surrogates encoded one by one", "UTF-8", false, "\xED\xA0\xBC\xED\xBE\xB5", fail, true},
      {"exact: cut short", "UTF-8", false, "a\xC3", fail, true},
      {"exact: stray continuation byte", "ISO-8859-1", false, "\x80\x80", fail, true},
      {"exact: unknown codeset", "NO-SUCH-CODESET-42", false, kAscii, fail, true},
  };
  // The surrogate cases show how the two modes differ. ED A0 BC and ED BE B5 encode D83C and DFB5,
  // which the ordinary conversion joins into U+1F3B5, written F0 9F 8E B5. The exact conversion
  // refuses the same input, as it refuses anything it would have to replace.
  for (const Case &c : cases) {
    // A missing converter fails the test here instead of skipping it, and the loop moves on to the
    // next case. The made-up codeset is let through because its absence is what those cases need.
    if (!converter_exists(c.codeset) && std::strcmp(c.codeset, "NO-SUCH-CODESET-42") != 0) {
      ADD_FAILURE() << "no converter for " << c.codeset << " (" << c.what << ")";
      continue;
    }
    // Capture starts just before the conversion and ends just after it, so the message belongs to
    // this case alone. Success must print nothing, even where a question mark was substituted.
    testing::internal::CaptureStderr();
    std::optional<std::string> got = convert(c.to_utf8, c.codeset, c.in, c.exact);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.out) << c.what;
    if (c.out) {
      EXPECT_EQ(message, "") << c.what;
    } else {
      // Searching backwards from position 0 can match only at the start, so this checks a prefix
      // and leaves the rest of the message free.
      EXPECT_EQ(message.rfind("Unicode translation error ", 0), 0u) << c.what << ": " << message;
    }
  }
}

TEST(Charset, Latin1RoundTripOfEveryCharacter) {
  if (!converter_exists("ISO-8859-1")) GTEST_SKIP() << "no ISO-8859-1 converter";
  std::string all;
  // Starts at 1 because a zero byte would end the C string and cut the text short.
  for (int b = 1; b < 256; b++) all.push_back(static_cast<char>(b));
  std::optional<std::string> utf8 = to_utf8("ISO-8859-1", all);
  ASSERT_TRUE(utf8);
  // Bytes 1 to 127 take one byte each in UTF-8 and 128 to 255 take two, which gives 127 + 256 =
  // 383.
  EXPECT_EQ(utf8->size(), 127u + 2u * 128u);
  EXPECT_EQ(from_utf8("ISO-8859-1", *utf8), all);
  EXPECT_EQ(from_utf8("UTF-8", *utf8), utf8);
}

// UTF-8 cut short by the end of the text (or malformed) is read without passing the
// terminator; a cut sequence stands as U+FFFD.
TEST(Charset, TruncatedAndMalformedUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"\xE2", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
      {"\xF0", "\xEF\xBF\xBD"},
  };
  for (const Case &c : cases) EXPECT_EQ(from_utf8("UTF-8", c.in), c.out) << c.in.size();
  // Stray continuation bytes and bytes no UTF-8 text holds are not rejected.
  for (std::string bad : {"\x80\x80", "\xBF", "\xFF\xFF\xFF", "\xF8\x88\x80\x80\x80", "\xC0\x80"}) {
    // Stderr is captured only to keep it out of the test log. What the conversion yields for these
    // inputs is left open; it just has to succeed.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(from_utf8("ISO-8859-1", bad)) << bad.size();
    testing::internal::GetCapturedStderr();
  }
}

// The conversions follow the character set of the environment's locale.
TEST(Charset, FollowsTheEnvironmentLocale) {
  // Without an installed UTF-8 locale this block is passed over silently and the rest of the test
  // still runs.
  if (const char *utf8 = installed_locale({"C.UTF-8", "C.utf8", "en_US.UTF-8"})) {
    ScopedLocaleEnv env(utf8);
    EXPECT_EQ(to_utf8(nullptr, "caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(from_utf8(nullptr, "caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(to_utf8(nullptr, ""), "");
  }
  {
    ScopedLocaleEnv env("POSIX");
    EXPECT_EQ(to_utf8(nullptr, kAscii), kAscii);
    EXPECT_EQ(from_utf8(nullptr, kAscii), kAscii);
    // The two bytes of the accented letter are one character, so one question mark replaces them.
    EXPECT_EQ(from_utf8(nullptr, "caf\xC3\xA9"), "caf?");
    testing::internal::CaptureStderr();
    EXPECT_EQ(to_utf8(nullptr, "caf\xE9"), std::nullopt);
    EXPECT_EQ(from_utf8_exact(nullptr, "caf\xC3\xA9"), std::nullopt);
    testing::internal::GetCapturedStderr();
  }
  {
    // A locale that is not installed leaves the "C" locale's character set.
    ScopedLocaleEnv env("xx_NOWHERE.UTF-8");
    EXPECT_EQ(from_utf8(nullptr, "caf\xC3\xA9"), "caf?");
  }
}

TEST(Charset, FollowsALatin1EnvironmentLocale) {
  // Declared before env, so it is destroyed after it: LC_ALL has its old value back before the
  // scratch locale goes away.
  ScratchLocale latin1("ISO-8859-1", '.');
  if (!latin1.ok()) GTEST_SKIP() << "no ISO-8859-1 locale: " << latin1.why();
  ScopedLocaleEnv env(latin1.name());
  EXPECT_EQ(to_utf8(nullptr, "caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(from_utf8(nullptr, "caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(from_utf8_exact(nullptr, "caf\xC3\xA9"), "caf\xE9");
}
