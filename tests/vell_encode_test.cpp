// vell's encoding, driven through the built program: WAVE, AIFF/AIFF-C, raw and native inputs
// encoded and read back through the library decoder (every sample and the MD5), the metadata
// the options ask for, --skip/--until/--sector-align, re-encoding onto the input, removal of
// inputs, and refusal of damaged or unsupported headers without any output left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/pcm_files.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/signal.h"
#include "support/stream_file.h"

namespace {

using vell_test::Channels;
using vell_test::StreamFile;

namespace fs = std::filesystem;

// Googletest builds a fresh fixture for each test, so no test sees files left by another. Within
// one test the runs share the directory, and later runs rely on outputs of earlier ones.
class VellEncode : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so the bodies can use dir
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Arguments name files relative to the scratch directory, as write() does. An empty stdin_name
  // is passed on as an empty string, because dir.path("") would give the path of the directory
  // itself.
  ProgramRun run(std::vector<std::string> args, const std::string &stdin_name = "") {
    return run_program(dir.path(""), "vell", args, stdin_name.empty() ? "" : dir.path(stdin_name), 120);
  }
  std::string write(const std::string &name, const std::string &bytes) { return dir.write(name, bytes); }
  // symlink_status looks at the entry itself and does not follow it, so a dangling link still
  // counts as existing.
  bool exists(const std::string &name) const { return fs::exists(fs::symlink_status(dir.path(name))); }
  // Directory iteration has no fixed order, so the names are sorted and tests can compare them
  // with a literal list. Comparing the whole list also catches partial or temporary outputs that a
  // test did not think to name. Subdirectories appear as plain names and are not entered.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path(""))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".run.", 0) != 0) names.push_back(name);  // the captured output streams
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  StreamFile stream(const std::string &name) const { return vell_test::read_stream_file(dir.path(name)); }

  ScratchDir dir;
};

Channels signal(uint32_t channels, uint32_t frames, uint32_t bits, uint32_t rate = 44100, uint64_t seed = 7) {
  return vell_test::make_signal(vell_test::Signal::Music, channels, frames, bits, rate, seed);
}

// The samples [begin, end) of every channel.
Channels slice(const Channels &in, size_t begin, size_t end) {
  // The range is half open, and begin <= end <= the channel length must hold, since the iterators
  // are not checked. For example slice(samples, 1000, 1500) gives 500 samples per channel.
  Channels out;
  for (const auto &c : in) out.emplace_back(c.begin() + begin, c.begin() + end);
  return out;
}

// An empty target takes its channel count from the first piece added; later pieces must not have
// more channels than that. A piece with no samples leaves the target's content as it was.
void append(Channels *to, const Channels &more) {
  if (to->empty()) to->resize(more.size());
  for (size_t c = 0; c < more.size(); c++) (*to)[c].insert((*to)[c].end(), more[c].begin(), more[c].end());
}

// The stream holds exactly these samples, in this format, with the matching MD5.
void expect_stream_holds(const StreamFile &s, const Channels &expected, uint32_t bits, uint32_t rate) {
  // ASSERT returns from this helper only, not from the calling test. It comes first because info()
  // is dereferenced on the next line.
  ASSERT_TRUE(s.readable);
  const VELL__StreamInfo &info = *s.info();
  EXPECT_EQ(info.channels, expected.size());
  EXPECT_EQ(info.bits_per_sample, bits);
  EXPECT_EQ(info.sample_rate, rate);
  EXPECT_EQ(info.total_samples, expected.empty() ? 0u : expected[0].size());
  // Comparing inside EXPECT_TRUE makes a mismatch print the short message rather than sample
  // values.
  EXPECT_TRUE(s.samples == expected) << "decoded samples differ";
  // The digest is worked out from the expected samples at the stream's bit width, so the header is
  // checked against the input itself and not just against what the decoder produced.
  const auto md5 = vell_test::md5_of_samples(expected, bits);
  EXPECT_EQ(0, std::memcmp(md5.data(), info.md5sum, 16)) << "STREAMINFO MD5 is not that of the input";
  EXPECT_TRUE(s.md5_matches);
}

// The round-trip table leaves valid_bits at 0 and lets input_bytes fill it in; the test of
// insignificant low bits passes it directly.
vell_test::WaveLayout extensible(uint32_t mask, uint32_t valid_bits = 0) {
  vell_test::WaveLayout layout;
  layout.extensible = true;
  layout.channel_mask = mask;
  layout.valid_bits = valid_bits;
  return layout;
}
// The strings are inserted as raw bytes, so they have to be complete chunks with their own
// headers. An empty string adds nothing at that place.
vell_test::WaveLayout wave_chunks(const std::string &before_fmt, const std::string &between,
                                  const std::string &after_data) {
  vell_test::WaveLayout layout;
  layout.before_fmt = before_fmt;
  layout.between = between;
  layout.after_data = after_data;
  return layout;
}
vell_test::AiffLayout aiff_compressed(const char *compression) {
  vell_test::AiffLayout layout;
  layout.aifc = true;
  layout.compression = compression;
  return layout;
}
// An SSND chunk can state how many bytes lie between its header fields and the first sample; a
// reader that ignored this value would take those bytes for audio.
vell_test::AiffLayout aiff_offset(uint32_t offset) {
  vell_test::AiffLayout layout;
  layout.ssnd_offset = offset;
  return layout;
}
vell_test::AiffLayout aiff_chunks(const std::string &before_comm, const std::string &between,
                                  const std::string &after_ssnd) {
  vell_test::AiffLayout layout;
  layout.before_comm = before_comm;
  layout.between = between;
  layout.after_ssnd = after_ssnd;
  return layout;
}

// The sample numbers of the real (not placeholder) seek points of the stream's seek table.
std::vector<uint64_t> seek_points(const StreamFile &s) {
  std::vector<uint64_t> points;
  const VELL__MetadataObject *table = s.find(VELL__METADATA_TYPE_SEEKTABLE);
  // A stream without a seek table gives the same empty result as one holding nothing but
  // placeholders. Tests that must tell these apart look at types() as well.
  if (table == nullptr) return points;
  for (uint32_t i = 0; i < table->data.seek_table.num_points; i++)
    if (table->data.seek_table.points[i].sample_number != VELL__SEEKPOINT_PLACEHOLDER)
      points.push_back(table->data.seek_table.points[i].sample_number);
  return points;
}

// The first sample of the frame holding sample, at the default block size.
uint64_t frame_start(uint64_t sample) { return sample / 4096 * 4096; }

// A stream written to a pipe holds the samples; its header could not be completed afterwards.
void expect_piped_stream_holds(const StreamFile &s, const Channels &expected) {
  ASSERT_TRUE(s.readable);
  EXPECT_TRUE(s.samples == expected) << "decoded samples differ";
  // The digest is complete only after the last sample, when the header has already gone down the
  // pipe, so its 16 bytes remain zero. This is why expect_stream_holds cannot be used for piped
  // output.
  const uint8_t unset[16] = {};
  EXPECT_EQ(0, std::memcmp(s.info()->md5sum, unset, 16));
}

// ---- round trips ----------------------------------------------------------------------------

enum class Container { kWave, kAiff, kRaw };

