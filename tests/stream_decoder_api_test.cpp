// The decoder object's contract: initialisation results and checks, settings only before
// initialisation, the FILE and file-name initialisers, reset, flush and finish, the getters and
// the process calls' end conditions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/decode_capture.h"
#include "support/stream_builder.h"

namespace vell_test {
namespace {

// Delivers no bytes and reports the end at once, for tests that need a valid read callback but no
// stream.
VELL__StreamDecoderReadStatus no_read(const VELL__StreamDecoder *, uint8_t[], size_t *bytes, void *) {
  *bytes = 0;
  return VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}
// Present but unable to seek, which the decoder must tell apart from a null seek callback.
VELL__StreamDecoderSeekStatus seek_unsupported(const VELL__StreamDecoder *, uint64_t, void *) {
  return VELL__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
}
// Leaves the offset unset, so a caller may not use it after this answer.
VELL__StreamDecoderTellStatus no_tell(const VELL__StreamDecoder *, uint64_t *, void *) {
  return VELL__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
}
VELL__StreamDecoderLengthStatus no_length(const VELL__StreamDecoder *, uint64_t *, void *) {
  return VELL__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
}
// Completes the set of callbacks that a seek callback requires.
bool never_eof(const VELL__StreamDecoder *, void *) { return false; }

// Client data shared by collect and count_error. It gathers only the first channel and is never
// cleared by the callbacks, so a test that decodes twice has to empty it between passes.
struct Collected {
  std::vector<int32_t> left;
  uint32_t errors = 0;
};
// Appends the frame's first channel, so consecutive frames join into one run that can be compared
// with the source audio. Tests that decode nothing pass null client data, which is accepted.
VELL__StreamDecoderWriteStatus collect(const VELL__StreamDecoder *, const VELL__Frame *f,
                                       const int32_t *const b[], void *cd) {
  auto *c = static_cast<Collected *>(cd);
  if (c != nullptr) c->left.insert(c->left.end(), b[0], b[0] + f->header.blocksize);
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void count_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *cd) {
  if (cd != nullptr) static_cast<Collected *>(cd)->errors++;
}

// Two channels of 16 bits with 9000 samples each.
Audio test_audio() { return music_audio(2, 16, 9000, 51); }
// Blocks of 4096 split the 9000 samples into three frames of 4096, 4096 and 808, starting at
// samples 0, 4096 and 8192. Several tests below rely on these boundaries.
std::vector<FrameSpec> test_plan(const Audio &a) {
  return fixed_plan(a, {.blocksize = 4096, .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 2}}});
}

// Writes the bytes to a file in the test folder and returns its name; the caller removes it. The
// address of the argument is part of the name, so two buffers alive at the same time in one
// process get different files.
std::string temp_file(const Bytes &bytes) {
  std::string name = testing::TempDir() + "vell_decoder_api_" +
                     std::to_string(reinterpret_cast<uintptr_t>(&bytes)) + ".vell";
  FILE *f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return name;
}

