// decode_example on streams encode_example cannot make: other channel counts and depths, and a
// stream whose STREAMINFO does not know its length.
#include <gtest/gtest.h>

#include <string>

#include "support/encoder_harness.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/signal.h"

namespace {

using namespace vell_test;

// Builds the string from the iterator range, so zero bytes in the stream are kept.
std::string write_stream(const ScratchDir &dir, const std::string &name, const Encoded &e) {
  return dir.write(name, std::string(e.sink.bytes.begin(), e.sink.bytes.end()));
}

TEST(DecodeExample, RefusesStreamsOtherThan16BitStereo) {
  struct Case {
    uint32_t channels, bits;
  };
  // Each case breaks a single condition, either the channel count or the depth, so neither check
  // can hide behind the other.
  for (const Case c : {Case{1, 16}, Case{2, 24}, Case{2, 8}, Case{3, 16}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    // A new directory for each case means the output file examined at the end cannot be left over
    // from an earlier one.
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    EncodeConfig config;
    config.channels = c.channels;
    config.bits_per_sample = c.bits;
    const Encoded e = encode(config, make_signal(Signal::Music, c.channels, 5000, c.bits));
    ASSERT_TRUE(e.ok);
    write_stream(dir, "in.vell", e);

    const ProgramRun r = run_program(dir.path(""), "decode_example", {"in.vell", "out.wav"});
    // The program exits with 0 even when decoding is refused, so the failure can be seen only in
    // its messages on stderr.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err, "channels       : " + std::to_string(c.channels))) << r.err;
    EXPECT_TRUE(has_line(r.err, "ERROR: this example only supports 16bit stereo streams"))
        << r.err;
    EXPECT_TRUE(has_line(r.err, "decoding: FAILED")) << r.err;
    // Refused at the first frame: not even the header was written.
    EXPECT_EQ(read_text(dir.path("out.wav")), "");
  }
}

TEST(DecodeExample, RefusesStreamOfUnknownLength) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EncodeConfig config;
  config.seekable = false;  // STREAMINFO is never rewritten: its total stays 0
  const Encoded e = encode(config, make_signal(Signal::Music, 2, 5000, 16));
  ASSERT_TRUE(e.ok);
  write_stream(dir, "in.vell", e);

  const ProgramRun r = run_program(dir.path(""), "decode_example", {"in.vell", "out.wav"});
  EXPECT_EQ(r.status, 0);
  // The program prints the total it read from STREAMINFO, and the 0 here confirms that the stream
  // really lacks a length before the refusal is checked.
  EXPECT_TRUE(has_line(r.err, "total samples  : 0")) << r.err;
  EXPECT_TRUE(has_line(r.err,
                       "ERROR: this example only works for VELL files that have a total_samples "
                       "count in STREAMINFO"))
      << r.err;
  // The refusal has to reach the final result line as well, since the exit status does not show
  // it.
  EXPECT_TRUE(has_line(r.err, "decoding: FAILED")) << r.err;
}

}  // namespace