// The trailing members have defaults, so a table row can stop after frames or after the layout it
// needs. Rows are positional: a row that sets aiff must first give an empty wave layout.
struct RoundTripCase {
  const char *name;
  Container container;
  uint32_t channels;
  uint32_t bits;       // significant bits (the stream's)
  // Width of a stored sample. input_bytes passes it on for WAVE only, since an AIFF header states
  // the significant bits and its samples are padded up to whole bytes.
  uint32_t container_bits;
  uint32_t rate;
  uint32_t frames;
  vell_test::WaveLayout wave{};
  vell_test::AiffLayout aiff{};
  bool big_endian = false;  // raw
  bool is_unsigned = false;  // raw
};

std::string input_bytes(const RoundTripCase &c, const Channels &samples) {
  switch (c.container) {
    case Container::kWave: {
      vell_test::WaveLayout layout = c.wave;
      // A WAVE file gives both widths when they differ: for 12 bits in 16, the samples are stored
      // as 16-bit values and the header declares 12 valid bits. With equal widths the layout from
      // the table is used unchanged.
      if (c.bits != c.container_bits) layout.valid_bits = c.bits;
      return vell_test::wave_file(samples, c.container_bits, c.rate, layout);
    }
    case Container::kAiff:
      return vell_test::aiff_file(samples, c.bits, c.rate, c.aiff);
    case Container::kRaw:
      return vell_test::pack_samples(samples, c.bits, c.big_endian, c.is_unsigned);
  }
  // No enumerator gets here; the return keeps control from running off the end of a non-void
  // function.
  return {};
}

std::vector<RoundTripCase> round_trip_cases() {
  // The length is given explicitly because the bytes contain NULs, which would end a C string
  // early: 4 + 4 + 4 + 5 = 17, where the last 5 are "vell" and its terminator. Being odd, it also
  // makes the reader step over the pad byte that RIFF requires before the next chunk.
  const std::string list = vell_test::chunk("LIST", std::string("INFOISFT\x05\0\0\0vell\0", 17), false);
  std::vector<RoundTripCase> cases = {
      {"wave 8-bit mono", Container::kWave, 1, 8, 8, 8000, 1001},
      {"wave 16-bit stereo", Container::kWave, 2, 16, 16, 44100, 10000},
      {"wave 24-bit stereo, odd length", Container::kWave, 2, 24, 24, 96000, 4097},
      {"wave 16-bit mono, one sample", Container::kWave, 1, 16, 16, 44100, 1},
      {"wave 5.1 extensible 24-bit", Container::kWave, 6, 24, 24, 48000, 3001, extensible(0x3F)},
      {"wave quad extensible 8-bit", Container::kWave, 4, 8, 8, 32000, 2049, extensible(0x33)},
      {"wave extensible, 12 valid bits of 16", Container::kWave, 2, 12, 16, 44100, 2048, extensible(0x3)},
      {"wave extensible, 20 valid bits of 24", Container::kWave, 1, 20, 24, 44100, 999, extensible(0)},
      {"wave with chunks around the audio", Container::kWave, 1, 8, 8, 11025, 777,
       wave_chunks(list, list, list)},
      {"aiff 16-bit stereo", Container::kAiff, 2, 16, 16, 44100, 5000},
      {"aiff 8-bit mono", Container::kAiff, 1, 8, 8, 22050, 777},
      {"aiff 24-bit mono, odd sound data", Container::kAiff, 1, 24, 24, 44100, 1235},
      {"aiff 20-bit stereo", Container::kAiff, 2, 20, 24, 48000, 3000},
      {"aiff 12-bit mono", Container::kAiff, 1, 12, 16, 8000, 600},
      {"aiff with sound data offset 4", Container::kAiff, 2, 16, 16, 44100, 1000, {}, aiff_offset(4)},
      {"aiff-c NONE 16-bit", Container::kAiff, 2, 16, 16, 44100, 2500, {}, aiff_compressed("NONE")},
      {"aiff-c sowt 16-bit", Container::kAiff, 2, 16, 16, 44100, 2500, {}, aiff_compressed("sowt")},
      {"aiff-c sowt 24-bit", Container::kAiff, 1, 24, 24, 88200, 1111, {}, aiff_compressed("sowt")},
      {"aiff with chunks around the audio", Container::kAiff, 1, 16, 16, 44100, 100, {},
       aiff_chunks(vell_test::chunk("NAME", "abc", true), vell_test::chunk("AUTH", "x", true),
                   vell_test::chunk("ANNO", "note", true))},
  };
  // Three widths, two byte orders and two sign conventions give twelve raw cases. At 8 bits the
  // byte order changes nothing in the data, yet the option must still be accepted.
  for (uint32_t bits : {8u, 16u, 24u})
    for (bool big : {false, true})
      for (bool is_unsigned : {false, true}) {
        // The 2 channels and the rate of 44100 have to agree with the fixed --channels and
        // --sample-rate arguments in RoundTripsEveryInputFormat, as a raw file has no header to
        // state them.
        RoundTripCase c{"raw", Container::kRaw, 2, bits, bits, 44100, 3001};
        c.big_endian = big;
        c.is_unsigned = is_unsigned;
        cases.push_back(c);
      }
  return cases;
}

TEST_F(VellEncode, RoundTripsEveryInputFormat) {
  for (const RoundTripCase &c : round_trip_cases()) {
    // The twelve raw cases share one name, so width, byte order and sign are added to tell them
    // apart in a failure. For WAVE and AIFF rows the last two are just the defaults.
    const std::string label = std::string(c.name) + " " + std::to_string(c.bits) + (c.big_endian ? " big" : " little") +
                              (c.is_unsigned ? " unsigned" : " signed");
    SCOPED_TRACE(label);
    const Channels samples = signal(c.channels, c.frames, c.bits, c.rate);
    const char *name = c.container == Container::kWave ? "in.wav" : c.container == Container::kAiff ? "in.aiff" : "in.raw";
    write(name, input_bytes(c, samples));
    // -f is needed because out.vell is still there from the previous case and would otherwise be
    // refused. -V makes the program check its own output, which puts "Verify OK" into the message
    // tested below.
    std::vector<std::string> args = {"-f", "-V", "-o", "out.vell"};
    if (c.container == Container::kRaw) {
      // WAVE and AIFF headers describe the samples themselves; a raw file is refused unless all
      // five of these options are given.
      args.insert(args.end(), {c.big_endian ? "--endian=big" : "--endian=little",
                               c.is_unsigned ? "--sign=unsigned" : "--sign=signed", "--channels=2",
                               "--bps=" + std::to_string(c.bits), "--sample-rate=44100"});
    }
    args.push_back(name);
    const ProgramRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("in." + std::string(c.container == Container::kWave   ? "wav"
                                             : c.container == Container::kAiff ? "aiff"
                                                                               : "raw") +
                         ": Verify OK, wrote "),
              std::string::npos)
        << r.err;
    // The stream must have the significant width, not the stored one: a WAVE file with 12 valid
    // bits of 16 has to come back as a 12-bit stream with unshifted samples.
    expect_stream_holds(stream("out.vell"), samples, c.bits, c.rate);
  }
}