// One decoder object goes through every refused initialisation in turn. That works only because
// each refusal leaves it uninitialised, so the state is checked again between the groups.
TEST(StreamDecoderApi, InitialisationChecks) {
  VELL__StreamDecoder *d = VELL__stream_decoder_new();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(VELL__stream_decoder_get_state(d), VELL__STREAM_DECODER_UNINITIALIZED);
  EXPECT_STREQ(VELL__stream_decoder_get_state_string(d), "VELL__STREAM_DECODER_UNINITIALIZED");
  // Missing required callbacks, or a seek callback without its companions.
  EXPECT_EQ(VELL__stream_decoder_init_stream(d, nullptr, nullptr, nullptr, nullptr, nullptr, collect, nullptr,
                                             count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS);
  // Read, seek, tell and length are all given; the missing end-of-file callback alone makes this
  // set invalid.
  EXPECT_EQ(VELL__stream_decoder_init_stream(d, no_read, seek_unsupported, no_tell, no_length, nullptr, collect,
                                             nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS);
  // The write callback is missing here. The null metadata callback is not the reason, as
  // successful initialisations below pass null for it too.
  EXPECT_EQ(VELL__stream_decoder_init_FILE(d, stdin, nullptr, nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS);
  EXPECT_EQ(VELL__stream_decoder_get_state(d), VELL__STREAM_DECODER_UNINITIALIZED);
  // The Ogg initialisers refuse and leave the decoder uninitialised.
  EXPECT_EQ(VELL__stream_decoder_init_ogg_stream(d, no_read, nullptr, nullptr, nullptr, nullptr, collect, nullptr,
                                                 count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER);
  EXPECT_EQ(VELL__stream_decoder_init_ogg_FILE(d, stdin, collect, nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER);
  // The file exists and can be opened, so the refusal must come from the container and not from a
  // failed open.
  std::string name = temp_file(Bytes{1, 2, 3});
  EXPECT_EQ(VELL__stream_decoder_init_ogg_file(d, name.c_str(), collect, nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER);
  std::remove(name.c_str());
  // Refused even before initialisation, when other settings are accepted.
  EXPECT_FALSE(VELL__stream_decoder_set_ogg_serial_number(d, 1));
  EXPECT_EQ(VELL__stream_decoder_get_state(d), VELL__STREAM_DECODER_UNINITIALIZED);
  // The folder does not exist, so opening the file fails.
  EXPECT_EQ(VELL__stream_decoder_init_file(d, "/nonexistent/dir/x.vell", collect, nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE);
  EXPECT_EQ(VELL__stream_decoder_get_state(d), VELL__STREAM_DECODER_UNINITIALIZED);
  // Flush and reset do nothing to an uninitialised decoder.
  EXPECT_FALSE(VELL__stream_decoder_flush(d));
  EXPECT_FALSE(VELL__stream_decoder_reset(d));
  EXPECT_EQ(VELL__stream_decoder_get_state(d), VELL__STREAM_DECODER_UNINITIALIZED);
  // Finishing a decoder that was never initialised counts as success.
  EXPECT_TRUE(VELL__stream_decoder_finish(d));
  VELL__stream_decoder_delete(d);
  // Deleting null is allowed and does nothing.
  VELL__stream_decoder_delete(nullptr);
}

// Tries each setter on a running decoder, then decodes to the end to show that the refused calls
// left it undisturbed, and finally checks that finish makes settings possible again.
TEST(StreamDecoderApi, SettingsOnlyBeforeInitialisation) {
  Audio a = test_audio();
  Bytes s = encode(a, test_plan(a));
  Session session(s);
  ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
  VELL__StreamDecoder *d = session.decoder;
  const uint8_t id[4] = {1, 2, 3, 4};
  EXPECT_FALSE(VELL__stream_decoder_set_md5_checking(d, false));
  // The value from before initialisation is still in force after the refused call.
  EXPECT_TRUE(VELL__stream_decoder_get_md5_checking(d));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_respond(d, VELL__METADATA_TYPE_PADDING));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_ignore(d, VELL__METADATA_TYPE_PADDING));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_respond_all(d));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_ignore_all(d));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_respond_application(d, id));
  EXPECT_FALSE(VELL__stream_decoder_set_metadata_ignore_application(d, id));
  // A second initialisation is refused and decoding goes on as before.
  EXPECT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED);
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(session.out.samples[0] == a.samples[0]);
  // Getters report the last frame.
  EXPECT_EQ(VELL__stream_decoder_get_channels(d), 2u);
  EXPECT_EQ(VELL__stream_decoder_get_bits_per_sample(d), 16u);
  EXPECT_EQ(VELL__stream_decoder_get_sample_rate(d), 44100u);
  // The last frame holds what two full blocks leave over, 9000 - 8192 = 808 samples.
  EXPECT_EQ(VELL__stream_decoder_get_blocksize(d), 9000u - 2 * 4096u);
  EXPECT_EQ(VELL__stream_decoder_get_channel_assignment(d), VELL__CHANNEL_ASSIGNMENT_INDEPENDENT);
  EXPECT_EQ(VELL__stream_decoder_get_total_samples(d), 9000u);
  uint64_t offset = 0;
  EXPECT_TRUE(VELL__stream_decoder_get_byte_offset(d, &offset));
  // With all frames decoded, the position is the end of the stream.
  EXPECT_EQ(offset, s.size());
  EXPECT_TRUE(VELL__stream_decoder_finish(d));
  // After finish the defaults are back and settings are accepted again.
  EXPECT_FALSE(VELL__stream_decoder_get_md5_checking(d));
  EXPECT_TRUE(VELL__stream_decoder_set_md5_checking(d, true));
}

// Runs one decoder object through two sessions, first by file name and then on an open FILE. The
// finish in between is what allows the second initialisation.
TEST(StreamDecoderApi, FileInitialisersDecodeAndSeek) {
  Audio a = test_audio();
  Bytes s = encode(a, test_plan(a));
  std::string name = temp_file(s);
  Collected got;
  VELL__StreamDecoder *d = VELL__stream_decoder_new();
  // Lasts for the first session only, since finish restores the default of no MD5 checking.
  VELL__stream_decoder_set_md5_checking(d, true);
  ASSERT_EQ(VELL__stream_decoder_init_file(d, name.c_str(), collect, nullptr, count_error, &got),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(got.left == a.samples[0]);
  // Checking is on in this session, so success also means that the decoded audio matched the
  // stored MD5.
  EXPECT_TRUE(VELL__stream_decoder_finish(d));

  // An open FILE, sought through the decoder's own callbacks; reset rewinds it.
  FILE *file = std::fopen(name.c_str(), "rb");
  ASSERT_EQ(VELL__stream_decoder_init_FILE(d, file, collect, nullptr, count_error, &got),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  // Has to come before the seek, because the seek itself already hands the samples from the target
  // onwards to the write callback.
  got.left.clear();
  // Sample 5000 lies inside the second frame, which covers 4096 to 8191. Output must start exactly
  // there and not at the frame's start, leaving 4000 samples up to the end.
  ASSERT_TRUE(VELL__stream_decoder_seek_absolute(d, 5000));
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(got.left == std::vector<int32_t>(a.samples[0].begin() + 5000, a.samples[0].end()));
  ASSERT_TRUE(VELL__stream_decoder_reset(d));
  got.left.clear();
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(got.left == a.samples[0]);
  // The counter is never reset, so this covers both sessions, the seek included.
  EXPECT_EQ(got.errors, 0u);
  EXPECT_TRUE(VELL__stream_decoder_finish(d));  // closes the FILE
  VELL__stream_decoder_delete(d);
  std::remove(name.c_str());
}

// reset rewinds: the second pass decodes and checks the MD5 like the first, and the first
// pass's digest buffers are not leaked (sanitizer build).
TEST(StreamDecoderApi, ResetDecodesAgain) {
  Audio a = test_audio();
  Bytes s = encode(a, test_plan(a));
  Session session(s);
  ASSERT_EQ(session.init(), VELL__STREAM_DECODER_INIT_STATUS_OK);
  for (int pass = 0; pass < 2; pass++) {
    // Without this the second pass would be appended to the first one's samples.
    session.out = {};
    ASSERT_TRUE(VELL__stream_decoder_process_until_end_of_stream(session.decoder));
    EXPECT_TRUE(session.out.samples[1] == a.samples[1]) << pass;
    ASSERT_TRUE(VELL__stream_decoder_reset(session.decoder));
  }
  // A third pass that no reset follows, so finish has a complete digest to compare with the stored
  // one.
  ASSERT_TRUE(VELL__stream_decoder_process_until_end_of_stream(session.decoder));
  EXPECT_TRUE(VELL__stream_decoder_finish(session.decoder));
}

// reset needs a rewindable input: standard input is not, a seek callback answering
// UNSUPPORTED is accepted.
TEST(StreamDecoderApi, ResetOnInputsThatCannotRewind) {
  VELL__StreamDecoder *d = VELL__stream_decoder_new();
  ASSERT_EQ(VELL__stream_decoder_init_FILE(d, stdin, collect, nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  // Fails although the decoder was initialised successfully: the input, not the state, is the
  // obstacle.
  EXPECT_FALSE(VELL__stream_decoder_reset(d));
  VELL__stream_decoder_finish(d);  // standard input stays open
  ASSERT_EQ(VELL__stream_decoder_init_stream(d, no_read, seek_unsupported, no_tell, no_length, never_eof, collect,
                                             nullptr, count_error, nullptr),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  // Succeeds without any rewinding, so a caller with such an input has to supply the stream from
  // its start again.
  EXPECT_TRUE(VELL__stream_decoder_reset(d));
  uint64_t offset;
  // The offset depends on the tell callback, which answers UNSUPPORTED here. The variable stays
  // without a value and is not read.
  EXPECT_FALSE(VELL__stream_decoder_get_byte_offset(d, &offset));
  VELL__stream_decoder_delete(d);
}

TEST(StreamDecoderApi, EndConditions) {
  // Empty input: the marker search runs out.
  Decoded empty = decode({});
  // The call fails because no stream was found, yet the state is the ordinary end of stream;
  // callers need both to tell this from a normal end.
  EXPECT_FALSE(empty.process_result);
  EXPECT_EQ(empty.state, VELL__STREAM_DECODER_END_OF_STREAM);
  // A STREAMINFO total covering only the first frame: the second is never read.
  Audio a = test_audio();
  std::vector<FrameSpec> plan = test_plan(a);
  HeadSpec head;
  head.info = stream_info_for(a, 4096, 4096);
  // Equals the first block's size, so the promised total is reached after one frame although two
  // more follow in the bytes.
  head.info.total_samples = 4096;
  DecodeOptions o;
  // Only 4096 of the 9000 samples are decoded, so a signature over the whole audio could not
  // match.
  o.md5_checking = false;
  Decoded d = decode(encode(a, plan, head), o);
  EXPECT_TRUE(d.process_result);
  EXPECT_EQ(d.state, VELL__STREAM_DECODER_END_OF_STREAM);
  EXPECT_EQ(d.frames.size(), 1u);
}

// Without STREAMINFO, a frame numbered 5 of a fixed-size stream of 4096-sample blocks starts
// at sample 20480.
TEST(StreamDecoderApi, FrameNumbersBecomeSampleNumbers) {
  Audio a = music_audio(1, 16, 4096, 52);
  // The stream's only frame carries number 5, so its position can come only from the number in its
  // header and not from counting frames.
  std::vector<FrameSpec> plan = {{.blocksize = 4096, .number = 5,
                                  .subframes = {SubframeSpec{.type = VELL__SUBFRAME_TYPE_FIXED, .order = 1}}}};
  HeadSpec head;
  head.stream_info = false;
  Decoded d = decode(encode(a, plan, head));
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].number.sample_number, 20480u);
}

// Skips frames in two ways over the same damaged stream and compares what finish says about the
// MD5 afterwards.
TEST(StreamDecoderApi, SkipSingleFrame) {
  Audio a = test_audio();
  std::vector<FrameSpec> plan = test_plan(a);
  Bytes s = encode(a, plan);
  std::vector<size_t> offsets = frame_offsets(a, plan, {});
  // offsets[2] is where the third frame starts, so the byte before it is the last one of the
  // second frame.
  s[offsets[2] - 1] ^= 0x01;  // the second frame's CRC-16
  DecodeOptions o;
  o.drive = [](VELL__StreamDecoder *d) {
    // A frame cannot be skipped while the metadata is still unread.
    EXPECT_FALSE(VELL__stream_decoder_skip_single_frame(d));  // metadata first
    EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_metadata(d));
    EXPECT_TRUE(VELL__stream_decoder_skip_single_frame(d));
    // This skips the damaged second frame. The call succeeds, but the CRC mismatch is still
    // reported through the error callback.
    EXPECT_TRUE(VELL__stream_decoder_skip_single_frame(d));
    return VELL__stream_decoder_process_until_end_of_stream(d);
  };
  Decoded d = decode(s, o);
  EXPECT_EQ(d.errors, std::vector<VELL__StreamDecoderErrorStatus>{VELL__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH});
  ASSERT_EQ(d.frames.size(), 1u);
  // The one frame written is the third, which starts at 2 * 4096 = 8192.
  EXPECT_EQ(d.frames[0].number.sample_number, 8192u);
  // Skipped frames are not in the MD5, and a flush switches checking off: finish succeeds.
  EXPECT_FALSE(d.finish_result);
  // The same stream with one frame skipped and a flush before the rest is decoded.
  o.drive = [](VELL__StreamDecoder *d) {
    EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_metadata(d));
    EXPECT_TRUE(VELL__stream_decoder_skip_single_frame(d));
    EXPECT_TRUE(VELL__stream_decoder_flush(d));
    return VELL__stream_decoder_process_until_end_of_stream(d);
  };
  // The first frame is missing from the output and the second has a bad CRC, so a digest
  // comparison could not have succeeded; the result is true because none takes place.
  EXPECT_TRUE(decode(s, o).finish_result);
}

// With MD5 checking on, finish fails only against a signature that was read: an input with no
// STREAMINFO gives nothing to compare, which is no mismatch.
TEST(StreamDecoderApi, NoStreamInfoIsNoMismatch) {
  // A fixed starting value makes the bytes the same on every run. The top byte of each generator
  // step is used, because the low bits of such a generator repeat after short periods.
  Bytes garbage(20000);
  uint32_t x = 12345;
  for (uint8_t &b : garbage) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  HeadSpec padding_only;
  // Gives a valid marker and a metadata block, but neither STREAMINFO nor frames.
  padding_only.stream_info = false;
  padding_only.blocks = {{VELL__METADATA_TYPE_PADDING, Bytes(10), -1}};
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", garbage},
      {"marker and PADDING alone", stream_head(padding_only)},
  };
  for (const auto &c : cases) {
    Decoded d = decode(c.bytes);
    // Also shows that nothing in the garbage is taken for a frame, however much a few bytes may
    // look like a sync code.
    EXPECT_TRUE(d.frames.empty()) << c.name;
    EXPECT_TRUE(d.finish_result) << c.name;
  }
}

// The tables are indexed by enum value, so a value added or moved in only one of the two places
// would shift the names. The plain numeric indices additionally pin the values themselves, for
// example 2 for a read status of ABORT.
TEST(StreamDecoderApi, NameTables) {
  EXPECT_STREQ(VELL__StreamDecoderStateNames[VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR],
               "VELL__STREAM_DECODER_MEMORY_ALLOCATION_ERROR");
  EXPECT_STREQ(VELL__StreamDecoderInitStatusNames[VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED],
               "VELL__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED");
  EXPECT_STREQ(VELL__StreamDecoderReadStatusNames[2], "VELL__STREAM_DECODER_READ_STATUS_ABORT");
  EXPECT_STREQ(VELL__StreamDecoderSeekStatusNames[2], "VELL__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED");
  EXPECT_STREQ(VELL__StreamDecoderTellStatusNames[1], "VELL__STREAM_DECODER_TELL_STATUS_ERROR");
  EXPECT_STREQ(VELL__StreamDecoderLengthStatusNames[0], "VELL__STREAM_DECODER_LENGTH_STATUS_OK");
  EXPECT_STREQ(VELL__StreamDecoderWriteStatusNames[1], "VELL__STREAM_DECODER_WRITE_STATUS_ABORT");
  EXPECT_STREQ(VELL__StreamDecoderErrorStatusNames[3], "VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM");
}

}  // namespace
}  // namespace vell_test
