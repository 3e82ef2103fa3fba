// The front-end utilities of vell: positions, cue ranges, number parsing, the channel-mask tag
// and tag entries from the command line.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include "libvell/metadata.h"
#include "support/comma_locale.h"
#include "utils.h"

namespace {

struct ObjectDeleter {
  void operator()(VELL__MetadataObject *o) const { VELL__metadata_object_delete(o); }
};
using Object = std::unique_ptr<VELL__MetadataObject, ObjectDeleter>;

Object new_tags() { return Object(VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT)); }

// Builds the string from the stored length, so the result does not depend on a terminating NUL.
// The index must be below num_comments.
std::string comment(const VELL__MetadataObject *tags, uint32_t i) {
  const VELL__VorbisCommentEntry &e = tags->data.vorbis_comment.comments[i];
  return std::string(reinterpret_cast<const char *>(e.entry), e.length);
}

// A file in the test's temporary directory holding exactly the given bytes; removed with the
// object.
struct TempFile {
  // Doubles as the tag argument in the tests. The destructor removes the file, so a copy going out
  // of scope would delete it under the original; the tests pass pointers instead.
  std::string path;
  explicit TempFile(const std::string &contents) {
    char name[] = "/tmp/vell_frontend_XXXXXX";
    const int fd = mkstemp(name);
    // Non-fatal checks, because a fatal assertion returns from the function and cannot be used in
    // a constructor.
    EXPECT_GE(fd, 0);
    path = name;
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

// A leading sign makes a position relative, even in "-0", and a colon makes it a time. The sign
// applies to the whole time: "-1:30.5" is -(60 + 30.5) = -90.5, not -60 + 30.5.
TEST(VellPositions, ParsesSamplesAndTimes) {
  struct Case {
    const char *text;
    bool relative, samples;
    int64_t count;
    double seconds;
  } cases[] = {
      {"44100", false, true, 44100, 0},
      {"+441", true, true, 441, 0},
      {"-0", true, true, 0, 0},
      {"-12", true, true, -12, 0},
      {"9223372036854775807", false, true, INT64_MAX, 0},
      {"-9223372036854775807", true, true, -INT64_MAX, 0},
      {"1:5", false, false, 0, 65.0},
      {"+0:02", true, false, 0, 2.0},
      {"-1:30.5", true, false, 0, -90.5},
      {"0:01.5", false, false, 0, 1.5},
      {"2:.5", false, false, 0, 120.5},
  };
  for (const auto &c : cases) {
    SamplePositionSpec spec{};
    ASSERT_TRUE(parse_position_spec(c.text, &spec)) << c.text;
    EXPECT_EQ(spec.is_relative, c.relative) << c.text;
    // Fatal, because this flag decides which member of spec_value may be read next.
    ASSERT_EQ(spec.value_is_samples, c.samples) << c.text;
    if (c.samples)
      EXPECT_EQ(spec.spec_value.samples, c.count) << c.text;
    else
      EXPECT_DOUBLE_EQ(spec.spec_value.seconds, c.seconds) << c.text;
  }

  // Starts with both flags opposite to the expected ones, so the test shows that a null text
  // writes the default, absolute sample 0, rather than leaving the spec alone.
  SamplePositionSpec empty{true, false, {}};
  ASSERT_TRUE(parse_position_spec(nullptr, &empty));
  EXPECT_FALSE(empty.is_relative);
  EXPECT_TRUE(empty.value_is_samples);
  EXPECT_EQ(empty.spec_value.samples, 0);
}

TEST(VellPositions, RefusesMalformedAndOversizedValues) {
  // The limit applies to the magnitude, the same for both signs: -9223372036854775807 parses in
  // the test above, while one further down is refused although int64_t could hold it.
  const char *bad[] = {
      "", "+", "-", "5s", "1:", ":5", "1:5.5.5", "1:5,5.5", "1:5x", "1::5", "a", " 5", "5 ", "++5", "1:-5",
      // Beyond what a signed 64-bit count or minute value can hold.
      "9223372036854775808", "-9223372036854775808", "99999999999999999999:00",
  };
  for (const char *text : bad) {
    // Filled with recognisable values first, so that a write on the failing path would show.
    SamplePositionSpec spec{true, false, {}};
    spec.spec_value.seconds = 7.0;
    EXPECT_FALSE(parse_position_spec(text, &spec)) << text;
    EXPECT_TRUE(spec.is_relative) << text;  // untouched
  }
}

// A comma is accepted as a character under either locale, but only a comma locale reads the digits
// behind it: "1:05,5" is 65 seconds in one and 65.5 in the other.
TEST(VellPositions, SecondsFollowTheLocaleDecimalPoint) {
  SamplePositionSpec spec{};
  ASSERT_TRUE(parse_position_spec("1:05,5", &spec));
  EXPECT_DOUBLE_EQ(spec.spec_value.seconds, 65.0);  // "C": ',' ends the number

  CommaDecimalLocale comma;
  // Skipping returns from the test here, after the "C" half has already been checked.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma: " << comma.why();
  ASSERT_TRUE(parse_position_spec("1:05,5", &spec));
  EXPECT_DOUBLE_EQ(spec.spec_value.seconds, 65.5);
}

TEST(VellPositions, SecondsToSamples) {
  struct Case {
    double seconds;
    uint32_t rate;
    int64_t samples;
  } cases[] = {
      {1.5, 44100, 66150},
      {-1.5, 44100, -66150},
      {0.00001, 44100, 0},  // toward zero
      {-0.00001, 44100, 0},
      {1e300, 655350, INT64_MAX},  // saturates instead of an undefined conversion
      {-1e300, 655350, INT64_MIN},
  };
  for (const auto &c : cases) {
    SamplePositionSpec spec{};
    spec.spec_value.seconds = c.seconds;
    position_spec_to_samples(&spec, c.rate);
    EXPECT_TRUE(spec.value_is_samples);
    EXPECT_EQ(spec.spec_value.samples, c.samples) << c.seconds;
  }
  // A spec already in samples passes through unchanged; the rate must not be applied to it.
  SamplePositionSpec samples{false, true, {}};
  samples.spec_value.samples = 12;
  position_spec_to_samples(&samples, 44100);
  EXPECT_EQ(samples.spec_value.samples, 12);
}

// Each end is track.index and either may be left out, so a lone "-" is a valid range open on both
// sides. "3.1" and "3.1-" mean the same.
TEST(VellCueRanges, ParsesRanges) {
  struct Case {
    const char *text;
    bool has_start, has_end;
    uint32_t st, si, et, ei;
  } cases[] = {
      {"9.1-10.1", true, true, 9, 1, 10, 1},
      {"3.1", true, false, 3, 1, 0, 0},
      {"-5.1", false, true, 0, 0, 5, 1},
      {"3.1-", true, false, 3, 1, 0, 0},
      {"-", false, false, 0, 0, 0, 0},
      {"4294967295.0-0.4294967295", true, true, 4294967295u, 0, 0, 4294967295u},
  };
  for (const auto &c : cases) {
    CueRangeSpec spec{};
    ASSERT_TRUE(parse_cue_range_spec(c.text, &spec)) << c.text;
    EXPECT_EQ(spec.has_start, c.has_start) << c.text;
    EXPECT_EQ(spec.has_end, c.has_end) << c.text;
    // Numbers are compared only for an end that is present; for an absent one the parser promises
    // nothing here.
    if (c.has_start) {
      EXPECT_EQ(spec.start_track, c.st) << c.text;
      EXPECT_EQ(spec.start_index, c.si) << c.text;
    }
    if (c.has_end) {
      EXPECT_EQ(spec.end_track, c.et) << c.text;
      EXPECT_EQ(spec.end_index, c.ei) << c.text;
    }
  }
  // Both halves of a point are required, only one dash may separate the ends, and each number must
  // fit 32 bits: 4294967295 passes above, 4294967296 does not.
  const char *bad[] = {"", "3", "3.", ".1", "3.1.2", "a.1", "3.1-4", "3.1--4.1", "1.1-2.1-3.1", " 3.1", "4294967296.1"};
  for (const char *text : bad) {
    CueRangeSpec spec{};
    EXPECT_FALSE(parse_cue_range_spec(text, &spec)) << text;
  }
}

// A start without an exact match moves back to the closest earlier point, an end moves forward to
// the next one, so an inexact range grows rather than shrinks. Positions are track offset plus
// index offset: 2.2 is 1000 + 500 = 1500.
TEST(VellCueRanges, ResolvesAgainstACueSheet) {
  // Track 1 at 0 (index 0 at 0, index 1 at 100), track 2 at 1000 (index 1 at +0, index 2 at
  // +500), lead-out 170 at 3000 without index points.
  VELL__CueSheetIndex t1[] = {{0, 0}, {100, 1}};
  VELL__CueSheetIndex t2[] = {{0, 1}, {500, 2}};
  VELL__CueSheetTrack tracks[3] = {};
  tracks[0].offset = 0, tracks[0].number = 1, tracks[0].num_indices = 2, tracks[0].indices = t1;
  tracks[1].offset = 1000, tracks[1].number = 2, tracks[1].num_indices = 2, tracks[1].indices = t2;
  tracks[2].offset = 3000, tracks[2].number = 170, tracks[2].num_indices = 0, tracks[2].indices = nullptr;
  VELL__CueSheet sheet{};
  sheet.num_tracks = 3;
  sheet.tracks = tracks;
  constexpr uint64_t kTotal = 3000;

  struct Case {
    const char *range;
    int64_t skip, until;
  } cases[] = {
      {"1.1-2.1", 100, 1000},
      {"2.5", 1500, kTotal},   // closest point before: track 2 index 2
      {"-9.1", 0, kTotal},     // nothing at or after track 9: the end
      {"1.0-1.1", 0, 100},
      {"0.0-2.2", 0, 1500},    // nothing before track 0: the start
      {"2.1-", 1000, kTotal},
      {"-2.0", 0, 1000},       // first point at or after 2.0 is 2.1
  };
  for (const auto &c : cases) {
    CueRangeSpec cue{};
    ASSERT_TRUE(parse_cue_range_spec(c.range, &cue)) << c.range;
    // Both flags start out wrong, so the checks below prove that the call sets them.
    SamplePositionSpec skip{true, false, {}}, until{true, false, {}};
    cue_range_to_positions(&cue, &sheet, kTotal, &skip, &until);
    EXPECT_FALSE(skip.is_relative);
    EXPECT_TRUE(skip.value_is_samples);
    EXPECT_FALSE(until.is_relative);
    EXPECT_TRUE(until.value_is_samples);
    EXPECT_EQ(skip.spec_value.samples, c.skip) << c.range;
    EXPECT_EQ(until.spec_value.samples, c.until) << c.range;
  }

  // A damaged sheet whose offsets overflow still gives a representable position.
  tracks[1].offset = UINT64_MAX - 10;
  CueRangeSpec cue{};
  ASSERT_TRUE(parse_cue_range_spec("2.2", &cue));
  SamplePositionSpec skip{}, until{};
  cue_range_to_positions(&cue, &sheet, kTotal, &skip, &until);
  EXPECT_EQ(skip.spec_value.samples, INT64_MAX);
}

// stop is how many characters were consumed. A minus is accepted and a plus is not, so "+5" stops
// at 0, while a lone "-" is consumed and yields 0. Callers find trailing text such as the k in
// "12k" through the end pointer.
TEST(VellNumbers, Int64Decimal) {
  struct Case {
    const char *text;
    int64_t value;
    size_t stop;
  } cases[] = {
      {"-12", -12, 3},
      {"12k", 12, 2},
      {"", 0, 0},
      {"-", 0, 1},
      {"+5", 0, 0},
      {"9223372036854775807", INT64_MAX, 19},
      {"-9223372036854775808", INT64_MIN, 20},
      {"9223372036854775808", INT64_MAX, 19},       // saturates
      {"-99999999999999999999x", INT64_MIN, 21},   // saturates, still stops at the x
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    // This call must come first, since it sets the end pointer that the next line measures from.
    EXPECT_EQ(parse_int64_decimal(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << c.text;
  }
}

// More lenient than the 64-bit parser: leading blanks and a plus are accepted, trailing text is
// ignored, and text without digits counts as 0. The return value reports range only, so "abc"
// still succeeds.
TEST(VellNumbers, Int32OptionValues) {
  struct Case {
    const char *text;
    bool fits;
    int32_t value;
  } cases[] = {
      {"1152", true, 1152},
      {"  -7x", true, -7},
      {"+8", true, 8},
      {"abc", true, 0},
      {"-", true, 0},
      {"", true, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      // Would wrap to 0, 1152 and 1 as a plain 32-bit conversion.
      {"4294967296", false, INT32_MAX},
      {"4294968448", false, INT32_MAX},
      {"-4294967295", false, INT32_MIN},
      {"2147483648", false, INT32_MAX},
      {"-2147483649", false, INT32_MIN},
      {"999999999999999999999999999999", false, INT32_MAX},
  };
  for (const auto &c : cases) {
    // A start value that no row expects. Even when the call returns false it must store the
    // nearest limit, so an untouched 12345 would fail.
    int32_t value = 12345;
    EXPECT_EQ(parse_decimal_int32(c.text, &value), c.fits) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(VellChannelMask, StoresReplacesAndLoads) {
  Object tags = new_tags();
  ASSERT_TRUE(tags);
  // 7 is the length of "TITLE=x" without its NUL.
  VELL__VorbisCommentEntry other{7, reinterpret_cast<uint8_t *>(const_cast<char *>("TITLE=x"))};
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(tags.get(), other, true));
  ASSERT_TRUE(store_channel_mask_tag(tags.get(), 0x33));
  // The second store replaces the first instead of adding another entry, hence two comments in
  // total, with the mask still at index 1 behind the title.
  ASSERT_TRUE(store_channel_mask_tag(tags.get(), 0x3F));
  ASSERT_EQ(tags->data.vorbis_comment.num_comments, 2u);
  EXPECT_EQ(comment(tags.get(), 1), "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x003F");
  uint32_t mask = 0;
  ASSERT_TRUE(load_channel_mask_tag(tags.get(), &mask));
  EXPECT_EQ(mask, 0x3Fu);
  // The hex digits are padded to at least four, as in 0x003F, but a larger mask is written in
  // full.
  ASSERT_TRUE(store_channel_mask_tag(tags.get(), 0x80000000u));
  EXPECT_EQ(comment(tags.get(), 1), "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x80000000");
}

// The tag name matches in either case. The value needs the 0x prefix and at least one hex digit,
// may be followed by other text, and must fit 32 bits; 0x100000000 needs 33.
TEST(VellChannelMask, LoadsOnlyWellFormedEntries) {
  struct Case {
    const char *entry;
    bool loads;
    uint32_t mask;
  } cases[] = {
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0033", true, 0x33},
      {"waveformatextensible_channel_mask=0xffffffff", true, 0xFFFFFFFFu},
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3Fzz", true, 0x3F},
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0033", false, 0},
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x", false, 0},
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0xg", false, 0},
      {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x100000000", false, 0},  // beyond 32 bits
  };
  for (const auto &c : cases) {
    Object tags = new_tags();
    VELL__VorbisCommentEntry entry{static_cast<uint32_t>(std::strlen(c.entry)),
                                   reinterpret_cast<uint8_t *>(const_cast<char *>(c.entry))};
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(tags.get(), entry, true)) << c.entry;
    // Marks the output so that a refused entry can be shown to leave the caller's mask alone.
    uint32_t mask = 0xABCD;
    EXPECT_EQ(load_channel_mask_tag(tags.get(), &mask), c.loads) << c.entry;
    EXPECT_EQ(mask, c.loads ? c.mask : 0xABCDu) << c.entry;
  }
  // With no mask entry at all the result is the same as for a malformed one: false, and the mask
  // is not written.
  Object none = new_tags();
  uint32_t mask = 5;
  EXPECT_FALSE(load_channel_mask_tag(none.get(), &mask));
  EXPECT_EQ(mask, 5u);
}

TEST(VellTags, AddsEntriesGivenDirectly) {
  Object tags = new_tags();
  // A non-null start value, because success has to reset the pointer to null and not merely leave
  // it as it was.
  const char *error = "unset";
  ASSERT_TRUE(add_tag_entry(tags.get(), "ARTIST=Someone", false, false, &error));
  EXPECT_EQ(error, nullptr);
  ASSERT_TRUE(add_tag_entry(tags.get(), "=x", false, true, &error));  // an empty name is allowed
  ASSERT_TRUE(add_tag_entry(tags.get(), "EMPTY=", false, true, &error));
  ASSERT_TRUE(add_tag_entry(tags.get(), "UTF8=\xC3\xA9", false, true, &error));
  ASSERT_EQ(tags->data.vorbis_comment.num_comments, 4u);
  EXPECT_EQ(comment(tags.get(), 0), "ARTIST=Someone");
  EXPECT_EQ(comment(tags.get(), 1), "=x");
  EXPECT_EQ(comment(tags.get(), 2), "EMPTY=");
  EXPECT_EQ(comment(tags.get(), 3), "UTF8=\xC3\xA9");
}

// A name may hold neither '~' (0x7E), nor 0x7F, nor bytes above ASCII. For values, 0xFF never
// occurs in UTF-8 and 0xC3 opens a two-byte sequence that is cut short here.
TEST(VellTags, RefusesBadEntries) {
  struct Case {
    const char *text;
    bool raw;
    const char *error;
  } cases[] = {
      {"NOEQUALS", false, "field contains no '=' character"},
      {"A~B=x", false, "field name contains invalid character"},
      {"A\x7F=x", false, "field name contains invalid character"},
      {"A\xC3\xA9=x", true, "field name contains invalid character"},
      {"A=\xFF", true, "tag value for is not valid UTF-8"},
      {"A=\xC3", true, "tag value for is not valid UTF-8"},
  };
  for (const auto &c : cases) {
    Object tags = new_tags();
    const char *error = nullptr;
    EXPECT_FALSE(add_tag_entry(tags.get(), c.text, false, c.raw, &error)) << c.text;
    EXPECT_STREQ(error, c.error) << c.text;
    // A refused entry must leave the tags as they were, with nothing partly added.
    EXPECT_EQ(tags->data.vorbis_comment.num_comments, 0u) << c.text;
  }
}

// With the third argument true, the text after '=' names a file whose contents become the value,
// line breaks included. An empty file gives an empty value.
TEST(VellTags, TakesValuesFromFiles) {
  // The limit is inclusive and counts the file alone, without "NOTE=": kMaxTagFileSize bytes are
  // accepted and one more is refused.
  const std::string largest(kMaxTagFileSize, 'a');
  TempFile small("line one\nline two"), empty(""), exact(largest), too_large(largest + "a"),
      with_nul(std::string("a\0b", 3)), bad_utf8("\xFF\xFE");
  Object tags = new_tags();
  const char *error = nullptr;
  for (const TempFile *f : {&small, &empty, &exact}) {
    const std::string arg = "NOTE=" + f->path;
    ASSERT_TRUE(add_tag_entry(tags.get(), arg.c_str(), true, false, &error)) << f->path << ": " << error;
  }
  ASSERT_EQ(tags->data.vorbis_comment.num_comments, 3u);
  EXPECT_EQ(comment(tags.get(), 0), "NOTE=line one\nline two");
  EXPECT_EQ(comment(tags.get(), 1), "NOTE=");
  EXPECT_EQ(comment(tags.get(), 2), "NOTE=" + largest);

  // "/" can be opened but not read, which separates the read error from the open error above it.
  // The last row names a good file, so only the field name can be at fault.
  struct Case {
    std::string arg;
    const char *error;
  } cases[] = {
      {"NOTE=" + too_large.path, "file for tag value is too large"},
      {"NOTE=" + with_nul.path, "file for tag value has embedded NULs"},
      {"NOTE=" + bad_utf8.path, "file for tag value is not valid UTF-8"},
      {"NOTE=/nonexistent/dir/file", "can't open file for tag value"},
      {"NOTE=/", "error while reading file for tag value"},
      {"N~=" + small.path, "field name contains invalid character"},
  };
  for (const auto &c : cases) {
    Object fresh = new_tags();
    EXPECT_FALSE(add_tag_entry(fresh.get(), c.arg.c_str(), true, true, &error)) << c.arg;
    EXPECT_STREQ(error, c.error) << c.arg;
    EXPECT_EQ(fresh->data.vorbis_comment.num_comments, 0u) << c.arg;
  }
}

TEST(VellTags, ReadsAPipeUpToTheLimit) {
  // A pipe has no size to ask for: the limit is enforced while reading.
  std::signal(SIGPIPE, SIG_IGN);  // the writer outlives a reader that gave up
  struct Case {
    size_t bytes;
    bool accepted;
  } cases[] = {{5, true}, {kMaxTagFileSize, true}, {kMaxTagFileSize + 1, false}, {3 * kMaxTagFileSize, false}};
  for (const auto &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe holds a limited amount, so writing everything before the read starts could block for
    // good; hence the thread. No fatal assertion may stand between here and the join, because
    // destroying a joinable thread ends the program.
    std::thread writer([&] {
      const std::string data(c.bytes, 'p');
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = write(fds[1], data.data() + done, data.size() - done);
        // With SIGPIPE ignored, writing to a pipe without readers returns an error instead of
        // killing the test program.
        if (n <= 0) break;  // the reader gave up
        done += static_cast<size_t>(n);
      }
      // The reader sees the end of the data only once the write end is closed.
      close(fds[1]);
    });
    // Goes through the ordinary path argument: /dev/fd/N names the read end that this process has
    // open.
    const std::string arg = "NOTE=/dev/fd/" + std::to_string(fds[0]);
    Object tags = new_tags();
    const char *error = nullptr;
    const bool added = add_tag_entry(tags.get(), arg.c_str(), true, true, &error);
    // Must come before the join. After a refusal the writer may be blocked on a full pipe, as with
    // 3 * kMaxTagFileSize bytes, and only closing the read end makes its write fail and lets the
    // thread finish.
    close(fds[0]);
    writer.join();
    EXPECT_EQ(added, c.accepted) << c.bytes;
    if (c.accepted)
      EXPECT_EQ(comment(tags.get(), 0), "NOTE=" + std::string(c.bytes, 'p'));
    else
      EXPECT_STREQ(error, "file for tag value is too large");
  }
}