TEST_F(VellEncode, StandardInputToStandardOutput) {
  const Channels samples = signal(2, 4000, 16);
  write("in.wav", vell_test::wave_file(samples, 16, 44100));
  // With "-" as the sole argument the input comes from standard input and the stream goes to
  // standard output, so the file list checked below must still hold just the input.
  const ProgramRun r = run({"-"}, "in.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_piped_stream_holds(vell_test::read_stream_bytes(r.out), samples);
  // Unlike the MD5, the length is known before encoding starts, because the WAVE header states it,
  // so it can be right even in a header that is never revisited.
  EXPECT_EQ(vell_test::read_stream_bytes(r.out).info()->total_samples, 4000u);
  EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});

  // Raw samples from a pipe: a skip shorter than the 12 bytes read to learn the input's type is
  // taken from those bytes.
  write("in.raw", vell_test::pack_samples(samples, 16, false, false));
  // Two skipped samples of 2 channels and 2 bytes are 8 bytes. Of the 12 bytes already read, the
  // last 4 are therefore the first sample to encode and must not be lost.
  const ProgramRun raw = run({"--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                 "--sample-rate=44100", "--skip=2", "-"},
                                "in.raw");
  ASSERT_EQ(raw.status, 0) << raw.err;
  expect_piped_stream_holds(vell_test::read_stream_bytes(raw.out), slice(samples, 2, 4000));
}

// ---- metadata -------------------------------------------------------------------------------

TEST_F(VellEncode, DefaultMetadataAndItsOptions) {
  // 25 seconds at 8000 Hz are 200000 samples, so ten-second points fall at 0, 80000 and 160000,
  // and the next would lie past the end. Rounded down to frames of 4096 they become 0, 77824 and
  // 159744.
  const Channels samples = signal(1, 8000 * 25, 16, 8000);
  write("in.wav", vell_test::wave_file(samples, 16, 8000));

  ASSERT_EQ(run({"in.wav"}).status, 0);
  StreamFile plain = stream("in.vell");
  expect_stream_holds(plain, samples, 16, 8000);
  EXPECT_EQ(plain.types(), (std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_SEEKTABLE,
                                                   VELL__METADATA_TYPE_VORBIS_COMMENT, VELL__METADATA_TYPE_PADDING}));
  // A point every 10 seconds, each at the start of the frame holding it.
  EXPECT_EQ(seek_points(plain), (std::vector<uint64_t>{0, frame_start(80000), frame_start(160000)}));
  EXPECT_TRUE(vell_test::comments_of(plain.find(VELL__METADATA_TYPE_VORBIS_COMMENT)).empty());
  EXPECT_EQ(plain.find(VELL__METADATA_TYPE_PADDING)->length, 8192u);

  // -S- drops the seek table and --no-padding the padding. The comment block stays even though it
  // holds no tags.
  ASSERT_EQ(run({"-f", "-S-", "--no-padding", "in.wav"}).status, 0);
  EXPECT_EQ(stream("in.vell").types(),
            (std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_VORBIS_COMMENT}));

  // Inputs of 20 minutes and more get more padding (here at one sample a second).
  for (uint32_t seconds : {1199u, 1200u}) {
    SCOPED_TRACE(seconds);
    write("long.wav", vell_test::wave_file(signal(1, seconds, 16, 1), 16, 1));
    ASSERT_EQ(run({"-f", "long.wav"}).status, 0);
    const StreamFile s = stream("long.vell");
    ASSERT_TRUE(s.readable);
    // The limit is inclusive: 1199 samples at 1 Hz still get the smaller padding and 1200 get the
    // larger.
    EXPECT_EQ(s.find(VELL__METADATA_TYPE_PADDING)->length, seconds < 1200 ? 8192u : 65536u);
  }
}

