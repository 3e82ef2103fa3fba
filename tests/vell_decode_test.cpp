// vell's decode, test and analysis modes, driven through the built program: every decoded
// sample is compared with the source audio, container headers byte by byte with an
// independent writer, and the program's handling of damaged streams, ranges, pipes and its
// own input is checked from the outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libvell/metadata.h"
#include "support/encoder_harness.h"
#include "support/pcm_files.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/stream_builder.h"

namespace {

using vell_test::Audio;
using vell_test::Bytes;

using Result = ProgramRun;
using vell_test::put_be;
using vell_test::put_le;

bool exists(const std::string &path) { return std::filesystem::exists(path); }

Bytes to_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a program started next sees all of it. Truncation matters in the loops that reuse one
// name: a short stream written over a long one leaves no old tail behind.
void write_bytes(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

// One directory per test, in whose work/ the program runs.
class Workspace {
 public:
  Workspace() { std::filesystem::create_directories(dir_.path("work")); }
  // Gives the test's own route to a file in work/. The program itself runs inside that directory,
  // so tests pass it bare names such as in.vell and use this only for their own reads and writes
  // and for the standard input path.
  std::string path(const std::string &name) const { return dir_.path("work/" + name); }

  // Runs vell with the arguments in work/; standard input from stdin_path when given.
  Result run(const std::vector<std::string> &args, const std::string &stdin_path = "") const {
    return run_program(dir_.path("work"), "vell", args, stdin_path, 60);
  }

  // Runs vell with its standard output into a pipe that is closed after `keep` bytes; returns
  // the exit status and the standard error text.
  Result run_into_closed_pipe(const std::vector<std::string> &args, size_t keep) const {
    // The leading :: is needed. Without it the name would find this member function, which hides
    // the global helper of the same name, and the four arguments would not fit it.
    return ::run_into_closed_pipe(dir_.path("work"), "vell", args, keep);
  }

 private:
  ScratchDir dir_;
};

// ---- streams ------------------------------------------------------------------------------

// A stream from the library encoder at level 5 (blocks of 4096 unless given).
Bytes library_stream(const Audio &audio, uint32_t blocksize = 0) {
  // The channel count, bit depth and rate are copied from the audio, so an Audio whose fields
  // disagree with its sample vectors would be encoded under a wrong description. A blocksize of 0
  // is handed on as it is and leaves the choice to the encoder.
  vell_test::EncodeConfig config;
  config.channels = audio.channels;
  config.bits_per_sample = audio.bits_per_sample;
  config.sample_rate = audio.sample_rate;
  config.blocksize = blocksize;
  const vell_test::Encoded encoded = vell_test::encode(config, audio.samples);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns one. After a failure the caller therefore still goes on
  // with whatever bytes the encoder produced.
  EXPECT_TRUE(encoded.ok);
  return encoded.sink.bytes;
}

// Frames of blocksize samples (the last one shorter) whose subframes are all FIXED of order.
std::vector<vell_test::FrameSpec> fixed_frames(const Audio &audio, uint32_t blocksize, uint32_t order) {
  // One subframe entry is enough for any channel count, since a shorter list repeats its last
  // entry. Callers that want a different second channel append to the list afterwards, as the
  // analysis test does. The plan numbers the frames and shortens the last: 4097 samples in blocks
  // of 1024 give four full frames and one of a single sample.
  vell_test::FrameSpec spec;
  spec.blocksize = blocksize;
  vell_test::SubframeSpec sub;
  sub.type = VELL__SUBFRAME_TYPE_FIXED;
  sub.order = order;
  spec.subframes = {sub};
  return vell_test::fixed_plan(audio, spec);
}

// A stream of FIXED order-2 subframes made by the test's own stream builder.
Bytes built_stream(const Audio &audio, uint32_t blocksize = 1024, vell_test::HeadSpec head = {}) {
  return vell_test::encode(audio, fixed_frames(audio, blocksize, 2), head);
}

// ---- the expected output, written independently of the program ------------------------------

struct Packing {
  uint32_t width;  // container bits per sample
  bool big_endian;
  bool is_unsigned;
};

// The last argument is the gap between container and sample width. It is 0 for the raw output
// checked here, where both are the same. The subtraction is unsigned, so a width below the
// sample's bits would wrap to a huge value.
std::string packed_samples(const Audio &audio, const Packing &p) {
  return vell_test::pack_samples(audio.samples, p.width, p.big_endian, p.is_unsigned, p.width - audio.bits_per_sample);
}

// Rounds up to whole bytes by integer division: 4 bits give 8, 12 give 16, 20 give 24, and 16
// stays 16.
uint32_t container_width(uint32_t bits) { return (bits + 7) / 8 * 8; }

// The channel count is the index, so entry 0 merely fills the place of zero channels. Seven
// channels and more give 0, meaning no default layout, which is why the encoding round trip turns
// the channel map off for the eight-channel shape.
uint32_t default_mask(uint32_t channels) {
  static const uint32_t masks[] = {0, 0x1, 0x3, 0x7, 0x33, 0x607, 0x60F};
  return channels < 7 ? masks[channels] : 0;
}

// The samples from..to of the audio.
vell_test::Channels part_of(const Audio &audio, uint64_t from, uint64_t to) {
  // The end is clamped to the length, so UINT64_MAX means up to the last sample. The start is not
  // clamped: it must not lie beyond the clamped end, or the iterator range would run backwards.
  // The other channels must be as long as the first, whose size is the length used.
  vell_test::Channels part;
  to = std::min<uint64_t>(to, audio.length());
  for (const auto &channel : audio.samples)
    part.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(from), channel.begin() + static_cast<std::ptrdiff_t>(to));
  return part;
}

// The WAVE file the decoder writes: plain PCM, or extensible with the default channel mask.
std::string expected_wave(const Audio &audio, uint64_t from = 0, uint64_t to = UINT64_MAX) {
  const uint32_t width = container_width(audio.bits_per_sample);
  vell_test::WaveLayout layout;
  layout.channel_mask = default_mask(audio.channels);
  // Plain PCM is left for mono and stereo whose samples fill their container. 16-bit stereo has
  // width 16 and mask 3 and stays plain, 12-bit mono sits in 16 bits and becomes extensible, and
  // eight channels become extensible by their count although their mask is 0.
  layout.extensible = audio.channels > 2 || width != audio.bits_per_sample || layout.channel_mask == 2 ||
                      layout.channel_mask > 3;
  layout.valid_bits = audio.bits_per_sample;
  return vell_test::wave_file(part_of(audio, from, to), width, audio.sample_rate, layout);
}

std::string expected_aiff(const Audio &audio) {
  return vell_test::aiff_file(audio.samples, audio.bits_per_sample, audio.sample_rate);
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- round trips ----------------------------------------------------------------------------

struct Shape {
  uint32_t channels, bits, rate;
  uint64_t length;
};

// The lengths sit at awkward places. With blocks of 4096, 4097 leaves a last block of one sample,
// and a length of 1 is a whole stream of one. Mono with 1001 one-byte samples or 3001 three-byte
// samples (9003 bytes) makes an odd data size, which needs a pad byte. The 4, 12 and 20-bit shapes
// need containers wider than their samples.
const Shape kShapes[] = {
    {1, 8, 8000, 1001},   {2, 8, 22050, 777},   {1, 12, 44100, 4097}, {2, 16, 44100, 10001},
    {1, 16, 48000, 1},    {3, 16, 32000, 5003}, {2, 20, 96000, 4099}, {1, 24, 44100, 3001},
    {6, 24, 48000, 2049}, {8, 16, 44100, 1025}, {4, 4, 8000, 333},
};

// The signal generator takes no rate, so it is set afterwards. It affects the headers alone, not
// the samples.
Audio shaped_audio(const Shape &shape, uint32_t seed) {
  Audio audio = vell_test::music_audio(shape.channels, shape.bits, shape.length, seed);
  audio.sample_rate = shape.rate;
  return audio;
}

std::string shape_name(const Shape &s) {
  return std::to_string(s.channels) + "ch " + std::to_string(s.bits) + "bit " + std::to_string(s.length);
}

// The first run names no output, so the decoder has to derive in.wav from in.vell; the second has
// to choose AIFF from the upper-case extension. Both outputs are written again for the next shape,
// which is why -f is given. Comparing whole files covers the headers, sizes and pad byte along
// with the samples.
TEST(VellDecode, WaveAndAiffHoldEverySampleWithExactHeaders) {
  Workspace ws;
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape_name(shape));
    const Audio audio = shaped_audio(shape, 11);
    write_bytes(ws.path("in.vell"), library_stream(audio));
    Result r = ws.run({"-d", "-f", "in.vell"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "in.vell: done")) << r.err;
    EXPECT_FALSE(contains(r.err, "WARNING")) << r.err;
    EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(audio));

