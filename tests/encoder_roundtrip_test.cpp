// Round trips through the decoder: every decoded sample, the STREAMINFO MD5, total samples and
// frame-size bounds, over bit depths, channel counts, block sizes, lengths, levels and signals;
// the same stream whatever way the samples are fed; and the model choices that show in frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvell/stream_encoder.h"
#include "common/md5.h"
#include "support/encoder_checks.h"
#include "support/encoder_harness.h"
#include "support/signal.h"

using namespace vell_test;

namespace {

// Encodes generated signals into memory, decodes them again, and compares samples, header fields
// and per-frame choices with what the settings call for. Tables drive most of the tests: in the
// first one a row gives the settings, frames_for turns its Length into a sample count for its
// block size, and describe names the row in failure output. Some tests go through encode with an
// EncodeConfig, while run_model and the last test call the setters themselves in the order create,
// set, init, feed, finish, delete, and read the sink only after finishing, when the last short
// block is out.
enum class Length { Zero, One, Block, BlockPlusOne, Many };

// One row of kCases. The sample count is not stored, because it depends on both length and
// blocksize: frames_for must be used wherever it is needed. The rate comes last with a default so
// that rows can leave it out.
struct RoundTripCase {
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t blocksize;
  Length length;
  uint32_t level;
  Signal signal;
  uint32_t sample_rate = 44100;
};

// Scales the length to the row's own block size, so the same Length reaches the same block
// boundary in each row. With blocks of 4096, BlockPlusOne gives 4097, a full block and a block of
// one sample, and Many gives 12295, three full blocks and a last one of 7.
uint32_t frames_for(const RoundTripCase &c) {
  switch (c.length) {
    case Length::Zero: return 0;
    case Length::One: return 1;
    case Length::Block: return c.blocksize;
    case Length::BlockPlusOne: return c.blocksize + 1;
    case Length::Many: return 3 * c.blocksize + 7;
  }
  // Reached only by a value outside the enumerators; a new Length without its own case would
  // quietly test an empty stream.
  return 0;
}

std::string describe(const RoundTripCase &c) {
  return std::to_string(c.bits_per_sample) + " bits, " + std::to_string(c.channels) + " ch, block " +
         std::to_string(c.blocksize) + ", " + std::to_string(frames_for(c)) + " samples, level " +
         std::to_string(c.level) + ", " + signal_name(c.signal) + ", " + std::to_string(c.sample_rate) + " Hz";
}

// Every value of every dimension appears at least once; 16-bit stereo runs through every level.
const RoundTripCase kCases[] = {
    {4, 1, 16, Length::BlockPlusOne, 0, Signal::Noise},
    {5, 2, 192, Length::Block, 1, Signal::Music},
    {6, 3, 1152, Length::One, 2, Signal::Sine},
    {7, 4, 4096, Length::Zero, 3, Signal::Silence},
    {8, 5, 4608, Length::BlockPlusOne, 4, Signal::Constant, 8000},
    {9, 6, 16, Length::Many, 5, Signal::WastedBits},
    {10, 7, 192, Length::BlockPlusOne, 6, Signal::Noise, 22000},
    {11, 8, 1152, Length::Block, 7, Signal::Music, 11025},
    {12, 2, 4096, Length::BlockPlusOne, 8, Signal::Sine, 100010},
    {13, 1, 65535, Length::One, 0, Signal::Music, 100001},
    {14, 2, 4608, Length::BlockPlusOne, 5, Signal::WastedBits},
    {15, 3, 192, Length::Zero, 8, Signal::Noise},
    {16, 2, 4096, Length::Many, 0, Signal::Music},
    {16, 2, 4096, Length::Many, 1, Signal::Music},
    {16, 2, 4096, Length::Many, 2, Signal::Music},
    {16, 2, 4096, Length::Many, 3, Signal::Music},
    {16, 2, 4096, Length::Many, 4, Signal::Music},
    {16, 2, 4096, Length::Many, 5, Signal::Music},
    {16, 2, 4096, Length::Many, 6, Signal::Music},
    {16, 2, 4096, Length::Many, 7, Signal::Music},
    {16, 2, 4096, Length::Many, 8, Signal::Music},
    {17, 2, 1152, Length::BlockPlusOne, 4, Signal::Noise, 96000},
    {18, 4, 16, Length::BlockPlusOne, 8, Signal::Music},
    {19, 1, 4608, Length::Block, 6, Signal::Sine, 192000},
    {20, 2, 65535, Length::BlockPlusOne, 2, Signal::Music, 48000},
    {21, 5, 1152, Length::BlockPlusOne, 3, Signal::WastedBits},
    {22, 6, 192, Length::BlockPlusOne, 5, Signal::Constant},
    {23, 7, 4096, Length::One, 7, Signal::Noise},
    {24, 8, 4608, Length::BlockPlusOne, 1, Signal::Noise},
    {24, 2, 4096, Length::Many, 8, Signal::Music},
    {24, 1, 65535, Length::Block, 8, Signal::Music},
    {24, 2, 192, Length::BlockPlusOne, 2, Signal::Constant},
    {16, 2, 16, Length::Many, 8, Signal::Sine},
    {8, 2, 1152, Length::BlockPlusOne, 5, Signal::Constant},
    {12, 2, 192, Length::Many, 1, Signal::WastedBits},
    {16, 1, 4096, Length::BlockPlusOne, 5, Signal::Silence},
    {20, 3, 4608, Length::Zero, 5, Signal::Music},
    {16, 8, 65535, Length::Zero, 5, Signal::Noise},
    {10, 2, 4608, Length::BlockPlusOne, 7, Signal::Silence},
    {16, 2, 1152, Length::Many, 4, Signal::Noise},
    {24, 2, 1152, Length::Many, 5, Signal::Noise},
};

}  // namespace

