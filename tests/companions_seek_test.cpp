// seek_selfcheck on streams made from the generator's sine files and from test signals: runs that
// pass against a sample-exact reference, the seek positions it aims at, reported mismatches,
// refused arguments, streams of unknown length and without metadata, and SIGINT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libvell/metadata.h"
#include "support/encoder_harness.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/signal.h"

namespace {

using namespace vell_test;
using Channels = std::vector<std::vector<int32_t>>;

std::string bytes_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Encodes signal into dir/name; fails the test when encoding fails.
void encode_file(const ScratchDir &dir, const std::string &name, const EncodeConfig &config,
                 const Channels &signal, VELL__MetadataObject **metadata = nullptr,
                 uint32_t num_metadata = 0) {
  const Encoded e = encode(config, signal, Feed::Whole, metadata, num_metadata);
  ASSERT_TRUE(e.ok) << "encoder state " << e.state;
  dir.write(name, bytes_of(e.sink.bytes));
}

EncodeConfig config_for(uint32_t channels, uint32_t bits, uint32_t rate = 44100) {
  EncodeConfig c;
  c.channels = channels;
  c.bits_per_sample = bits;
  c.sample_rate = rate;
  return c;
}

// The reference layout: interleaved, 8-bit signed bytes or 16-bit signed big-endian.
std::string reference_of(const Channels &signal, uint32_t bits, size_t frames) {
  std::string out;
  for (size_t i = 0; i < frames; i++) {
    for (const auto &channel : signal) {
      const uint32_t v = static_cast<uint32_t>(channel[i]);
      if (bits == 16) out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v));
    }
  }
  return out;
}
std::string reference_of(const Channels &signal, uint32_t bits) {
  return reference_of(signal, bits, signal[0].size());
}

// A headerless little-endian file of the generator as one array per channel.
Channels read_raw_le(const std::string &path, uint32_t channels, uint32_t bits) {
  const std::string raw = read_text(path);
  const size_t bytes = bits / 8, frames = raw.size() / (bytes * channels);
  Channels out(channels, std::vector<int32_t>(frames));
  const auto *p = reinterpret_cast<const uint8_t *>(raw.data());
  for (size_t i = 0; i < frames; i++) {
    for (uint32_t c = 0; c < channels; c++, p += bytes) {
      out[c][i] = bits == 8 ? static_cast<int8_t>(p[0])
                            : static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    }
  }
  return out;
}

void expect_passed_runs(const ProgramRun &r, size_t runs) {
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
  EXPECT_EQ(count_of(r.out, "\nPASSED!\n"), runs);
  EXPECT_EQ(count_of(r.out, "FAILED"), 0u);
  EXPECT_EQ(count_of(r.out, "ERROR"), 0u);
}

TEST(SeekSelfcheck, SineStreamsMatchTheirReference) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(run_program(dir.path(""), "stream_generator", {}).status, 0);

  struct Case {
    const char *raw;
    uint32_t channels, bits, rate;
  };
  const Case cases[] = {
      {"sine8-00.raw", 1, 8, 48000},  {"sine8-10.raw", 2, 8, 48000},
      {"sine8-16.raw", 2, 8, 44100},  {"sine8-19.raw", 2, 8, 44100},
      {"sine16-01.raw", 1, 16, 96000}, {"sine16-19.raw", 2, 16, 44100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raw);
    const Channels signal = read_raw_le(dir.path(c.raw), c.channels, c.bits);
    ASSERT_EQ(signal[0].size(), 200000u);
    encode_file(dir, "s.vell", config_for(c.channels, c.bits, c.rate), signal);
    dir.write("s.ref", reference_of(signal, c.bits));
    const ProgramRun r = run_program(dir.path(""), "seek_selfcheck", {"s.vell", "40", "0", "s.ref"});
    expect_passed_runs(r, 2);  // with a reference: read modes 0 and 1
    EXPECT_NE(r.out.find("#39:seek("), std::string::npos);
  }

  // A stream written by encode_example (tags and padding before the audio), from a sine file
  // given the canonical WAVE header.
  std::string wave = "RIFF";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) wave.push_back(static_cast<char>(v >> (8 * i)));
  };
  const std::string pcm = read_text(dir.path("sine16-13.raw"));
  le32(static_cast<uint32_t>(pcm.size()) + 36);
  wave += "WAVEfmt ";
  le32(16);
  wave += std::string("\x01\x00\x02\x00", 4);
  le32(44100);
  le32(44100 * 4);
  wave += std::string("\x04\x00\x10\x00", 4) + "data";
  le32(static_cast<uint32_t>(pcm.size()));
  dir.write("e.wav", wave + pcm);
  ASSERT_EQ(run_program(dir.path(""), "encode_example", {"e.wav", "e.vell"}).status, 0);
  const Channels signal = read_raw_le(dir.path("sine16-13.raw"), 2, 16);
  dir.write("e.ref", reference_of(signal, 16));
  expect_passed_runs(run_program(dir.path(""), "seek_selfcheck", {"e.vell", "40", "0", "e.ref"}), 2);
}

