// vell's option record as the command-line scan fills it: the contract the per-file drivers and
// the encoder set-up read.
#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "libvell/metadata.h"
#include "options.h"
#include "utils.h"

namespace {

// Scans one command line from fresh defaults. The argument texts stay alive in `storage`, as
// the record borrows them.
class Scan {
 public:
  // Releases the record before filling it, since option_values is shared by all scans and may
  // still hold the previous one's data. The arguments are taken by value and moved into storage_,
  // so argv_ can point at characters the object owns.
  explicit Scan(std::vector<std::string> args, int32_t initial_verbosity = 0) : storage_(std::move(args)) {
    options_release();
    EXPECT_TRUE(options_set_defaults());
    // Set after the defaults and before the parse, so that -s and its relatives act on a starting
    // level the test has chosen.
    verbosity = initial_verbosity;
    argv_.push_back(const_cast<char *>("vell"));
    for (auto &a : storage_) argv_.push_back(a.data());
    // argv ends with a null pointer, as C requires, and the count passed below leaves it out: for
    // {"-d"} argv_ holds three entries and argc is 2.
    argv_.push_back(nullptr);
    optind = 0;  // full rescan, POSIXLY_CORRECT read afresh
    status = options_parse_command_line(static_cast<int>(argv_.size() - 1), argv_.data());
  }
  // Frees what the scan put into option_values, so a test must read the record while its Scan is
  // still in scope.
  ~Scan() { options_release(); }
  // Result of the parse: 0 when the command line was accepted, 1 when it was refused.
  int status;

 private:
  // Must not change once argv_ is filled: a short string may keep its characters inside the string
  // object, so moving or growing the vector's elements would leave argv_ dangling.
  std::vector<std::string> storage_;
  std::vector<char *> argv_;
};

// Flattened copy of one encoder setting, so that whole lists can be compared and printed whichever
// member of setting_value holds the value.
struct Step {
  EncoderSettingKind kind;
  int32_t value;  // the integer, or the flag as 0/1
};

// Copies the settings in stored order out of the live record. A flag kind missing from is_flag
// would be read through the integer member. Text settings have no place in a Step, which is why
// the apodization check reads the record directly.
std::vector<Step> settings() {
  std::vector<Step> steps;
  for (uint32_t i = 0; i < option_values.num_encoder_settings; i++) {
    const EncoderSettingStep &s = option_values.encoder_settings[i];
    const bool is_flag = s.kind == SETTING_DO_MID_SIDE_STEREO || s.kind == SETTING_LOOSE_MID_SIDE_STEREO ||
                         s.kind == SETTING_DO_QLP_COEFF_PREC_SEARCH || s.kind == SETTING_DO_EXHAUSTIVE_MODEL_SEARCH;
    steps.push_back({s.kind, is_flag ? (s.setting_value.flag ? 1 : 0) : s.setting_value.integer});
  }
  return steps;
}

// Lets EXPECT_EQ compare two vectors of steps; it is found by argument-dependent lookup because it
// shares the namespace of Step.
bool operator==(const Step &a, const Step &b) { return a.kind == b.kind && a.value == b.value; }
// GoogleTest picks this up by name for failure messages; without it a Step would be shown as raw
// bytes.
void PrintTo(const Step &s, std::ostream *os) { *os << "{" << s.kind << ", " << s.value << "}"; }

// Builds the string from the stored length instead of relying on a terminator. The index is not
// checked, so callers assert num_comments first.
std::string comment(uint32_t i) {
  const VELL__VorbisCommentEntry &e = option_values.tags->data.vorbis_comment.comments[i];
  return std::string(reinterpret_cast<const char *>(e.entry), e.length);
}

}  // namespace