// Runs each row through encode and decode and checks the header as well as the samples. EXPECT
// failures let the remaining checks and rows go on, while an ASSERT failure leaves the whole test,
// so the rows after it are not tried.
TEST(EncoderRoundTrip, EveryDimension) {
  for (const RoundTripCase &c : kCases) {
    SCOPED_TRACE(describe(c));
    const uint32_t frames = frames_for(c);
    // The last argument gives each pairing of width and channel count its own number, since
    // channel counts stay below 131: 16 bits and 2 channels give 2098. The level is left out on
    // purpose of the sum, so the nine 16-bit stereo rows that step through the levels make
    // identical calls here.
    const auto signal = make_signal(c.signal, c.channels, frames, c.bits_per_sample, c.sample_rate,
                                    c.bits_per_sample * 131 + c.channels);
    EncodeConfig config;
    config.channels = c.channels;
    config.bits_per_sample = c.bits_per_sample;
    config.sample_rate = c.sample_rate;
    config.blocksize = c.blocksize;
    config.level = c.level;
    const Encoded enc = encode(config, signal);
    ASSERT_TRUE(enc.ok) << VELL__StreamEncoderStateNames[enc.state];

    const Decoded d = decode(enc.sink.bytes);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.errors, 0u);
    ASSERT_TRUE(d.streaminfo_seen);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.bits_per_sample, c.bits_per_sample);
    EXPECT_EQ(d.info.sample_rate, c.sample_rate);
    // Both bounds must be the configured block size even when the stream ends in a shorter block,
    // or holds a single sample as in the Length::One rows.
    EXPECT_EQ(d.info.min_blocksize, c.blocksize);
    EXPECT_EQ(d.info.max_blocksize, c.blocksize);
    EXPECT_EQ(d.info.total_samples, frames);
    // The expected MD5 is taken from the input signal, not from the decoded samples, so it also
    // catches a digest that merely agrees with a wrong stream.
    EXPECT_EQ(std::vector<uint8_t>(d.info.md5sum, d.info.md5sum + 16), input_md5(signal, c.bits_per_sample));
    // The true bounds are recomputed from the sizes the sink recorded. The smallest starts at
    // 16777215, the largest value a 24-bit field can hold, so sizes of 900, 1200 and 300 end as
    // 300 and 1200. With no frames the loop does nothing, and the header is expected to hold
    // 16777215 and 0.
    size_t lo = 16777215, hi = 0;
    for (size_t n : enc.sink.frame_sizes) {
      lo = n < lo ? n : lo;
      hi = n > hi ? n : hi;
    }
    EXPECT_EQ(d.info.min_framesize, lo);
    EXPECT_EQ(d.info.max_framesize, hi);
    EXPECT_EQ(d.frames, enc.sink.frame_sizes.size());
    // With no samples the decoder may report no channels at all or channels without samples; both
    // count as empty, and the first test keeps the index from reaching into an empty vector.
    if (frames == 0) {
      EXPECT_TRUE(d.samples.empty() || d.samples[0].empty());
    } else {
      // The channel count and each channel's length are asserted before indexing, since a short
      // result would otherwise be read past its end. Asserting each sample stops at the first
      // difference instead of reporting thousands that follow from it.
      ASSERT_EQ(d.samples.size(), c.channels);
      for (uint32_t ch = 0; ch < c.channels; ch++) {
        ASSERT_EQ(d.samples[ch].size(), frames) << "channel " << ch;
        for (uint32_t i = 0; i < frames; i++)
          ASSERT_EQ(d.samples[ch][i], signal[ch][i]) << "channel " << ch << " sample " << i;
      }
    }
  }
}