    r = ws.run({"-d", "-f", "-o", "out.AIFF", "in.vell"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(ws.path("out.AIFF")), expected_aiff(audio));
  }
}

// The archivist's path: a canonical WAVE or AIFF file encoded by vell and decoded by vell
// comes back byte for byte, and test mode vouches for the stream in between.
TEST(VellDecode, EncodedByVellAndDecodedComesBackByteForByte) {
  Workspace ws;
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape_name(shape));
    const Audio audio = shaped_audio(shape, 13);
    // Both containers go through the same in.vell, so the stream is replaced on the second pass
    // and needs -f. The test run between encoding and decoding separates the causes: a failure
    // there points to the stream, one after it to the container that was written.
    for (const bool aiff : {false, true}) {
      const std::string original = aiff ? expected_aiff(audio) : expected_wave(audio);
      const std::string name = aiff ? "in.aiff" : "in.wav";
      write_bytes(ws.path(name), to_bytes(original));
      // AIFF says nothing of speaker positions, and seven or eight channels have no default
      // WAVE mask: those layouts are encoded in the plain channel order.
      std::vector<std::string> encode = {"-f", "--lax", "-o", "in.vell", name};
      if (aiff || shape.channels > 6) encode.insert(encode.begin(), "--channel-map=none");
      Result r = ws.run(encode);
      ASSERT_EQ(r.status, 0) << r.err;
      r = ws.run({"-t", "in.vell"});
      EXPECT_EQ(r.status, 0) << r.err;
      r = ws.run({"-d", "-f", "-o", aiff ? "out.aiff" : "out.wav", "in.vell"});
      ASSERT_EQ(r.status, 0) << r.err;
      // The comparison is made inside EXPECT_TRUE so that a mismatch prints the short container
      // name, where EXPECT_EQ would print both binary files.
      EXPECT_TRUE(read_text(ws.path(aiff ? "out.aiff" : "out.wav")) == original) << (aiff ? "AIFF" : "WAVE");
    }
  }
}

// Neither side has a file name here, so no extension can select the format, and the expected
// result is WAVE. The input path is given in full because it is opened for the program as its
// standard input rather than passed as an argument.
TEST(VellDecode, StandardInputAndOutputCarryTheSameBytes) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(2, 16, 9000, 3);
  write_bytes(ws.path("in.vell"), library_stream(audio));
  const Result r = ws.run({"-d", "-c", "-"}, ws.path("in.vell"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_wave(audio));
}