// An empty command line must leave the defaults intact. Several of them are markers for "not
// given" that differ from values an option can set.
TEST(VellOptions, Defaults) {
  Scan scan({});
  ASSERT_EQ(scan.status, 0);
  const EncoderDecoderOptions &o = option_values;
  EXPECT_FALSE(o.help || o.explain || o.version || o.decode || o.verify || o.warnings_as_errors || o.force ||
               o.decode_through_errors || o.lax || o.test || o.analyze || o.to_stdout || o.force_aiff_format ||
               o.force_raw_format || o.delete_input_file || o.keep_foreign_metadata || o.replay_gain ||
               o.ignore_chunk_sizes || o.sector_align || o.channel_map_none || o.disable_constant_subframes ||
               o.disable_fixed_subframes || o.disable_verbatim_subframes);
  EXPECT_TRUE(o.utf8_convert && o.cued_seekpoints && o.md5_sum);
  EXPECT_FALSE(o.replay_gain_apply.apply);
  EXPECT_TRUE(o.replay_gain_apply.use_album_gain);
  EXPECT_EQ(o.replay_gain_apply.limiter, LIMITER_HARD);
  EXPECT_EQ(o.replay_gain_apply.noise_shaping, 1u);
  EXPECT_EQ(o.replay_gain_apply.preamp_db, 0.0);
  EXPECT_EQ(o.output_name, nullptr);
  EXPECT_EQ(o.output_prefix, nullptr);
  EXPECT_EQ(o.skip, nullptr);
  EXPECT_EQ(o.until, nullptr);
  EXPECT_EQ(o.cue, nullptr);
  EXPECT_EQ(o.cuesheet, nullptr);
  // -1 means no padding request was made; --no-padding and -P- store 0 instead.
  EXPECT_EQ(o.padding_length, -1);
  // The list starts with one entry, level 5, so the expected lists in the next test begin with it
  // and options are appended behind it.
  EXPECT_EQ(settings(), (std::vector<Step>{{SETTING_COMPRESSION_LEVEL, 5}}));
  const RawFormatOptions &r = o.raw_format;
  // -1 has all bits set, so the AND of the five fields is -1 just when all five are -1; a single
  // field of 2 would make the result 2.
  EXPECT_EQ(r.is_big_endian & r.is_unsigned & r.channels & r.bits_per_sample & r.sample_rate, -1);
  EXPECT_EQ(o.input_size, -1);
  EXPECT_STREQ(o.seekpoints, "");
  // -1 tells "no seek point option" apart from the 0 that "-S -" and --no-seektable leave.
  EXPECT_EQ(o.num_seekpoints, -1);
  EXPECT_EQ(o.num_files, 0u);
  EXPECT_EQ(o.files, nullptr);
  // Fatal on failure, as the following checks dereference the pointer.
  ASSERT_NE(o.tags, nullptr);
  EXPECT_EQ(o.tags->type, VELL__METADATA_TYPE_VORBIS_COMMENT);
  EXPECT_EQ(o.tags->data.vorbis_comment.num_comments, 0u);
  EXPECT_EQ(o.num_pictures, 0u);
  EXPECT_EQ(verbosity, 0);
}