TEST(SeekSelfcheck, LongStreamWithSeekTable) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const uint32_t frames = 400000;
  const Channels signal = make_signal(Signal::Music, 2, frames, 16);
  VELL__MetadataObject *table = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(
      table, 20000, frames));
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_sort(table, true));
  EncodeConfig config = config_for(2, 16);
  config.blocksize = 1152;
  encode_file(dir, "long.vell", config, signal, &table, 1);
  // The table in the stream is a real one: its points were filled while frames were written.
  ASSERT_EQ(table->data.seek_table.num_points, 20u);
  EXPECT_EQ(table->data.seek_table.points[5].sample_number, 5u * 20000 / 1152 * 1152);
  EXPECT_GT(table->data.seek_table.points[5].frame_samples, 0u);
  VELL__metadata_object_delete(table);

  dir.write("long.ref", reference_of(signal, 16));
  expect_passed_runs(
      run_program(dir.path(""), "seek_selfcheck", {"long.vell", "70", "0", "long.ref"}), 2);
  // Without a reference the third read mode (decode to the end after each seek) runs too.
  expect_passed_runs(run_program(dir.path(""), "seek_selfcheck", {"long.vell", "36"}), 3);
}

TEST(SeekSelfcheck, FirstThirtyPositionsNearStartEndAndPastTheEnd) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  encode_file(dir, "s.vell", config_for(1, 16), make_signal(Signal::Music, 1, 4096, 16));
  const ProgramRun r = run_program(dir.path(""), "seek_selfcheck", {"s.vell", "30"});
  expect_passed_runs(r, 3);
  EXPECT_EQ(r.err, "");  // 30 seeks: no warning about random seeks
  EXPECT_NE(r.out.find("file's total_samples is 4096\n"), std::string::npos);
  // In read mode 0 a seek delivers the frame it lands in, from the target on.
  for (const char *line : {"#0:seek(0)... frame@0(4096)... OK", "#9:seek(9)... frame@9(4087)... OK",
                           "#10:seek(4095)... frame@4095(1)... OK",
                           "#19:seek(4086)... frame@4086(10)... OK",
                           "#20:seek(4096)... seek past end failed as expected... OK",
                           "#29:seek(4105)... seek past end failed as expected... OK"}) {
    EXPECT_TRUE(has_line(r.out.substr(0, r.out.find("read_mode=1")), line)) << line;
  }
  EXPECT_NE(r.out.find("#19:seek(4086)... frame@4086(10)... decode_frame... decode_frame... OK"),
            std::string::npos);
  EXPECT_EQ(count_of(r.out, "seek past end failed as expected"), 30u);
}

