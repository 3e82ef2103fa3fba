// vell with outputs and inputs that are not plain files, driven through the built program: a
// failed run leaves device nodes, FIFOs and symbolic links alone and removes the file it wrote,
// wherever a link led; decoding into a FIFO gives the bytes decoding into a file gives (a stream
// of unknown length gets the warning and sizes of 0, as on standard output, and so does a
// device); raw samples read from a FIFO named as a file are all kept; the last file of
// --sector-align is the last one processed; album ReplayGain refuses a second sample rate, but
// only one set by a file measured to its end; -o - is refused before anything is written; an
// AIFF with an odd SSND offset and kept chunks comes back byte for byte. A FIFO or pipe output
// is written like standard output: a reader that leaves ends the run with a write error, and
// without a reader nothing is reported done. At the end of a file: a write that fails on a full
// disk, or once in a later step, fails the file and leaves nothing; a failed file leaks no
// ReplayGain into the next; times and mode go onto the file written, not onto a link; a file
// renamed onto the output name is never written by a later step; -w fails on a header that
// cannot be made right; --input-size is refused for a FIFO; encoding into a FIFO gives the
// stream -c gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pcm_files.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/signal.h"
#include "support/small_disk.h"
#include "support/stream_file.h"

namespace {

using vell_test::Channels;
namespace fs = std::filesystem;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

Channels music(uint32_t channels, uint32_t frames, uint32_t rate = 44100, uint64_t seed = 3) {
  return vell_test::make_signal(vell_test::Signal::Music, channels, frames, 16, rate, seed);
}

// The other end of a FIFO, served by a thread while vell runs: a reader that collects every
// byte written, or a writer that feeds bytes in. finish() first releases an end vell never
// opened (so the thread cannot hang), then joins and returns what was read.
class FifoPeer {
 public:
  // With a limit the reader leaves once it has that many bytes.
  static void reader(FifoPeer *peer, const std::string &path, size_t limit = SIZE_MAX) {
    peer->path_ = path;
    peer->reading_ = true;
    peer->thread_ = std::thread([peer, limit] {
      const int fd = open(peer->path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[65536];
      for (ssize_t n; peer->collected_.size() < limit &&
                      (n = read(fd, buffer, std::min(sizeof buffer, limit - peer->collected_.size()))) > 0;)
        peer->collected_.append(buffer, static_cast<size_t>(n));
      close(fd);
    });
  }
  static void writer(FifoPeer *peer, const std::string &path, const std::string &bytes) {
    peer->path_ = path;
    peer->reading_ = false;
    peer->thread_ = std::thread([peer, bytes] {
      const int fd = open(peer->path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  std::string finish() {
    if (!thread_.joinable()) return collected_;
    const int fd = open(path_.c_str(), (reading_ ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    return collected_;
  }
  ~FifoPeer() { finish(); }

 private:
  std::string path_, collected_;
  bool reading_ = true;
  std::thread thread_;
};

// One run of vell in a scratch directory, with the files a case sets up.
class Bench {
 public:
  Bench() {
    // A peer whose reader went away must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
  }
  std::string path(const std::string &name) const { return dir_.path(name); }
  void write(const std::string &name, const std::string &bytes) const { dir_.write(name, bytes); }
  std::string read(const std::string &name) const { return read_text(path(name)); }
  ProgramRun run(const std::vector<std::string> &args, const std::string &stdin_name = "",
                 int time_limit_seconds = 60) const {
    return run_program(dir_.path(""), "vell", args, stdin_name.empty() ? "" : path(stdin_name), time_limit_seconds);
  }
  // Runs vell with the I/O shim in front of its C library, set up by the VELL_SHIM_ settings.
  ProgramRun run_with_shim(const std::vector<std::string> &args, const std::vector<std::string> &shim) const {
    return run_program(dir_.path(""), "vell", args, "", 60, with_io_shim(shim));
  }
  // Runs vell with its standard output into a pipe whose reader leaves after `keep` bytes.
  ProgramRun run_into_closed_pipe(const std::vector<std::string> &args, size_t keep) const {
    return ::run_into_closed_pipe(dir_.path(""), "vell", args, keep);
  }
  // Runs vell and requires success; for the files the cases are made from.
  void must_run(const std::vector<std::string> &args) const {
    const ProgramRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  bool is_kind(const std::string &name, fs::file_type type) const {
    std::error_code ignored;
    return fs::symlink_status(path(name), ignored).type() == type;
  }

 private:
  ScratchDir dir_;
};

// A character device node made in the scratch directory; false where device nodes cannot be
// made (not root, or no right to make nodes).
bool make_device(const Bench &b, const std::string &name, unsigned minor) {
  return geteuid() == 0 && mknod(b.path(name).c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0;
}
// A full device: reads give zeros, every write fails for lack of space.
bool make_full_device(const Bench &b, const std::string &name) { return make_device(b, name, 7); }
// A null device: every write succeeds and goes nowhere; it can seek, and is no regular file.
bool make_null_device(const Bench &b, const std::string &name) { return make_device(b, name, 3); }

const Channels kStereo = music(2, 6000);

// Room for every full buffer of an output of `size` bytes but not for its last piece: with a
// 256 KiB buffer, only the final flush or close meets the full disk.
size_t room_short_of_last_piece(size_t size) { return (size - 1) / 4096 * 4096 - 4096; }

// The output a run would write, measured by writing it once into an ordinary file.
size_t size_of_output(const Bench &b, std::vector<std::string> args, const std::string &name) {
  args.insert(args.begin(), {"-s", "-f", "-o", name});
  const ProgramRun r = b.run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return static_cast<size_t>(fs::file_size(b.path(name)));
}

// long.wav: long enough that its stream overfills a pipe many times over.
void write_long_wave(const Bench &b) {
  b.write("long.wav", vell_test::wave_file(music(2, 120000, 44100, 7), 16, 44100));
}

// The REPLAYGAIN_TRACK_ entries of an encoded file.
std::vector<std::string> track_gain_tags(const Bench &b, const std::string &name) {
  const vell_test::StreamFile s = vell_test::read_stream_file(b.path(name));
  std::vector<std::string> tags;
  for (const std::string &comment : vell_test::comments_of(s.find(VELL__METADATA_TYPE_VORBIS_COMMENT)))
    if (comment.rfind("REPLAYGAIN_TRACK_", 0) == 0) tags.push_back(comment);
  return tags;
}

// The stream with its STREAMINFO total raised by `extra` samples (the MD5 still matches the
// samples it holds).
std::string with_larger_total(std::string stream, uint32_t extra) {
  // After the marker and the block header: 10 bytes of sizes, then 20 bits of rate, 3 of
  // channels, 5 of depth and 36 of total samples, whose low 32 bits are bytes 22 to 25.
  uint32_t low = 0;
  for (int i = 22; i < 26; i++) low = low << 8 | static_cast<uint8_t>(stream[i]);
  low += extra;
  for (int i = 25; i >= 22; i--, low >>= 8) stream[i] = static_cast<char>(low & 0xFF);
  return stream;
}

// a.wav, a.raw (its samples), a.vell, and unset.vell whose STREAMINFO has no MD5 signature:
// decoding that with -w fails once all audio is written, so each kind of output meets the
// failure path with data in it. unknown.vell: a.raw read from a pipe and encoded to standard
// output, so that its STREAMINFO has no sample count.
void make_sources(const Bench &b) {
  b.write("a.wav", vell_test::wave_file(kStereo, 16, 44100));
  b.write("a.raw", vell_test::pack_samples(kStereo, 16, false, false));
  b.must_run({"-s", "a.wav"});
  b.must_run({"-s", "--no-md5-sum", "-o", "unset.vell", "a.wav"});
  ASSERT_EQ(mkfifo(b.path("unknown.raw").c_str(), 0600), 0);
  FifoPeer feeder;
  FifoPeer::writer(&feeder, b.path("unknown.raw"), b.read("a.raw"));
  const ProgramRun encoded = b.run({"-s", "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                    "--sample-rate=44100", "-c", "unknown.raw"});
  feeder.finish();
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  b.write("unknown.vell", encoded.out);
  fs::remove(b.path("unknown.raw"));
}

// The AIFF round trip with kept chunks after SSND; odd offsets with even and odd audio sizes.
std::string aiff_with_offset(uint32_t offset, uint32_t frames) {
  vell_test::AiffLayout layout;
  layout.ssnd_offset = offset;
  layout.before_comm = vell_test::chunk("MARK", std::string(2, '\0'), true);
  layout.after_ssnd = vell_test::chunk("NAME", "hello", true) + vell_test::chunk("ANNO", "note", true);
  return vell_test::aiff_file(music(1, frames), 16, 44100, layout);
}

void expect_aiff_round_trip(const Bench &b, uint32_t offset, uint32_t frames) {
  SCOPED_TRACE("offset " + std::to_string(offset) + ", frames " + std::to_string(frames));
  const std::string original = aiff_with_offset(offset, frames);
  b.write("in.aiff", original);
  b.must_run({"-s", "-f", "--keep-foreign-metadata", "in.aiff"});
  b.must_run({"-s", "-f", "-d", "--keep-foreign-metadata", "-o", "out.aiff", "in.vell"});
  EXPECT_TRUE(b.read("out.aiff") == original) << "the restored AIFF differs from the original";
}

struct Case {
  const char *name;
  bool needs_device;
  std::function<void(const Bench &)> check;
};

const Case kCases[] = {
    // ---- a failure removes only the regular file this run wrote ----
    {"failed decode leaves a full device node", true,
     [](const Bench &b) {
       const ProgramRun r = b.run({"-d", "-f", "-o", "full", "a.vell"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "ERROR writing output file full")) << r.err;
       EXPECT_TRUE(b.is_kind("full", fs::file_type::character));
     }},
    {"failed encode leaves a full device node", true,
     [](const Bench &b) {
       EXPECT_EQ(b.run({"-f", "-o", "full", "a.wav"}).status, 1);
       EXPECT_TRUE(b.is_kind("full", fs::file_type::character));
     }},
    {"failed decode through a symbolic link leaves the link and the device", true,
     [](const Bench &b) {
       fs::create_symlink("full", b.path("link"));
       EXPECT_EQ(b.run({"-d", "-f", "-o", "link", "a.vell"}).status, 1);
       EXPECT_TRUE(b.is_kind("link", fs::file_type::symlink));
       EXPECT_TRUE(b.is_kind("full", fs::file_type::character));
     }},
    {"failed decode into a FIFO leaves the FIFO", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       FifoPeer peer;
       FifoPeer::reader(&peer, b.path("p"));
       const ProgramRun r = b.run({"-d", "-f", "-w", "-o", "p", "unset.vell"});
       peer.finish();
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "cannot check MD5 signature since it was unset")) << r.err;
       EXPECT_TRUE(b.is_kind("p", fs::file_type::fifo));
     }},
    {"failed decode and encode through a link keep the link and remove the file written through it", false,
     [](const Bench &b) {
       // With -f the run writes over the file the link leads to; what it leaves of it on failure
       // is its own partial output.
       b.write("target", "kept");
       fs::create_symlink("target", b.path("link"));
       EXPECT_EQ(b.run({"-d", "-f", "-w", "-o", "link", "unset.vell"}).status, 1);
       EXPECT_TRUE(b.is_kind("link", fs::file_type::symlink));
       EXPECT_FALSE(b.is_kind("target", fs::file_type::regular));
       b.write("target", "kept");
       // An unknown chunk after the audio fails the encode under -w once the output is written.
       b.write("list.wav", vell_test::wave_file(kStereo, 16, 44100, [] {
                 vell_test::WaveLayout layout;
                 layout.after_data = vell_test::chunk("LIST", "INFOxxxx", false);
                 return layout;
               }()));
       const ProgramRun r = b.run({"-f", "-w", "-o", "link", "list.wav"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "skipping unknown sub-chunk 'LIST'")) << r.err;
       EXPECT_TRUE(b.is_kind("link", fs::file_type::symlink));
       EXPECT_FALSE(b.is_kind("target", fs::file_type::regular));
     }},
    {"failed decode still removes the regular file it created", false,
     [](const Bench &b) {
       EXPECT_EQ(b.run({"-d", "-w", "-o", "out.wav", "unset.vell"}).status, 1);
       EXPECT_FALSE(fs::exists(fs::symlink_status(b.path("out.wav"))));
     }},

    // ---- decoding into an output that cannot seek ----
    {"decode into a FIFO gives the bytes of a decode into a file", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       for (const bool aiff : {false, true}) {
         SCOPED_TRACE(aiff ? "AIFF" : "WAVE");
         const std::string file = aiff ? "ref.aiff" : "ref.wav";
         b.must_run({"-s", "-d", "-f", "-o", file, "a.vell"});
         std::vector<std::string> args = {"-d", "-f", "-o", "p", "a.vell"};
         if (aiff) args.insert(args.begin(), "--force-aiff-format");
         FifoPeer peer;
         FifoPeer::reader(&peer, b.path("p"));
         const ProgramRun r = b.run(args);
         const std::string piped = peer.finish();
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(piped == b.read(file)) << "piped " << piped.size() << " bytes";
       }
     }},

    {"decode of a stream of unknown length into a FIFO warns and leaves the sizes 0", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       for (const bool warnings_as_errors : {false, true}) {
         SCOPED_TRACE(warnings_as_errors ? "-w" : "");
         std::vector<std::string> args = {"-d", "-f", "-o", "p", "unknown.vell"};
         if (warnings_as_errors) args.insert(args.begin(), "-w");
         FifoPeer peer;
         FifoPeer::reader(&peer, b.path("p"));
         const ProgramRun r = b.run(args);
         const std::string piped = peer.finish();
         EXPECT_TRUE(contains(r.err, "unknown.vell: WARNING, don't have accurate sample count available for WAVE "
                                     "header.\n             Generated WAVE file will have a data chunk size of 0."))
             << r.err;
         EXPECT_TRUE(b.is_kind("p", fs::file_type::fifo));
         if (warnings_as_errors) {
           EXPECT_EQ(r.status, 1);
           continue;
         }
         EXPECT_EQ(r.status, 0) << r.err;
         const std::string audio = b.read("a.raw");
         ASSERT_EQ(piped.size(), 44 + audio.size());
         EXPECT_EQ(piped.substr(40, 4), std::string(4, '\0')) << "data size";
         EXPECT_TRUE(piped.substr(44) == audio) << "the samples after the header";
       }
     }},

    // ---- raw input from a FIFO named as a file ----
    {"raw samples from a FIFO named as the input are all encoded", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("in.raw").c_str(), 0600), 0);
       FifoPeer peer;
       FifoPeer::writer(&peer, b.path("in.raw"), b.read("a.raw"));
       const ProgramRun r = b.run({"-s", "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                   "--sample-rate=44100", "-o", "y.vell", "in.raw"});
       peer.finish();
       ASSERT_EQ(r.status, 0) << r.err;
       const vell_test::StreamFile s = vell_test::read_stream_file(b.path("y.vell"));
       ASSERT_TRUE(s.readable);
       EXPECT_TRUE(s.samples == kStereo) << "decoded " << (s.samples.empty() ? 0 : s.samples[0].size());
       EXPECT_TRUE(s.md5_matches);
     }},

    // ---- --sector-align with a trailing "-" ----
    {"sector-aligned last file is the last one processed", false,
     [](const Bench &b) {
       const Channels short_input = music(2, 1000);
       b.write("s.wav", vell_test::wave_file(short_input, 16, 44100));
       b.write("empty", "");
       const ProgramRun r = b.run({"-s", "--sector-align", "s.wav", "-"}, "empty");
       ASSERT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(contains(r.err, "s.wav: INFO: sector alignment causing 176 zero samples to be appended")) << r.err;
       const vell_test::StreamFile s = vell_test::read_stream_file(b.path("s.vell"));
       Channels expected = short_input;
       for (auto &c : expected) c.resize(1176, 0);
       EXPECT_TRUE(s.samples == expected);
       EXPECT_TRUE(s.md5_matches);
     }},

    // ---- album ReplayGain over two sample rates ----
    {"album ReplayGain refuses a file of another sample rate", false,
     [](const Bench &b) {
       b.write("b22.wav", vell_test::wave_file(music(2, 3000, 22050), 16, 22050));
       const ProgramRun r = b.run({"-s", "-f", "--replay-gain", "a.wav", "b22.wav"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "b22.wav: ERROR, sample rate (22050) differs from the 44100 Hz of the first file"))
           << r.err;
       EXPECT_FALSE(fs::exists(b.path("b22.vell")));
       // The first file is encoded, without album tags.
       const vell_test::StreamFile a = vell_test::read_stream_file(b.path("a.vell"));
       EXPECT_TRUE(a.samples == kStereo);
       for (const std::string &comment : vell_test::comments_of(a.find(VELL__METADATA_TYPE_VORBIS_COMMENT)))
         EXPECT_NE(comment.rfind("REPLAYGAIN_ALBUM_", 0), 0u) << comment;
     }},

    // ---- refusals of standard output come before any output ----
    {"-o - is refused where -c is, before writing", false,
     [](const Bench &b) {
       const struct {
         const char *option, *message;
       } refusals[] = {
           {"--keep-foreign-metadata",
            "ERROR: --keep-foreign-metadata cannot be used when encoding from stdin or to stdout"},
           {"--replay-gain", "ERROR: --replay-gain not allowed with -c/--stdout"},
       };
       for (const auto &refusal : refusals) {
         SCOPED_TRACE(refusal.option);
         const ProgramRun r = b.run({refusal.option, "-o", "-", "a.wav"});
         EXPECT_EQ(r.status, 1);
         EXPECT_TRUE(contains(r.err, refusal.message)) << r.err;
         EXPECT_FALSE(contains(r.out, "vElL")) << "a stream reached standard output";
       }
     }},
    {"-w -c fails on the seek point warning alone", false,
     [](const Bench &b) {
       const ProgramRun r = b.run({"-w", "-c", "a.wav"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "a.wav: WARNING, cannot write back seekpoints when encoding to stdout")) << r.err;
       EXPECT_FALSE(contains(r.err, "allocating memory")) << r.err;
     }},

    // ---- the end of a file ----
    {"a last write that fails on a full disk fails the encode and leaves nothing", false,
     [](const Bench &b) {
       const Channels long_input = music(2, 120000, 44100, 7);
       b.write("long.wav", vell_test::wave_file(long_input, 16, 44100));
       const size_t size = size_of_output(b, {"long.wav"}, "long.vell");
       ASSERT_GT(size % (256 * 1024), 16384u) << "the last buffered piece is too small to test";
       SmallDisk disk(b.path("disk"));
       if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
       ASSERT_TRUE(disk.leave_free(room_short_of_last_piece(size)));
       const ProgramRun r = b.run({"-o", "disk/x.vell", "long.wav"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "the disk is full") || contains(r.err, "No space left")) << r.err;
       EXPECT_FALSE(fs::exists(b.path("disk/x.vell"))) << "a cut stream was left behind";
       EXPECT_TRUE(fs::exists(b.path("disk/filler")));
     }},
    {"a last write that fails on a full disk fails the decode, without done", false,
     [](const Bench &b) {
       const Channels long_input = music(2, 90000, 44100, 7);
       b.write("long.wav", vell_test::wave_file(long_input, 16, 44100));
       b.must_run({"-s", "-f", "long.wav"});
       const struct {
         const char *label;
         std::vector<std::string> options;
       } outputs[] = {{"WAVE", {"-d"}},
                      {"raw", {"-d", "--force-raw-format", "--endian=little", "--sign=signed"}},
                      {"analysis", {"-a"}}};
       for (const auto &output : outputs) {
         SCOPED_TRACE(output.label);
         std::vector<std::string> args = output.options;
         args.push_back("long.vell");
         const size_t size = size_of_output(b, args, "ref.out");
         ASSERT_GT(size % (256 * 1024), 16384u) << "the last buffered piece is too small to test";
         const std::string dir = std::string("disk-") + output.label, out = dir + "/x.out";
         SmallDisk disk(b.path(dir));
         if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
         ASSERT_TRUE(disk.leave_free(room_short_of_last_piece(size)));
         args.insert(args.begin(), {"-o", out});
         const ProgramRun r = b.run(args);
         EXPECT_EQ(r.status, 1);
         EXPECT_TRUE(contains(r.err, "ERROR writing output file " + out + ": No space left on device")) << r.err;
         EXPECT_FALSE(contains(r.err, "done")) << r.err;
         EXPECT_FALSE(fs::exists(b.path(out)));
       }
     }},
    {"a failed first or middle file leaks no ReplayGain into the next", false,
     [](const Bench &b) {
       b.write("bell.wav", vell_test::wave_file(music(2, 30000, 44100, 11), 16, 44100));
       // Loud, and cut in the middle of a sample after most of its audio.
       const Channels loud = vell_test::make_signal(vell_test::Signal::Noise, 2, 30000, 16, 44100, 5);
       const std::string whole = vell_test::wave_file(loud, 16, 44100);
       b.write("broken.wav", whole.substr(0, whole.size() - 4001));
       b.must_run({"-s", "-f", "--replay-gain", "bell.wav"});
       const std::vector<std::string> solo = track_gain_tags(b, "bell.vell");
       ASSERT_EQ(solo.size(), 2u);
       for (const std::vector<std::string> &files :
            {std::vector<std::string>{"broken.wav", "bell.wav"}, std::vector<std::string>{"a.wav", "broken.wav", "bell.wav"}}) {
         SCOPED_TRACE(files.front());
         std::vector<std::string> args = {"-f", "--replay-gain"};
         args.insert(args.end(), files.begin(), files.end());
         const ProgramRun r = b.run(args);
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, "broken.wav: ERROR: got partial sample")) << r.err;
         EXPECT_EQ(track_gain_tags(b, "bell.vell"), solo);
       }
     }},
    {"a failed first file of another rate does not choose the album's rate", false,
     [](const Bench &b) {
       b.write("bell.wav", vell_test::wave_file(music(2, 30000, 44100, 11), 16, 44100));
       const std::string whole = vell_test::wave_file(music(2, 30000, 22050, 5), 16, 22050);
       b.write("broken22.wav", whole.substr(0, whole.size() - 4001));
       b.must_run({"-s", "-f", "--replay-gain", "bell.wav"});
       const std::vector<std::string> solo = track_gain_tags(b, "bell.vell");
       ASSERT_EQ(solo.size(), 2u);
       fs::remove(b.path("bell.vell"));
       const ProgramRun r = b.run({"-f", "--replay-gain", "broken22.wav", "bell.wav"});
       EXPECT_EQ(r.status, 1) << r.err;
       EXPECT_TRUE(contains(r.err, "broken22.wav: ERROR: got partial sample")) << r.err;
       EXPECT_FALSE(contains(r.err, "differs from")) << r.err;
       // Measured from its own start, with the filters of its own rate.
       EXPECT_EQ(track_gain_tags(b, "bell.vell"), solo);
     }},
    {"times and mode go onto the file a link leads to, never onto the link", false,
     [](const Bench &b) {
       ASSERT_EQ(chmod(b.path("a.wav").c_str(), 0640), 0);
       ASSERT_EQ(chmod(b.path("a.vell").c_str(), 0640), 0);
       const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
       ASSERT_EQ(utimensat(AT_FDCWD, b.path("a.wav").c_str(), old_times, 0), 0);
       ASSERT_EQ(utimensat(AT_FDCWD, b.path("a.vell").c_str(), old_times, 0), 0);
       for (const std::vector<std::string> &run : {std::vector<std::string>{"-f", "-o", "link", "a.wav"},
                                                   std::vector<std::string>{"-d", "-f", "-o", "link", "a.vell"}}) {
         SCOPED_TRACE(run[0]);
         b.write("target", "old");
         ASSERT_EQ(chmod(b.path("target").c_str(), 0600), 0);
         fs::remove(b.path("link"));
         fs::create_symlink("target", b.path("link"));
         struct stat link_before, link_after, target;
         ASSERT_EQ(lstat(b.path("link").c_str(), &link_before), 0);
         const ProgramRun r = b.run(run);
         ASSERT_EQ(r.status, 0) << r.err;
         ASSERT_EQ(lstat(b.path("link").c_str(), &link_after), 0);
         ASSERT_EQ(stat(b.path("target").c_str(), &target), 0);
         EXPECT_EQ(link_after.st_mtim.tv_sec, link_before.st_mtim.tv_sec) << "the link's own times changed";
         EXPECT_EQ(target.st_mtim.tv_sec, 1000000000);
         EXPECT_EQ(target.st_mode & 07777, 0640u);
       }
     }},
    {"-w fails on a header on standard output that does not match the samples", false,
     [](const Bench &b) {
       b.write("long_total.vell", with_larger_total(b.read("a.vell"), 1000));
       const ProgramRun lenient = b.run({"-d", "-c", "long_total.vell"});
       EXPECT_EQ(lenient.status, 0) << lenient.err;
       const std::string warning =
           "long_total.vell: WARNING: the WAVE header on standard output does not match the samples written";
       EXPECT_TRUE(contains(lenient.err, warning)) << lenient.err;
       const ProgramRun strict = b.run({"-w", "-d", "-c", "long_total.vell"});
       EXPECT_EQ(strict.status, 1);
       EXPECT_TRUE(contains(strict.err, warning)) << strict.err;
     }},
    {"--input-size is refused for a FIFO named as the input", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("in.raw").c_str(), 0600), 0);
       FifoPeer peer;
       FifoPeer::writer(&peer, b.path("in.raw"), b.read("a.raw"));
       const ProgramRun r = b.run({"--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                   "--sample-rate=44100", "--input-size=24000", "-o", "y.vell", "in.raw"});
       peer.finish();
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has_line(r.err, "ERROR: can only use --input-size when encoding raw samples from stdin")) << r.err;
       EXPECT_FALSE(fs::exists(b.path("y.vell")));
     }},
    {"encoding into a FIFO gives the stream -c gives", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       const ProgramRun to_stdout = b.run({"-c", "a.wav"});
       ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
       FifoPeer peer;
       FifoPeer::reader(&peer, b.path("p"));
       const ProgramRun r = b.run({"-f", "-o", "p", "a.wav"});
       const std::string piped = peer.finish();
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(contains(r.err, "a.wav: WARNING, cannot write back seekpoints when encoding to p, which cannot seek"))
           << r.err;
       EXPECT_TRUE(piped == to_stdout.out) << "piped " << piped.size() << " bytes, -c " << to_stdout.out.size();
       EXPECT_TRUE(b.is_kind("p", fs::file_type::fifo));
       // Kept chunks cannot be put back into a pipe: refused before anything is written.
       b.must_run({"-s", "-f", "--keep-foreign-metadata", "-o", "kept.vell", "a.wav"});
       FifoPeer decoded;
       FifoPeer::reader(&decoded, b.path("p"));
       const ProgramRun kept = b.run({"-d", "-f", "--keep-foreign-metadata", "-o", "p", "kept.vell"});
       EXPECT_EQ(decoded.finish(), "");
       EXPECT_EQ(kept.status, 1);
       EXPECT_TRUE(contains(kept.err, "kept.vell: ERROR: --keep-foreign-metadata needs an output that is a seekable "
                                      "file; p cannot seek"))
           << kept.err;
       // Nor can kept chunks or ReplayGain tags go into a stream written into a pipe.
       for (const char *option : {"--keep-foreign-metadata", "--replay-gain"}) {
         SCOPED_TRACE(option);
         FifoPeer encoded;
         FifoPeer::reader(&encoded, b.path("p"));
         const ProgramRun refused = b.run({"-f", option, "-o", "p", "a.wav"});
         EXPECT_EQ(encoded.finish(), "");
         EXPECT_EQ(refused.status, 1);
         EXPECT_TRUE(contains(refused.err, std::string("a.wav: ERROR: ") + option +
                                               " needs an output that is a seekable file; p cannot seek"))
             << refused.err;
       }
     }},
    {"the header fix-up leaves alone a file renamed onto the output name", false,
     [](const Bench &b) {
       // Without a sample count in STREAMINFO the header is fixed up at the end. The stream is
       // long, so that vell has created out.wav and decoded its first part while the rest is
       // still to come through the FIFO.
       write_long_wave(b);
       b.write("long.raw", b.read("long.wav").substr(44));
       const ProgramRun encoded = b.run({"-s", "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                         "--sample-rate=44100", "-c", "-"},
                                        "long.raw");
       ASSERT_EQ(encoded.status, 0) << encoded.err;
       const std::string &stream = encoded.out;
       ASSERT_EQ(mkfifo(b.path("in.vell").c_str(), 0600), 0);
       const std::string other(4096, 'o');
       b.write("other", other);
       ProgramRun r;
       std::thread decode([&] { r = b.run({"-d", "-f", "-o", "out.wav", "in.vell"}); });
       const int fd = open(b.path("in.vell").c_str(), O_WRONLY);
       const size_t first_part = stream.size() * 3 / 4;
       EXPECT_EQ(write(fd, stream.data(), first_part), static_cast<ssize_t>(first_part));
       bool created = false;
       for (int waited = 0; !(created = fs::exists(b.path("out.wav"))) && waited < 6000; waited++) usleep(10000);
       const bool renamed = created && std::rename(b.path("other").c_str(), b.path("out.wav").c_str()) == 0;
       const size_t rest = stream.size() - first_part;
       EXPECT_EQ(write(fd, stream.data() + first_part, rest), static_cast<ssize_t>(rest));
       close(fd);
       decode.join();
       ASSERT_TRUE(created) << "vell did not create its output while the stream came in";
       ASSERT_TRUE(renamed);
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "in.vell: ERROR: out.wav is not the regular file this run wrote; it is left alone"))
           << r.err;
       EXPECT_TRUE(b.read("out.wav") == other) << "the file put at the name was changed";
     }},