// Settings are appended as they come, not merged: "-8 -b 1152" and "-b 1152 -8" give different
// lists, and repeated levels all stay. One option may add two steps: -m, -M and their negations
// set both stereo flags, and "-r 3" sets a minimum of 0 along with the maximum of 3.
TEST(VellOptions, EncoderSettingsKeepCommandLineOrder) {
  using V = std::vector<Step>;
  const Step L5{SETTING_COMPRESSION_LEVEL, 5};
  struct Case {
    std::vector<std::string> args;
    V steps;
  } cases[] = {
      {{"-8", "-b", "1152"}, {L5, {SETTING_COMPRESSION_LEVEL, 8}, {SETTING_BLOCKSIZE, 1152}}},
      {{"-b", "1152", "-8"}, {L5, {SETTING_BLOCKSIZE, 1152}, {SETTING_COMPRESSION_LEVEL, 8}}},
      {{"--fast", "--best", "--compression-level-3", "-0"},
       {L5, {SETTING_COMPRESSION_LEVEL, 0}, {SETTING_COMPRESSION_LEVEL, 8}, {SETTING_COMPRESSION_LEVEL, 3},
        {SETTING_COMPRESSION_LEVEL, 0}}},
      {{"-m"}, {L5, {SETTING_DO_MID_SIDE_STEREO, 1}, {SETTING_LOOSE_MID_SIDE_STEREO, 0}}},
      {{"-M"}, {L5, {SETTING_DO_MID_SIDE_STEREO, 1}, {SETTING_LOOSE_MID_SIDE_STEREO, 1}}},
      {{"--no-mid-side"}, {L5, {SETTING_DO_MID_SIDE_STEREO, 0}, {SETTING_LOOSE_MID_SIDE_STEREO, 0}}},
      {{"--no-adaptive-mid-side"}, {L5, {SETTING_DO_MID_SIDE_STEREO, 0}, {SETTING_LOOSE_MID_SIDE_STEREO, 0}}},
      {{"-e", "--no-exhaustive-model-search"},
       {L5, {SETTING_DO_EXHAUSTIVE_MODEL_SEARCH, 1}, {SETTING_DO_EXHAUSTIVE_MODEL_SEARCH, 0}}},
      {{"-p", "--no-qlp-coeff-prec-search"},
       {L5, {SETTING_DO_QLP_COEFF_PREC_SEARCH, 1}, {SETTING_DO_QLP_COEFF_PREC_SEARCH, 0}}},
      {{"-l", "12", "-q", "0", "--qlp-coeff-precision=15"},
       {L5, {SETTING_MAX_LPC_ORDER, 12}, {SETTING_QLP_COEFF_PRECISION, 0}, {SETTING_QLP_COEFF_PRECISION, 15}}},
      {{"-r", "3"}, {L5, {SETTING_MIN_RESIDUAL_PARTITION_ORDER, 0}, {SETTING_MAX_RESIDUAL_PARTITION_ORDER, 3}}},
      {{"-r", "2,5"}, {L5, {SETTING_MIN_RESIDUAL_PARTITION_ORDER, 2}, {SETTING_MAX_RESIDUAL_PARTITION_ORDER, 5}}},
      {{"-b", " 4096x"}, {L5, {SETTING_BLOCKSIZE, 4096}}},  // leading blanks, trailing text ignored
  };
  for (const auto &c : cases) {
    Scan scan(c.args);
    ASSERT_EQ(scan.status, 0) << c.args[0];
    EXPECT_EQ(settings(), c.steps) << c.args[0];
  }

  // Checked apart from the table because its value is text; the semicolon belongs to the argument
  // and must reach the record unsplit.
  std::string apodization = "tukey(0.5);welch";
  Scan scan({"-A", apodization});
  // Guards the index 1 used below; entry 0 is the default level.
  ASSERT_EQ(option_values.num_encoder_settings, 2u);
  EXPECT_EQ(option_values.encoder_settings[1].kind, SETTING_APODIZATION);
  EXPECT_STREQ(option_values.encoder_settings[1].setting_value.text, apodization.c_str());
}

// The default compression level takes one slot, so kMaxEncoderSettings - 1 flags fill the list
// exactly and one more overflows it.
TEST(VellOptions, SettingsListHoldsSixtyFour) {
  std::vector<std::string> args(kMaxEncoderSettings - 1, "-e");
  {
    Scan scan(args);
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(option_values.num_encoder_settings, kMaxEncoderSettings);
  }
  args.push_back("-e");
  // Overflow ends the process instead of returning a status, so the scan runs in a child process.
  // The anchors require the message to be all that reaches stderr.
  EXPECT_EXIT(Scan(args, 1), testing::ExitedWithCode(1), "^ERROR: too many compression settings\n$");
}