TEST(SeekSelfcheck, ReferenceFaultsFailTheRun) {
  // One changed sample is reported with the reference value first; a reference shorter than
  // the stream is a mismatch at its end, never a read past it.
  const Channels mono8 = make_signal(Signal::Music, 1, 20000, 8);
  std::string changed = reference_of(mono8, 8);
  changed[5] = static_cast<char>(changed[5] ^ 0x10);
  const Channels stereo16 = make_signal(Signal::Music, 2, 30000, 16);
  struct Case {
    const Channels &signal;
    uint32_t bits;
    std::string reference, report;
  };
  const Case cases[] = {
      {mono8, 8, changed,
       "ERROR: sample mismatch at sample#5(5), channel=0, expected " +
           std::to_string(static_cast<int8_t>(changed[5])) + ", got " +
           std::to_string(mono8[0][5]) + "\n"},
      {stereo16, 16, reference_of(stereo16, 16, 10000),
       "ERROR: no reference sample for sample#10000("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.report);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const uint32_t channels = static_cast<uint32_t>(c.signal.size());
    encode_file(dir, "s.vell", config_for(channels, c.bits), c.signal);
    dir.write("s.ref", c.reference);
    const ProgramRun r =
        run_program(dir.path(""), "seek_selfcheck", {"s.vell", "40", "0", "s.ref"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED, "), std::string::npos);
  }
}

TEST(SeekSelfcheck, RefusedArgumentsAndFiles) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const Channels mono = make_signal(Signal::Music, 1, 5000, 16);
  encode_file(dir, "s16.vell", config_for(1, 16), mono);
  encode_file(dir, "s24.vell", config_for(1, 24), make_signal(Signal::Music, 1, 5000, 24));
  encode_file(dir, "c3.vell", config_for(3, 16), make_signal(Signal::Music, 3, 5000, 16));
  dir.write("ref.raw", reference_of(mono, 16));
  dir.write("junk.vell", "not a stream at all, just text");
  const std::string stream = read_text(dir.path("s16.vell"));
  for (const char *name : {"x.ogg", "x.oga", ".ogg"}) dir.write(name, stream);
  // Sparse: 10000001 16-bit samples, one more than a reference may hold.
  {
    const int fd = ::open(dir.path("huge.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 20000002), 0);
    ::close(fd);
  }

  const std::string usage =
      "usage: seek_selfcheck file.vell [#seeks] [#samples-in-file.vell] [file.raw]";
  const std::string warning =
      "WARNING: random seeks don't kick in until after 30 preprogrammed ones";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stderr;  // where the message goes
    std::string line;
  };
  const Case cases[] = {
      {{}, 1, true, usage},
      {{"a", "1", "2", "3", "4"}, 1, true, usage},
      {{"missing.vell", "40"}, 1, true, "ERROR: can't determine filesize for missing.vell"},
      {{"s16.vell", "40", "0", "missing.raw"}, 1, true,
       "ERROR: can't determine filesize for missing.raw"},
      {{"junk.vell", "40", "0", "ref.raw"}, 1, false, "ERROR: getting STREAMINFO from junk.vell"},
      {{"s24.vell", "40", "0", "ref.raw"}, 1, false,
       "ERROR: PCM verification requires 8 or 16 bps, got 24"},
      {{"c3.vell", "40", "0", "ref.raw"}, 1, false,
       "ERROR: PCM verification requires 1 or 2 channels, got 3"},
      {{"s16.vell", "40", "0", "huge.raw"}, 1, true, "ERROR: huge.raw is too big"},
      {{"x.ogg", "40"}, 2, true, "ERROR: Ogg VELL not supported"},
      {{"x.oga", "40"}, 2, true, "ERROR: Ogg VELL not supported"},
      {{".ogg", "40"}, 0, false, "PASSED!"},  // four characters: not taken for Ogg
      {{"s16.vell", "12"}, 0, true, warning},
      {{"s16.vell", "40", "0", "ref.raw"}, 0, false, "PASSED!"},
  };
  for (const Case &c : cases) {
    std::string label;
    for (const std::string &a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ProgramRun r = run_program(dir.path(""), "seek_selfcheck", c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(has_line(c.on_stderr ? r.err : r.out, c.line)) << r.out << r.err;
  }
}

TEST(SeekSelfcheck, StreamOfUnknownLength) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EncodeConfig config = config_for(1, 16);
  config.seekable = false;  // STREAMINFO keeps a total of 0
  const Channels signal = make_signal(Signal::Music, 1, 20000, 16);
  encode_file(dir, "u.vell", config, signal);

  // The sample count from the command line: seeks inside it must succeed.
  ProgramRun r = run_program(dir.path(""), "seek_selfcheck", {"u.vell", "40", "20000"});
  expect_passed_runs(r, 3);
  EXPECT_NE(r.out.find("file's total_samples is 0\n"), std::string::npos);
  EXPECT_NE(r.out.find("#10:seek(19999)... frame@19999(1)"), std::string::npos) << r.out;

  // No count at all: the range is estimated from the file size, and failed seeks inside it
  // are taken for seeks past the end.
  r = run_program(dir.path(""), "seek_selfcheck", {"u.vell", "40"});
  expect_passed_runs(r, 3);
}

// Where the frames of an encoded stream begin: past the marker and the last metadata block.
size_t first_frame_of(const std::vector<uint8_t> &s) {
  size_t at = 4;
  for (bool last = false; !last && at + 4 <= s.size();) {
    last = s[at] & 0x80;
    at += 4 + (size_t{s[at + 1]} << 16 | size_t{s[at + 2]} << 8 | s[at + 3]);
  }
  return at;
}

TEST(SeekSelfcheck, FramesWithoutAnyMetadata) {
  // No STREAMINFO at all: the range of positions is estimated from the file size and the
  // decoded frames' format; seeks near the start land sample-exact, and failed ones beyond the
  // real end are taken for seeks past it.
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const Encoded e = encode(config_for(1, 16), make_signal(Signal::Music, 1, 20000, 16));
  ASSERT_TRUE(e.ok);
  const std::vector<uint8_t> &s = e.sink.bytes;
  const size_t at = first_frame_of(s);
  ASSERT_LT(at, s.size());
  dir.write("f.vell", std::string(s.begin() + static_cast<long>(at), s.end()));
  const ProgramRun r = run_program(dir.path(""), "seek_selfcheck", {"f.vell", "35"});
  expect_passed_runs(r, 3);
  EXPECT_NE(r.out.find("file's total_samples is 0\n"), std::string::npos);
  EXPECT_NE(r.out.find("#9:seek(9)... frame@9("), std::string::npos) << r.out;
}

// A file with nothing to seek in fails the run instead of passing on seeks that all fail "as
// expected": bytes that hold no stream, and a STREAMINFO with no frame after it.
TEST(SeekSelfcheck, NothingToSeekFailsTheRun) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string noise(20000, '\0');
  uint32_t x = 99;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  dir.write("noise.vell", noise);
  const Encoded e = encode(config_for(1, 16), make_signal(Signal::Music, 1, 20000, 16));
  ASSERT_TRUE(e.ok);
  const std::vector<uint8_t> &s = e.sink.bytes;
  dir.write("head.vell", std::string(s.begin(), s.begin() + static_cast<long>(first_frame_of(s))));
  const struct {
    const char *file, *why;
  } cases[] = {
      {"noise.vell", "FAILED, no STREAMINFO and no frame decoded, state = "},
      {"head.vell", "FAILED, no sample to seek to, state = "},
  };
  for (const auto &c : cases) {
    const ProgramRun r = run_program(dir.path(""), "seek_selfcheck", {c.file, "40"});
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(count_of(r.out, "PASSED"), 0u) << c.file;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
  }
}

TEST(SeekSelfcheck, EachInterruptEndsTheCurrentRunAsPassed) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  encode_file(dir, "s.vell", config_for(2, 16), make_signal(Signal::Music, 2, 50000, 16));

  const std::string program = program_path("seek_selfcheck");
  const std::string stream = dir.path("s.vell"), out = dir.path("out.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with the default SIGINT disposition whatever this process has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(stream.c_str()),
                  nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // #seeks absent: every run goes on until interrupted. Wait until a run is seeking, then
  // interrupt it; three runs need three interrupts.
  int status = 0;
  bool exited = false;
  for (int tries = 0; tries < 400 && !exited; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    const std::string text = read_text(out);
    if (count_of(text, "Begin seek barrage") > count_of(text, "PASSED!")) kill(pid, SIGINT);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(exited) << "seek_selfcheck did not end after interrupts";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_text(out);
  EXPECT_EQ(count_of(text, "\nPASSED!\n"), 3u);
  EXPECT_GE(count_of(text, "(caught SIGINT) \nPASSED!\n"), 3u) << text.substr(0, 3000);
  EXPECT_NE(text.find("read_mode=2"), std::string::npos);
}

}  // namespace