TEST_F(VellEncode, TagsPicturesCueSheetSeekPointsAndPadding) {
  const Channels samples = signal(2, 44100 * 3, 16);
  write("in.wav", vell_test::wave_file(samples, 16, 44100));
  // Cue times are minutes, seconds and frames. At 44100 Hz track 2 has its INDEX 00 at sample
  // 44100 and its INDEX 01 at sample 88200.
  write("in.cue",
        "FILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
        "    INDEX 00 00:01:00\n    INDEX 01 00:02:00\n");
  // -S 100 asks for sample 100, -S 2x for samples 0 and 66150 of 132300, and the cue sheet adds 0,
  // 44100 and 88200. Rounded down to frame starts, these six requests become the four points 0,
  // 40960, 65536 and 86016. The MIME type "-->" marks the picture data as a URL, so no image file
  // is read.
  const ProgramRun r = run({"-T", "ARTIST=Somebody", "-T", "TITLE=A song", "--picture=3|-->|front|1x1x24|http://x.y/f.png",
                               "--cuesheet=in.cue", "-S", "100", "-S", "2x", "-P", "4000", "in.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const StreamFile s = stream("in.vell");
  expect_stream_holds(s, samples, 16, 44100);
  // The order is checked as well as the presence of the blocks, and it does not follow the order
  // of the options on the command line.
  EXPECT_EQ(s.types(), (std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_SEEKTABLE,
                                               VELL__METADATA_TYPE_CUESHEET, VELL__METADATA_TYPE_VORBIS_COMMENT,
                                               VELL__METADATA_TYPE_PICTURE, VELL__METADATA_TYPE_PADDING}));
  EXPECT_EQ(vell_test::comments_of(s.find(VELL__METADATA_TYPE_VORBIS_COMMENT)),
            (std::vector<std::string>{"ARTIST=Somebody", "TITLE=A song"}));
  const VELL__Picture &picture = s.find(VELL__METADATA_TYPE_PICTURE)->data.picture;
  EXPECT_EQ(picture.type, VELL__PICTURE_TYPE_COVER_FRONT);
  EXPECT_STREQ(picture.mime_type, "-->");
  const VELL__CueSheet &sheet = s.find(VELL__METADATA_TYPE_CUESHEET)->data.cue_sheet;
  ASSERT_EQ(sheet.num_tracks, 3u);  // two tracks and the lead-out
  // A track starts at its INDEX 00, here one second in. Index offsets count from the track start,
  // so INDEX 01 at sample 88200 is stored as 88200 - 44100 = 44100.
  EXPECT_EQ(sheet.tracks[1].offset, 44100u);
  ASSERT_EQ(sheet.tracks[1].num_indices, 2u);
  EXPECT_EQ(sheet.tracks[1].indices[1].offset, 44100u);
  EXPECT_EQ(sheet.tracks[2].offset, samples[0].size());
  // The requested point, the two evenly spaced ones and one per cue index, each at the start
  // of its frame, sorted, without repeats.
  EXPECT_EQ(seek_points(s), (std::vector<uint64_t>{0, frame_start(44100), frame_start(44100 * 3 / 2),
                                                   frame_start(88200)}));
  EXPECT_EQ(s.find(VELL__METADATA_TYPE_PADDING)->length, 4000u);
}

TEST_F(VellEncode, ChannelMaskTagStaysWithItsFile) {
  // The order matters: the file with a channel mask goes first, so a mask tag added to the shared
  // command-line tags would show up in the second file.
  write("a.wav", vell_test::wave_file(signal(6, 1000, 16), 16, 48000, extensible(0x3F)));
  write("b.wav", vell_test::wave_file(signal(2, 1000, 16), 16, 48000));
  // Both files have to be encoded by one run, since tags could not leak from one process to
  // another.
  const ProgramRun r = run({"-T", "ALBUM=x", "a.wav", "b.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vell_test::comments_of(stream("a.vell").find(VELL__METADATA_TYPE_VORBIS_COMMENT)),
            (std::vector<std::string>{"ALBUM=x", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x003F"}));
  EXPECT_EQ(vell_test::comments_of(stream("b.vell").find(VELL__METADATA_TYPE_VORBIS_COMMENT)),
            std::vector<std::string>{"ALBUM=x"});
}

TEST_F(VellEncode, ReplayGainTagsEveryTrackAndTheAlbum) {
  const Channels loud = signal(2, 44100, 16, 44100, 1), quiet = signal(1, 30000, 16, 44100, 2);
  Channels quieter = quiet;
  // Dividing by 8 lowers the level by about 18 dB.
  for (auto &c : quieter)
    for (auto &v : c) v /= 8;
  write("a.wav", vell_test::wave_file(loud, 16, 44100));
  write("b.wav", vell_test::wave_file(quieter, 16, 44100));
  // The album values are worked out over the inputs of a single run, so the two files must be
  // given together.
  const ProgramRun r = run({"--replay-gain", "a.wav", "b.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Empty until the first album gain is seen; the second file's tag is then compared with that
  // text.
  std::string album_gain;
  for (const char *name : {"a.vell", "b.vell"}) {
    SCOPED_TRACE(name);
    const StreamFile s = stream(name);
    // ReplayGain adds tags and must leave the audio alone, so the samples are still compared
    // exactly.
    expect_stream_holds(s, name[0] == 'a' ? loud : quieter, 16, 44100);
    std::vector<std::string> fields;
    for (const std::string &c : vell_test::comments_of(s.find(VELL__METADATA_TYPE_VORBIS_COMMENT))) {
      // Only the field name is kept, as the values depend on the signal.
      fields.push_back(c.substr(0, c.find('=')));
      if (c.rfind("REPLAYGAIN_ALBUM_GAIN=", 0) == 0) {
        if (album_gain.empty()) album_gain = c;
        EXPECT_EQ(c, album_gain) << "one album gain for the run";
      }
    }
    // Sorting makes the check independent of tag order, while comparing the whole list still shows
    // a missing, doubled or unexpected field.
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{"REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
                                                "REPLAYGAIN_REFERENCE_LOUDNESS", "REPLAYGAIN_TRACK_GAIN",
                                                "REPLAYGAIN_TRACK_PEAK"}));
  }
  // "REPLAYGAIN_TRACK_GAIN=" is 22 characters long, so substr(22) starts at the number, and stod
  // stops at the unit behind it. A missing tag gives 0.0, but the field list above has already
  // reported that.
  const auto gain_of = [&](const char *name) {
    for (const std::string &c : vell_test::comments_of(stream(name).find(VELL__METADATA_TYPE_VORBIS_COMMENT)))
      if (c.rfind("REPLAYGAIN_TRACK_GAIN=", 0) == 0) return std::stod(c.substr(22));
    return 0.0;
  };
  // A level drop of about 18 dB should need about that much more gain. The margin of 10 leaves
  // room for the different content and channel count of the two files.
  EXPECT_GT(gain_of("b.vell"), gain_of("a.vell") + 10) << "the quieter track needs more gain";
}

// ---- ranges ---------------------------------------------------------------------------------

TEST_F(VellEncode, SkipAndUntilSelectTheRange) {
  // At 10000 Hz this is two seconds, so the times used below fall on whole samples: 0:00.5 is 5000
  // and 0:01 is 10000.
  const uint32_t n = 20000;
  const Channels samples = signal(2, n, 16, 10000);
  write("in.wav", vell_test::wave_file(samples, 16, 10000));
  write("in.aiff", vell_test::aiff_file(samples, 16, 10000));
  // begin and end are the half-open range the options should select. A plain --until value counts
  // from the start of the input, "+" counts from the skip point (1000 + 500 = 1500) and "-" counts
  // back from the end (20000 - 100). "+0" selects everything, unlike a plain 0, which the next
  // test expects to be refused. Skipping 19999 leaves a single sample, the shortest range accepted
  // here.
  struct Case {
    std::vector<std::string> args;
    size_t begin, end;
  } cases[] = {
      {{"--skip=1000"}, 1000, n},
      {{"--until=3000"}, 0, 3000},
      {{"--skip=1000", "--until=+500"}, 1000, 1500},
      {{"--until=-100"}, 0, n - 100},
      {{"--skip=0:00.5", "--until=0:01"}, 5000, 10000},
      {{"--until=+0"}, 0, n},
      {{"--skip=19999"}, 19999, n},
  };
  // Both containers go through the same ranges, as each has its own header and data offset to skip
  // from.
  for (const char *input : {"in.wav", "in.aiff"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(input) + " " + c.args[0]);
      std::vector<std::string> args = {"-f", "-o", "out.vell"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(input);
      const ProgramRun r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      expect_stream_holds(stream("out.vell"), slice(samples, c.begin, c.end), 16, 10000);
    }
  }
}

TEST_F(VellEncode, RangesOutsideTheInputAreRefused) {
  write("in.wav", vell_test::wave_file(signal(1, 5000, 16), 16, 44100));
  // The values sit right at the limits of 5000 samples: skipping 5000 would leave nothing, and
  // 5001 is the first end point past the input. The value -6000 would land at -1000. The long skip
  // value does not fit in 32 bits and must not wrap round into a valid position.
  const struct {
    const char *option;
    const char *message;
  } cases[] = {
      {"--skip=5000", "in.wav: ERROR, --skip value is at or after end of input\n"},
      {"--skip=99999999999", "in.wav: ERROR, --skip value is at or after end of input\n"},
      {"--until=5001", "in.wav: ERROR, --until value is after end of input\n"},
      {"--until=0", "in.wav: ERROR, --until value is before --skip point\n"},
      {"--until=-6000", "in.wav: ERROR, --until value is before beginning of input\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    const ProgramRun r = run({c.option, "in.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A range is refused before any output exists, so neither a stream nor a temporary file may
    // remain.
    EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
  }
}

TEST_F(VellEncode, SectorAlignCarriesPartialSectorsIntoTheNextFile) {
  // The middle file is shorter than what the first leaves over: its samples join the carry.
  const uint32_t lengths[] = {1000, 100, 1000};
  const char *const inputs[] = {"t0.wav", "t1.wav", "t2.wav"};
  const char *const outputs[] = {"t0.vell", "t1.vell", "t2.vell"};
  Channels all;
  for (int i = 0; i < 3; i++) {
    // Each file gets its own seed, so samples carried into the wrong place would show up in the
    // comparison with the joined input.
    const Channels samples = signal(2, lengths[i], 16, 44100, 10 + i);
    append(&all, samples);
    write(inputs[i], vell_test::wave_file(samples, 16, 44100));
  }
  // A CD sector holds 588 samples. The first file writes 588 of 1000 and carries 412. The second
  // has 412 + 100 = 512, less than a sector, so it writes nothing and carries 512. The last has
  // 512 + 1000 = 1512 and needs 252 zeros to reach 1764, which is three sectors.
  const ProgramRun r = run({"--sector-align", "--delete-input-file", "t0.wav", "t1.wav", "t2.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("t0.wav: INFO: sector alignment causing 412 samples to be carried over"), std::string::npos);
  EXPECT_NE(r.err.find("t1.wav: INFO: sector alignment causing 512 samples to be carried over"), std::string::npos);
  EXPECT_NE(r.err.find("t2.wav: INFO: sector alignment causing 252 zero samples to be appended"), std::string::npos);
  Channels decoded;
  const size_t expected_lengths[] = {588, 0, 1764};
  for (int i = 0; i < 3; i++) {
    const StreamFile s = stream(outputs[i]);
    // The second output holds no samples but must still be a complete stream with a matching MD5.
    ASSERT_TRUE(s.readable);
    EXPECT_EQ(s.info()->total_samples, expected_lengths[i]);
    EXPECT_TRUE(s.md5_matches);
    append(&decoded, s.samples);
  }
  // The inputs make 2100 samples; resizing to 4 * 588 = 2352 adds the same 252 zeros the program
  // appends to the last file. The joined outputs can then be compared in one go.
  for (auto &c : all) c.resize(588 * 4, 0);
  EXPECT_TRUE(decoded == all);
  // Every input went once its samples were all written.
  EXPECT_EQ(files(), (std::vector<std::string>{"t0.vell", "t1.vell", "t2.vell"}));
}

TEST_F(VellEncode, SectorAlignKeepsInputsWhoseCarryWasNotWritten) {
  write("t0.wav", vell_test::wave_file(signal(2, 1000, 16), 16, 44100));
  write("t1.wav", vell_test::wave_file(signal(1, 1000, 16), 16, 44100));  // refused: mono
  // The first file leaves 412 samples to be written with the second, but the mono file cannot take
  // them and is refused. Encoding the first file is thus not enough to allow its removal: that has
  // to wait until its carry is written.
  const ProgramRun r = run({"--sector-align", "--delete-input-file", "t0.wav", "t1.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists("t0.wav")) << "the carried samples of t0.wav exist nowhere else";
  EXPECT_TRUE(exists("t1.wav"));
}

// ---- native input ---------------------------------------------------------------------------

TEST_F(VellEncode, NativeInputKeepsItsMetadataAsTheOptionsAllow) {
  const Channels samples = signal(2, 30000, 16);
  write("a.wav", vell_test::wave_file(samples, 16, 44100));
  // This makes the native input, with one tag and one seek point that differ from the defaults, so
  // it can be seen later whether they were kept.
  ASSERT_EQ(run({"-T", "A=b", "-S", "10000", "a.wav"}).status, 0);

  // No tag or seek option is given here, so the blocks of the input are expected in the output. A
  // default table for these 30000 samples would have its point at 0, not at 8192, the start of the
  // frame holding sample 10000.
  ProgramRun r = run({"-o", "same.vell", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  StreamFile s = stream("same.vell");
  expect_stream_holds(s, samples, 16, 44100);
  EXPECT_EQ(vell_test::comments_of(s.find(VELL__METADATA_TYPE_VORBIS_COMMENT)), std::vector<std::string>{"A=b"});
  EXPECT_EQ(seek_points(s), std::vector<uint64_t>{frame_start(10000)});  // the input's own table

  // The range leaves samples 1000 to 29994, so the positions in the old seek table no longer fit
  // the audio. The tag on the command line replaces the old tags and is not merged with them.
  r = run({"-o", "cut.vell", "--skip=1000", "--until=-5", "-T", "C=d", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("a.vell: WARNING, replacing tags from input VELL file with those given on the command-line"),
            std::string::npos);
  EXPECT_NE(r.err.find("a.vell: WARNING, can't use existing seektable in input VELL since the input size is changing"),
            std::string::npos);
  s = stream("cut.vell");
  expect_stream_holds(s, slice(samples, 1000, 30000 - 5), 16, 44100);
  EXPECT_EQ(vell_test::comments_of(s.find(VELL__METADATA_TYPE_VORBIS_COMMENT)), std::vector<std::string>{"C=d"});
  // The old seek table is dropped, but the output still has one, made for the new length.
  EXPECT_EQ(s.types(), (std::vector<uint32_t>{VELL__METADATA_TYPE_STREAMINFO, VELL__METADATA_TYPE_SEEKTABLE,
                                               VELL__METADATA_TYPE_VORBIS_COMMENT, VELL__METADATA_TYPE_PADDING}));
}

TEST_F(VellEncode, ReencodingOntoTheInputReplacesItInOneStep) {
  const Channels samples = signal(2, 9000, 16);
  write("a.wav", vell_test::wave_file(samples, 16, 44100));
  // Leaving out the padding makes the rewrite visible: the 8192 bytes found afterwards can only
  // come from the second run.
  ASSERT_EQ(run({"--no-padding", "a.wav"}).status, 0);
  // A mode unlike the usual default shows whether the permissions are carried over to the file
  // that takes the input's place.
  chmod(dir.path("a.vell").c_str(), 0640);

  // Input and output are the same path here. Carrying out --delete-input-file after the
  // replacement would remove the new stream, so the option must have no effect in this case.
  const ProgramRun r = run({"-f", "--delete-input-file", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_stream_holds(stream("a.vell"), samples, 16, 44100);
  EXPECT_EQ(stream("a.vell").find(VELL__METADATA_TYPE_PADDING)->length, 8192u);
  struct stat st;
  ASSERT_EQ(stat(dir.path("a.vell").c_str(), &st), 0);
  // The mask leaves just the permission bits; st_mode also contains the file type.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.vell", "a.wav"}));  // the replaced input is not deleted
}

TEST_F(VellEncode, TemporaryOutputIsNeverAnExistingFileOrLink) {
  write("a.wav", vell_test::wave_file(signal(1, 3000, 16), 16, 44100));
  ASSERT_EQ(run({"a.wav"}).status, 0);
  // Both refused runs below must leave these bytes as they are.
  const std::string original = read_text(dir.path("a.vell"));
  // This has to equal the temporary name the program uses for the output a.vell. If it changed
  // there, the planted file and link would no longer be in the way and the runs would succeed.
  const std::string temp = "a.vell.tmp,ve-ll+en'c";

  write(temp, "somebody else's file");
  // -f permits replacing the output a.vell, but that permission does not extend to a file that
  // happens to have the temporary name.
  ProgramRun r = run({"-f", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("can't create temporary output file"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(dir.path(temp)), "somebody else's file");
  EXPECT_EQ(read_text(dir.path("a.vell")), original);

  fs::remove(dir.path(temp));
  write("victim", "precious");
  // Opening the temporary name through this link would overwrite the victim, so the program has to
  // refuse the link rather than follow it. The link itself must survive too.
  fs::create_symlink(dir.path("victim"), dir.path(temp));
  r = run({"-f", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_text(dir.path("victim")), "precious");
  EXPECT_TRUE(fs::is_symlink(dir.path(temp)));
  EXPECT_EQ(read_text(dir.path("a.vell")), original);
}

TEST_F(VellEncode, TruncatedNativeInputEndsWithAWarning) {
  const Channels samples = signal(1, 50000, 16);
  write("a.wav", vell_test::wave_file(samples, 16, 44100));
  ASSERT_EQ(run({"a.wav"}).status, 0);
  std::string bytes = read_text(dir.path("a.vell"));
  // The header survives and still announces 50000 samples, while the audio ends part way through.
  write("cut.vell", bytes.substr(0, bytes.size() / 2));

  // With -F the damaged input is encoded as far as it can be read, and the run still counts as a
  // success.
  ProgramRun r = run({"-F", "-o", "out.vell", "cut.vell"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  // The number after "got" is left out of the comparison, since it depends on where the cut falls
  // among the frames.
  EXPECT_NE(r.err.find("cut.vell: WARNING: unexpected EOF; expected 50000 samples, got "), std::string::npos) << r.err;
  const StreamFile s = stream("out.vell");
  ASSERT_TRUE(s.readable);
  // Without this check an empty result would pass, because it equals an empty slice of the input.
  ASSERT_GT(s.samples[0].size(), 0u);
  EXPECT_TRUE(s.samples == slice(samples, 0, s.samples[0].size()));

  // -w turns the warning into a failure. The output must then be gone, although the run before
  // this one had left a file under that name and -f allowed replacing it.
  r = run({"-F", "-w", "-f", "-o", "out.vell", "cut.vell"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("out.vell"));

  // Without -F this checks only that the program comes to an end on its own; no exit status is
  // demanded.
  r = run({"-f", "-o", "out.vell", "cut.vell"});
  ASSERT_FALSE(r.timed_out);
}

// ---- removal of inputs ----------------------------------------------------------------------

TEST_F(VellEncode, DeleteInputFileOnlyAfterSuccess) {
  const std::string list = vell_test::chunk("LIST", "abcd", false);
  write("good.wav", vell_test::wave_file(signal(2, 100, 16), 16, 44100));
  write("warned.wav", vell_test::wave_file(signal(2, 100, 16), 16, 44100, wave_chunks("", "", list)));
  // The extra LIST chunk raises a warning, which -w turns into an error for that file alone. The
  // first input is therefore encoded and removed, while the second is kept and leaves no output.
  const ProgramRun r = run({"-w", "--delete-input-file", "good.wav", "warned.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("warned.wav: WARNING: skipping unknown sub-chunk 'LIST'"), std::string::npos) << r.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"good.vell", "warned.wav"}));
}

// ---- refused input --------------------------------------------------------------------------

std::string riff(const std::string &body) {
  std::string out = "RIFF";
  // The RIFF size counts everything after the first 8 bytes, so it is the body plus the 4 bytes of
  // "WAVE".
  vell_test::put_le(out, body.size() + 4, 4);
  return out + "WAVE" + body;
}
// The same frame for AIFF, with the size stored big-endian; type is "AIFF" or "AIFC", 4 bytes
// either way.
std::string form(const std::string &type, const std::string &body) {
  std::string out = "FORM";
  vell_test::put_be(out, body.size() + 4, 4);
  return out + type + body;
}
std::string le(uint64_t v, int n) {
  std::string s;
  vell_test::put_le(s, v, n);
  return s;
}
std::string be(uint64_t v, int n) {
  std::string s;
  vell_test::put_be(s, v, n);
  return s;
}
std::string wave_fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, const std::string &tail = "") {
  // The 16 bytes of a basic fmt chunk. Byte rate and block size are worked out for two-byte
  // samples whatever bits says: 2 channels at 44100 Hz give 176400 and 4. The extensible fields,
  // if wanted, come in through tail.
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2, 4) + le(channels * 2, 2) + le(bits, 2) +
         tail;
}
std::string extensible_tail(uint32_t valid, uint32_t mask, uint32_t sub_format = 1) {
  // The leading 22 is the number of bytes that follow it: 2 + 4 + 2 + 14. Together with the 16
  // basic bytes and the size field itself, this makes a chunk of 40 bytes. The format code fills
  // the first two bytes of the sub-format identifier, and the rest are zero here.
  return le(22, 2) + le(valid, 2) + le(mask, 4) + le(sub_format, 2) + std::string(14, '\0');
}
std::string aiff_comm(uint32_t channels, uint32_t frames, uint32_t bits, const std::string &rate,
                      const std::string &tail = "") {
  // With the 10-byte rate this comes to 2 + 4 + 2 + 10 = 18 bytes, the plain AIFF form. For AIFF-C
  // the compression type is appended as tail.
  return vell_test::chunk("COMM", be(channels, 2) + be(frames, 4) + be(bits, 2) + rate + tail, true);
}

TEST_F(VellEncode, DamagedOrUnsupportedHeadersAreRefused) {
  using vell_test::chunk;
  const std::string fmt16 = chunk("fmt ", wave_fmt(1, 2, 44100, 16), false);
  const std::string data = chunk("data", std::string(400, '\x11'), false);
  // For 44100 the first two bytes, sign and exponent, are 0x40 0x0E. Cases below swap just these
  // two: 0xC0 0x0E sets the sign bit, and 0x40 0x4F raises the exponent to 2 to the power of 80.
  const std::string rate44 = vell_test::extended_rate(44100);
  // The first two fields are the offset and the block size, both zero. The 400 bytes after them
  // are 100 frames of 2 channels and 2 bytes, which matches the frame count in good_aiff.
  const std::string ssnd = chunk("SSND", be(0, 4) + be(0, 4) + std::string(400, '\x22'), true);
  // These two files are the base for the truncated cases. A cut at 30 bytes leaves 10 of the 16
  // fmt bytes, since the outer header takes 12 and the chunk header 8. A cut of the AIFF file at
  // 24 leaves 4 of the 18 COMM bytes.
  const std::string good_wave = riff(fmt16 + data);
  const std::string good_aiff = form("AIFF", aiff_comm(2, 100, 16, rate44) + ssnd);
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
    // Set for the one file whose RIFF size promises two bytes more than are there; its audio is
    // complete, and the missing bytes matter because the chunks are to be kept.
    bool keep_foreign = false;
  };
  // Two rows hinge on large numbers. 0x40000064 frames of 4 bytes are 0x100000190 bytes, which cut
  // to 32 bits would be 400, exactly the amount present, so the size check needs wider arithmetic.
  // The data size 0xFFFFFFF0 at 3 bytes a second is about 1.4 billion seconds, or some 143 million
  // points at the default spacing, so the seek table is what fails.
  const Case cases[] = {
      {"wave cut in the fmt chunk", good_wave.substr(0, 30), "ERROR: unexpected EOF"},
      {"wave cut in a chunk id", riff(fmt16 + "da"), "ERROR: unexpected EOF"},
      {"wave without data", riff(fmt16), "ERROR: no 'data' sub-chunk"},
      {"wave without fmt", riff(chunk("LIST", "abcd", false)), "ERROR: no 'fmt ' sub-chunk"},
      {"wave data before fmt", riff(data + fmt16), "ERROR: got 'data' sub-chunk before 'fmt' sub-chunk"},
      {"wave fmt too short", riff(chunk("fmt ", std::string(14, '\1'), false) + data),
       "found non-standard 'fmt ' sub-chunk which has length = 14"},
      {"wave compressed", riff(chunk("fmt ", wave_fmt(2, 2, 44100, 16), false) + data), "unsupported format type 2"},
      {"wave no channels", riff(chunk("fmt ", wave_fmt(1, 0, 44100, 16), false) + data),
       "unsupported number of channels 0"},
      {"wave nine channels", riff(chunk("fmt ", wave_fmt(1, 9, 44100, 16), false) + data),
       "unsupported number of channels 9"},
      {"wave rate 0", riff(chunk("fmt ", wave_fmt(1, 2, 0, 16), false) + data), "unsupported sample rate 0"},
      {"wave 12-bit legacy", riff(chunk("fmt ", wave_fmt(1, 2, 44100, 12), false) + data),
       "legacy WAVE file has format type 1 but bits-per-sample=12"},
      {"wave 32-bit legacy", riff(chunk("fmt ", wave_fmt(1, 2, 44100, 32), false) + data),
       "unsupported bits-per-sample 32"},
      {"wave 4-bit container", riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 4, extensible_tail(4, 3)), false) + data),
       "unsupported bits-per-sample 4"},
      {"wave 32-bit container", riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 32, extensible_tail(24, 3)), false) + data),
       "unsupported bits-per-sample 32"},
      {"wave 12-bit container", riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 12, extensible_tail(12, 3)), false) + data),
       "unsupported bits-per-sample 12"},
      {"wave extensible too short", riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 16, le(22, 2)), false) + data),
       "invalid WAVEFORMATEXTENSIBLE chunk with size 18"},
      {"wave valid bits above container",
       riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 16, extensible_tail(20, 3)), false) + data),
       "wValidBitsPerSample (20) > wBitsPerSample (16)"},
      {"wave mono mask 4", riff(chunk("fmt ", wave_fmt(0xFFFE, 1, 44100, 16, extensible_tail(16, 4)), false) + data),
       "unsupported channel mask=0x0004"},
      {"wave mono mask 3", riff(chunk("fmt ", wave_fmt(0xFFFE, 1, 44100, 16, extensible_tail(16, 3)), false) + data),
       "channel mask 0x0003 has extra bits for non-existant channels (#channels=1)"},
      {"wave 6 channels mask 0x33",
       riff(chunk("fmt ", wave_fmt(0xFFFE, 6, 44100, 16, extensible_tail(16, 0x33)), false) + data),
       "channel mask 0x0033 has unassigned channels (#channels=6)"},
      {"wave non-PCM sub-format",
       riff(chunk("fmt ", wave_fmt(0xFFFE, 2, 44100, 16, extensible_tail(16, 3, 3)), false) + data),
       "non-PCM format 3"},
      {"wave three plain channels", riff(chunk("fmt ", wave_fmt(1, 3, 44100, 16), false) + data),
       "WAVE has >2 channels but is not WAVE_FORMAT_EXTENSIBLE"},
      {"wave empty data", riff(fmt16 + chunk("data", "", false)), "'data' subchunk has size of 0"},
      {"wave partial sample", riff(fmt16 + chunk("data", std::string(401, '\x11'), false)), "got partial sample"},
      {"wave huge chunk size", riff(fmt16 + "JUNK" + le(0xFFFFFFFF, 4)), "ERROR: no 'data' sub-chunk"},
      {"wave claiming days of audio at 3 Hz",
       riff(chunk("fmt ", wave_fmt(1, 1, 3, 8), false) + "data" + le(0xFFFFFFF0, 4) + std::string(64, '\x80')),
       "ERROR allocating memory for seek table"},
      {"wave riff size off, kept chunks", riff(fmt16 + data + le(0, 2)).substr(0, 8 + 4 + fmt16.size() + data.size()),
       "invalid WAVE file: unexpected EOF (010)", true},
      {"aiff cut in COMM", good_aiff.substr(0, 24), "ERROR: unexpected EOF"},
      {"aiff cut in a chunk id", form("AIFF", aiff_comm(2, 100, 16, rate44) + "SS"), "incomplete chunk identifier"},
      {"aiff without COMM", form("AIFF", ssnd), "got 'SSND' chunk before 'COMM' chunk"},
      {"aiff without any chunk", form("AIFF", ""), "missing COMM chunk"},
      {"aiff without SSND", form("AIFF", aiff_comm(2, 100, 16, rate44)), "missing SSND chunk"},
      {"aiff without SSND, no frames", form("AIFF", aiff_comm(2, 0, 16, rate44)), "missing SSND chunk"},
      {"aiff COMM too short", form("AIFF", chunk("COMM", std::string(16, '\1'), true) + ssnd),
       "non-standard AIFF 'COMM' chunk has length = 16"},
      {"aiff 3 bits", form("AIFF", aiff_comm(2, 100, 3, rate44) + ssnd), "unsupported bits-per-sample 3"},
      {"aiff 32 bits", form("AIFF", aiff_comm(2, 100, 32, rate44) + ssnd), "unsupported bits-per-sample 32"},
      {"aiff no channels", form("AIFF", aiff_comm(0, 100, 16, rate44) + ssnd), "unsupported number channels 0"},
      {"aiff three channels", form("AIFF", aiff_comm(3, 100, 16, rate44) + ssnd), "unsupported number channels 3 for AIFF"},
      {"aiff negative rate", form("AIFF", aiff_comm(2, 100, 16, "\xC0\x0E" + rate44.substr(2)) + ssnd),
       "invalid floating-point value"},
      {"aiff rate exponent too large", form("AIFF", aiff_comm(2, 100, 16, "\x40\x4F" + rate44.substr(2)) + ssnd),
       "invalid floating-point value"},
      {"aiff rate 0", form("AIFF", aiff_comm(2, 100, 16, std::string(10, '\0')) + ssnd), "invalid floating-point value"},
      {"aiff-c ACE2", form("AIFC", aiff_comm(2, 100, 16, rate44, "ACE2") + ssnd),
       "can't handle AIFF-C compression type \"ACE2\""},
      {"aiff block size", form("AIFF", aiff_comm(2, 100, 16, rate44) + chunk("SSND", be(0, 4) + be(4, 4) + std::string(400, '\0'), true)),
       "block size is 4; must be 0"},
      {"aiff frames disagree", form("AIFF", aiff_comm(2, 101, 16, rate44) + ssnd),
       "SSND chunk size inconsistent with sample frame count"},
      {"aiff SSND too short", form("AIFF", aiff_comm(2, 0, 16, rate44) + "SSND" + be(4, 4) + be(0, 4) + be(0, 4)),
       "SSND chunk size inconsistent with sample frame count"},
      {"aiff offset past the chunk", form("AIFF", aiff_comm(2, 0, 16, rate44) + chunk("SSND", be(16, 4) + be(0, 4), true)),
       "SSND chunk size inconsistent with sample frame count"},
      {"aiff frames overflow 32 bits",
       form("AIFF", aiff_comm(2, 0x40000064, 16, rate44) + ssnd), "SSND chunk size inconsistent with sample frame count"},
      {"aiff samples cut short", good_aiff.substr(0, good_aiff.size() - 3), "got partial sample"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds both kinds of file, and the name is chosen to agree with the content, so the
    // type check adds no warning of its own.
    const bool is_wave = c.bytes.compare(0, 4, "RIFF") == 0;
    const std::string name = is_wave ? "in.wav" : "in.aiff";
    write(name, c.bytes);
    std::vector<std::string> args;
    if (c.keep_foreign) args.push_back("--keep-foreign-metadata");
    args.push_back(name);
    const ProgramRun r = run(args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files(), std::vector<std::string>{name});
    // The file list is compared with a single name, so the input has to go before the next case,
    // which may use the other name.
    fs::remove(dir.path(name));
  }
}

TEST_F(VellEncode, SamplesBelowADeclaredShiftMustBeZero) {
  Channels samples = signal(2, 100, 12);
  write("in.wav", vell_test::wave_file(samples, 16, 44100, extensible(3, 12)));
  std::string bytes = read_text(dir.path("in.wav"));
  // The sample data ends the file and is little-endian, so the second byte from the end is the low
  // byte of the last sample. Twelve valid bits of 16 leave the lowest four unused, and setting one
  // of them means the value cannot be shifted down without loss.
  bytes[bytes.size() - 2] |= 1;  // a low bit of the last sample
  write("in.wav", bytes);
  const ProgramRun r = run({"in.wav"});
  EXPECT_EQ(r.status, 1);
  // Channel and sample numbers count from 0, so the last of 100 stereo samples is channel 1,
  // sample 99.
  EXPECT_NE(r.err.find("ERROR during read, sample data (channel#1 sample#99 = "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the last 4 bits are not significant and should be zero."), std::string::npos);
  EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
}

TEST_F(VellEncode, ForeignChunkTooLargeForAMetadataBlockIsRefused) {
  // A LIST chunk of 16 MiB, kept as a sparse region of the file.
  const std::string head = riff(vell_test::chunk("fmt ", wave_fmt(1, 1, 8000, 16), false));
  // 1 << 24 is 16777216, one more than a 24-bit length can express. Only the chunk header is
  // written here; the content is left to the gap made below.
  std::string bytes = head + "LIST" + le(1u << 24, 4);
  write("in.wav", bytes);
  const std::string tail = vell_test::chunk("data", "abcd", false);
  {
    // Opening for both reading and writing keeps the existing bytes, whereas writing alone would
    // truncate the file. The inner scope closes the stream, so the data is written out before the
    // file is opened again.
    std::fstream f(dir.path("in.wav"), std::ios::in | std::ios::out | std::ios::binary);
    // Writing past the end leaves a gap that reads as zeros, so the chunk gets its full content
    // without 16 MiB being written.
    f.seekp(static_cast<std::streamoff>(bytes.size() + (1u << 24)));
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  // The size set by riff() covered the fmt chunk alone. The field at offset 4 now has to count the
  // whole file less its first 8 bytes.
  const uint32_t riff_size = static_cast<uint32_t>(bytes.size() + (1u << 24) + tail.size() - 8);
  std::fstream f(dir.path("in.wav"), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4);
  f.write(le(riff_size, 4).data(), 4);
  // Closing flushes the patched size before the program reads the file in another process.
  f.close();
  ProgramRun r = run({"--keep-foreign-metadata", "in.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("chunk too large to keep in a metadata block"), std::string::npos) << r.err;
  EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
  // Without keeping foreign chunks the same file encodes.
  r = run({"in.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VellEncode, InputTypeFollowsContentOverName) {
  const Channels samples = signal(1, 500, 16);
  // The content is AIFF although the name says WAVE. A format recognised by content must win, and
  // without a warning.
  write("song.wav", vell_test::aiff_file(samples, 16, 44100));
  ProgramRun r = run({"song.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos);
  expect_stream_holds(stream("song.vell"), samples, 16, 44100);

  // Two 16-bit samples, low byte first: 0x0201 and 0x0403. The file is shorter than the 12 bytes
  // read to learn the type, so a short read must not count as an error.
  write("x.wav", "\x01\x02\x03\x04");
  const std::vector<std::string> raw = {"--endian=little", "--sign=signed", "--channels=1", "--bps=16",
                                        "--sample-rate=8000"};
  std::vector<std::string> args = raw;
  args.push_back("x.wav");
  r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: x.wav is not a WAVE file; treating as a raw file"), std::string::npos);
  expect_stream_holds(stream("x.vell"), Channels{{0x0201, 0x0403}}, 16, 8000);
  // With -w the warning about the name becomes fatal. The earlier output is removed before the
  // run, so its absence afterwards shows that nothing was written.
  args.insert(args.begin(), {"-w", "-f"});
  fs::remove(dir.path("x.vell"));
  EXPECT_EQ(run(args).status, 1);
  EXPECT_FALSE(exists("x.vell"));

  // The length is explicit because the header is mostly NUL bytes: 3 letters, a version byte and 8
  // zeros make 12. The tag must be recognised from these first bytes, whatever the file name
  // promises.
  write("tagged.vell", std::string("ID3\x03\0\0\0\0\0\0\0\0", 12));
  r = run({"tagged.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: input file tagged.vell has an ID3v2 tag"), std::string::npos);
}

TEST_F(VellEncode, PerFileChecksRefuseBeforeAnyOutput) {
  const Channels samples = signal(2, 300, 16);
  write("a.wav", vell_test::wave_file(samples, 16, 44100));
  // 300 samples of 2 channels and 2 bytes are 1200 bytes, the figure given as --input-size below.
  write("a.raw", vell_test::pack_samples(samples, 16, false, false));
  // n.vell serves as an output that already exists and as a native input, so it has to be there
  // before the table runs.
  ASSERT_EQ(run({"-o", "n.vell", "a.wav"}).status, 0);
  const std::vector<std::string> raw = {"--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                        "--sample-rate=44100"};
  // The raw options go in front, so the file name stays last in the argument list.
  const auto with_raw = [&](std::vector<std::string> args) {
    args.insert(args.begin(), raw.begin(), raw.end());
    return args;
  };
  // No row gives -f, which is what makes the first two fail: one names an existing output, the
  // other a native file with no separate output.
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-o", "n.vell", "a.wav"}, "ERROR: output file n.vell already exists, use -f to override\n"},
      {{"n.vell"}, "By default vell encodes files to VELL format; if you meant to decode this file\n"},
      {with_raw({"--input-size=1200", "a.raw"}), "ERROR: can only use --input-size when encoding raw samples from stdin\n"},
      {{"a.raw"}, "ERROR: for encoding a raw file you must specify a value for --endian, --sign, --channels, --bps, "
                  "and --sample-rate\n"},
      {with_raw({"--keep-foreign-metadata", "a.raw"}), "ERROR: --keep-foreign-metadata can only be used with WAVE or AIFF input\n"},
      {{"--sector-align", "-o", "x.vell", "n.vell"}, "ERROR: can't use --sector-align when the input file is VELL or Ogg VELL\n"},
      {{"--skip=+5", "a.wav"}, "ERROR: invalid value for --skip\n"},
      {{"--until=x", "a.wav"}, "ERROR: invalid value for --until\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal must leave the directory as it was, with neither a new stream nor a temporary
    // file.
    EXPECT_EQ(files(), (std::vector<std::string>{"a.raw", "a.wav", "n.vell"}));
  }

  // From a pipe, --input-size gives the length: the seek table and the progress can use it.
  const ProgramRun r = run(with_raw({"--input-size=1200", "-o", "sized.vell", "-"}), "a.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_stream_holds(stream("sized.vell"), samples, 16, 44100);
  EXPECT_NE(r.err.find("wrote"), std::string::npos);
}

TEST_F(VellEncode, OutputNames) {
  // The directories exist beforehand, so the test covers how names are formed and does not depend
  // on whether the program creates missing ones.
  fs::create_directories(dir.path("out/a.b"));
  fs::create_directories(dir.path("a.b"));
  const std::string wave = vell_test::wave_file(signal(1, 10, 16), 16, 8000);
  // The dot here belongs to the directory, and the file itself has no extension. Cutting at the
  // last dot of the whole path would give out/a.vell, so the search has to stop at the slash.
  write("a.b/c", wave);
  // Only the last extension is replaced: c.d.wav becomes c.d.vell, not c.vell.
  write("c.d.wav", wave);
  ASSERT_EQ(run({"--output-prefix=out/", "a.b/c", "c.d.wav"}).status, 0);
  EXPECT_TRUE(exists("out/a.b/c.vell"));
  EXPECT_TRUE(exists("out/c.d.vell"));
  // The prefix and "c.d.vell" together make 4090 + 8 = 4098 characters, more than the 4096 Linux
  // allows for a path. The name has to be refused with an error, not cut short, and the message
  // gives the input's name.
  const ProgramRun r = run({"--output-prefix=" + std::string(4090, 'p'), "c.d.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: filename too long: c.d.wav"), std::string::npos);
}

}  // namespace