// Later switches override earlier ones, and the values of --endian and --sign may be shortened:
// "l" is little, "un" unsigned, and an empty --endian gives big. In the saturation row, 4294967298
// is 2^32 + 2 and -4294923196 is 44100 - 2^32, so plain truncation to 32 bits would yield a
// plausible 2 and 44100.
TEST(VellOptions, SwitchesSetTheirFields) {
  const EncoderDecoderOptions &o = option_values;
  struct Case {
    std::vector<std::string> args;
    // Evaluated after the scan, reading the shared record through the reference o, so it must be
    // called while that scan is alive.
    std::function<bool()> holds;
  } cases[] = {
      {{"-h"}, [&] { return o.help; }},
      {{"-H"}, [&] { return o.explain; }},
      {{"-v"}, [&] { return o.version; }},
      {{"-d"}, [&] { return o.decode && !o.test && !o.analyze; }},
      {{"-a"}, [&] { return o.decode && o.analyze; }},
      {{"-t"}, [&] { return o.decode && o.test; }},
      {{"-c"}, [&] { return o.to_stdout; }},
      {{"-s"}, [&] { return verbosity == 1; }},
      {{"-s", "--no-silent"}, [&] { return verbosity == 2; }},
      {{"--no-silent", "--totally-silent"}, [&] { return verbosity == 0; }},
      {{"-w"}, [&] { return o.warnings_as_errors; }},
      {{"-w", "--no-warnings-as-errors"}, [&] { return !o.warnings_as_errors; }},
      {{"-f", "--no-force"}, [&] { return !o.force; }},
      {{"--force"}, [&] { return o.force; }},
      {{"--delete-input-file"}, [&] { return o.delete_input_file; }},
      {{"--delete-input-file", "--no-delete-input-file"}, [&] { return !o.delete_input_file; }},
      {{"--keep-foreign-metadata"}, [&] { return o.keep_foreign_metadata; }},
      {{"--keep-foreign-metadata", "--no-keep-foreign-metadata"}, [&] { return !o.keep_foreign_metadata; }},
      {{"-o", "x.vell", "--output-prefix=p/"},
       [&] { return !std::strcmp(o.output_name, "x.vell") && !std::strcmp(o.output_prefix, "p/"); }},
      {{"--skip=1:00", "--until=-0:01", "--cue=1.1-2.1", "--cuesheet=a.cue"},
       [&] {
         return !std::strcmp(o.skip, "1:00") && !std::strcmp(o.until, "-0:01") && !std::strcmp(o.cue, "1.1-2.1") &&
                !std::strcmp(o.cuesheet, "a.cue");
       }},
      {{"-F"}, [&] { return o.decode_through_errors; }},
      {{"-F", "--no-decode-through-errors"}, [&] { return !o.decode_through_errors; }},
      {{"--no-cued-seekpoints"}, [&] { return !o.cued_seekpoints; }},
      {{"--channel-map=none"}, [&] { return o.channel_map_none; }},
      {{"-V"}, [&] { return o.verify; }},
      {{"--verify", "--no-verify"}, [&] { return !o.verify; }},
      {{"--force-aiff-format", "--force-raw-format"}, [&] { return o.force_aiff_format && o.force_raw_format; }},
      {{"--lax"}, [&] { return o.lax; }},
      {{"--lax", "--no-lax"}, [&] { return !o.lax; }},
      {{"--replay-gain"}, [&] { return o.replay_gain; }},
      {{"--replay-gain", "--no-replay-gain"}, [&] { return !o.replay_gain; }},
      {{"--ignore-chunk-sizes"}, [&] { return o.ignore_chunk_sizes; }},
      {{"--ignore-chunk-sizes", "--no-ignore-chunk-sizes"}, [&] { return !o.ignore_chunk_sizes; }},
      {{"--sector-align"}, [&] { return o.sector_align; }},
      {{"--sector-align", "--no-sector-align"}, [&] { return !o.sector_align; }},
      {{"--no-utf8-convert"}, [&] { return !o.utf8_convert; }},
      {{"--residual-text", "--residual-gnuplot"}, [&] { return o.analysis.residual_text && o.analysis.residual_gnuplot; }},
      {{"--residual-text", "--residual-gnuplot", "--no-residual-text", "--no-residual-gnuplot"},
       [&] { return !o.analysis.residual_text && !o.analysis.residual_gnuplot; }},
      {{"--disable-constant-subframes", "--disable-fixed-subframes", "--disable-verbatim-subframes"},
       [&] { return o.disable_constant_subframes && o.disable_fixed_subframes && o.disable_verbatim_subframes; }},
      {{"--no-md5-sum"}, [&] { return !o.md5_sum; }},
      {{"-P", "1000"}, [&] { return o.padding_length == 1000; }},
      {{"-P", "1000", "--no-padding"}, [&] { return o.padding_length == 0; }},
      {{"-P-"}, [&] { return o.padding_length == 0; }},
      {{"--endian=big", "--sign=unsigned"}, [&] { return o.raw_format.is_big_endian == 1 && o.raw_format.is_unsigned == 1; }},
      {{"--endian=", "--sign=s"}, [&] { return o.raw_format.is_big_endian == 1 && o.raw_format.is_unsigned == 0; }},
      {{"--endian=l", "--sign=un"}, [&] { return o.raw_format.is_big_endian == 0 && o.raw_format.is_unsigned == 1; }},
      {{"--channels=2", "--bps=16", "--sample-rate=44100"},
       [&] { return o.raw_format.channels == 2 && o.raw_format.bits_per_sample == 16 && o.raw_format.sample_rate == 44100; }},
      // Out of range values saturate so the run driver refuses them instead of a wrapped value.
      {{"--channels=4294967298", "--sample-rate=-4294923196"},
       [&] { return o.raw_format.channels == INT32_MAX && o.raw_format.sample_rate == INT32_MIN; }},
      {{"--input-size=1000"}, [&] { return o.input_size == 1000; }},
      {{"--tota"}, [&] { return verbosity == 0; }},  // unambiguous abbreviation
  };
  for (const auto &c : cases) {
    // Starting at 2 makes the silent switches visible: -s must bring it down to 1 and
    // --totally-silent to 0, which a start at 0 would not show.
    Scan scan(c.args, 2);
    ASSERT_EQ(scan.status, 0) << c.args[0];
    // The argument count tells apart rows that share a first argument, such as "-w" alone and "-w"
    // with its negation.
    EXPECT_TRUE(c.holds()) << c.args[0] << " (" << c.args.size() << " arguments)";
  }
}