// Decodes only the Whole encoding and then demands equal bytes from the others, so its exactness
// carries over to them. This catches any dependence on where calls split the input, such as a
// chunk that ends inside a block.
TEST(EncoderRoundTrip, SameBytesHoweverFedAndWithVerification) {
  struct Case {
    uint32_t channels, level, blocksize, frames;
    Signal signal;
  };
  // No length is a multiple of its block size, so each stream ends in a short block: 5000 samples
  // in blocks of 1152 make four full ones and 392 over.
  const Case cases[] = {
      {2, 0, 1152, 5000, Signal::Music},  {2, 1, 1152, 12000, Signal::Music},
      {2, 5, 4096, 9000, Signal::Music},  {2, 8, 4096, 9000, Signal::Noise},
      {1, 5, 192, 2000, Signal::Sine},    {5, 4, 576, 3000, Signal::WastedBits},
  };
  const Feed feeds[] = {Feed::OneAtATime, Feed::RandomChunks, Feed::Interleaved, Feed::InterleavedRandomChunks};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, level " << c.level);
    const auto signal = make_signal(c.signal, c.channels, c.frames, 16);
    EncodeConfig config;
    config.channels = c.channels;
    config.level = c.level;
    config.blocksize = c.blocksize;
    const Encoded reference = encode(config, signal, Feed::Whole);
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(decode(reference.sink.bytes).samples, signal);
    for (Feed how : feeds) {
      const Encoded other = encode(config, signal, how);
      ASSERT_TRUE(other.ok);
      EXPECT_EQ(other.sink.bytes, reference.sink.bytes) << "feed " << (int)how;
    }
    // Verification is the only setting changed from the reference run, so any difference in bytes
    // would come from it.
    config.verify = true;
    for (Feed how : {Feed::Whole, Feed::InterleavedRandomChunks}) {
      const Encoded verified = encode(config, signal, how);
      ASSERT_TRUE(verified.ok) << VELL__StreamEncoderStateNames[verified.state];
      EXPECT_EQ(verified.sink.bytes, reference.sink.bytes);
    }
  }
}