    // ---- a pipe or FIFO output is written like standard output ----
    {"a reader that leaves after 1000 bytes ends the encode with a write error", false,
     [](const Bench &b) {
       write_long_wave(b);
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       FifoPeer peer;
       FifoPeer::reader(&peer, b.path("p"), 1000);
       const ProgramRun fifo = b.run({"-f", "-o", "p", "long.wav"});
       EXPECT_EQ(peer.finish().size(), 1000u);
       // A name that leads, as /dev/stdout does, to the program's own standard output: the pipe
       // this test reads. Made here, so that no fault can reach the system's node.
       ASSERT_EQ(symlink("/proc/self/fd/1", b.path("stdout").c_str()), 0);
       const ProgramRun piped = b.run_into_closed_pipe({"-f", "-o", "stdout", "long.wav"}, 1000);
       for (const ProgramRun *r : {&fifo, &piped}) {
         EXPECT_FALSE(r->timed_out) << "the encode hung after its reader left";
         EXPECT_EQ(r->status, 1) << r->err;
         // At the stream's head or later, as the reader's timing has it.
         EXPECT_TRUE(contains(r->err, "state = VELL__STREAM_ENCODER_CLIENT_ERROR")) << r->err;
       }
       EXPECT_TRUE(b.is_kind("p", fs::file_type::fifo));
       EXPECT_TRUE(fs::is_symlink(b.path("stdout")));
     }},
    {"an encode into a FIFO nobody reads never reports success", false,
     [](const Bench &b) {
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       // It waits for a reader like any writer; the wait is cut short here.
       const ProgramRun r = b.run({"-f", "-o", "p", "a.wav"}, "", 3);
       EXPECT_NE(r.status, 0) << r.err;
       EXPECT_FALSE(contains(r.err, "wrote")) << r.err;
       EXPECT_TRUE(b.is_kind("p", fs::file_type::fifo));
     }},
    {"kept chunks into a FIFO nobody reads are refused before the output is opened", false,
     [](const Bench &b) {
       b.must_run({"-s", "-f", "--keep-foreign-metadata", "-o", "kept.vell", "a.wav"});
       ASSERT_EQ(mkfifo(b.path("p").c_str(), 0600), 0);
       const ProgramRun r = b.run({"-d", "-f", "--keep-foreign-metadata", "-o", "p", "kept.vell"}, "", 30);
       EXPECT_FALSE(r.timed_out) << "the decode waited for a reader";
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "kept.vell: ERROR: --keep-foreign-metadata needs an output that is a seekable "
                                   "file; p cannot seek"))
           << r.err;
     }},

    // ---- a device takes the header it was first given ----
    {"a stream of unknown length decodes to a device with the warning", false,
     [](const Bench &b) {
       if (!make_null_device(b, "null")) GTEST_SKIP() << "device nodes need root";
       const ProgramRun r = b.run({"-d", "-f", "-o", "null", "unknown.vell"});
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(contains(r.err, "unknown.vell: WARNING, don't have accurate sample count available for WAVE "
                                   "header."))
           << r.err;
       EXPECT_TRUE(b.is_kind("null", fs::file_type::character));
       const ProgramRun strict = b.run({"-w", "-d", "-f", "-o", "null", "unknown.vell"});
       EXPECT_EQ(strict.status, 1);
       EXPECT_TRUE(b.is_kind("null", fs::file_type::character));
     }},

    // ---- the file a failed run wrote through a link goes; the link stays ----
    {"a full disk behind a link leaves no partial file and keeps the link", false,
     [](const Bench &b) {
       write_long_wave(b);
       b.must_run({"-s", "-f", "long.wav"});
       SmallDisk disk(b.path("disk"));
       if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
       ASSERT_TRUE(disk.leave_free(64 * 1024));
       const struct {
         const char *mode, *input, *target;
       } runs[] = {{"-s", "long.wav", "disk/t.vell"}, {"-d", "long.vell", "disk/t.wav"}};
       for (const auto &run : runs) {
         SCOPED_TRACE(run.target);
         const std::string link = std::string("link-to-") + (run.target + 5);
         fs::create_symlink(run.target, b.path(link));
         const ProgramRun r = b.run({run.mode, "-f", "-o", link, run.input});
         EXPECT_EQ(r.status, 1);
         EXPECT_FALSE(fs::exists(b.path(run.target))) << "a partial file was left behind";
         EXPECT_TRUE(b.is_kind(link, fs::file_type::symlink));
       }
       EXPECT_TRUE(fs::exists(b.path("disk/filler")));
     }},

    // ---- the steps after the stream are part of the file ----
    {"kept chunks that do not fit on the disk leave no file and no done", false,
     [](const Bench &b) {
       // The chunk after the audio is restored last, once the audio is on the disk.
       vell_test::WaveLayout layout;
       layout.after_data = vell_test::chunk("LIST", std::string(65536, 'l'), false);
       b.write("big.wav", vell_test::wave_file(music(2, 30000), 16, 44100, layout));
       b.must_run({"-s", "-f", "--keep-foreign-metadata", "-o", "big.vell", "big.wav"});
       const size_t audio_end = 44 + 30000 * 4;
       SmallDisk disk(b.path("disk"));
       if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
       ASSERT_TRUE(disk.leave_free((audio_end / 4096 + 1) * 4096));
       const ProgramRun r = b.run({"-d", "--keep-foreign-metadata", "-o", "disk/x.wav", "big.vell"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(contains(r.err, "ERROR updating foreign metadata from big.vell to disk/x.wav")) << r.err;
       EXPECT_FALSE(contains(r.err, "done")) << r.err;
       EXPECT_FALSE(fs::exists(b.path("disk/x.wav")));
     }},
    {"one failed write, in the header fix-up or the analysis, fails the file and leaves nothing", false,
     [](const Bench &b) {
       write_long_wave(b);
       b.must_run({"-s", "-f", "long.wav"});
       // The writes after the failed one succeed, as on a disk that fills and frees again.
       const struct {
         const char *what;
         std::vector<std::string> args, shim;
         const char *output;
       } cases[] = {
           // The second write at the start of the file is the header rewritten with the count.
           {"header fix-up", {"-d", "-o", "out.wav", "unknown.vell"},
            {"VELL_SHIM_PATH=out.wav", "VELL_SHIM_FAIL_WRITE=2", "VELL_SHIM_FAIL_OFFSET=0"}, "out.wav"},
           {"analysis", {"-a", "--residual-text", "-o", "x.ana", "long.vell"},
            {"VELL_SHIM_PATH=x.ana", "VELL_SHIM_FAIL_WRITE=2"}, "x.ana"},
       };
       for (const auto &c : cases) {
         SCOPED_TRACE(c.what);
         const ProgramRun r = b.run_with_shim(c.args, c.shim);
         EXPECT_EQ(r.status, 1);
         EXPECT_TRUE(contains(r.err, std::string("ERROR writing output file ") + c.output + ": No space left on device"))
             << r.err;
         EXPECT_FALSE(contains(r.err, "done")) << r.err;
         EXPECT_FALSE(fs::exists(b.path(c.output))) << "a file missing what was written was left";
       }
     }},

    // ---- a file renamed onto the output when the run reaches it again is left alone ----
    {"a file renamed onto the output at a later step is never written", false,
     [](const Bench &b) {
       // A chunk after the audio, restored into the decoded file at the end.
       vell_test::WaveLayout layout;
       layout.after_data = vell_test::chunk("LIST", "INFOkept", false);
       b.write("kept.wav", vell_test::wave_file(kStereo, 16, 44100, layout));
       b.must_run({"-s", "-f", "--keep-foreign-metadata", "kept.wav"});
       b.write("b.wav", vell_test::wave_file(music(2, 5000, 44100, 9), 16, 44100));
       const std::string stream = b.read("unset.vell");
       const struct {
         const char *step;
         std::vector<std::string> args;
         const char *output, *arm, *input;
         bool fifo;
       } steps[] = {
           {"header fix-up", {"-d", "-f", "-o", "out.wav", "unknown.vell"}, "out.wav", nullptr, "unknown.vell", false},
           {"kept chunks restored", {"-d", "-f", "--keep-foreign-metadata", "-o", "out.wav", "kept.vell"}, "out.wav",
            nullptr, "kept.vell", false},
           {"track tags", {"-f", "--replay-gain", "-o", "out.vell", "a.wav"}, "out.vell", nullptr, "a.wav", false},
           {"track tags, a FIFO put there", {"-f", "--replay-gain", "-o", "out.vell", "a.wav"}, "out.vell", nullptr,
            "a.wav", true},
           {"kept chunks stored", {"-f", "--keep-foreign-metadata", "-o", "out.vell", "a.wav"}, "out.vell", nullptr,
            "a.wav", false},
           {"album tags", {"-f", "--replay-gain", "a.wav", "b.wav"}, "a.vell", "b.vell", "a.wav", false},
       };
       for (const auto &step : steps) {
         SCOPED_TRACE(step.step);
         fs::remove(b.path("victim"));
         if (step.fifo)
           ASSERT_EQ(mkfifo(b.path("victim").c_str(), 0600), 0);
         else
           b.write("victim", stream);
         // The output's first open creates it; the victim arrives at the next one.
         std::vector<std::string> shim = {std::string("VELL_SHIM_PATH=") + step.output, "VELL_SHIM_RENAME_FROM=victim",
                                          step.arm != nullptr ? "VELL_SHIM_RENAME_AT=1" : "VELL_SHIM_RENAME_AT=2"};
         if (step.arm != nullptr) shim.push_back(std::string("VELL_SHIM_ARM_PATH=") + step.arm);
         const ProgramRun r = b.run_with_shim(step.args, shim);
         EXPECT_FALSE(r.timed_out);
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, std::string(step.input) + ": ERROR: " + step.output +
                                         " is not the regular file this run wrote; it is left alone"))
             << r.err;
         if (step.fifo)
           EXPECT_TRUE(b.is_kind(step.output, fs::file_type::fifo));
         else
           EXPECT_TRUE(b.read(step.output) == stream) << "the file put at the name was written";
         fs::remove(b.path(step.output));
       }
     }},

    // ---- AIFF pad byte after an odd SSND offset ----
    {"AIFF with an odd SSND offset and kept chunks round-trips byte for byte", false,
     [](const Bench &b) {
       expect_aiff_round_trip(b, 3, 1000);  // odd chunk: a pad byte follows
       expect_aiff_round_trip(b, 5, 1001);  // even chunk, odd audio: no pad byte
       expect_aiff_round_trip(b, 4, 1001);  // even offset, odd audio: a pad byte follows
     }},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class VellPipesAndDevices : public ::testing::TestWithParam<Case> {};

TEST_P(VellPipesAndDevices, Run) {
  const Case &c = GetParam();
  Bench b;
  if (c.needs_device && !make_full_device(b, "full")) GTEST_SKIP() << "device nodes need root";
  make_sources(b);
  if (HasFatalFailure()) return;
  c.check(b);
}

std::string case_name(const ::testing::TestParamInfo<Case> &info) {
  std::string name;
  for (const char *p = info.param.name; *p != '\0'; p++)
    name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VellPipesAndDevices, ::testing::ValuesIn(kCases), case_name);

}  // namespace