// Requests are joined into one text, each closed by a semicolon, and counted. "-" and
// --no-seektable empty the text and set the count to 0, but requests after them are collected
// again: "-S- -S 5x" gives "5x;" and 1.
TEST(VellOptions, SeekPointRequests) {
  struct Case {
    std::vector<std::string> args;
    const char *text;
    int32_t count;
  } cases[] = {
      {{"-S", "10s", "-S", "X"}, "10s;X;", 2},
      {{"-S", "10s", "--seekpoint=100", "-S", "-"}, "", 0},
      {{"-S-", "-S", "5x"}, "5x;", 1},
      {{"-S", "5x", "--no-seektable"}, "", 0},
      {{"--no-seektable", "-S", "1"}, "1;", 1},
  };
  for (const auto &c : cases) {
    Scan scan(c.args);
    ASSERT_EQ(scan.status, 0);
    EXPECT_STREQ(option_values.seekpoints, c.text);
    EXPECT_EQ(option_values.num_seekpoints, c.count);
  }
  // The text stays below its capacity: a request that would reach it is refused.
  const std::string fits(kSeekpointsTextSize - 3, '1');
  {
    Scan scan({"-S", fits});
    ASSERT_EQ(scan.status, 0);
    // The request has kSeekpointsTextSize - 3 characters and its semicolon makes - 2, the longest
    // text accepted; the terminator still leaves one byte of the buffer unused.
    EXPECT_EQ(std::strlen(option_values.seekpoints), kSeekpointsTextSize - 2);
  }
  // One character more would bring the text to kSeekpointsTextSize - 1, and with its terminator to
  // the full capacity.
  Scan refused({"-S", fits + "1"});
  EXPECT_EQ(refused.status, 1);
  // The limit holds for the joined text: the first request fits exactly as above, so even the two
  // characters "1;" are too many.
  Scan second({"-S", fits, "-S", "1"});
  EXPECT_EQ(second.status, 1);
}