namespace {

// The encoded stream with the decoder's record of it, whose types, wasted and assignments lists
// are indexed by frame.
struct ModelRun {
  std::vector<uint8_t> bytes;
  Decoded log;
};

// Encodes with chosen subframe types disabled and returns what the decoder saw. It also checks
// that the stream decodes exactly, so callers that look only at types or assignments still get a
// lossless check. The level is set before the block size and switches, which makes these the last
// values given.
ModelRun run_model(const std::vector<std::vector<int32_t>> &signal, uint32_t level, uint32_t blocksize,
                   bool no_constant, bool no_fixed, bool no_verbatim, uint32_t bps = 16) {
  VELL__StreamEncoder *e = VELL__stream_encoder_new();
  VELL__stream_encoder_set_channels(e, (uint32_t)signal.size());
  VELL__stream_encoder_set_bits_per_sample(e, bps);
  VELL__stream_encoder_set_compression_level(e, level);
  VELL__stream_encoder_set_blocksize(e, blocksize);
  VELL__stream_encoder_set_streamable_subset(e, false);
  VELL__stream_encoder_set_disable_constant_subframes(e, no_constant);
  VELL__stream_encoder_set_disable_fixed_subframes(e, no_fixed);
  VELL__stream_encoder_set_disable_verbatim_subframes(e, no_verbatim);
  MemorySink sink;
  // EXPECT is used because ASSERT needs a function that returns void. A failed init is therefore
  // recorded and the run still goes on to decode.
  EXPECT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(feed(e, signal, Feed::Whole));
  EXPECT_TRUE(VELL__stream_encoder_finish(e));
  VELL__stream_encoder_delete(e);
  ModelRun run;
  run.bytes = sink.bytes;
  run.log = decode(run.bytes);
  EXPECT_EQ(run.log.errors, 0u);
  EXPECT_EQ(run.log.samples, signal);
  return run;
}

}  // namespace