// Files larger than the program's stream buffers, several in one run and through standard
// input, come back byte for byte: each file's buffer is its own while it is open.
TEST(VellDecode, FilesLargerThanTheStreamBuffersComeBackInOneRun) {
  Workspace ws;
  // The WAVE data come to 200003 * 4 = 800012 and 150001 * 6 = 900006 bytes. The two files differ
  // in length and sample width, so bytes of one turning up in the other would show in the
  // comparison.
  const Audio first = vell_test::music_audio(2, 16, 200003, 31);
  const Audio second = vell_test::music_audio(2, 24, 150001, 32);
  write_bytes(ws.path("a.wav"), to_bytes(expected_wave(first)));
  write_bytes(ws.path("b.wav"), to_bytes(expected_wave(second)));
  Result r = ws.run({"-f", "a.wav", "b.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = ws.run({"-d", "-f", "-o", "-", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == expected_wave(first));
  // The originals are moved aside because the next decode has no -f and would refuse names that
  // exist. It also proves that the files compared below were written by the decoder. The renamed
  // b.original.wav serves again as standard input further down.
  std::filesystem::rename(ws.path("a.wav"), ws.path("a.original.wav"));
  std::filesystem::rename(ws.path("b.wav"), ws.path("b.original.wav"));
  r = ws.run({"-d", "a.vell", "b.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_text(ws.path("a.wav")) == expected_wave(first));
  EXPECT_TRUE(read_text(ws.path("b.wav")) == expected_wave(second));

  r = ws.run({"-f", "-o", "s.vell", "-"}, ws.path("b.original.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = ws.run({"-d", "-f", "-o", "s.wav", "-"}, ws.path("s.vell"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_text(ws.path("s.wav")) == expected_wave(second));
}

TEST(VellDecode, RawOutputInEveryByteOrderAndSign) {
  Workspace ws;
  for (uint32_t bits : {8u, 16u, 24u}) {
    const Audio audio = vell_test::noise_audio(2, bits, 3001, bits);
    write_bytes(ws.path("in.vell"), library_stream(audio));
    // All four combinations are run for each width. For 8-bit samples the byte order makes no
    // difference to the expected bytes, but the option still has to be accepted there.
    for (bool big : {false, true})
      for (bool is_unsigned : {false, true}) {
        SCOPED_TRACE(std::to_string(bits) + (big ? " big" : " little") + (is_unsigned ? " unsigned" : " signed"));
        const Result r = ws.run({"-d", "-f", "--force-raw-format", big ? "--endian=big" : "--endian=little",
                                 is_unsigned ? "--sign=unsigned" : "--sign=signed", "in.vell"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(ws.path("in.raw")), packed_samples(audio, {bits, big, is_unsigned}));
      }
  }
  // Raw samples are never padded to whole bytes: a 12-bit stream cannot be written raw.
  write_bytes(ws.path("in.vell"), library_stream(vell_test::noise_audio(1, 12, 100, 1)));
  // The loop above left an in.raw behind, and -f permits replacing it. The check that no such file
  // exists therefore also requires the failed run to have removed the old output, not merely to
  // have written nothing.
  const Result r = ws.run({"-d", "-f", "--force-raw-format", "--endian=big", "--sign=signed", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(ws.path("in.raw")));
}

TEST(VellDecode, RawOutputNeedsByteOrderAndSignOutsideTestMode) {
  Workspace ws;
  write_bytes(ws.path("in.vell"), library_stream(vell_test::noise_audio(1, 16, 100, 1)));
  // Giving one of the two options is not enough: the byte order is there and the missing sign
  // alone makes the decode fail. The same arguments are then accepted by -t, which writes no
  // samples and so has no use for either.
  Result r = ws.run({"-d", "--force-raw-format", "--endian=big", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "ERROR: for decoding to a raw file you must specify a value for --endian and --sign\n"));
  r = ws.run({"-t", "--force-raw-format", "--endian=big", "in.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(VellDecode, OutputFormatFromOptionsAndName) {
  Workspace ws;
  write_bytes(ws.path("in.vell"), library_stream(vell_test::noise_audio(1, 16, 100, 1)));
  // The file is the name the output must have, and the magic its first four bytes. A null magic
  // stands for raw output, which must begin with neither container's magic; that case also shows
  // the format option winning over the .aif name. The names must stay distinct, because the runs
  // have no -f and a repeated name would be refused.
  struct Case {
    std::vector<std::string> args;
    const char *file;
    const char *magic;
  } cases[] = {
      {{"-o", "a.aif"}, "a.aif", "FORM"},
      {{"-o", "b.AIFF"}, "b.AIFF", "FORM"},
      {{"--force-aiff-format"}, "in.aiff", "FORM"},
      {{"-o", "c.wav"}, "c.wav", "RIFF"},
      {{"-o", "d.aif", "--force-raw-format", "--endian=little", "--sign=signed"}, "d.aif", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in.vell");
    const Result r = ws.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = read_text(ws.path(c.file)).substr(0, 4);
    if (c.magic != nullptr)
      EXPECT_EQ(head, c.magic);
    else
      EXPECT_TRUE(head != "FORM" && head != "RIFF");
  }
}

TEST(VellDecode, RefusesToOverwriteAndTheOggName) {
  Workspace ws;
  write_bytes(ws.path("in.vell"), library_stream(vell_test::noise_audio(1, 16, 100, 1)));
  // The text is no WAVE file, so any write to the output would be noticed. It has to survive both
  // the refused decode and the test run.
  write_bytes(ws.path("in.wav"), to_bytes("keep me"));
  Result r = ws.run({"-d", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "ERROR: output file in.wav already exists, use -f to override\n")) << r.err;
  EXPECT_EQ(read_text(ws.path("in.wav")), "keep me");
  // Test mode writes nothing, so the existing file neither blocks it nor changes.
  r = ws.run({"-t", "in.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "in.vell: ok")) << r.err;
  EXPECT_EQ(read_text(ws.path("in.wav")), "keep me");

  // The copy holds the same native stream that has just passed the test run, so nothing but the
  // .oga name can cause this refusal.
  std::filesystem::copy_file(ws.path("in.vell"), ws.path("song.oga"));
  r = ws.run({"-d", "song.oga"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "song.oga: Ogg support has not been built into this copy of vell\n")) << r.err;
  EXPECT_FALSE(exists(ws.path("song.wav")));
}

// ---- ranges -------------------------------------------------------------------------------

TEST(VellDecode, SkipUntilAndCueSelectTheirSamples) {
  Workspace ws;
  Audio audio = vell_test::music_audio(2, 16, 30000, 5);
  // At 8000 samples a second the times in the options become round sample numbers: one second is
  // 8000 and 2.5 seconds are 20000. The whole stream of 30000 samples lasts 3.75 seconds.
  audio.sample_rate = 8000;
  vell_test::HeadSpec head;
  // Index offsets count from the start of their track. Track 2 begins at 10000, so its index 0 is
  // sample 10000 and its index 1 is 10000 + 1000 = 11000. The entry numbered 170 has no indices
  // and closes the sheet at 30000, the length of the audio.
  head.blocks.push_back({VELL__METADATA_TYPE_CUESHEET,
                         vell_test::cue_sheet_body("", 0, false,
                                                   {{0, 1, "", false, false, {{0, 1}}},
                                                    {10000, 2, "", false, false, {{0, 0}, {1000, 1}}},
                                                    {30000, 170, "", false, false, {}}})});
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));
  // The range takes in from and leaves out to. A + in --until counts from the skip point: 4000 +
  // 8000 = 12000. A - counts back from the end: 30000 - 8000 = 22000. Track 2 has no index 5, and
  // --cue=2.5 is expected to start at its index 1, sample 11000. Most bounds fall inside a block
  // of 1024: sample 4000 is the 929th of the block starting at 3072, so part of a decoded block
  // has to be dropped.
  struct Case {
    std::vector<std::string> args;
    uint64_t from, to;
  } cases[] = {
      {{"--skip=4000"}, 4000, 30000},
      {{"--until=7777"}, 0, 7777},
      {{"--skip=4000", "--until=+0:01"}, 4000, 12000},
      {{"--until=-100"}, 0, 29900},
      {{"--skip=0:02.5", "--until=-0:01"}, 20000, 22000},
      {{"--cue=1.1-2.1"}, 0, 11000},
      {{"--cue=2.5"}, 11000, 30000},
      {{"--cue=-2.0"}, 0, 10000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = {"-d", "-f"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in.vell");
    const Result r = ws.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(audio, c.from, c.to));
  }

  // The bounds are tested at their edges: skipping exactly 30000 samples leaves nothing and is
  // refused, and 30001 is one beyond the end in either direction. Messages that start with the
  // file name need the stream's length or cue sheet; the others reject the text of the option
  // itself, such as --cue=3 without an index number.
  struct Refusal {
    std::vector<std::string> args;
    const char *message;
  } refusals[] = {
      {{"--skip=30000"}, "in.vell: ERROR trying to --skip more samples than in stream\n"},
      {{"--skip=100", "--until=100"}, "in.vell: ERROR, --until value is before --skip point\n"},
      {{"--until=30001"}, "in.vell: ERROR, --until value is after end of input\n"},
      {{"--until=-30001"}, "in.vell: ERROR, --until value is before beginning of input\n"},
      {{"--cue=2.1-1.1"}, "in.vell: ERROR, --cue range does not select any samples\n"},
      {{"--skip=+5"}, "ERROR: invalid value for --skip\n"},
      {{"--until=5s"}, "ERROR: invalid value for --until\n"},
      {{"--cue=3"}, "ERROR: invalid value for --cue\n"},
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.message);
    // The accepted ranges above leave an in.wav. These runs have no -f, so without the removal
    // they could stop at the existing file and never reach the message under test. The check for a
    // missing output also needs a clean start.
    std::filesystem::remove(ws.path("in.wav"));
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in.vell");
    const Result r = ws.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(exists(ws.path("in.wav")));
  }

  // A stream without a cue sheet has no cue points to go by.
  write_bytes(ws.path("plain.vell"), built_stream(audio));
  // The same range is valid for the stream with the cue sheet, so the failure comes from the
  // missing sheet and not from the option's text.
  const Result r = ws.run({"-d", "--cue=1.1-2.1", "plain.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(ws.path("plain.wav")));
}

// ---- damage and test mode -----------------------------------------------------------------

struct DamagedStream {
  Audio audio;
  Bytes good, bad;
};

// A stream with one byte flipped inside the residual of its third frame.
DamagedStream damaged_stream() {
  // 8192 samples in blocks of 1024 make eight frames. The byte halfway between the third and
  // fourth frame starts is hit, which leaves the header and the sync code of the next frame alone.
  // XOR with a non-zero value always changes the byte, so the frame's CRC cannot match.
  DamagedStream d;
  d.audio = vell_test::music_audio(2, 16, 8192, 9);
  const auto plan = fixed_frames(d.audio, 1024, 2);
  d.good = vell_test::encode(d.audio, plan);
  d.bad = d.good;
  // The offsets are those of a stream with the same plan and the same head. Encoding used the
  // default head, so the empty one is passed here; other blocks in either place would shift the
  // frame starts and put the damage elsewhere.
  const auto offsets = vell_test::frame_offsets(d.audio, plan, {});
  d.bad[(offsets[2] + offsets[3]) / 2] ^= 0x5A;
  return d;
}

TEST(VellTestMode, GoodStreamPassesDamagedStreamFails) {
  Workspace ws;
  const DamagedStream d = damaged_stream();
  write_bytes(ws.path("good.vell"), d.good);
  write_bytes(ws.path("bad.vell"), d.bad);

  Result r = ws.run({"-t", "good.vell"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "\rgood.vell: ok                    \n")) << r.err;

  r = ws.run({"-t", "bad.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "bad.vell: *** Got error code 2:VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "\nbad.vell: ERROR while decoding data\n")) << r.err;
  EXPECT_TRUE(contains(r.err, " state = VELL__STREAM_DECODER_ABORTED\n")) << r.err;
  // The bare text works as a check because neither the file name nor the expected error messages
  // contain those two letters. The success line would.
  EXPECT_FALSE(contains(r.err, "ok")) << r.err;

  // Carrying on past the damage still tells that the audio is not what was encoded.
  r = ws.run({"-t", "-F", "bad.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "*** Got error code 2:")) << r.err;
  EXPECT_TRUE(contains(r.err, "\rbad.vell: ERROR, MD5 signature mismatch\n")) << r.err;
  EXPECT_FALSE(exists(ws.path("bad.wav")));
}

TEST(VellDecode, DamagedStreamLeavesNoOutputUnlessDecodingThroughErrors) {
  Workspace ws;
  const DamagedStream d = damaged_stream();
  write_bytes(ws.path("bad.vell"), d.bad);
  Result r = ws.run({"-d", "bad.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(ws.path("bad.wav")));

  // With -F the damaged frame comes out as silence and everything else as it was.
  r = ws.run({"-d", "-F", "bad.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  Audio expected = d.audio;
  // The third frame covers samples 2 * 1024 = 2048 up to, but not including, 3072. Its header is
  // intact, so the length of the gap is known and silence keeps the later samples at their places.
  for (auto &channel : expected.samples) std::fill(channel.begin() + 2048, channel.begin() + 3072, 0);
  EXPECT_EQ(read_text(ws.path("bad.wav")), expected_wave(expected));
}

TEST(VellDecode, Md5WarningsAndWarningsAsErrors) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(1, 16, 3000, 2);
  vell_test::HeadSpec head;
  head.info = vell_test::stream_info_for(audio, 1024, 1024);
  // An all-zero digest counts as unset, so the decoder warns instead of reporting a mismatch. The
  // audio is good and the first run must still deliver all of it.
  std::memset(head.info.md5sum, 0, 16);
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));
  Result r = ws.run({"-d", "in.vell"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "in.vell: WARNING, cannot check MD5 signature since it was unset in the STREAMINFO\n"))
      << r.err;
  EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(audio));
  // in.wav exists from the run before, so -f is needed to get as far as the warning. With -w the
  // warning becomes a failure, and the file must then be gone, even though the audio itself
  // decoded without damage.
  r = ws.run({"-d", "-f", "-w", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(ws.path("in.wav")));
}

// A stream without STREAMINFO: the format comes from the first frame.
TEST(VellDecode, StreamWithoutStreaminfoGetsItsHeaderFromTheFrames) {
  Workspace ws;
  // Without STREAMINFO no total is announced, so the sizes in the container headers have to follow
  // from the samples decoded. 5001 samples in blocks of 1024 end with a short frame of 905, which
  // a count of whole blocks would get wrong. Three channels also require the extensible header.
  const Audio audio = vell_test::music_audio(3, 16, 5001, 4);
  vell_test::HeadSpec head;
  head.stream_info = false;
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));
  const Result r = ws.run({"-d", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "WARNING, cannot check MD5 signature since there was no STREAMINFO")) << r.err;
  EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(audio));
  const Result a = ws.run({"-d", "-f", "-o", "in.aiff", "in.vell"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(read_text(ws.path("in.aiff")), expected_aiff(audio));
}

// With -F, a frame lost to damage leaves the container sizes and the pad byte matching the
// audio actually written.
TEST(VellDecode, HeaderCountsWhatWasWrittenAfterLostFrames) {
  Workspace ws;
  // 4097 samples in blocks of 1024 make five frames, the last of one sample. At one byte a sample
  // the announced size is odd and takes a pad byte, while the 3072 bytes left over are even and
  // take none.
  const Audio audio = vell_test::music_audio(1, 8, 4097, 6);
  const auto plan = fixed_frames(audio, 1024, 1);
  Bytes stream = vell_test::encode(audio, plan);
  const auto offsets = vell_test::frame_offsets(audio, plan, {});
  // Break the sync codes of the second and the last (one-sample) frame: both are lost, and
  // 3072 samples remain, an even count where the stream promised an odd one.
  stream[offsets[1]] = 0;
  stream[offsets.back()] = 0;
  write_bytes(ws.path("in.vell"), stream);
  const Result r = ws.run({"-d", "-F", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lost frames shorten the output here, whereas a frame with an intact header and a bad CRC is
  // replaced by silence. The expected audio therefore has the last sample and samples 1024 to 2047
  // removed, and the later ones move up.
  Audio expected = audio;
  for (auto &channel : expected.samples) {
    channel.pop_back();
    channel.erase(channel.begin() + 1024, channel.begin() + 2048);
  }
  EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(expected));
  EXPECT_EQ(ws.run({"-d", "-f", "-o", "in.aiff", "-F", "in.vell"}).status, 0);
  EXPECT_EQ(read_text(ws.path("in.aiff")), expected_aiff(expected));
}

// A frame whose channel count differs from the stream's fails the decode; with -F it is
// reported and left out, and every other frame keeps its place in the output's layout.
TEST(VellDecode, FrameOfAnotherLayoutIsLeftOutWhenDecodingThroughErrors) {
  Workspace ws;
  const Audio stereo = vell_test::music_audio(2, 16, 3072, 2);
  // The mono copy keeps the first channel of the stereo audio. The channel count and the number of
  // sample vectors are separate fields and have to be changed together.
  Audio mono = stereo;
  mono.channels = 1;
  mono.samples.resize(1);
  const auto plan = fixed_frames(stereo, 1024, 2);
  vell_test::HeadSpec head;
  head.info = vell_test::stream_info_for(stereo, 1024, 1024);
  Bytes stream = vell_test::stream_head(head);
  // The stream is assembled by hand because encode takes a single Audio for all frames. The first
  // sample of frame f is 1024 * f, which holds because 3072 samples divide into three full blocks.
  // The middle frame is valid in itself and just disagrees with the STREAMINFO.
  for (size_t f = 0; f < plan.size(); f++) {
    const Bytes frame = vell_test::frame_bytes(plan[f], f == 1 ? mono : stereo, 1024 * f);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  write_bytes(ws.path("in.vell"), stream);

  Result r = ws.run({"-d", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "in.vell: ERROR, channels is 1 in frame but 2 in STREAMINFO\n")) << r.err;
  EXPECT_FALSE(exists(ws.path("in.wav")));

  r = ws.run({"-d", "-F", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "in.vell: ERROR, channels is 1 in frame but 2 in STREAMINFO\n")) << r.err;
  Audio expected = stereo;
  for (auto &channel : expected.samples) channel.erase(channel.begin() + 1024, channel.begin() + 2048);
  EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(expected));
}

// Damaged streams in every mode: the program ends with 0 or 1, never on a signal (run under
// the sanitizers too), and never leaves a partial output behind on failure.
TEST(VellDecode, RandomDamageNeverCrashes) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(2, 16, 5000, 21);
  const Bytes good = library_stream(audio, 1152);
  // The fixed seed repeats the same damage in every run, so the round number in a failure message
  // is enough to reproduce it. Adding, removing or reordering calls to the generator changes the
  // damage of all later rounds.
  std::mt19937 rng(99);
  const std::vector<std::vector<std::string>> modes = {
      {"-d", "-f"},
      {"-d", "-f", "-F"},
      {"-d", "-f", "-F", "-o", "out.aiff"},
      {"-a", "-f", "-F", "--residual-text", "--residual-gnuplot"},
      {"-t", "-F"},
  };
  for (int round = 0; round < 40; round++) {
    Bytes bad = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    // The first four bytes, the stream marker, are left alone so that the input is still taken for
    // a native stream and the damage reaches the blocks and frames. The XOR value lies in 1 to
    // 255, so each flip changes its byte, though two flips may land on the same one.
    for (int i = 0; i < flips; i++) bad[4 + rng() % (bad.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (round % 5 == 4) bad.resize(bad.size() / 2);
    write_bytes(ws.path("in.vell"), bad);
    const auto &mode = modes[static_cast<size_t>(round) % modes.size()];
    std::vector<std::string> args = mode;
    args.push_back("in.vell");
    const Result r = ws.run(args);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    // A status of 0 is allowed to leave an output, since damage may be decoded through with -F.
    // After a failure neither possible output name may exist. Both are removed at the end of the
    // round, otherwise a file from an earlier success would be blamed on a later failure.
    if (r.status == 1 && mode[0] == "-d") {
      EXPECT_FALSE(exists(ws.path("in.wav")));
      EXPECT_FALSE(exists(ws.path("out.aiff")));
    }
    std::filesystem::remove(ws.path("in.wav"));
    std::filesystem::remove(ws.path("out.aiff"));
  }
}

TEST(VellDecode, TooLongForTheContainerIsRefusedBeforeWriting) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(2, 16, 2000, 1);
  vell_test::HeadSpec head;
  head.info = vell_test::stream_info_for(audio, 1024, 1024);
  // Two channels of two bytes make 4 bytes a sample, and 2^30 * 4 = 2^32 is one more than a 32-bit
  // chunk size can hold. The stream really has 2000 samples, so the refusal must come from the
  // announced total and not from counting what was written.
  head.info.total_samples = 1ull << 30;  // 4 GiB of 16-bit stereo
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));
  for (const char *name : {"out.wav", "out.aiff"}) {
    const Result r = ws.run({"-d", "-o", name, "in.vell"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "in.vell: ERROR: stream is too big to fit in a single")) << r.err;
    EXPECT_FALSE(exists(ws.path(name)));
  }
}

// ---- the program never destroys its input ---------------------------------------------------

TEST(VellDecodeInput, OutputThatIsTheInputIsRefusedEvenWithForce) {
  Workspace ws;
  const Bytes stream = library_stream(vell_test::music_audio(2, 16, 5000, 1));
  write_bytes(ws.path("in.vell"), stream);
  // A hard link, a symbolic link and a second spelling of the path all lead to the same file under
  // different names, so comparing path strings would not be enough. If the output were opened for
  // writing, the input would be emptied before it was read.
  ASSERT_EQ(link(ws.path("in.vell").c_str(), ws.path("alias.wav").c_str()), 0);
  std::filesystem::create_symlink("in.vell", ws.path("sym.raw"));
  for (const char *name : {"in.vell", "./in.vell", "alias.wav", "sym.raw", "in.ana"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-d", "-f", "-o", name, "--delete-input-file", "in.vell"};
    // Analysis is run without -o here, to show that the name it derives itself, in.ana, is checked
    // too. The link is made just before the run, after removing any earlier file, because link
    // fails when the new name exists.
    if (std::string(name) == "in.ana") {
      std::filesystem::remove(ws.path("in.ana"));
      ASSERT_EQ(link(ws.path("in.vell").c_str(), ws.path("in.ana").c_str()), 0);
      args = {"-a", "-f", "in.vell"};
    }
    const Result r = ws.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "are the same file")) << r.err;
    // The input must still be there and unchanged although the arguments ask for overwriting and,
    // in the decode cases, for deletion of the input.
    EXPECT_EQ(to_bytes(read_text(ws.path("in.vell"))), stream);
  }
}

TEST(VellDecodeInput, BadInputLeavesTheExistingOutputAsItWas) {
  Workspace ws;
  const Bytes stream = library_stream(vell_test::music_audio(2, 16, 5000, 1));
  write_bytes(ws.path("garbage.vell"), to_bytes(std::string(5000, 'g')));
  // The marker takes 4 bytes, the block header 4 and the STREAMINFO body 34, so the block ends at
  // byte 42 and a cut at 30 falls inside it.
  write_bytes(ws.path("cut.vell"), Bytes(stream.begin(), stream.begin() + 30));  // inside STREAMINFO
  const std::string precious = "another file's audio";
  const struct {
    const char *mode;
    std::vector<std::string> options;
    const char *output;
  } modes[] = {{"decode", {"-d"}, "keep.wav"},
               {"kept chunks", {"-d", "--keep-foreign-metadata"}, "keep.wav"},
               {"analysis", {"-a"}, "keep.ana"}};
  for (const auto &mode : modes) {
    for (const char *input : {"missing.vell", "garbage.vell", "cut.vell"}) {
      SCOPED_TRACE(std::string(mode.mode) + " " + input);
      // The output is written anew before each run so that one failure cannot spoil the next case.
      // Since -f allows replacing it, the text survives only if the program leaves the output
      // alone until the input has proved readable.
      write_bytes(ws.path(mode.output), to_bytes(precious));
      std::vector<std::string> args = mode.options;
      args.insert(args.end(), {"-f", "-o", mode.output, input});
      const Result r = ws.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_text(ws.path(mode.output)), precious);
    }
  }
}

TEST(VellDecodeInput, DeletedOnlyAfterACompleteErrorFreeDecode) {
  Workspace ws;
  const DamagedStream d = damaged_stream();
  // Deletion requires the whole stream to have been decoded without an error. -F gives exit status
  // 0 for the damaged stream but must still keep it, as must a range that leaves out even ten
  // samples. The -a case adds analysis after -d, and the input stays.
  struct Case {
    const char *name;
    std::vector<std::string> options;
    bool damaged;
    bool deleted;
  } cases[] = {
      {"clean", {}, false, true},
      {"damaged with -F", {"-F"}, true, false},
      {"part", {"--until=5000"}, false, false},
      {"skipped", {"--skip=10"}, false, false},
      {"analysed", {"-a"}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is written again for each case because the first one deletes it.
    write_bytes(ws.path("in.vell"), c.damaged ? d.bad : d.good);
    std::vector<std::string> args = {"-d", "-f", "--delete-input-file"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.vell");
    const Result r = ws.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(exists(ws.path("in.vell")), !c.deleted) << r.err;
    // Looking at the first option is valid here: the case with an empty list is the one that
    // expects deletion, and the test on deleted comes first and skips it. Analysis is left out
    // because no such warning is expected of it.
    if (!c.deleted && c.options[0] != "-a") {
      EXPECT_TRUE(contains(r.err, "in.vell: WARNING: input file kept: ")) << r.err;
    }
  }
}

TEST(VellDecodeInput, ClosedPipeEndsWithoutErrorAndKeepsTheInput) {
  Workspace ws;
  // The WAVE output is about 800000 bytes and the reader leaves after 1000, so the program is
  // still writing when the pipe closes. It has to end with status 0 and yet count the decode as
  // incomplete, which keeps the input.
  const Audio audio = vell_test::music_audio(2, 16, 200000, 1);
  write_bytes(ws.path("in.vell"), library_stream(audio));
  const Result r = ws.run_into_closed_pipe({"-d", "-c", "--delete-input-file", "in.vell"}, 1000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(ws.path("in.vell")));
  EXPECT_TRUE(contains(r.err, "input file kept")) << r.err;
}

// ---- analysis -----------------------------------------------------------------------------

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VellAnalysis, ReportsFramesAndWritesPlots) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(2, 16, 2560, 8);
  auto plan = fixed_frames(audio, 1024, 2);
  // The plan has one FIXED entry per frame, which would be repeated for the second channel; the
  // appended entry makes that channel VERBATIM. Partition order 3 splits the residual into 8
  // partitions, which gives the 8 parameter lines. The 2560 samples make frames of 1024, 1024 and
  // 512, and each divides evenly by 8.
  for (auto &frame : plan) {
    frame.subframes[0].residual.partition_order = 3;
    frame.subframes.push_back(vell_test::SubframeSpec{});  // VERBATIM
  }
  // Blocks the decoder does not deliver still count in the first frame's offset.
  vell_test::HeadSpec head;
  head.blocks.push_back({VELL__METADATA_TYPE_PADDING, Bytes(100)});
  const Bytes stream = vell_test::encode(audio, plan, head);
  const auto offsets = vell_test::frame_offsets(audio, plan, head);
  write_bytes(ws.path("in.vell"), stream);

  const Result r = ws.run({"-a", "--residual-text", "--residual-gnuplot", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "\rin.vell: done           ")) << r.err;
  const std::vector<std::string> lines = lines_of(read_text(ws.path("in.ana")));
  // Frames end on whole bytes, so the bits of a frame are the distance to the next frame's start
  // times 8. The offsets come from the builder with the same plan and head, independently of the
  // program.
  const std::string frame1 = "frame=1\toffset=" + std::to_string(offsets[1]) +
                             "\tbits=" + std::to_string((offsets[2] - offsets[1]) * 8) +
                             "\tblocksize=1024\tsample_rate=44100\tchannels=2\tchannel_assignment=INDEPENDENT";
  EXPECT_NE(std::find(lines.begin(), lines.end(), frame1), lines.end()) << frame1;
  // Frame 0: the header, the FIXED subframe with 2 warm-up, 8 parameter and 1022 residual
  // lines, then the VERBATIM subframe.
  ASSERT_GE(lines.size(), 1u + 1 + 2 + 8 + 1022 + 1);
  EXPECT_EQ(lines[0], "frame=0\toffset=" + std::to_string(offsets[0]) + "\tbits=" +
                          std::to_string((offsets[1] - offsets[0]) * 8) +
                          "\tblocksize=1024\tsample_rate=44100\tchannels=2\tchannel_assignment=INDEPENDENT");
  EXPECT_EQ(lines[1], "\tsubframe=0\twasted_bits=0\ttype=FIXED\torder=2\tresidual_type=RICE\tpartition_order=3");
  // Positions follow from the counts: warm-up at 2 and 3, parameters at 4 to 11, residuals at 12
  // to 1033, and the next subframe at 12 + 1022 = 1034. The first order-2 residual is x[2] - 2 *
  // x[1] + x[0]; samples 10, 13, 17 would give 17 - 26 + 10 = 1.
  EXPECT_EQ(lines[2], "\t\twarmup[0]=" + std::to_string(audio.samples[0][0]));
  EXPECT_EQ(lines[4].rfind("\t\tparameter[0]=", 0), 0u);
  EXPECT_EQ(lines[12], "\t\tresidual[0]=" + std::to_string(audio.samples[0][2] - 2 * audio.samples[0][1] +
                                                             audio.samples[0][0]));
  EXPECT_EQ(lines[12 + 1022], "\tsubframe=1\twasted_bits=0\ttype=VERBATIM");
  size_t frames = 0;
  for (const auto &line : lines) frames += line.rfind("frame=", 0) == 0;
  EXPECT_EQ(frames, plan.size());

  // The plot name holds the frame number in six digits and the subframe number; the plot called
  // all gathers the whole stream. The names checked include the VERBATIM subframe and the last,
  // shorter frame.
  for (const char *plot : {"f000000.s0.gp", "f000000.s1.gp", "f000002.s1.gp", "all"}) {
    SCOPED_TRACE(plot);
    const std::vector<std::string> p = lines_of(read_text(ws.path(plot)));
    ASSERT_GE(p.size(), 1u + 1 + 2 + 6 * 3 + 1);
    EXPECT_EQ(p[0].rfind("plot '-' title 'PDF', ", 0), 0u);
    EXPECT_EQ(p.back(), "pause -1 'waiting...'");
  }
  // The plots exist now: a second run must not replace them without -f.
  const std::string before = read_text(ws.path("all"));
  // The text output is removed so that the next run, which has no -f, does not stop at it and gets
  // as far as the plots. The plot holding the word mine then shows whether it was replaced. The
  // combined plot must match the first run's at the end, since the stream is the same.
  std::filesystem::remove(ws.path("in.ana"));
  write_bytes(ws.path("f000001.s0.gp"), to_bytes("mine"));
  Result again = ws.run({"-a", "--residual-gnuplot", "in.vell"});
  EXPECT_TRUE(contains(again.err, "ERROR opening f000001.s0.gp: ")) << again.err;
  EXPECT_EQ(read_text(ws.path("f000001.s0.gp")), "mine");
  again = ws.run({"-a", "-f", "--residual-gnuplot", "in.vell"});
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(contains(again.err, "ERROR")) << again.err;
  EXPECT_NE(read_text(ws.path("f000001.s0.gp")), "mine");
  EXPECT_EQ(read_text(ws.path("all")), before);
}

// A subframe of 65536 samples can hold 65536 distinct residuals; every one gets its bin.
TEST(VellAnalysis, HistogramsHoldEveryDistinctResidual) {
  Workspace ws;
  Audio audio;
  audio.channels = 1;
  audio.bits_per_sample = 24;
  audio.samples.assign(1, std::vector<int32_t>(65536));
  std::mt19937 rng(3);
  // Steps of 97 keep the values distinct. They run from -3000000 to 65535 * 97 - 3000000 =
  // 3356895, well within the 24-bit limits of about 8.39 million either way. With order 0 the
  // residual is the sample itself, so distinct samples give distinct residuals.
  for (uint32_t i = 0; i < 65536; i++) audio.samples[0][i] = static_cast<int32_t>(i) * 97 - 3000000;
  std::shuffle(audio.samples[0].begin(), audio.samples[0].end(), rng);
  // One block takes all 65536 samples, so the plot of the single subframe and the one for the
  // whole stream must hold the same bins. The shuffled order lets the check on the first bin show
  // that it belongs to the first sample met, not to the smallest value.
  write_bytes(ws.path("in.vell"), vell_test::encode(audio, fixed_frames(audio, 65536, 0)));
  const Result r = ws.run({"-a", "--residual-gnuplot", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *plot : {"f000000.s0.gp", "all"}) {
    const std::vector<std::string> p = lines_of(read_text(ws.path(plot)));
    ASSERT_EQ(p.size(), 1u + 65536 + 1 + 2 + 6 * 3 + 1) << plot;
    EXPECT_EQ(p[1], std::to_string(audio.samples[0][0]) + " 1");
  }
}

}  // namespace

// ---- ReplayGain ---------------------------------------------------------------------------

namespace {

// Even samples at a quarter of full scale, so that gains of one half and one quarter are exact.
Audio gain_test_audio() {
  Audio audio = vell_test::music_audio(2, 16, 3000, 12);
  // Dividing by 16 and multiplying by 4 yields multiples of 4 no larger than 32768 / 4 = 8192. A
  // sample of 1000 becomes 62 * 4 = 248, and halving or quartering that gives 124 or 62 without a
  // remainder, so the result does not depend on rounding.
  for (auto &channel : audio.samples)
    for (auto &v : channel) v = v / 16 * 4;
  return audio;
}

// Works on its own copy, so the caller's audio can be scaled again for the next case. Integer
// division drops remainders, which does no harm as long as the samples are multiples of the
// divisor.
Audio scaled(Audio audio, int divisor) {
  for (auto &channel : audio.samples)
    for (auto &v : channel) v /= divisor;
  return audio;
}

}  // namespace

TEST(VellReplayGain, AppliedOnDecodeFromTheChosenTags) {
  Workspace ws;
  const Audio audio = gain_test_audio();
  vell_test::HeadSpec head;
  head.blocks.push_back({VELL__METADATA_TYPE_VORBIS_COMMENT,
                         vell_test::vorbis_comment_body("test", {"REPLAYGAIN_TRACK_GAIN=-6.02059991 dB",
                                                                 "REPLAYGAIN_TRACK_PEAK=0.25",
                                                                 "REPLAYGAIN_ALBUM_GAIN=-12.04119983 dB",
                                                                 "REPLAYGAIN_ALBUM_PEAK=0.25"})});
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));
  // A change of 6.0206 dB is a factor of two, since 20 * log10(2) = 6.0206. The track gain thus
  // halves the samples and the album gain of twice that quarters them. In the third case the added
  // 6.0206 dB cancel the track gain, and the samples come out as they were. The letter at the end
  // of the value picks the tags.
  struct Case {
    const char *spec;
    int divisor;
    const char *kind;
  } cases[] = {{"0t", 2, "track"}, {"0a", 4, "album"}, {"+6.02059991t", 1, "track"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    const Result r = ws.run(
        {"-d", "-f", std::string("--apply-replaygain-which-is-not-lossless=") + c.spec, "--delete-input-file", "in.vell"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("in.vell: INFO: applying ") + c.kind + " ReplayGain (gain=")) << r.err;
    EXPECT_TRUE(contains(r.err, "in.vell: WARNING: applying ReplayGain is not lossless\n")) << r.err;
    EXPECT_EQ(read_text(ws.path("in.wav")), expected_wave(scaled(audio, c.divisor)));
    // A changed copy is no reason to give up the original.
    EXPECT_TRUE(exists(ws.path("in.vell")));
  }

  // Without the tags the audio comes out unchanged, after a warning that -w makes an error.
  write_bytes(ws.path("plain.vell"), built_stream(audio));
  Result r = ws.run({"-d", "--apply-replaygain-which-is-not-lossless=0t", "plain.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "plain.vell: WARNING: can't get track (or even album) ReplayGain tags\n")) << r.err;
  EXPECT_EQ(read_text(ws.path("plain.wav")), expected_wave(audio));
  // The failure comes before the first frame: the output of the run before is left as it was.
  r = ws.run({"-d", "-f", "-w", "--apply-replaygain-which-is-not-lossless=0t", "plain.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_text(ws.path("plain.wav")), expected_wave(audio));
}

// ---- kept foreign chunks --------------------------------------------------------------------


namespace {

// Puts the four-character id in front of the stored bytes, as an APPLICATION block has it. Exactly
// four characters are read from the pointer, so a shorter id would be read past its end.
vell_test::MetadataBlock application(const char *id, const std::string &bytes) {
  const std::string body = std::string(id, 4) + bytes;
  return {VELL__METADATA_TYPE_APPLICATION, Bytes(body.begin(), body.end())};
}

}  // namespace

TEST(VellForeignMetadata, ChunksReturnAroundTheDecodedAudio) {
  Workspace ws;
  const Audio audio = vell_test::music_audio(1, 8, 1001, 7);  // odd: the data gets a pad byte
  // The last argument of chunk selects big-endian sizes: false for the WAVE chunks, true for the
  // AIFF ones. These strings go both into the stream and into the expected files, so chunks must
  // come back with their bytes unchanged.
  const std::string junk = vell_test::chunk("JUNK", "1234", false), list = vell_test::chunk("LIST", std::string(25, 'L'), false),
                    tail = vell_test::chunk("id3 ", "tail", false);
  const std::string name = vell_test::chunk("NAME", "a name", true), anno = vell_test::chunk("ANNO", "note!", true);
  std::string ssnd = "SSND";
  // The size counts 8 bytes of offset and block size fields, 4 offset bytes and 1001 samples, 1013
  // in all. The four bytes OFFS follow the fields and stand before the first sample; the samples
  // themselves are not stored in the block.
  put_be(ssnd, 12 + 1001, 4);
  put_be(ssnd, 4, 4);  // offset
  put_be(ssnd, 0, 4);
  ssnd += "OFFS";
  vell_test::HeadSpec head;
  // The order of the blocks is the order of the chunks in the file. The bodies of fmt and COMM and
  // the outer sizes are filler: the expected files have real values there, so the decoder must
  // write its own. The data and SSND entries mark where the audio goes. The FORM literal is split
  // before AIFF because A is a hex digit and would be taken into the escape.
  head.blocks = {
      application("riff", "RIFF\x10\x20\x30\x40WAVE"),
      application("riff", junk),
      application("riff", vell_test::chunk("fmt ", std::string(16, 'f'), false)),
      application("riff", list),
      application("riff", std::string("data\x01\x02\x03\x04", 8)),
      application("riff", tail),
      application("aiff", "FORM\x10\x20\x30\x40" "AIFF"),
      application("aiff", vell_test::chunk("COMM", std::string(18, 'c'), true)),
      application("aiff", name),
      application("aiff", ssnd),
      application("aiff", anno),
  };
  write_bytes(ws.path("in.vell"), built_stream(audio, 1024, head));

  Result r = ws.run({"-d", "--keep-foreign-metadata", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string wave = expected_wave(audio);
  // The RIFF size leaves out the first 8 bytes of the file and grows by the whole length of the
  // three kept chunks. It is written lowest byte first, in place of the size of the plain file.
  const uint32_t riff_size = static_cast<uint32_t>(wave.size() - 8 + junk.size() + list.size() + tail.size());
  wave.replace(4, 4, std::string{static_cast<char>(riff_size), static_cast<char>(riff_size >> 8),
                                 static_cast<char>(riff_size >> 16), static_cast<char>(riff_size >> 24)});
  // The later position is filled first, because an insertion at 12 would move everything behind
  // it. The form header ends at 12, and the fmt chunk of 8 + 16 bytes ends at 36, where the data
  // chunk starts. The tail goes to the very end, after the pad byte of the 1001 samples.
  wave.insert(36, list);
  wave.insert(12, junk);
  wave += tail;
  EXPECT_EQ(read_text(ws.path("in.wav")), wave);

  r = ws.run({"-d", "--keep-foreign-metadata", "-o", "in.aiff", "in.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string aiff = expected_aiff(audio);
  // The SSND chunk keeps its offset field and the offset bytes.
  const uint32_t form_size = static_cast<uint32_t>(aiff.size() - 8 + 4 + name.size() + anno.size());
  std::string form;
  put_be(form, form_size, 4);
  aiff.replace(4, 4, form);
  std::string ssnd_fields;
  put_be(ssnd_fields, 1001 + 4 + 8, 4);
  put_be(ssnd_fields, 4, 4);
  put_be(ssnd_fields, 0, 4);
  // SSND starts at 38, after the 12-byte form header and the 26-byte COMM chunk. Its three 4-byte
  // fields begin at 42 and are replaced by new ones plus the offset bytes. The NAME chunk is
  // inserted at 38 afterwards, since doing it first would move the fields away from 42.
  aiff.replace(42, 12, ssnd_fields + "OFFS");
  aiff.insert(38, name);
  aiff += anno;
  EXPECT_EQ(read_text(ws.path("in.aiff")), aiff);

  // The stream holds no chunks of a third kind; one holding none at all cannot be restored.
  write_bytes(ws.path("plain.vell"), built_stream(audio));
  r = ws.run({"-d", "--keep-foreign-metadata", "plain.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "plain.vell: ERROR reading foreign metadata: no foreign metadata found (017)\n")) << r.err;
  EXPECT_FALSE(exists(ws.path("plain.wav")));
  // in.vell does hold foreign chunks, as the two successful runs have shown, so this refusal and
  // the next concern the kind of output alone: raw files have no chunks, and standard output is
  // ruled out even for WAVE.
  r = ws.run({"-d", "--keep-foreign-metadata", "--force-raw-format", "--endian=big", "--sign=signed", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "ERROR: --keep-foreign-metadata can only be used with WAVE or AIFF output\n")) << r.err;
  r = ws.run({"-d", "-c", "--keep-foreign-metadata", "in.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "ERROR: --keep-foreign-metadata cannot be used when decoding from stdin or to stdout\n"))
      << r.err;
}