// The bare option keeps the default limiter and noise shaping, while an "=" starts from no limiter
// and shaping 0, even with nothing after it. In "=3tLn2", 3 is the preamp, t selects track gain, L
// the hard limiter and n2 shaping 2. A later letter wins: "n3n0t" ends with shaping 0.
TEST(VellOptions, ReplayGainApplySpecification) {
  const char *const name = "--apply-replaygain-which-is-not-lossless";
  struct Case {
    std::string args;
    bool apply, album;
    ReplayGainLimiter limiter;
    uint32_t noise_shaping;
    double preamp;
  } cases[] = {
      {"", false, true, LIMITER_HARD, 1, 0.0},
      {name, true, true, LIMITER_HARD, 1, 0.0},
      {std::string(name) + "=3tLn2", true, false, LIMITER_HARD, 2, 3.0},
      {std::string(name) + "=-2.5al", true, true, LIMITER_PEAK, 0, -2.5},
      {std::string(name) + "=", true, true, LIMITER_NONE, 0, 0.0},
      {std::string(name) + "=n3n0t", true, false, LIMITER_NONE, 0, 0.0},
  };
  for (const auto &c : cases) {
    // The row without an option must pass no argument at all; an empty string would itself be an
    // argument.
    Scan scan(c.args.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.args});
    ASSERT_EQ(scan.status, 0) << c.args;
    const ReplayGainApplySpec &r = option_values.replay_gain_apply;
    EXPECT_EQ(r.apply, c.apply) << c.args;
    EXPECT_EQ(r.use_album_gain, c.album) << c.args;
    EXPECT_EQ(r.limiter, c.limiter) << c.args;
    EXPECT_EQ(r.noise_shaping, c.noise_shaping) << c.args;
    // Exact comparison works here because 0, 3 and -2.5 have exact binary representations.
    EXPECT_EQ(r.preamp_db, c.preamp) << c.args;
  }
  // Refused are an unknown letter, n without a digit, a digit above 3, and preamps that are not
  // finite. C number parsing accepts "inf" and "nan" and turns 1e999 into infinity, so a
  // successful parse alone is not enough.
  for (const char *bad : {"=1x", "=n", "=n4", "=inf", "=nan", "=1e999"}) {
    Scan scan({std::string(name) + bad});
    EXPECT_EQ(scan.status, 1) << bad;
  }
}