TEST(EncoderRoundTrip, ModelChoicesShowInFrames) {
  using T = VELL__SubframeType;
  const auto silence = make_signal(Signal::Silence, 1, 4096, 16);
  const auto constant = make_signal(Signal::Constant, 1, 4096, 16);
  const auto music = make_signal(Signal::Music, 1, 4096 + 2, 16);  // last block of 2 samples
  const auto wasted = make_signal(Signal::WastedBits, 2, 4096, 16);
  struct Case {
    const char *name;
    const std::vector<std::vector<int32_t>> *signal;
    uint32_t level;
    bool no_constant, no_fixed, no_verbatim;
    // One type per channel; the signals in these rows are mono, so each list has one entry.
    std::vector<T> first_frame, last_frame;
  };
  // A disabled type is a preference, not a guarantee. With both FIXED and VERBATIM disabled at
  // level 0, the full block is still expected as FIXED and the 2-sample block as VERBATIM. Silence
  // and constant fill exactly one block, so their first and last frames are the same one.
  const Case cases[] = {
      {"silence", &silence, 5, false, false, false, {VELL__SUBFRAME_TYPE_CONSTANT}, {VELL__SUBFRAME_TYPE_CONSTANT}},
      {"constant", &constant, 5, false, false, false, {VELL__SUBFRAME_TYPE_CONSTANT}, {VELL__SUBFRAME_TYPE_CONSTANT}},
      {"constant, no CONSTANT", &constant, 0, true, false, false, {VELL__SUBFRAME_TYPE_FIXED}, {VELL__SUBFRAME_TYPE_FIXED}},
      {"music, level 0", &music, 0, false, false, false, {VELL__SUBFRAME_TYPE_FIXED}, {VELL__SUBFRAME_TYPE_VERBATIM}},
      {"music, short block stays VERBATIM", &music, 0, false, true, true, {VELL__SUBFRAME_TYPE_FIXED}, {VELL__SUBFRAME_TYPE_VERBATIM}},
      {"music, no FIXED", &music, 0, false, true, false, {VELL__SUBFRAME_TYPE_VERBATIM}, {VELL__SUBFRAME_TYPE_VERBATIM}},
      {"music, level 8", &music, 8, false, false, false, {VELL__SUBFRAME_TYPE_LPC}, {VELL__SUBFRAME_TYPE_VERBATIM}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ModelRun run = run_model(*c.signal, c.level, 4096, c.no_constant, c.no_fixed, c.no_verbatim);
    ASSERT_FALSE(run.log.types.empty());
    EXPECT_EQ(run.log.types.front(), c.first_frame);
    EXPECT_EQ(run.log.types.back(), c.last_frame);
  }
  // Wasted bits are found per channel (2 and 3 trailing zero bits).
  const ModelRun w = run_model(wasted, 0, 4096, false, false, false);
  ASSERT_EQ(w.log.wasted.size(), 1u);
  // Level 0 codes the channels independently, so the two counts belong to the input channels
  // themselves: the samples are multiples of 4 in the first and of 8 in the second.
  EXPECT_EQ(w.log.wasted[0], (std::vector<uint32_t>{2, 3}));
}

TEST(EncoderRoundTrip, ChannelAssignmentChoice) {
  // Silence costs the same in every assignment: the lowest number, INDEPENDENT, wins.
  const ModelRun silent = run_model(make_signal(Signal::Silence, 2, 8192, 16), 5, 4096, false, false, false);
  for (auto a : silent.log.assignments) EXPECT_EQ(a, VELL__CHANNEL_ASSIGNMENT_INDEPENDENT);
  // Identical channels: side is silent, and LEFT_SIDE ties with MID_SIDE but comes first.
  auto same = make_signal(Signal::Music, 2, 8192, 16);
  // With equal channels the mid channel equals the left: samples 100 and 100 give mid 100 and side
  // 0. Any assignment with a side channel thus codes the music once, where INDEPENDENT codes it
  // twice.
  same[1] = same[0];
  const ModelRun twins = run_model(same, 5, 4096, false, false, false);
  for (auto a : twins.log.assignments) EXPECT_EQ(a, VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE);
  // Without mid/side (level 0) every frame is INDEPENDENT.
  const ModelRun plain = run_model(same, 0, 4096, false, false, false);
  for (auto a : plain.log.assignments) EXPECT_EQ(a, VELL__CHANNEL_ASSIGNMENT_INDEPENDENT);
  // Loose mid/side: only every 4th frame (44100 Hz, 4096) tries every assignment; the frames in
  // between keep the family of the one before.
  auto drift = make_signal(Signal::Music, 2, 4096 * 12 + 5, 16);
  // Frames 1, 4, 7 and 10 get equal channels. A step of 3 against the decision period of 4 puts
  // them on a deciding frame (4) as well as on frames that must follow an earlier choice (1, 7 and
  // 10).
  for (size_t i = 0; i < drift[1].size(); i++)
    if ((i / 4096) % 3 == 1) drift[1][i] = drift[0][i];  // some frames with identical channels
  const ModelRun loose = run_model(drift, 1, 4096, false, false, false);
  ASSERT_EQ(loose.log.assignments.size(), 13u);
  for (size_t f = 1; f < loose.log.assignments.size(); f++) {
    // Frames 4, 8 and 12 choose freely, so nothing is expected of them here. If frame 4 picks
    // LEFT_SIDE, frames 5 to 7 must all be MID_SIDE, although the channels of 5 and 6 differ.
    if (f % 4 == 0) continue;
    const bool was_independent = loose.log.assignments[f - 1] == VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
    EXPECT_EQ(loose.log.assignments[f],
              was_independent ? VELL__CHANNEL_ASSIGNMENT_INDEPENDENT : VELL__CHANNEL_ASSIGNMENT_MID_SIDE)
        << "frame " << f;
  }
  // Full-scale 24-bit channels with mid/side on: the side channel needs 25 bits and decodes.
  run_model(make_signal(Signal::Noise, 2, 5000, 24), 5, 4096, false, false, false, 24);
}

// Windows only shape the analysis that picks LPC coefficients, and the residual makes up for a
// poor choice, so each list must decode exactly. Sizes are not compared, so a window that
// compresses badly would not fail here.
TEST(EncoderRoundTrip, ApodizationListsDecode) {
  const auto signal = make_signal(Signal::Music, 2, 10000, 16);
  for (const char *windows : {"tukey(0.5)", "hann;welch;bartlett", "gauss(0.2);tukey(0);rectangle",
                           "blackman_harris_4term_92db;connes;flattop;kaiser_bessel;nuttall;triangle;"
                           "bartlett_hann;blackman;hamming", ""}) {
    SCOPED_TRACE(windows);
    EncodeConfig config;
    config.level = 8;
    config.apodization = windows;
    const Encoded enc = encode(config, signal);
    ASSERT_TRUE(enc.ok);
    EXPECT_EQ(decode(enc.sink.bytes).samples, signal);
  }
}

TEST(EncoderRoundTrip, SettingsBeyondThePresets) {
  struct Case {
    const char *name;
    uint32_t bps, channels, blocksize, max_lpc_order, precision;
    bool precision_search, exhaustive, mid_side, md5;
    uint32_t min_po, max_po;
    Signal signal;
  };
  // The wide filter row needs sums beyond 32 bits: 24-bit samples times 15-bit coefficients, added
  // over 32 taps, can take about 44 bits. Partition order 8 cuts 4096 samples into 256 parts of
  // 16, fewer than the 32 warm-up samples of order 32, so the order in use has to limit the
  // partitioning.
  const Case cases[] = {
      {"precision search", 16, 2, 4096, 12, 0, true, false, true, true, 0, 6, Signal::Music},
      {"precision search, exhaustive, order 32", 16, 2, 4096, 32, 0, true, true, true, true, 0, 8, Signal::Music},
      {"24-bit, order 32, precision 15: wide filter", 24, 2, 4096, 32, 15, false, true, true, true, 2, 8, Signal::Music},
      {"24-bit noise, precision search", 24, 1, 1152, 8, 0, true, false, false, true, 0, 4, Signal::Noise},
      {"precision 5", 16, 1, 4096, 8, 5, false, false, false, true, 0, 6, Signal::Sine},
      {"high minimum partition order", 16, 2, 4096, 8, 0, false, false, true, true, 5, 8, Signal::Music},
      {"no MD5", 16, 2, 4096, 8, 0, false, false, true, false, 0, 6, Signal::Music},
      {"order 32 on a tiny block", 8, 1, 32, 32, 0, false, true, false, true, 0, 4, Signal::Music},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The 11 samples left over make a last block that strains the settings: an odd length cannot
    // be split into equal partitions, so a minimum partition order of 5 cannot hold there, and
    // order 32 would need more warm-up samples than the block has.
    const auto signal = make_signal(c.signal, c.channels, 3 * c.blocksize + 11, c.bps);
    VELL__StreamEncoder *e = VELL__stream_encoder_new();
    // The streamable subset caps the LPC order at 12 for rates up to 48 kHz, so the rows with
    // order 32 need it off.
    VELL__stream_encoder_set_streamable_subset(e, false);
    VELL__stream_encoder_set_channels(e, c.channels);
    VELL__stream_encoder_set_bits_per_sample(e, c.bps);
    VELL__stream_encoder_set_blocksize(e, c.blocksize);
    VELL__stream_encoder_set_max_lpc_order(e, c.max_lpc_order);
    VELL__stream_encoder_set_qlp_coeff_precision(e, c.precision);
    VELL__stream_encoder_set_do_qlp_coeff_prec_search(e, c.precision_search);
    VELL__stream_encoder_set_do_exhaustive_model_search(e, c.exhaustive);
    VELL__stream_encoder_set_do_mid_side_stereo(e, c.mid_side);
    VELL__stream_encoder_set_do_md5_sum(e, c.md5);
    VELL__stream_encoder_set_min_residual_partition_order(e, c.min_po);
    VELL__stream_encoder_set_max_residual_partition_order(e, c.max_po);
    VELL__stream_encoder_set_verify(e, true);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink),
              VELL__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE(feed(e, signal, Feed::Whole));
    EXPECT_TRUE(VELL__stream_encoder_finish(e)) << VELL__stream_encoder_get_state_string(e);
    VELL__stream_encoder_delete(e);
    const Decoded d = decode(sink.bytes);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.samples, signal);
    const std::vector<uint8_t> md5(d.info.md5sum, d.info.md5sum + 16);
    // Sixteen zero bytes mean that no MD5 was stored. The decoder then has nothing to check
    // against, and the sample comparison above is the proof for that row.
    EXPECT_EQ(md5, c.md5 ? input_md5(signal, c.bps) : std::vector<uint8_t>(16, 0));
  }
}
