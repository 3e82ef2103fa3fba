/*
 * Checks the cue sheet reader, the writer and the CD frame conversions against text and values
 * held in memory. Sheet text goes through read_text into a metadata block, which the tests inspect
 * field by field or hand to write_text to get text back. Rejected input must leave no block and
 * give an exact message and line number, while a parallel table holds input that sits just inside
 * the same limits. Much input is read under both CD-DA rules and the looser general ones, because
 * offsets, numbering and defaults differ between them. The tests share nothing but constant
 * strings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "grabbag/cuesheet.h"
#include "support/metadata_objects.h"

namespace {

// Outcome of one read. A null block means failure, and error is filled in that case alone; line is
// kept for both outcomes, as a successful read also reports how far it got.
struct ReadResult {
  MetadataObjectPtr block;
  std::string error;
  uint32_t line = 0;
};

// Runs the reader over text as if it were a file. The lead_out argument is the end-of-stream
// offset in samples, which a lead-out line in the sheet has to match.
ReadResult read_text(const std::string &text, bool cdda, uint64_t lead_out) {
  ReadResult r;
  // fmemopen cannot open an empty buffer for reading everywhere; one spare byte is never read.
  std::string buffer = text + '\0';
  // The length passed is that of the text without the spare byte, so the end of file comes from
  // the size and not from a terminator. That lets a case carry a NUL byte in the middle of a line.
  FILE *f = fmemopen(buffer.data(), text.size(), "r");
  // On this path error stays empty and line stays 0. Every expected message in Rejections is
  // non-empty, so a failed open shows up there as a mismatch and cannot pass for a rejection.
  if (f == nullptr) return r;
  // A placeholder the reader must overwrite. Should it fail without giving a reason, the
  // comparison shows this text, and std::string is never built from a null pointer.
  const char *error = "(not set)";
  r.block.reset(grabbag__cuesheet_read(f, &error, &r.line, cdda, lead_out));
  if (!r.block) r.error = error;
  std::fclose(f);
  return r;
}

// Returns what the writer produces for block. The reference is the text expected after FILE,
// quotes included, so the default carries its own escaped quotes.
std::string write_text(const VELL__MetadataObject *block, const char *reference = "\"dummy.wav\" WAVE") {
  char *data = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&data, &size);
  if (f == nullptr) return "";
  grabbag__cuesheet_write(f, block, reference);
  // The stream must be closed before data and size are used: open_memstream brings both up to date
  // on a flush or close. The buffer then belongs to the caller, hence the free after the copy.
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Joins count copies of line, with each '#' in a copy replaced by its number, counting up from
// first. For example, repeat("INDEX # #\n", 2, 1) gives "INDEX 1 1\nINDEX 2 2\n". Numbers are not
// zero-padded.
std::string repeat(const std::string &line, int count, int first = 0) {
  std::string text;
  for (int i = first; i < first + count; i++) {
    std::string l = line;
    // Searches from the start again after each replacement. This ends because the decimal digits
    // put in never contain a '#'.
    for (size_t at; (at = l.find('#')) != std::string::npos;) l.replace(at, 1, std::to_string(i));
    text += l;
  }
  return text;
}

const std::string kTrack = "TRACK 01 AUDIO\n";
const std::string kTrackIndexed = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";

}  // namespace

// Each case breaks one rule and names the line blamed for it. Faults found at the end of input are
// charged to the last line read: a lone TRACK line gives 1, and an empty sheet gives 0.
TEST(CuesheetRead, Rejections) {
  // Several numbers sit right at a limit or would wrap onto a valid value. INDEX 4294967297 is
  // 2^32 + 1 and lead-out track 4294967466 is 2^32 + 170, so keeping just the low 32 bits would
  // let both through. An offset of 3485779303422:03:54 is 15686006865399279 frames, which at 588
  // samples each is just over 2^63 - 1.
  const struct Case {
    std::string text;
    bool cdda;
    const char *message;
    uint32_t line;
  } cases[] = {
      {"CATALOG 1\nCATALOG 2\n", false, "found multiple CATALOG commands", 2},
      {"catalog\n", false, "CATALOG is missing catalog number", 1},
      {"CATALOG \"unclosed\n", false, "CATALOG is missing catalog number", 1},
      {"CATALOG \"\n", false, "CATALOG is missing catalog number", 1},
      {"CATALOG " + std::string(129, '1') + "\n", false, "CATALOG number is too long", 1},
      {"CATALOG 123456789012\n", true, "CD-DA CATALOG number must be 13 decimal digits", 1},
      {"CATALOG 123456789012a\n", true, "CD-DA CATALOG number must be 13 decimal digits", 1},
      {"FLAGS PRE\n", false, "FLAGS command must come after TRACK but before INDEX", 1},
      {kTrack + "FLAGS\nFLAGS PRE\n", false, "found multiple FLAGS commands", 3},
      {kTrackIndexed + "FLAGS PRE\n", false, "FLAGS command must come after TRACK but before INDEX", 3},
      {"INDEX 01 0\n", false, "found INDEX before any TRACK", 1},
      {kTrack + "INDEX\n", false, "INDEX is missing index number", 2},
      {kTrack + "INDEX 1a 0\n", false, "INDEX has invalid index number", 2},
      {kTrack + "INDEX -1 0\n", false, "INDEX has invalid index number", 2},
      {kTrack + "INDEX 4294967297 0\n", false, "INDEX has invalid index number", 2},
      {kTrack + "INDEX 02 0\n", false, "first INDEX number of a TRACK must be 0 or 1", 2},
      {kTrack + "INDEX 00 0\nINDEX 02 5\n", false, "INDEX numbers must be sequential", 3},
      {kTrack + repeat("INDEX # #:00:00\n", 101), true, "CD-DA INDEX number must be between 0 and 99, inclusive", 102},
      {kTrack + repeat("INDEX # #\n", 256), false, "a TRACK may have at most 255 INDEX commands", 257},
      {kTrack + "INDEX 01\n", false, "INDEX is missing an offset after the index number", 2},
      {kTrack + "INDEX 01 0\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 00:60:00\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 00:00:75\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 00:00:000\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 :00:00\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 00:00:00x\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 99999999999999999999:00:00\n", true, "illegal INDEX offset (not of the form MM:SS:FF)", 2},
      {kTrack + "INDEX 01 00:60:00\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 00:00:75\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 12a\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 9223372036854775808\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 18446744073709551616\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 3485779303423:00:00\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 3485779303422:03:54\n", false, "illegal INDEX offset", 2},
      {kTrack + "INDEX 01 00:00:01\n", true, "first INDEX of first TRACK must have an offset of 00:00:00", 2},
      {kTrack + "INDEX 00 00:00:00\nINDEX 01 00:00:00\n", true, "CD-DA INDEX offsets must increase in time", 3},
      {kTrackIndexed + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", true, "CD-DA INDEX offsets must increase in time", 4},
      {"ISRC USABC1234567\n", false, "ISRC command must come after TRACK but before INDEX", 1},
      {kTrack + "ISRC USABC1234567\nISRC USABC1234567\n", false, "found multiple ISRC commands", 3},
      {kTrackIndexed + "ISRC USABC1234567\n", false, "ISRC command must come after TRACK but before INDEX", 3},
      {kTrack + "ISRC\n", false, "ISRC is missing ISRC number", 2},
      {kTrack + "ISRC usabc1234567\n", false, "invalid ISRC number", 2},
      {kTrack + "ISRC USABC123456\n", false, "invalid ISRC number", 2},
      {kTrack + "ISRC USABC12345678\n", false, "invalid ISRC number", 2},
      {kTrack + "ISRC USABC123456A\n", false, "invalid ISRC number", 2},
      {kTrack + "ISRC US-AB!-12-34567\n", false, "invalid ISRC number", 2},
      {kTrack + "ISRC ----\n", false, "invalid ISRC number", 2},
      {kTrack + "TRACK 02 AUDIO\n", false, "previous TRACK must specify at least one INDEX", 2},
      {kTrack + "INDEX 00 00:00:00\nTRACK 02 AUDIO\n", true, "previous TRACK must specify at least one INDEX 01", 3},
      {kTrack + "INDEX 00 00:00:00\n", true, "previous TRACK must specify at least one INDEX 01", 2},
      {kTrack, false, "previous TRACK must specify at least one INDEX", 1},
      {"TRACK\n", false, "TRACK is missing track number", 1},
      {"TRACK one AUDIO\n", false, "TRACK has invalid track number", 1},
      {"TRACK 2147483648 AUDIO\n", false, "TRACK has invalid track number", 1},
      {"TRACK 00 AUDIO\n", false, "TRACK number must be greater than 0", 1},
      {"TRACK 100 AUDIO\n", true, "CD-DA TRACK number must be between 1 and 99, inclusive", 1},
      {"TRACK 255 AUDIO\n", false, "TRACK number 255 is reserved for the lead-out", 1},
      {"TRACK 256 AUDIO\n", false, "TRACK number must be between 1 and 254, inclusive", 1},
      {kTrackIndexed + "TRACK 03 AUDIO\n", true, "CD-DA TRACK numbers must be sequential", 3},
      {"TRACK 01\n", false, "TRACK is missing a track type after the track number", 1},
      {repeat("TRACK 7 AUDIO\nINDEX 1 #\n", 255), false, "a cue sheet may have at most 254 TRACK commands", 509},
      {"REM VELL__lead-in\n", false, "VELL__lead-in is missing offset", 1},
      {"REM VELL__lead-in x\n", false, "illegal VELL__lead-in offset", 1},
      {"REM VELL__lead-in 99999999999999999999\n", false, "illegal VELL__lead-in offset", 1},
      {"REM VELL__lead-in 88201\n", true, "illegal CD-DA VELL__lead-in offset, must be even multiple of 588 samples", 1},
      {"REM VELL__lead-out 170 1000\nREM VELL__lead-out 170 1000\n", false, "multiple VELL__lead-out commands", 2},
      {"REM VELL__lead-out\n", false, "VELL__lead-out is missing track number", 1},
      {"REM VELL__lead-out x 1000\n", false, "illegal VELL__lead-out track number", 1},
      {"REM VELL__lead-out 256 1000\n", false, "illegal VELL__lead-out track number", 1},
      {"REM VELL__lead-out 4294967466 1000\n", false, "illegal VELL__lead-out track number", 1},
      {"REM VELL__lead-out 170\n", false, "VELL__lead-out is missing offset", 1},
      {"REM VELL__lead-out 170 x\n", false, "illegal VELL__lead-out offset", 1},
      {"REM VELL__lead-out 170 1001\n", false, "VELL__lead-out offset does not match end-of-stream offset", 1},
      {"", false, "there must be at least one TRACK command", 0},
      {"FILE \"a.wav\" WAVE\nTITLE x\n\n", false, "there must be at least one TRACK command", 3},
      {std::string(4095, ' '), false, "line too long", 1},
      {"REM " + std::string(4091, 'a') + "\n", false, "line too long", 1},
      // A NUL byte inside an overlong line does not hide its length.
      {"REM a" + std::string(1, '\0') + std::string(5000, 'a') + "\n" + kTrackIndexed, false, "line too long", 1},
  };
  for (const Case &c : cases) {
    // Cut short because some cases hold thousands of characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    // The stream length is 1000 for every case, so "VELL__lead-out 170 1000" matches it and can
    // serve to test the duplicate, while 1001 is refused as a mismatch.
    const ReadResult r = read_text(c.text, c.cdda, 1000);
    EXPECT_FALSE(r.block);
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.line, c.line);
  }
}

// One sheet without CD-DA that mixes letter case, line endings, blank lines, skipped commands and
// a last line with no newline, followed by two minimal sheets that show the defaults.
TEST(CuesheetRead, BlockContents) {
  const std::string text =
      "CATALOG \"catalog with spaces\"\r\n"
      "\n \t \r\n"
      "performer \"someone\"\n"
      "track 03 audio\n"
      "  isrc US-AB1-23-45678\n"
      "  flags dcp pre 4ch\n"
      "  index 00 1000\n"
      "  index 01 00:00:01\n"
      "TRACK 09 MODE1/2352\n"
      "  PREGAP 00:02:00\n"
      "  INDEX 1 5000\n"
      "REM vell__lead-in 5\n"
      "REM VELL__lead-in 700\n"
      "REM VELL__lead-in 7\n"
      "REM VELL__lead-out 200 9000";
  // The 9000 has to equal the offset on the sheet's lead-out line, or the read would fail there.
  const ReadResult r = read_text(text, false, 9000);
  ASSERT_TRUE(r.block) << r.error << " at line " << r.line;
  // Blank lines count too, and so does the last line although no newline ends it.
  EXPECT_EQ(r.line, 16u);
  const VELL__CueSheet &s = r.block->data.cue_sheet;
  EXPECT_STREQ(s.media_catalog_number, "catalog with spaces");
  // The sheet gives the lead-in more than once without an error, and the last value stands.
  EXPECT_EQ(s.lead_in, 7u);
  EXPECT_FALSE(s.is_cd);
  // Two TRACK commands plus the lead-out, which the reader appends as a track of its own. The
  // assertion also guards the indexing of tracks just below.
  ASSERT_EQ(s.num_tracks, 3u);
  const VELL__CueSheetTrack &t0 = s.tracks[0], &t1 = s.tracks[1], &lead_out = s.tracks[2];
  EXPECT_EQ(t0.number, 3);
  // A track starts at its first INDEX, here INDEX 00 at 1000, and the offsets of its indices are
  // stored relative to that.
  EXPECT_EQ(t0.offset, 1000u);
  // The hyphens are dropped, which leaves the 12 characters of the code.
  EXPECT_STREQ(t0.isrc, "USAB12345678");
  // AUDIO is stored as 0; the MODE1/2352 track below gets 1.
  EXPECT_EQ(t0.type, 0u);
  EXPECT_EQ(t0.pre_emphasis, 1u);
  ASSERT_EQ(t0.num_indices, 2);
  EXPECT_EQ(t0.indices[0].number, 0);
  EXPECT_EQ(t0.indices[0].offset, 0u);
  EXPECT_EQ(t0.indices[1].number, 1);
  // 00:00:01 is one CD frame, or 588 samples, even in a sheet without CD-DA. It lies before the
  // track start at 1000, so the unsigned difference wraps.
  EXPECT_EQ(t0.indices[1].offset, uint64_t{588} - 1000) << "relative offsets wrap like the stored field";
  EXPECT_EQ(t1.number, 9);
  EXPECT_EQ(t1.type, 1u);
  EXPECT_EQ(t1.pre_emphasis, 0u);
  // The PREGAP line before this INDEX does not move the track.
  EXPECT_EQ(t1.offset, 5000u);
  EXPECT_STREQ(t1.isrc, "");
  EXPECT_EQ(lead_out.number, 200);
  EXPECT_EQ(lead_out.offset, 9000u);
  EXPECT_EQ(lead_out.num_indices, 0);
  // A fixed part of 396 bytes, 36 for each of the three tracks with the lead-out included, and 12
  // for each of the three indices: 540 in all.
  EXPECT_EQ(r.block->length, 396u + 36u * 3 + 12u * 3);

  // Defaults: the lead-out is 255 (170 for CD-DA), the lead-in 0 (88200 for CD-DA).
  const ReadResult plain = read_text("TRACK 1 AUDIO\nINDEX 1 0\n", false, 44);
  ASSERT_TRUE(plain.block);
  EXPECT_EQ(plain.block->data.cue_sheet.tracks[1].number, 255);
  EXPECT_EQ(plain.block->data.cue_sheet.lead_in, 0u);
  const ReadResult cd = read_text(kTrackIndexed, true, 588);
  ASSERT_TRUE(cd.block);
  EXPECT_EQ(cd.block->data.cue_sheet.tracks[1].number, 170);
  EXPECT_EQ(cd.block->data.cue_sheet.lead_in, 88200u);
  EXPECT_TRUE(cd.block->data.cue_sheet.is_cd);
}

// The accepting side of the limits in Rejections. A change to a limit should move the pair
// together: 128 catalog digits pass and 129 fail, 254 tracks pass and 255 fail. A line may have
// 4095 bytes with its newline, here 4 + 4090 + 1, and one more is refused.
TEST(CuesheetRead, LimitsThatPass) {
  // The largest MM:SS:FF offset here, 3485779303422:03:53, is 15686006865399278 frames or
  // 9223372036854775464 samples. That is less than one frame below 2^63 - 1, so the next frame no
  // longer fits.
  const struct Case {
    std::string text;
    bool cdda;
  } cases[] = {
      {"REM " + std::string(4090, 'a') + "\n" + kTrackIndexed, false},
      {"CATALOG " + std::string(128, '1') + "\n" + kTrackIndexed, false},
      {kTrack + repeat("INDEX # #\n", 255), false},
      {kTrack + repeat("INDEX # #\n", 255, 1), false},
      {kTrack + repeat("INDEX # 00:00:#\n", 75), true},
      {repeat("TRACK 7 AUDIO\nINDEX 1 #\n", 254), false},
      {kTrackIndexed + repeat("TRACK # AUDIO\nINDEX 1 #:00:00\n", 98, 2), true},
      {kTrack + "INDEX 01 9223372036854775807\n", false},
      {kTrack + "INDEX 01 3485779303422:03:53\n", false},
      {kTrack + "INDEX 01 3485779303422:00:00\n", false},
      {"REM VELL__lead-in 88200\nREM VELL__lead-out 255 1000\n" + kTrackIndexed, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const ReadResult r = read_text(c.text, c.cdda, 1000);
    EXPECT_TRUE(r.block) << r.error << " at line " << r.line;
  }
}

// Many editors begin a text file with a UTF-8 byte-order mark: it is no part of the first line,
// and only there is it passed over.
TEST(CuesheetRead, ByteOrderMarkBeforeTheFirstLine) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, and the C and A of CATALOG are hex digits.
  const ReadResult marked = read_text("\xEF\xBB\xBF" "CATALOG 1234567890123\n" + kTrackIndexed, true, 588);
  ASSERT_TRUE(marked.block) << marked.error;
  EXPECT_STREQ(marked.block->data.cue_sheet.media_catalog_number, "1234567890123");
  const ReadResult later = read_text(kTrack + "\xEF\xBB\xBF" "INDEX 01 00:00:00\n", true, 588);
  EXPECT_FALSE(later.block);
  EXPECT_EQ(later.line, 2u);
}

// Reads a sheet, compares the written text with the exact expected form, then reads that text
// again. The expected text shows what gets normalised: ISRC hyphens go, numbers get two digits,
// MODE2/2352 becomes DATA, and the catalog is quoted where it contains a space.
TEST(CuesheetWrite, RoundTrips) {
  const struct Case {
    std::string text;
    bool cdda;
    // Used for both reads. The writer states the lead-out offset in its last line, and the second
    // read would refuse it if this value differed.
    uint64_t lead_out;
    std::string written;
  } cases[] = {
      {"CATALOG 1234567890123\n"
       "TRACK 01 AUDIO\nISRC AB-CDE-12-34567\nINDEX 01 00:00:00\n"
       "TRACK 02 AUDIO\nFLAGS PRE\nINDEX 00 00:02:00\nINDEX 01 03:12:74\n"
       "TRACK 03 MODE2/2352\nINDEX 01 120:00:00\n",
       true, 441000000,
       "CATALOG 1234567890123\nFILE \"dummy.wav\" WAVE\n"
       "  TRACK 01 AUDIO\n    ISRC ABCDE1234567\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    FLAGS PRE\n    INDEX 00 00:02:00\n    INDEX 01 03:12:74\n"
       "  TRACK 03 DATA\n    INDEX 01 120:00:00\n"
       "REM VELL__lead-in 88200\nREM VELL__lead-out 170 441000000\n"},
      {"CATALOG \"a b\"\nTRACK 5 AUDIO\nINDEX 1 12345\nTRACK 9 DATA\nINDEX 0 20000\nINDEX 1 20001\n"
       "REM VELL__lead-in 3\nREM VELL__lead-out 77 30000",
       false, 30000,
       "CATALOG \"a b\"\nFILE \"dummy.wav\" WAVE\n"
       "  TRACK 05 AUDIO\n    INDEX 01 12345\n"
       "  TRACK 09 DATA\n    INDEX 00 20000\n    INDEX 01 20001\n"
       "REM VELL__lead-in 3\nREM VELL__lead-out 77 30000\n"},
      // Decreasing index offsets are allowed without CD-DA and come back as they went in.
      {"TRACK 1 AUDIO\nINDEX 0 500\nINDEX 1 100\nREM VELL__lead-out 0 0\n", false, 0,
       "FILE \"dummy.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 500\n    INDEX 01 100\n"
       "REM VELL__lead-in 0\nREM VELL__lead-out 0 0\n"},
      // Past 2^32 CD frames the minutes are still right.
      {"TRACK 1 AUDIO\nINDEX 1 00:00:00\nTRACK 2 AUDIO\nINDEX 1 1000000000:00:00\n", true, 0,
       "FILE \"dummy.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
       "    INDEX 01 1000000000:00:00\nREM VELL__lead-in 88200\nREM VELL__lead-out 170 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    const ReadResult first = read_text(c.text, c.cdda, c.lead_out);
    ASSERT_TRUE(first.block) << first.error << " at line " << first.line;
    const std::string written = write_text(first.block.get());
    EXPECT_EQ(written, c.written);
    const ReadResult second = read_text(written, c.cdda, c.lead_out);
    ASSERT_TRUE(second.block) << second.error << " at line " << second.line;
    // Comparing the blocks catches a loss the text might not show, such as a relative index offset
    // that wrapped. With indices at 500 and 100, the second is stored as 100 - 500 modulo 2^64,
    // and adding the track offset of 500 gives 100 again.
    EXPECT_TRUE(VELL__metadata_object_is_equal(first.block.get(), second.block.get()));
    // Written text is a fixed point: writing what was read back changes nothing more.
    EXPECT_EQ(write_text(second.block.get()), written);
  }
}

// Blocks built by hand can hold what the reader would refuse or never produce, such as no tracks
// or CD-DA offsets that are not whole frames.
TEST(CuesheetWrite, BlocksNotFromTheReader) {
  MetadataObjectPtr block = new_object(VELL__METADATA_TYPE_CUESHEET);
  ASSERT_TRUE(block);
  // No tracks at all: nothing is read before the track array, and no lead-out line is made up.
  EXPECT_EQ(write_text(block.get(), "x.wav WAVE"), "FILE x.wav WAVE\nREM VELL__lead-in 0\n");

  // CD-DA positions are rounded down to whole frames: 88200 is 00:02:00, 88787 too.
  VELL__CueSheet &s = block->data.cue_sheet;
  // This flag selects MM:SS:FF for index positions; without it they are written as sample counts.
  s.is_cd = true;
  // Two tracks are needed for one to be listed, since the last entry in the array is written as
  // the lead-out line and not as a TRACK.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(block.get(), 0));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(block.get(), 1));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_blank_index(block.get(), 0, 0));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_blank_index(block.get(), 0, 1));
  s.tracks[0].number = 1;
  // 88200 / 588 = 150 frames, and at 75 frames a second that is 2 seconds.
  s.tracks[0].offset = 88200;
  s.tracks[0].indices[0].number = 1;
  s.tracks[0].indices[1].number = 2;
  // Relative to the track: 88200 + 587 = 88787, one sample short of frame 151.
  s.tracks[0].indices[1].offset = 587;
  s.tracks[1].number = 170;
  // Not a multiple of 588, which shows that the lead-out is written in samples with no rounding,
  // even for CD-DA.
  s.tracks[1].offset = 123456;
  EXPECT_EQ(write_text(block.get(), "f"),
            "FILE f\n  TRACK 01 AUDIO\n    INDEX 01 00:02:00\n    INDEX 02 00:02:00\n"
            "REM VELL__lead-in 0\nREM VELL__lead-out 170 123456\n");
}

// Checks both directions, with 75 frames to a second and 60 * 75 = 4500 to a minute. The largest
// 32-bit input splits into 954437 * 4500 + 10 * 75 + 45 = 4294967295.
TEST(Cuesheet, CdFrameConversions) {
  EXPECT_EQ(grabbag__cuesheet_msf_to_cd_frames(2, 3, 4), 2u * 4500 + 3 * 75 + 4);
  const struct {
    uint32_t frames, m, s, f;
  } cases[] = {{0, 0, 0, 0}, {150, 0, 2, 0}, {4499, 0, 59, 74}, {4500, 1, 0, 0}, {UINT32_MAX, 954437, 10, 45}};
  for (const auto &c : cases) {
    // No case expects 9 in any field, so an output the function left unset would be noticed, even
    // where the right answer is 0.
    uint32_t m = 9, s = 9, f = 9;
    grabbag__cuesheet_cd_frames_to_msf(c.frames, &m, &s, &f);
    EXPECT_EQ(m, c.m) << c.frames;
    EXPECT_EQ(s, c.s) << c.frames;
    EXPECT_EQ(f, c.f) << c.frames;
    // Converting back must give the starting count, which also shows that the sum does not
    // overflow at the top of the range.
    EXPECT_EQ(grabbag__cuesheet_msf_to_cd_frames(m, s, f), c.frames);
  }
}