// The switch works by position: it affects the tags that follow it, not those already read.
TEST(VellOptions, TagTextIsConvertedUnlessNoUtf8ConvertCameBefore) {
  // Under the ASCII character set the byte pair C3 A9 cannot be converted; stored raw it is
  // valid UTF-8.
  const char *saved = std::getenv("LC_ALL");
  // Copied because the setenv call below may invalidate the text getenv returned; afterwards saved
  // serves just as a was-it-set marker.
  const std::string restore = saved ? saved : "";
  // LC_ALL takes precedence over LANG and the other LC_ variables, so the test does not depend on
  // the caller's locale.
  setenv("LC_ALL", "C", 1);
  {
    Scan raw({"--no-utf8-convert", "-T", "A=\xC3\xA9", "-T", "B=plain"});
    ASSERT_EQ(raw.status, 0);
    ASSERT_EQ(option_values.tags->data.vorbis_comment.num_comments, 2u);
    EXPECT_EQ(comment(0), "A=\xC3\xA9");
    EXPECT_EQ(comment(1), "B=plain");
  }
  testing::internal::CaptureStderr();
  {
    // Here the switch comes after the tag, too late to stop the conversion, so the scan fails.
    Scan converted({"-T", "A=\xC3\xA9", "--no-utf8-convert"}, 1);
    EXPECT_EQ(converted.status, 1);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: (-T/--tag) error converting comment to UTF-8\n"),
            std::string::npos);
  {
    // Plain ASCII converts under this character set too. The second tag uses the long form, whose
    // value "B=x" contains an equals sign of its own.
    Scan converted({"-T", "A=plain", "--tag=B=x"});
    ASSERT_EQ(converted.status, 0);
    EXPECT_EQ(option_values.tags->data.vorbis_comment.num_comments, 2u);
  }
  // The environment belongs to the whole process, so later tests must find it as it was, including
  // the case where the variable was not set.
  if (saved)
    setenv("LC_ALL", restore.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(VellOptions, FileArguments) {
  {
    // File names may stand between options, a lone "-" counts as a file, and after "--" even "-c"
    // is a name, so to_stdout stays false.
    Scan scan({"a.wav", "-d", "b.wav", "-", "--", "-c"});
    ASSERT_EQ(scan.status, 0);
    EXPECT_TRUE(option_values.decode);
    EXPECT_FALSE(option_values.to_stdout);
    ASSERT_EQ(option_values.num_files, 4u);
    const char *expected[] = {"a.wav", "b.wav", "-", "-c"};
    for (uint32_t i = 0; i < 4; i++) EXPECT_STREQ(option_values.files[i], expected[i]);
  }
  setenv("POSIXLY_CORRECT", "1", 1);
  {
    // With POSIXLY_CORRECT set, getopt stops at the first non-option argument, so "-d" becomes the
    // second of three files and decoding stays off.
    Scan scan({"a.wav", "-d", "b.wav"});
    ASSERT_EQ(scan.status, 0);
    EXPECT_FALSE(option_values.decode);
    EXPECT_EQ(option_values.num_files, 3u);
  }
  unsetenv("POSIXLY_CORRECT");
}

// Scanning goes on after an error so that one run reports them all; the two file names are then
// not recorded.
TEST(VellOptions, EveryBadOptionIsReportedAndNoFileIsTaken) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int status;
  {
    // Five faults: -9, -b 1 and -q 4 are reported by the program, --bogus and --no-s by getopt.
    // The last is ambiguous because --no-silent, --no-seektable and --no-sector-align all begin
    // that way.
    Scan scan({"-9", "a.wav", "-b", "1", "--bogus", "-q", "4", "--no-s", "b.wav"}, 1);
    // Copied out because the Scan ends with this block, before the captured output is examined.
    status = scan.status;
    EXPECT_EQ(option_values.num_files, 0u);
    EXPECT_EQ(option_values.files, nullptr);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("ERROR: compression level '9' is reserved\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ERROR: invalid blocksize (-b) '1'"), std::string::npos) << err;
  EXPECT_NE(err.find("'--bogus'"), std::string::npos) << err;
  EXPECT_NE(err.find("for qlp coeff precision"), std::string::npos) << err;
  EXPECT_NE(err.find("'--no-s' is ambiguous"), std::string::npos) << err;
  // One usage-summary line per error of the program's own.
  size_t lines = 0;
  for (size_t at = out.find("Type \"vell\""); at != std::string::npos; at = out.find("Type \"vell\"", at + 1)) lines++;
  // Three, not five, as the two errors getopt reports add no summary line.
  EXPECT_EQ(lines, 3u) << out;
}

TEST(VellOptions, PicturesUpToSixtyFour) {
  // The MIME field "-->" marks the last field as a link instead of image data, so the test needs
  // no picture file.
  const std::string url = "--picture=3|-->|cover|320x240x24|http://example.invalid/cover.png";
  std::vector<std::string> args(kMaxPictures, url);
  {
    Scan scan(args);
    ASSERT_EQ(scan.status, 0);
    EXPECT_EQ(option_values.num_pictures, kMaxPictures);
    EXPECT_EQ(option_values.pictures[0]->type, VELL__METADATA_TYPE_PICTURE);
  }
  // One picture past kMaxPictures, for the first failing case below.
  args.push_back(url);
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {args, "ERROR: too many --picture arguments, only 64 allowed\n"},
      {{"--picture=|||320|x.png"}, "ERROR: (--picture) invalid picture specification: can't parse resolution/color part\n"},
      // Parsed, but a block the encoder would refuse for every file.
      {{"--picture=3|-->|\xFF|320x240x24|http://example.invalid/"},
       "ERROR: (--picture) description string must be valid UTF-8\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status;
    {
      Scan scan(c.args, 1);
      status = scan.status;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The text is dropped, but the call is needed to end the capture; GoogleTest allows one stdout
    // capturer at a time and the next round starts another.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << c.message;
    // Compared whole, so a second message on stderr would fail the case too.
    EXPECT_EQ(err, c.message);
  }
}
