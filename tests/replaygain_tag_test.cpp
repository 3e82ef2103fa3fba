/*
 * Checks how ReplayGain fields are read from a comment block, how a playback scale is worked out
 * from them, and how the writers put them into streams on disk. The reading tests build a block in
 * memory and compare the parsed numbers exactly. The writing tests encode one shared piece of
 * audio, save it in a scratch directory, run a writer and then look at the file again as a comment
 * list, as block headers parsed by hand and as raw audio bytes. Where a test measures first, the
 * run must be begun before the file is measured, and the album result is taken after the track.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "grabbag/replaygain.h"
#include "support/comma_locale.h"
#include "support/encoder_harness.h"
#include "support/metadata_objects.h"
#include "support/scratch_dir.h"
#include "support/stream_builder.h"

namespace {

// Entries go in one by one in the order given, which the repeated-field case relies on. A refused
// entry is a non-fatal failure naming its text, so the block still comes back to the caller.
MetadataObjectPtr tags(const std::vector<std::string> &entries) {
  MetadataObjectPtr block = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  for (const std::string &e : entries) {
    EXPECT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(block.get(), text_entry(e.c_str()), true)) << e;
  }
  return block;
}

// The five values all differ, so a reader that mixes up track and album, or gain and peak, cannot
// pass. The reference is 83.0 because 89.0 is what the cases expect when the field is absent.
const std::vector<std::string> kAllFive = {
    "REPLAYGAIN_REFERENCE_LOUDNESS=83.0 dB", "REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_TRACK_PEAK=0.98765432",
    "REPLAYGAIN_ALBUM_GAIN=+2.25 dB",        "REPLAYGAIN_ALBUM_PEAK=1.00000000",
};

}  // namespace

TEST(ReplayGainReadTags, ChosenKindFallbackAndStrictness) {
  // Preloaded into the outputs before each read. A case that expects this value therefore asserts
  // that the reader never wrote that output.
  constexpr double kUnset = -1000.0;
  // With strict set, only the kind chosen by album_mode will do; without it the other kind may
  // stand in. An album-only block read in track mode gives -1.0 and 0.5 when strict is false, but
  // fails with gain and peak untouched when it is true. The reference is expected to be set even
  // in the cases that fail.
  const struct Case {
    const char *what;
    std::vector<std::string> entries;
    bool album_mode, strict, ok;
    double reference, gain, peak;
  } cases[] = {
      {"track", kAllFive, false, true, true, 83.0, -7.5, 0.98765432},
      {"album", kAllFive, true, true, true, 83.0, 2.25, 1.0},
      {"album only, either kind accepted",
       {"REPLAYGAIN_ALBUM_GAIN=-1.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.5"}, false, false, true, 89.0, -1.0, 0.5},
      {"album only, track demanded",
       {"REPLAYGAIN_ALBUM_GAIN=-1.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.5"}, false, true, false, 89.0, kUnset, kUnset},
      {"track only, album preferred",
       {"REPLAYGAIN_TRACK_GAIN=+0.10 dB", "REPLAYGAIN_TRACK_PEAK=0.25"}, true, false, true, 89.0, 0.1, 0.25},
      {"names match in any case, values after blanks and a plus",
       {"replaygain_reference_loudness=  90.5dB", "ReplayGain_Track_Gain=+3.5", "replaygain_track_peak=\t0.75"},
       false, true, true, 90.5, 3.5, 0.75},
      {"the first of repeated fields",
       {"REPLAYGAIN_TRACK_GAIN=-2 dB", "REPLAYGAIN_TRACK_GAIN=-9 dB", "REPLAYGAIN_TRACK_PEAK=0.5",
        "REPLAYGAIN_TRACK_PEAK=0.9"},
       false, true, true, 89.0, -2.0, 0.5},
      {"unreadable reference and track gain fall back",
       {"REPLAYGAIN_REFERENCE_LOUDNESS=loud", "REPLAYGAIN_TRACK_GAIN=dB", "REPLAYGAIN_TRACK_PEAK=0.3",
        "REPLAYGAIN_ALBUM_GAIN=-4.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.6"},
       false, false, true, 89.0, -4.0, 0.6},
      // The gain read before the missing peak is kept, and the album pair is absent too.
      {"gain without peak", {"REPLAYGAIN_TRACK_GAIN=-6.00 dB"}, false, false, false, 89.0, -6.0, kUnset},
      {"empty value", {"REPLAYGAIN_TRACK_GAIN=", "REPLAYGAIN_TRACK_PEAK=0.5"}, false, true, false, 89.0, kUnset,
       kUnset},
      {"none", {"TITLE=x"}, true, false, false, 89.0, kUnset, kUnset},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const MetadataObjectPtr block = tags(c.entries);
    double reference = kUnset, gain = kUnset, peak = kUnset;
    EXPECT_EQ(c.ok, grabbag__replaygain_read_tags(block.get(), c.album_mode, c.strict, &reference, &gain, &peak));
    EXPECT_EQ(c.reference, reference);
    // Exact comparison is intended: the text must parse to the same double as the literal in the
    // table, so 0.98765432 may not pass through a float on the way.
    EXPECT_EQ(c.gain, gain);
    EXPECT_EQ(c.peak, peak);
  }
}

// A user locale with a decimal comma must not truncate "-7.50" to -7.
TEST(ReplayGainReadTags, DecimalPointWhateverTheLocale) {
  // The object lives until the end of the test, so the read below happens while the comma locale
  // is in force.
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  const MetadataObjectPtr block = tags(kAllFive);
  double reference, gain, peak;
  ASSERT_TRUE(grabbag__replaygain_read_tags(block.get(), false, true, &reference, &gain, &peak));
  // This value alone would not reveal a locale-dependent parse, since 83.0 cut at the point is
  // still 83. The next two would: -7.50 would become -7 and 0.98765432 would become 0.
  EXPECT_EQ(83.0, reference);
  EXPECT_EQ(-7.5, gain);
  EXPECT_EQ(0.98765432, peak);
}

// The expected scale is 10^((gain + preamp) / 20), limited to 1 / peak when prevention is on. For
// peak 0.5, gain 14 and preamp 6 the sum is 20 dB, a factor of 10, which the limit cuts to 2. For
// peak 0.05 the limit is 20, so the 10 stands. A zero or negative peak sets no limit.
TEST(ReplayGainPlaybackScale, GainPreampAndClippingPrevention) {
  const struct {
    double peak, gain, preamp;
    bool prevent;
    float scale;
  } cases[] = {
      {0.5, 0.0, 0.0, false, 1.0f},    {1.25, 0.0, 0.0, false, 1.0f}, {1.25, 0.0, 0.0, true, 0.8f},
      {0.5, 20.0, 0.0, false, 10.0f},  {0.5, 20.0, 0.0, true, 2.0f},  {0.05, 20.0, 0.0, true, 10.0f},
      {0.5, -26.0, 6.0, false, 0.1f},  {0.5, 14.0, 6.0, true, 2.0f},  {0.0, 20.0, 0.0, true, 10.0f},
      {-1.0, 20.0, 0.0, true, 10.0f},
  };
  for (const auto &c : cases) {
    const double scale = grabbag__replaygain_playback_scale(c.peak, c.gain, c.preamp, c.prevent);
    // The returned double must equal the expected float exactly, so the result has to be rounded
    // to float precision. A scale of 0.1 kept in full double precision would differ from 0.1f
    // widened to double.
    EXPECT_EQ(static_cast<double>(c.scale), scale) << c.peak << " " << c.gain << " " << c.preamp << " " << c.prevent;
  }
}

// ---------------------------------------------------------------------------------------------
// Tagging files
// ---------------------------------------------------------------------------------------------

namespace {

using vell_test::Bytes;

// The length counts the block's content only, without the four header bytes in front of it.
struct BlockHeader {
  uint32_t type, length;
};

// The blocks of a stream's head and the offset where its frames begin.
struct Layout {
  std::vector<BlockHeader> blocks;
  size_t audio_offset = 0;
};

// Each header is one byte holding the last-block flag in its top bit and the type in the other
// seven, then a 24-bit big-endian length. A first header of 00 00 00 22 gives type 0 and length
// 34, so the next header is at 4 + 4 + 34 = 42.
Layout layout_of(const Bytes &bytes) {
  Layout layout;
  size_t at = 4;  // the marker
  bool last = false;
  // The size check ends the walk when fewer than four bytes are left for a header, so a head
  // without a last-block flag cannot cause a read past the end.
  while (!last && at + 4 <= bytes.size()) {
    last = (bytes[at] & 0x80) != 0;
    const uint32_t length = (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    layout.blocks.push_back({bytes[at] & 0x7Fu, length});
    at += 4 + length;
  }
  layout.audio_offset = at;
  return layout;
}

// The stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty result, which then fails the comparison with a non-empty original.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream needs a complete head, because the offset from layout_of is used as an iterator
// position without a further check.
Bytes audio_bytes(const Bytes &stream) {
  return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(layout_of(stream).audio_offset), stream.end());
}

// An unreadable file and a block without comments both give an empty list; callers compare with
// non-empty expectations, so either one fails there. Entries are copied by their stored length and
// not up to a terminator.
std::vector<std::string> comments_of(const std::string &path) {
  VELL__MetadataObject *tags = nullptr;
  std::vector<std::string> out;
  if (!VELL__metadata_get_tags(path.c_str(), &tags)) return out;
  const VELL__VorbisComment &vc = tags->data.vorbis_comment;
  for (uint32_t i = 0; i < vc.num_comments; i++)
    out.emplace_back(reinterpret_cast<const char *>(vc.comments[i].entry), vc.comments[i].length);
  // The caller of VELL__metadata_get_tags owns the object. The strings in the result are copies,
  // so none of them points into what is freed here.
  VELL__metadata_object_delete(tags);
  return out;
}

// Returns the permission bits with setuid, setgid and sticky, or 0 when stat fails, a value no
// test expects.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Generated on the first call and kept for the whole process, so the samples that were encoded can
// be compared with the decoded ones by calling this again.
const vell_test::Audio &test_audio() {
  static const vell_test::Audio audio = vell_test::music_audio(2, 16, 30000, 11);
  return audio;
}

// A stream made by the library's encoder from test_audio, with the given comments (no
// VORBIS_COMMENT block when there are none) and a PADDING block of padding bytes (none when 0).
Bytes encoded_stream(const std::vector<std::string> &comments, uint32_t padding) {
  // Owns the blocks until the encoder is done with them; the list below only borrows raw pointers
  // from it.
  std::vector<MetadataObjectPtr> owned;
  if (!comments.empty()) owned.push_back(tags(comments));
  if (padding > 0) {
    owned.push_back(new_object(VELL__METADATA_TYPE_PADDING));
    owned.back()->length = padding;
  }
  std::vector<VELL__MetadataObject *> list;
  for (auto &o : owned) list.push_back(o.get());
  vell_test::EncodeConfig config;
  const vell_test::Encoded encoded =
      vell_test::encode(config, test_audio().samples, vell_test::Feed::Whole, list.empty() ? nullptr : list.data(),
                        static_cast<uint32_t>(list.size()));
  EXPECT_TRUE(encoded.ok);
  return encoded.sink.bytes;
}

std::string write_file(const ScratchDir &dir, const std::string &name, const Bytes &bytes) {
  return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// The C library's own printf supplies the expected text, so the decimal point follows the current
// locale and callers must format while that is "C". The buffer has ample room: 3.4e38 with eight
// decimals takes 39 digits, a point and 8 more.
std::string c_format(const char *format, const char *name, double value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, name, value);
  return buffer;
}

}  // namespace

namespace {

// Runs a tag writer on the file opened for update, and closes it.
const char *with_open_file(const std::string &path, const char *(*write)(FILE *)) {
  // Update mode neither truncates nor creates the file, so a wrong path is reported and does not
  // leave a new file behind.
  FILE *f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return "cannot open";
  const char *error = write(f);
  // The file is closed whatever the writer returned. The writer's error takes precedence, and a
  // failed close is reported only when the writer succeeded.
  return std::fclose(f) != 0 && error == nullptr ? "close failed" : error;
}

}  // namespace

// Measuring and tagging a stream writes the five fields after the comments it had (replacing an
// old ReplayGain field), leaves every audio byte as it was, and reads back as measured.
TEST(ReplayGainTagFile, WritesTheFiveFieldsAndLeavesTheAudio) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The old gain field sits between two ordinary comments, which shows that removing it keeps the
  // others and their order.
  const Bytes original = encoded_stream({"TITLE=x", "REPLAYGAIN_TRACK_GAIN=+9.99 dB", "ARTIST=y"}, 1024);
  const std::string path = write_file(dir, "a.vel", original);

  ASSERT_TRUE(grabbag__replaygain_begin(44100));
  float track_gain, track_peak, album_gain, album_peak;
  ASSERT_EQ(nullptr, grabbag__replaygain_measure_file(path.c_str(), &track_gain, &track_peak));
  grabbag__replaygain_album_result(&album_gain, &album_peak);
  // The album pair comes before the track pair in the arguments, the reverse of the order in which
  // the fields are stored.
  ASSERT_EQ(nullptr, grabbag__replaygain_tag_file(path.c_str(), album_gain, album_peak, track_gain, track_peak, false));

  const std::vector<std::string> expected = {
      "TITLE=x",
      "ARTIST=y",
      "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB",
      c_format("%s=%+2.2f dB", "REPLAYGAIN_TRACK_GAIN", track_gain),
      c_format("%s=%1.8f", "REPLAYGAIN_TRACK_PEAK", track_peak),
      c_format("%s=%+2.2f dB", "REPLAYGAIN_ALBUM_GAIN", album_gain),
      c_format("%s=%1.8f", "REPLAYGAIN_ALBUM_PEAK", album_peak),
  };
  EXPECT_EQ(expected, comments_of(path));

  const Bytes tagged = read_file(path);
  EXPECT_EQ(audio_bytes(original), audio_bytes(tagged));
  EXPECT_EQ(original.size(), tagged.size()) << "the padding took the growth";
  // Equal audio bytes do not prove that the head still leads to them; a full decode does.
  const vell_test::Decoded decoded = vell_test::decode(tagged);
  EXPECT_TRUE(decoded.finished);
  EXPECT_EQ(test_audio().samples, decoded.samples);

  VELL__MetadataObject *block = nullptr;
  ASSERT_TRUE(VELL__metadata_get_tags(path.c_str(), &block));
  // Takes ownership at once, so that a later ASSERT returning early does not leak the block.
  const MetadataObjectPtr owned(block);
  double reference, gain, peak;
  ASSERT_TRUE(grabbag__replaygain_read_tags(block, false, true, &reference, &gain, &peak));
  EXPECT_EQ(89.0, reference);
  // The tolerances are half a unit of the last stored digit: 0.005 for a gain with two decimals,
  // 5e-9 for a peak with eight.
  EXPECT_NEAR(track_gain, gain, 0.005);
  EXPECT_NEAR(track_peak, peak, 5e-9);
  ASSERT_TRUE(grabbag__replaygain_read_tags(block, true, true, &reference, &gain, &peak));
  EXPECT_NEAR(album_gain, gain, 0.005);
  EXPECT_NEAR(album_peak, peak, 5e-9);
}

// Each writer stores its own fields only; writing again replaces them (one entry each); a
// stream without a VORBIS_COMMENT block gets one, ahead of the padding.
TEST(ReplayGainTagFile, EachWriterItsFieldsOnce) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  using Writer = const char *(*)(const std::string &);
  // The lambdas capture nothing, so each converts to the plain function pointer in Writer.
  const struct {
    const char *what;
    Writer write;
    std::vector<std::string> entries;
    // Whether the modification time must survive the writes. It is true for the rows that pass
    // true as the writer's last argument.
    bool keeps_times = false;
  } cases[] = {
      {"reference", [](const std::string &p) { return grabbag__replaygain_tag_file_reference(p.c_str(), false); },
       {"REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB"}},
      {"track", [](const std::string &p) { return grabbag__replaygain_tag_file_track(p.c_str(), -7.5f, 0.5f, false); },
       {"REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_TRACK_PEAK=0.50000000"}},
      {"album", [](const std::string &p) { return grabbag__replaygain_tag_file_album(p.c_str(), 3.0f, 1.0f, false); },
       {"REPLAYGAIN_ALBUM_GAIN=+3.00 dB", "REPLAYGAIN_ALBUM_PEAK=1.00000000"}},
      {"all",
       [](const std::string &p) { return grabbag__replaygain_tag_file(p.c_str(), 3.0f, 1.0f, -7.5f, 0.5f, false); },
       {"REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB", "REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_TRACK_PEAK=0.50000000",
        "REPLAYGAIN_ALBUM_GAIN=+3.00 dB", "REPLAYGAIN_ALBUM_PEAK=1.00000000"}},
      // Through an open file, every byte through its descriptor: in place, or (without padding)
      // through a temporary file copied back.
      {"reference, open file",
       [](const std::string &p) { return with_open_file(p, [](FILE *f) {
           return grabbag__replaygain_tag_open_file_reference(f, true); }); },
       {"REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB"}, true},
      {"track, open file",
       [](const std::string &p) { return with_open_file(p, [](FILE *f) {
           return grabbag__replaygain_tag_open_file_track(f, -7.5f, 0.5f, true); }); },
       {"REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_TRACK_PEAK=0.50000000"}, true},
      {"album, open file",
       [](const std::string &p) { return with_open_file(p, [](FILE *f) {
           return grabbag__replaygain_tag_open_file_album(f, 3.0f, 1.0f, true); }); },
       {"REPLAYGAIN_ALBUM_GAIN=+3.00 dB", "REPLAYGAIN_ALBUM_PEAK=1.00000000"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t padding : {0u, 512u}) {
      SCOPED_TRACE(padding);
      const Bytes original = encoded_stream({}, padding);
      const std::string path = write_file(dir, "f.vel", original);
      // A fixed time far in the past, so that a write stamping the current time cannot be mistaken
      // for one that kept it.
      const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old_times, 0));
      ASSERT_EQ(nullptr, c.write(path));
      // The first call had to create the block; this one finds its own fields there and must
      // replace them, or comments_of would list them twice.
      ASSERT_EQ(nullptr, c.write(path));
      EXPECT_EQ(c.entries, comments_of(path));
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st));
      // Comparing two booleans checks both directions: the time must stay where it is to be kept,
      // and must move where it is not.
      EXPECT_EQ(c.keeps_times, st.st_mtim.tv_sec == 1000000000);
      const Bytes tagged = read_file(path);
      EXPECT_EQ(audio_bytes(original), audio_bytes(tagged));
      std::vector<uint32_t> types;
      for (const BlockHeader &b : layout_of(tagged).blocks) types.push_back(b.type);
      const std::vector<uint32_t> expected_types =
          padding ? std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_VORBIS_COMMENT,
                                          VELL__METADATA_TYPE_PADDING}
                  : std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_VORBIS_COMMENT};
      EXPECT_EQ(expected_types, types);
    }
  }
}

// The numbers read as the "C" locale's printf writes them, rounding included, and stay so under
// a user locale with a decimal comma.
TEST(ReplayGainTagFile, NumbersAsTheCLocalePrintsThem) {
  // The expected strings below are formatted under the current locale, so the test first makes
  // sure of its decimal point.
  ASSERT_STREQ(".", std::localeconv()->decimal_point);
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = write_file(dir, "f.vel", encoded_stream({"TITLE=x"}, 4096));
  // The values probe rounding, sign and length. 0.125 is an exact tie, while 2.675f lies just
  // below 2.675 and so prints as 2.67. -0.0f and -0.004999f keep their minus sign, and 3.4e38
  // fills 39 digits before the point.
  const float values[] = {0.0f,      -0.0f,     0.125f,     -0.125f,    0.375f,      2.675f,    -2.675f,
                          1.005f,    0.999995f, 0.5f,       1.0f,       1.25f,       -7.5f,     64.82f,
                          -24601.0f, 12.345f,   0.0000001f, 0.00000001f, 0.123456785f, 1e-20f,  3.4e38f,
                          -3.4e38f,  99.995f,   -0.004999f, 0.99999999f, 0.98765432f};
  // All expected texts are built here, before the comma locale is switched on, because c_format
  // would otherwise print commas itself.
  std::vector<std::pair<std::array<float, 4>, std::vector<std::string>>> rounds;
  for (size_t i = 0; i < std::size(values); i++) {
    // Four neighbours with wrap-around, so every value takes a turn in each of the four fields.
    // For the last of the 26, i = 25, they are values 25, 0, 1 and 2. Positions 0 and 1 are the
    // album pair, 2 and 3 the track pair, as the writer takes them.
    const std::array<float, 4> v = {values[i], values[(i + 1) % std::size(values)],
                                    values[(i + 2) % std::size(values)], values[(i + 3) % std::size(values)]};
    rounds.push_back({v,
                      {"TITLE=x", "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB",
                       c_format("%s=%+2.2f dB", "REPLAYGAIN_TRACK_GAIN", v[2]),
                       c_format("%s=%1.8f", "REPLAYGAIN_TRACK_PEAK", v[3]),
                       c_format("%s=%+2.2f dB", "REPLAYGAIN_ALBUM_GAIN", v[0]),
                       c_format("%s=%1.8f", "REPLAYGAIN_ALBUM_PEAK", v[1])}});
  }
  for (const auto &[v, entries] : rounds) {
    // Every round retags the same file, so each write replaces the fields of the round before,
    // whose text may be longer or shorter.
    ASSERT_EQ(nullptr, grabbag__replaygain_tag_file(path.c_str(), v[0], v[1], v[2], v[3], false));
    EXPECT_EQ(entries, comments_of(path));
  }
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  // The second pass expects the very same strings as the first, now with the comma locale active.
  for (const auto &[v, entries] : rounds) {
    ASSERT_EQ(nullptr, grabbag__replaygain_tag_file(path.c_str(), v[0], v[1], v[2], v[3], false));
    EXPECT_EQ(entries, comments_of(path));
  }
}

// A read-only file is tagged and has its own mode again afterwards, whether the tags fit in
// place or the whole file was rewritten; with preserve_file_stats its modification time stays.
TEST(ReplayGainTagFile, ReadOnlyFileStaysReadOnly) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    uint32_t padding;
    bool preserve;
    // The modes differ between cases, so a writer that put back one fixed mode would not pass.
    mode_t mode;
  } cases[] = {{4096, true, 0444}, {0, true, 0444}, {0, false, 0440}, {4096, false, 0400}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.padding << " " << c.preserve);
    const std::string path = write_file(dir, "ro.vel", encoded_stream({"TITLE=x"}, c.padding));
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old_times, 0));
    // Comes last because the file must be complete before it turns read-only; changing the mode
    // does not touch the modification time set above.
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    EXPECT_EQ(nullptr, grabbag__replaygain_tag_file(path.c_str(), 1.0f, 0.5f, 2.0f, 0.25f, c.preserve));
    EXPECT_EQ(c.mode, mode_of(path));
    // TITLE plus the five ReplayGain fields.
    EXPECT_EQ(6u, comments_of(path).size());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    if (c.preserve) {
      EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    }
    // The file is still read-only here, so an ordinary user could not overwrite it under the same
    // name in the next round.
    ASSERT_EQ(0, unlink(path.c_str()));
  }
}

// A write that fails (growing tags without padding need a new file, which a read-only
// directory refuses) reports the chain's status and leaves the file as it was, read-only
// included. Root may write anywhere, so as root the attempt runs in a child process as the
// unprivileged user "nobody".
TEST(ReplayGainTagFile, FailedWriteLeavesTheFileReadOnly) {
  ScratchDir locked;
  ASSERT_TRUE(locked.ok());
  const Bytes original = encoded_stream({"TITLE=x"}, 0);
  const std::string path = write_file(locked, "ro.vel", original);
  const std::string directory = locked.path("");
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // The child runs as this user, and only the owner of a file may change its mode, so file and
    // directory must belong to it before the attempt.
    ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, chown(directory.c_str(), kNobody, kNobody));
  }
  ASSERT_EQ(0, chmod(path.c_str(), 0440));
  ASSERT_EQ(0, chmod(directory.c_str(), 0555));
  // Runs in the child and ends it with a code that tells the outcomes apart: 2 when privileges
  // could not be dropped, 3 when the error was missing or of another kind, 4 when the mode
  // changed, 0 when all held. std::_Exit skips the exit handlers inherited from the parent.
  const auto attempt = [&] {
    // The group has to go first: once the user id is given up, the process may no longer change
    // its group.
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(2);
    const char *error = grabbag__replaygain_tag_file(path.c_str(), 1.0f, 0.5f, 2.0f, 0.25f, false);
    // 28 is the length of the prefix, so any chain status is accepted and the test does not depend
    // on which one is reported.
    const bool reported = error != nullptr && std::strncmp(error, "VELL__METADATA_CHAIN_STATUS_", 28) == 0;
    std::_Exit(!reported ? 3 : mode_of(path) != 0440 ? 4 : 0);
  };
  // The statement runs in a separate process, so the parent keeps its own user id for the checks
  // that follow.
  EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(0440u, mode_of(path));
  EXPECT_EQ(original, read_file(path));
  // Gives back write permission, without which an ordinary user could not delete the entries of
  // the directory.
  ASSERT_EQ(0, chmod(directory.c_str(), 0755));
}

TEST(ReplayGainTagFile, FilesThatCannotBeReadAreLeftAlone) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Only the letter x, so the stream marker is not found and the file must be refused before
  // anything is written.
  const std::string text = dir.write("text", std::string(3000, 'x'));
  EXPECT_STREQ("VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE",
               grabbag__replaygain_tag_file(text.c_str(), 0.0f, 0.0f, 0.0f, 0.0f, false));
  EXPECT_EQ(Bytes(3000, 'x'), read_file(text));
  EXPECT_STREQ("VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE",
               grabbag__replaygain_tag_file_reference(dir.path("missing").c_str(), false));
  // A failed attempt on a missing path must not have created the file.
  struct stat st;
  EXPECT_NE(0, stat(dir.path("missing").c_str(), &st));
}
