// The stream encoder's object: settings and presets, initialisation checks and effective values,
// the stream head and the head rewrite, known frame bytes, sample intake errors, verification,
// the FILE initialisers, and the residual parameter estimates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libvell/stream_encoder.h"
#include "common/fixed.h"
#include "common/lpc.h"
#include "encoder/lpc_analysis.h"
#include "encoder/stream_encoder_private.h"
#include "support/encoder_harness.h"
#include "support/scratch_dir.h"
#include "support/signal.h"
#include "support/small_disk.h"

using namespace vell_test;

namespace {

// Owns one encoder for the length of a scope. The conversion lets it be passed straight to the C
// functions, also from const methods such as VerifyRun::stats. Pass it by reference and do not
// copy it, because the destructor deletes the pointer it holds.
struct EncoderPtr {
  VELL__StreamEncoder *p = VELL__stream_encoder_new();
  ~EncoderPtr() { VELL__stream_encoder_delete(p); }
  operator VELL__StreamEncoder *() const { return p; }
};

// The memset leaves is_last false and the data pointers null, which the case of an unknown block
// without data relies on. The length is stored as given and not checked against the fields, so
// callers can build blocks whose length disagrees with their contents.
VELL__MetadataObject make_block(VELL__MetadataType type, uint32_t length) {
  VELL__MetadataObject m;
  memset(&m, 0, sizeof m);
  m.type = type;
  m.length = length;
  return m;
}

// A point takes 18 bytes in the stream: 8 for the sample number, 8 for the offset and 2 for the
// frame's sample count, so two points give 36. The block borrows the caller's array, and the
// encoder writes the filled-in points back to it, so the array must outlive the encoding.
VELL__MetadataObject make_seektable(VELL__SeekPoint *points, uint32_t n) {
  VELL__MetadataObject m = make_block(VELL__METADATA_TYPE_SEEKTABLE, n * 18);
  m.data.seek_table.num_points = n;
  m.data.seek_table.points = points;
  return m;
}

// The length is 32 bytes of fixed fields plus the MIME text: "image/png" has 9 characters and
// gives 41. The empty description and the absent picture data add nothing. The description is
// static because the returned block keeps a pointer to it.
VELL__MetadataObject make_picture(VELL__PictureType type, const char *mime, uint32_t w, uint32_t h) {
  static uint8_t empty[1] = {0};
  VELL__MetadataObject m = make_block(VELL__METADATA_TYPE_PICTURE, 32 + (uint32_t)strlen(mime));
  m.data.picture.type = type;
  m.data.picture.mime_type = const_cast<char *>(mime);
  m.data.picture.description = empty;
  m.data.picture.width = w;
  m.data.picture.height = h;
  return m;
}

// Reads a big-endian number of up to 4 bytes, the most the 32-bit result can hold: 00 00 22 hex
// gives 34. The caller must make sure that at + bytes stays within the vector.
uint32_t be(const std::vector<uint8_t> &b, size_t at, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; i++) v = v << 8 | b[at + i];
  return v;
}

// Offsets of the STREAMINFO fields in a stream that starts with the marker.
constexpr size_t kInfo = 4 + 4;

// The count has 36 bits: the low 4 bits of byte 13 on top, then 4 whole bytes. The cast to 64 bits
// must come before the shift by 32, which the promoted int could not take.
uint64_t streaminfo_total_samples(const std::vector<uint8_t> &b) {
  return (uint64_t)(b[kInfo + 13] & 0x0F) << 32 | be(b, kInfo + 14, 4);
}

}  // namespace

TEST(StreamEncoderSettings, NewEncoderHasDefaults) {
  EncoderPtr e;
  ASSERT_NE(e.p, nullptr);
  EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_UNINITIALIZED);
  EXPECT_STREQ(VELL__stream_encoder_get_state_string(e), "VELL__STREAM_ENCODER_UNINITIALIZED");
  // A block size of 0 stands for a choice still to be made at initialisation; EffectiveValues
  // shows what it turns into.
  EXPECT_EQ(VELL__stream_encoder_get_blocksize(e), 0u);
  EXPECT_EQ(VELL__stream_encoder_get_channels(e), 2u);
  EXPECT_EQ(VELL__stream_encoder_get_bits_per_sample(e), 16u);
  EXPECT_EQ(VELL__stream_encoder_get_sample_rate(e), 44100u);
  EXPECT_FALSE(VELL__stream_encoder_get_verify(e));
  EXPECT_TRUE(VELL__stream_encoder_get_streamable_subset(e));
  EXPECT_TRUE(VELL__stream_encoder_get_do_md5_sum(e));
  EXPECT_EQ(VELL__stream_encoder_get_verify_decoder_state(e), VELL__STREAM_DECODER_UNINITIALIZED);
  EXPECT_FALSE(VELL__stream_encoder_set_ogg_serial_number(e, 1));
  // Null out pointers are allowed.
  VELL__stream_encoder_get_verify_decoder_error_stats(e, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr);
  // One entry from each table of names is tied to its number, so an enumerator added or removed
  // earlier in a list without the other would show up here.
  EXPECT_STREQ(VELL__StreamEncoderStateNames[8], "VELL__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR");
  EXPECT_STREQ(VELL__StreamEncoderInitStatusNames[13], "VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED");
  EXPECT_STREQ(VELL__StreamEncoderTellStatusNames[2], "VELL__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED");
  VELL__stream_encoder_delete(nullptr);  // a no-op
}

TEST(StreamEncoderSettings, CompressionLevelsApplyTheirRow) {
  // Levels above 8 use row 8, which 9 and 1000 check, one just past the end and one far past it.
  for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 1000u}) {
    SCOPED_TRACE(level);
    EncoderPtr e;
    ASSERT_TRUE(VELL__stream_encoder_set_compression_level(e, level));
    const VELL__CompressionLevelPreset &p = VELL__CompressionLevelPresets[level > 8 ? 8 : level];
    EXPECT_EQ(VELL__stream_encoder_get_do_mid_side_stereo(e), p.do_mid_side_stereo);
    EXPECT_EQ(VELL__stream_encoder_get_loose_mid_side_stereo(e), p.loose_mid_side_stereo);
    EXPECT_EQ(VELL__stream_encoder_get_max_lpc_order(e), p.max_lpc_order);
    // The expectations given as constants are settings that read as 0 or false whatever the level,
    // while the others follow the row.
    EXPECT_EQ(VELL__stream_encoder_get_qlp_coeff_precision(e), 0u);
    EXPECT_FALSE(VELL__stream_encoder_get_do_qlp_coeff_prec_search(e));
    EXPECT_FALSE(VELL__stream_encoder_get_do_escape_coding(e));
    EXPECT_EQ(VELL__stream_encoder_get_do_exhaustive_model_search(e), p.do_exhaustive_model_search);
    EXPECT_EQ(VELL__stream_encoder_get_min_residual_partition_order(e), 0u);
    EXPECT_EQ(VELL__stream_encoder_get_max_residual_partition_order(e), p.max_residual_partition_order);
    EXPECT_EQ(VELL__stream_encoder_get_rice_parameter_search_dist(e), 0u);
  }
  // The rows themselves.
  const uint32_t lpc[9] = {0, 0, 0, 6, 8, 8, 8, 8, 12};
  const uint32_t max_po[9] = {3, 3, 3, 4, 4, 5, 6, 6, 6};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(VELL__CompressionLevelPresets[i].max_lpc_order, lpc[i]);
    EXPECT_EQ(VELL__CompressionLevelPresets[i].max_residual_partition_order, max_po[i]);
  }
  // Level 5 is spelled out with literal values as well, because comparing the getters with the
  // table would still pass if the table itself were changed.
  EncoderPtr e;
  ASSERT_TRUE(VELL__stream_encoder_set_compression_level(e, 5));
  EXPECT_TRUE(VELL__stream_encoder_get_do_mid_side_stereo(e));
  EXPECT_FALSE(VELL__stream_encoder_get_loose_mid_side_stereo(e));
  EXPECT_EQ(VELL__stream_encoder_get_max_lpc_order(e), 8u);
  EXPECT_EQ(VELL__stream_encoder_get_max_residual_partition_order(e), 5u);
}

TEST(StreamEncoderSettings, IgnoredSettingsAndMetadataList) {
  EncoderPtr e;
  // These setters report success and drop the value, so callers that check the result keep working
  // while the getter goes on showing the default.
  EXPECT_TRUE(VELL__stream_encoder_set_do_escape_coding(e, true));
  EXPECT_FALSE(VELL__stream_encoder_get_do_escape_coding(e));
  EXPECT_TRUE(VELL__stream_encoder_set_rice_parameter_search_dist(e, 3));
  EXPECT_EQ(VELL__stream_encoder_get_rice_parameter_search_dist(e), 0u);
  EXPECT_TRUE(VELL__stream_encoder_set_total_samples_estimate(e, uint64_t{1} << 40));
  EXPECT_EQ(VELL__stream_encoder_get_total_samples_estimate(e), uint64_t{1} << 40);
  // A null list counts as empty whatever count comes with it, and so does a list given with a
  // count of 0.
  EXPECT_TRUE(VELL__stream_encoder_set_metadata(e, nullptr, 3));
  EXPECT_EQ(e.p->settings->num_metadata_blocks, 0u);
  VELL__MetadataObject pad = make_block(VELL__METADATA_TYPE_PADDING, 10);
  VELL__MetadataObject *list[1] = {&pad};
  EXPECT_TRUE(VELL__stream_encoder_set_metadata(e, list, 0));
  EXPECT_EQ(e.p->settings->num_metadata_blocks, 0u);
  EXPECT_TRUE(VELL__stream_encoder_set_metadata(e, list, 1));
  EXPECT_EQ(e.p->settings->num_metadata_blocks, 1u);
  // The encoder keeps the caller's pointer and no copy of the block, so the block must stay alive
  // while the encoder may use it.
  EXPECT_EQ(e.p->settings->metadata[0], &pad);
}

TEST(StreamEncoderSettings, SettersRefusedOnceInitialised) {
  EncoderPtr e;
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_OK);
  // This gives the metadata setter a list whose single entry is null. That is harmless as long as
  // the setter refuses on the encoder's state, as this test expects.
  VELL__MetadataObject *none = nullptr;
  const std::vector<std::function<bool()>> setters = {
      [&] { return VELL__stream_encoder_set_verify(e, true); },
      [&] { return VELL__stream_encoder_set_streamable_subset(e, false); },
      [&] { return VELL__stream_encoder_set_do_md5_sum(e, false); },
      [&] { return VELL__stream_encoder_set_channels(e, 1); },
      [&] { return VELL__stream_encoder_set_bits_per_sample(e, 8); },
      [&] { return VELL__stream_encoder_set_sample_rate(e, 8000); },
      [&] { return VELL__stream_encoder_set_compression_level(e, 8); },
      [&] { return VELL__stream_encoder_set_blocksize(e, 4096); },
      [&] { return VELL__stream_encoder_set_do_mid_side_stereo(e, true); },
      [&] { return VELL__stream_encoder_set_loose_mid_side_stereo(e, true); },
      [&] { return VELL__stream_encoder_set_apodization_functions(e, "hann"); },
      [&] { return VELL__stream_encoder_set_max_lpc_order(e, 8); },
      [&] { return VELL__stream_encoder_set_qlp_coeff_precision(e, 9); },
      [&] { return VELL__stream_encoder_set_do_qlp_coeff_prec_search(e, true); },
      [&] { return VELL__stream_encoder_set_do_escape_coding(e, true); },
      [&] { return VELL__stream_encoder_set_do_exhaustive_model_search(e, true); },
      [&] { return VELL__stream_encoder_set_min_residual_partition_order(e, 1); },
      [&] { return VELL__stream_encoder_set_max_residual_partition_order(e, 2); },
      [&] { return VELL__stream_encoder_set_rice_parameter_search_dist(e, 1); },
      [&] { return VELL__stream_encoder_set_total_samples_estimate(e, 5); },
      [&] { return VELL__stream_encoder_set_metadata(e, &none, 1); },
      [&] { return VELL__stream_encoder_set_disable_constant_subframes(e, true); },
      [&] { return VELL__stream_encoder_set_disable_fixed_subframes(e, true); },
      [&] { return VELL__stream_encoder_set_disable_verbatim_subframes(e, true); },
  };
  // The index in the message tells which lambda was accepted. The getters after the loop then show
  // that a refused setter has left its value alone.
  for (size_t i = 0; i < setters.size(); i++) EXPECT_FALSE(setters[i]()) << "setter " << i;
  EXPECT_EQ(VELL__stream_encoder_get_channels(e), 2u);
  // The block size reads 1152 and not 0, since initialisation has replaced the open choice by the
  // value in use.
  EXPECT_EQ(VELL__stream_encoder_get_blocksize(e), 1152u);
  EXPECT_EQ(VELL__stream_encoder_get_max_lpc_order(e), 0u);
  EXPECT_EQ(e.p->settings->num_apodizations, 1u);
  // A second initialisation is refused for the state before the container is looked at: the Ogg
  // call gets the same status here, although on a fresh encoder it gives UNSUPPORTED_CONTAINER.
  EXPECT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED);
  EXPECT_EQ(VELL__stream_encoder_init_ogg_stream(e, nullptr, sink_write, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED);
  EXPECT_TRUE(VELL__stream_encoder_finish(e));
  // Finish restores the defaults.
  EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_UNINITIALIZED);
  // The effective 1152 is gone again, so settings must be made anew before the encoder is used for
  // another stream.
  EXPECT_EQ(VELL__stream_encoder_get_blocksize(e), 0u);
  EXPECT_EQ(VELL__stream_encoder_get_qlp_coeff_precision(e), 0u);
  EXPECT_TRUE(VELL__stream_encoder_finish(e));  // nothing to do
}

// ---------------------------------------------------------------------------------------------
// Initialisation checks, each triggered alone, in the order they run.
// ---------------------------------------------------------------------------------------------

namespace {

// The sets of callbacks that EachCheckAlone can pass. Normal and WriteFails share the full set;
// WriteFails differs in that the sink is told to fail its first write.
enum class Callbacks { Normal, Ogg, NoWrite, SeekWithoutTell, WriteFails, TellFails };

// Reports an error without setting a position. Unlike an unsupported tell, this makes the
// initialisation fail.
VELL__StreamEncoderTellStatus failing_tell(const VELL__StreamEncoder *, uint64_t *, void *) {
  return VELL__STREAM_ENCODER_TELL_STATUS_ERROR;
}

// One row of the table: the settings to apply, the metadata to pass, the callbacks to use, and the
// status and state expected afterwards. The blocks are held by value so that the test can point
// its list at them.
struct InitCase {
  const char *name;
  std::function<void(VELL__StreamEncoder *)> setup;
  std::vector<VELL__MetadataObject> blocks;
  Callbacks callbacks;
  VELL__StreamEncoderInitStatus status;
  VELL__StreamEncoderState state;
};

// Points must have rising sample numbers, so the first array is legal and the second, with 4096
// twice, is not.
VELL__SeekPoint kTwoPoints[2] = {{0, 0, 0}, {4096, 0, 0}};
VELL__SeekPoint kDuplicatePoints[2] = {{4096, 0, 0}, {4096, 0, 0}};

// A cue sheet ends with a lead-out track, numbered 170 on a CD. This one is shared by the cue
// sheets below and is otherwise zero.
VELL__CueSheetTrack kLeadOut = [] {
  VELL__CueSheetTrack t;
  memset(&t, 0, sizeof t);
  t.number = 170;
  return t;
}();

// The length is 396 bytes plus 36 for a track, so one track gives 432. Pass 0 or 1: there is just
// one track to point at. With 0 the lead-out is missing, which makes the block illegal.
VELL__MetadataObject cuesheet(uint32_t tracks) {
  VELL__MetadataObject m = make_block(VELL__METADATA_TYPE_CUESHEET, 396 + 36 * tracks);
  m.data.cue_sheet.num_tracks = tracks;
  m.data.cue_sheet.tracks = tracks ? &kLeadOut : nullptr;
  return m;
}

// The length includes the 4 bytes of the id, so a length of 4 means no data and a null pointer.
// The static buffer has 16 bytes, which limits the length to 20.
VELL__MetadataObject application(uint32_t length) {
  static uint8_t data[16];
  VELL__MetadataObject m = make_block(VELL__METADATA_TYPE_APPLICATION, length);
  memcpy(m.data.application.id, "test", 4);
  m.data.application.data = length > 4 ? data : nullptr;
  return m;
}

// The zeroed fields describe an empty vendor string and no comments. That takes two 4-byte counts,
// so 8 is the consistent length and 12 is not.
VELL__MetadataObject vorbis_comment(uint32_t length) {
  return make_block(VELL__METADATA_TYPE_VORBIS_COMMENT, length);
}

const VELL__StreamEncoderInitStatus OK = VELL__STREAM_ENCODER_INIT_STATUS_OK;
const VELL__StreamEncoderState UNINIT = VELL__STREAM_ENCODER_UNINITIALIZED;

std::vector<InitCase> init_cases() {
  // Wraps a setup so that the streamable subset is switched off first. Otherwise a value meant for
  // a general check might be refused for the subset instead. The inner lambda copies f because it
  // outlives this call.
  auto no_subset = [](std::function<void(VELL__StreamEncoder *)> f) {
    return [f](VELL__StreamEncoder *e) {
      VELL__stream_encoder_set_streamable_subset(e, false);
      f(e);
    };
  };
  auto nothing = [](VELL__StreamEncoder *) {};
  using S = VELL__StreamEncoderInitStatus;
  const S INVALID_METADATA = VELL__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA;
  const S NOT_STREAMABLE = VELL__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE;
  // Each refused row breaks one rule, mostly by the smallest step: 3 and 25 bits around 4 to 24, a
  // block of 15 under the minimum of 16, precision 4 and 16 around 5 to 15, and a padding of 2^24
  // bytes where the length field has 24 bits. The block of 16 with LPC order 17 uses two values
  // that are legal apart and wrong together. Rows that expect OK sit next to refused ones, so a
  // check that became too strict would fail too.
  return {
      {"ogg", nothing, {}, Callbacks::Ogg, VELL__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER, UNINIT},
      {"no write callback", nothing, {}, Callbacks::NoWrite, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS, UNINIT},
      {"seek without tell", nothing, {}, Callbacks::SeekWithoutTell, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS, UNINIT},
      {"0 channels", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_channels(e, 0); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS, UNINIT},
      {"9 channels", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_channels(e, 9); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS, UNINIT},
      {"3 bits", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_bits_per_sample(e, 3); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE, UNINIT},
      {"25 bits", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_bits_per_sample(e, 25); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE, UNINIT},
      {"rate 0", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_sample_rate(e, 0); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE, UNINIT},
      {"rate 655351", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_sample_rate(e, 655351); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE, UNINIT},
      {"block 15", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 15); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE, UNINIT},
      {"block 65536", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 65536); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE, UNINIT},
      {"lpc order 33", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_max_lpc_order(e, 33); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_MAX_LPC_ORDER, UNINIT},
      {"block below lpc order", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 16); VELL__stream_encoder_set_max_lpc_order(e, 17); }), {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_BLOCK_SIZE_TOO_SMALL_FOR_LPC_ORDER, UNINIT},
      {"precision 4", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_qlp_coeff_precision(e, 4); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION, UNINIT},
      {"precision 16", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_qlp_coeff_precision(e, 16); }, {}, Callbacks::Normal, VELL__STREAM_ENCODER_INIT_STATUS_INVALID_QLP_COEFF_PRECISION, UNINIT},
      {"subset block 1000", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 1000); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset rate 65537", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_sample_rate(e, 65537); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset 17 bits", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_bits_per_sample(e, 17); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset partition order 9", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_max_residual_partition_order(e, 9); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset 44100 with block 8192", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 8192); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset 44100 with lpc 13", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_max_lpc_order(e, 13); }, {}, Callbacks::Normal, NOT_STREAMABLE, UNINIT},
      {"subset 96000 accepts 8192 and lpc 32", [](VELL__StreamEncoder *e) { VELL__stream_encoder_set_sample_rate(e, 96000); VELL__stream_encoder_set_blocksize(e, 8192); VELL__stream_encoder_set_max_lpc_order(e, 32); VELL__stream_encoder_set_max_residual_partition_order(e, 8); }, {}, Callbacks::Normal, OK, VELL__STREAM_ENCODER_OK},
      {"block 1000 outside the subset", no_subset([](VELL__StreamEncoder *e) { VELL__stream_encoder_set_blocksize(e, 1000); }), {}, Callbacks::Normal, OK, VELL__STREAM_ENCODER_OK},
      {"STREAMINFO in the list", nothing, {make_block(VELL__METADATA_TYPE_STREAMINFO, 34)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"two SEEKTABLEs", nothing, {make_seektable(kTwoPoints, 2), make_seektable(kTwoPoints, 2)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"illegal SEEKTABLE", nothing, {make_seektable(kDuplicatePoints, 2)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"two VORBIS_COMMENTs", nothing, {vorbis_comment(8), vorbis_comment(8)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"illegal CUESHEET", nothing, {cuesheet(0)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"legal CUESHEET", nothing, {cuesheet(1)}, Callbacks::Normal, OK, VELL__STREAM_ENCODER_OK},
      {"illegal PICTURE", nothing, {make_picture(VELL__PICTURE_TYPE_COVER_FRONT, "image/\x01png", 1, 1)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"16x16 file icon", nothing, {make_picture(VELL__PICTURE_TYPE_FILE_ICON_32X32, "image/png", 16, 16)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"jpeg file icon", nothing, {make_picture(VELL__PICTURE_TYPE_FILE_ICON_32X32, "image/jpeg", 32, 32)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"two file icons", nothing, {make_picture(VELL__PICTURE_TYPE_FILE_ICON_32X32, "image/png", 32, 32), make_picture(VELL__PICTURE_TYPE_FILE_ICON_32X32, "-->", 32, 32)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"linked file icon", nothing, {make_picture(VELL__PICTURE_TYPE_FILE_ICON_32X32, "-->", 32, 32)}, Callbacks::Normal, OK, VELL__STREAM_ENCODER_OK},
      {"two other file icons", nothing, {make_picture(VELL__PICTURE_TYPE_OTHER_FILE_ICON, "image/png", 1, 1), make_picture(VELL__PICTURE_TYPE_OTHER_FILE_ICON, "image/png", 1, 1)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      // The stored length must be the body the fields describe.
      {"APPLICATION of 3 bytes", nothing, {application(3)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"APPLICATION of 4 bytes", nothing, {application(4)}, Callbacks::Normal, OK, VELL__STREAM_ENCODER_OK},
      {"SEEKTABLE length off", nothing, {[] { auto m = make_seektable(kTwoPoints, 2); m.length = 35; return m; }()}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"VORBIS_COMMENT length off", nothing, {vorbis_comment(12)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"CUESHEET length off", nothing, {[] { auto m = cuesheet(1); m.length = 396; return m; }()}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"PICTURE length off", nothing, {[] { auto m = make_picture(VELL__PICTURE_TYPE_OTHER, "image/png", 1, 1); m.length++; return m; }()}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"PADDING of 2^24 bytes", nothing, {make_block(VELL__METADATA_TYPE_PADDING, 1u << 24)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"unknown block without data", nothing, {make_block((VELL__MetadataType)9, 5)}, Callbacks::Normal, INVALID_METADATA, UNINIT},
      {"write fails", nothing, {}, Callbacks::WriteFails, VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR, VELL__STREAM_ENCODER_CLIENT_ERROR},
      {"tell fails", nothing, {}, Callbacks::TellFails, VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR, VELL__STREAM_ENCODER_CLIENT_ERROR},
  };
}

}  // namespace

TEST(StreamEncoderInit, EachCheckAlone) {
  // The reference is not const because the encoder takes pointers to mutable blocks. The vector of
  // cases lives as long as the loop, and with it the blocks in the list.
  for (InitCase &c : init_cases()) {
    SCOPED_TRACE(c.name);
    EncoderPtr e;
    c.setup(e);
    std::vector<VELL__MetadataObject *> list;
    for (auto &b : c.blocks) list.push_back(&b);
    // The list must be set before initialisation, which is what checks the blocks. For a case
    // without blocks the count is 0, which is accepted.
    ASSERT_TRUE(VELL__stream_encoder_set_metadata(e, list.data(), (uint32_t)list.size()));
    MemorySink sink;
    // Writes are counted from 0, so this fails the very first one.
    if (c.callbacks == Callbacks::WriteFails) sink.fail_write_number = 0;
    VELL__StreamEncoderInitStatus status;
    switch (c.callbacks) {
      case Callbacks::Ogg:
        status = VELL__stream_encoder_init_ogg_stream(e, nullptr, sink_write, nullptr, nullptr, nullptr, &sink);
        break;
      case Callbacks::NoWrite:
        status = VELL__stream_encoder_init_stream(e, nullptr, nullptr, nullptr, nullptr, &sink);
        break;
      case Callbacks::SeekWithoutTell:
        status = VELL__stream_encoder_init_stream(e, sink_write, sink_seek, nullptr, nullptr, &sink);
        break;
      case Callbacks::TellFails:
        status = VELL__stream_encoder_init_stream(e, sink_write, nullptr, failing_tell, nullptr, &sink);
        break;
      // Normal and WriteFails both arrive here.
      default:
        status = VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink);
    }
    EXPECT_EQ(status, c.status) << VELL__StreamEncoderInitStatusNames[status];
    EXPECT_EQ(VELL__stream_encoder_get_state(e), c.state);
    // A refused setting must be found before the stream is begun, so the sink has to be empty.
    // Encoder errors are left out, since they arise after writing has started.
    if (c.status != OK && c.status != VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
      EXPECT_TRUE(sink.bytes.empty());
    }
    // Whatever happened, finish brings the encoder back.
    VELL__stream_encoder_finish(e);
    EXPECT_EQ(VELL__stream_encoder_get_state(e), UNINIT);
  }
}

// Several settings are wrong at once and are put right one at a time, so the statuses show the
// order of the checks: callbacks, then channels, then bits per sample. It also shows that a
// refused initialisation leaves the encoder open to new settings and another attempt.
TEST(StreamEncoderInit, EarlierCheckWins) {
  EncoderPtr e;
  VELL__stream_encoder_set_channels(e, 0);
  VELL__stream_encoder_set_bits_per_sample(e, 2);
  VELL__stream_encoder_set_sample_rate(e, 0);
  MemorySink sink;
  EXPECT_EQ(VELL__stream_encoder_init_stream(e, nullptr, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_INVALID_CALLBACKS);
  EXPECT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS);
  VELL__stream_encoder_set_channels(e, 1);
  EXPECT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink),
            VELL__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE);
}

TEST(StreamEncoderInit, EffectiveValues) {
  struct Case {
    uint32_t bps, blocksize, max_lpc_order, expected_blocksize, expected_precision;
  };
  // A block size of 0 becomes 1152 without LPC and 4096 with it. The coefficient precision follows
  // from width and block size. At 16 bits it rises by one past each bound, and the bound itself
  // still belongs to the lower value: 4608 gives 12 and 4609 gives 13. Below 16 bits the results
  // match 2 + bps / 2 with a floor of 5: 8 bits give 6, 12 give 8, and 4 would give 4 but get 5.
  const Case cases[] = {
      {16, 0, 0, 1152, 10},    {16, 0, 8, 4096, 12},  {16, 192, 0, 192, 7},   {16, 384, 0, 384, 8},
      {16, 576, 0, 576, 9},    {16, 2304, 0, 2304, 11}, {16, 4608, 0, 4608, 12}, {16, 4609, 0, 4609, 13},
      {24, 4096, 0, 4096, 15}, {24, 384, 0, 384, 13},  {20, 1152, 0, 1152, 14}, {8, 4096, 0, 4096, 6},
      {12, 4096, 0, 4096, 8},  {4, 4096, 0, 4096, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " bits, block " << c.blocksize);
    EncoderPtr e;
    VELL__stream_encoder_set_streamable_subset(e, false);
    VELL__stream_encoder_set_bits_per_sample(e, c.bps);
    VELL__stream_encoder_set_blocksize(e, c.blocksize);
    VELL__stream_encoder_set_max_lpc_order(e, c.max_lpc_order);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
    EXPECT_EQ(VELL__stream_encoder_get_blocksize(e), c.expected_blocksize);
    EXPECT_EQ(VELL__stream_encoder_get_qlp_coeff_precision(e), c.expected_precision);
    EXPECT_TRUE(VELL__stream_encoder_finish(e));
  }
  {
    // The maximum partition order is first cut from 20 to 15, and the minimum of 30 is then
    // brought down to that maximum. Mid/side coding needs two channels, so mono clears both flags
    // instead of failing.
    EncoderPtr e;
    VELL__stream_encoder_set_streamable_subset(e, false);
    VELL__stream_encoder_set_max_residual_partition_order(e, 20);
    VELL__stream_encoder_set_min_residual_partition_order(e, 30);
    VELL__stream_encoder_set_channels(e, 1);
    VELL__stream_encoder_set_do_mid_side_stereo(e, true);
    VELL__stream_encoder_set_loose_mid_side_stereo(e, true);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
    EXPECT_EQ(VELL__stream_encoder_get_max_residual_partition_order(e), 15u);
    EXPECT_EQ(VELL__stream_encoder_get_min_residual_partition_order(e), 15u);
    EXPECT_FALSE(VELL__stream_encoder_get_do_mid_side_stereo(e));
    EXPECT_FALSE(VELL__stream_encoder_get_loose_mid_side_stereo(e));
    EXPECT_TRUE(VELL__stream_encoder_finish(e));
  }
  {
    // With no clash with any limit, a minimum above the maximum is lowered to it: 9 becomes 6.
    EncoderPtr e;
    VELL__stream_encoder_set_min_residual_partition_order(e, 9);
    VELL__stream_encoder_set_max_residual_partition_order(e, 6);
    VELL__stream_encoder_set_loose_mid_side_stereo(e, true);  // without mid/side: cleared
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
    EXPECT_EQ(VELL__stream_encoder_get_min_residual_partition_order(e), 6u);
    EXPECT_FALSE(VELL__stream_encoder_get_loose_mid_side_stereo(e));
    EXPECT_TRUE(VELL__stream_encoder_finish(e));
  }
}

// ---------------------------------------------------------------------------------------------
// The stream head, its rewrite and known frame bytes.
// ---------------------------------------------------------------------------------------------

TEST(StreamEncoderHead, DefaultHeadAndEmptyStream) {
  EncodeConfig config;
  config.level = 0;
  const Encoded enc = encode(config, make_signal(Signal::Silence, 2, 0, 16));
  ASSERT_TRUE(enc.ok);
  const std::vector<uint8_t> &b = enc.sink.bytes;
  // The marker has 4 bytes, STREAMINFO 4 + 34 = 38 and the comment block 4 + 40 = 44. With no
  // samples there are no frames, so the stream ends at byte 86.
  ASSERT_EQ(b.size(), 4u + 38 + 44);
  EXPECT_EQ(memcmp(b.data(), "vElL", 4), 0);
  EXPECT_EQ(b[4], 0x00);            // STREAMINFO, not last
  EXPECT_EQ(be(b, 5, 3), 34u);
  EXPECT_EQ(be(b, kInfo + 0, 2), 1152u);
  EXPECT_EQ(be(b, kInfo + 2, 2), 1152u);
  // Never received samples: the counting values are written back as they stand.
  EXPECT_EQ(be(b, kInfo + 4, 3), 16777215u);
  EXPECT_EQ(be(b, kInfo + 7, 3), 0u);
  EXPECT_EQ(streaminfo_total_samples(b), 0u);
  // The library's VORBIS_COMMENT, last because the list is empty.
  EXPECT_EQ(b[42], 0x84);
  EXPECT_EQ(be(b, 43, 3), 40u);
  // Vorbis comments store their lengths little-endian, unlike the rest of the head. The vendor
  // length of 32 is the bytes 20 00 00 00, which the big-endian helper reads as 0x20000000.
  EXPECT_EQ(be(b, 46, 4), 0x20000000u);
  EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 82), VELL__library_vendor_string);
  EXPECT_EQ(be(b, 82, 4), 0u);
}

TEST(StreamEncoderHead, SilentStereoFrameIsFourteenBytes) {
  EncodeConfig config;
  config.level = 0;
  config.blocksize = 4096;
  config.streamable_subset = true;
  const Encoded enc = encode(config, make_signal(Signal::Silence, 2, 4096, 16));
  ASSERT_TRUE(enc.ok);
  ASSERT_EQ(enc.sink.frame_sizes, std::vector<size_t>{14});
  // The stream holds a single frame and nothing follows it, so the last 14 bytes are that frame.
  const std::vector<uint8_t> frame(enc.sink.bytes.end() - 14, enc.sink.bytes.end());
  const std::vector<uint8_t> expected = {0xFF, 0xF8, 0xC9, 0x18, 0x00, 0xC2, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0xB8, 0xEE};
  // Comparing bytes, and not a decoded result, catches a change that encoder and decoder would
  // make alike and that a round trip would not notice.
  EXPECT_EQ(frame, expected);
  const std::vector<uint8_t> &b = enc.sink.bytes;
  // With one frame the smallest and the largest frame size are the same.
  EXPECT_EQ(be(b, kInfo + 4, 3), 14u);
  EXPECT_EQ(be(b, kInfo + 7, 3), 14u);
  EXPECT_EQ(streaminfo_total_samples(b), 4096u);
  // MD5 of 4096 silent 16-bit stereo frames (16384 zero bytes).
  const uint8_t md5[16] = {0xce, 0x33, 0x8f, 0xe6, 0x89, 0x97, 0x78, 0xaa,
                           0xcf, 0xc2, 0x84, 0x14, 0xf2, 0xd9, 0x49, 0x8b};
  // The signature fills the last 16 of the 34 STREAMINFO bytes, hence the offset of 18.
  EXPECT_EQ(memcmp(b.data() + kInfo + 18, md5, 16), 0);
}

TEST(StreamEncoderHead, SeekTableIsFilledAndSorted) {
  // With blocks of 4096 the second frame covers samples 4096 to 8191 and so holds both the second
  // and the third point. A filled point is moved to the first sample of its frame, so 5000 also
  // becomes 4096, and the table is left with a duplicate to remove.
  VELL__SeekPoint points[3] = {{0, 0, 0}, {4096, 0, 0}, {5000, 0, 0}};
  VELL__MetadataObject table = make_seektable(points, 3);
  VELL__MetadataObject *list[1] = {&table};
  EncodeConfig config;
  config.level = 0;
  config.blocksize = 4096;
  const Encoded enc = encode(config, make_signal(Signal::Music, 2, 3 * 4096, 16), Feed::Whole, list, 1);
  ASSERT_TRUE(enc.ok);
  // The encoder sets the flag in the caller's own block, which is the last one written.
  EXPECT_TRUE(table.is_last);
  // The head: marker, STREAMINFO at 4, VORBIS_COMMENT (44 bytes) at 42, SEEKTABLE at 86.
  const std::vector<uint8_t> &b = enc.sink.bytes;
  // The table has a 4-byte header and 3 * 18 = 54 bytes of points, so the first frame begins at
  // byte 144.
  const size_t audio = 86 + 4 + 54;
  EXPECT_EQ(b[86], 0x80 | 3);
  EXPECT_EQ(points[0].sample_number, 0u);
  EXPECT_EQ(points[0].stream_offset, 0u);
  EXPECT_EQ(points[0].frame_samples, 4096u);
  EXPECT_EQ(points[1].sample_number, 4096u);
  // Offsets count from the first frame and not from the start of the stream, so the second frame's
  // offset is the size of the first.
  EXPECT_EQ(points[1].stream_offset, enc.sink.frame_sizes[0]);
  // A duplicate is turned into a placeholder and sorted to the end instead of being removed, so
  // the table keeps the size it had when the head was written.
  EXPECT_EQ(points[2].sample_number, VELL__SEEKPOINT_PLACEHOLDER);  // the duplicate
  EXPECT_EQ(points[2].stream_offset, 0u);
  // The rewritten table in the stream matches.
  for (uint32_t i = 0; i < 3; i++) {
    // Checks each 18-byte entry in place: the two 64-bit values are read as halves of 4 bytes,
    // followed by the 2-byte sample count.
    const size_t at = 86 + 4 + 18 * i;
    EXPECT_EQ((uint64_t)be(b, at, 4) << 32 | be(b, at + 4, 4), points[i].sample_number);
    EXPECT_EQ((uint64_t)be(b, at + 8, 4) << 32 | be(b, at + 12, 4), points[i].stream_offset);
    EXPECT_EQ(be(b, at + 16, 2), points[i].frame_samples);
  }
  // The frame still starts right behind the table, so the rewrite has not run over its end.
  EXPECT_EQ(b[audio], 0xFF);
  EXPECT_EQ(b[audio + 1], 0xF8);
}

TEST(StreamEncoderHead, BlockPositionsLearntWhileWritingTheHead) {
  VELL__SeekPoint points[1] = {{0, 0, 0}};
  VELL__MetadataObject pad = make_block(VELL__METADATA_TYPE_PADDING, 10);
  // The table is placed behind the padding so that its position depends on the blocks before it.
  VELL__MetadataObject table = make_seektable(points, 1);
  VELL__MetadataObject *list[2] = {&pad, &table};
  EncoderPtr e;
  VELL__stream_encoder_set_metadata(e, list, 2);
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
  EXPECT_EQ(e.p->settings->streaminfo_offset, 4u);
  // marker 4, STREAMINFO 38, VORBIS_COMMENT 44, PADDING 14.
  EXPECT_EQ(e.p->settings->seektable_offset, 4u + 38 + 44 + 14);
  EXPECT_EQ(e.p->settings->audio_offset, 4u + 38 + 44 + 14 + 4 + 18);
  EXPECT_FALSE(pad.is_last);
  EXPECT_TRUE(table.is_last);
  EXPECT_TRUE(VELL__stream_encoder_finish(e));
}

TEST(StreamEncoderHead, SeekPointsNeedToldPositions) {
  VELL__SeekPoint points[2] = {{0, 0, 0}, {4096, 0, 0}};
  VELL__MetadataObject table = make_seektable(points, 2);
  VELL__MetadataObject *list[1] = {&table};
  EncoderPtr e;
  VELL__stream_encoder_set_blocksize(e, 4096);
  VELL__stream_encoder_set_metadata(e, list, 1);
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
  sink.tell_unsupported = true;  // positions are known for the head only
  ASSERT_TRUE(feed(e, make_signal(Signal::Music, 2, 3 * 4096, 16), Feed::Whole));
  ASSERT_TRUE(VELL__stream_encoder_finish(e));
  // The offsets must stay inside the stream, which a value taken from a position that was not told
  // could easily miss.
  for (const VELL__SeekPoint &p : points) EXPECT_LT(p.stream_offset, sink.bytes.size());
  EXPECT_EQ(points[1].frame_samples, 0u);  // never filled
}

TEST(StreamEncoderHead, TotalSamplesEstimateBeyond36BitsIsUnknown) {
  EncodeConfig config;
  config.level = 0;
  config.seekable = false;
  // The field has 36 bits, so 2^36 is the first estimate that does not fit, and 0 is written for
  // it. 2^36 - 1 below is the last that fits. The output must not be seekable, or finish would
  // replace the estimate by the real count of 10.
  config.total_samples_estimate = uint64_t{1} << 36;
  Encoded enc = encode(config, make_signal(Signal::Silence, 2, 10, 16));
  ASSERT_TRUE(enc.ok);
  EXPECT_EQ(streaminfo_total_samples(enc.sink.bytes), 0u);
  config.total_samples_estimate = (uint64_t{1} << 36) - 1;
  enc = encode(config, make_signal(Signal::Silence, 2, 10, 16));
  EXPECT_EQ(streaminfo_total_samples(enc.sink.bytes), (uint64_t{1} << 36) - 1);
}

TEST(StreamEncoderHead, UnsupportedTellSkipsTheRewrite) {
  EncodeConfig config;
  config.level = 0;
  config.seekable = false;
  // The estimate differs from the 3000 samples fed, so a head that was rewritten after all could
  // not equal the plain one.
  config.total_samples_estimate = 77;
  const auto signal = make_signal(Signal::Music, 2, 3000, 16);
  const Encoded plain = encode(config, signal);
  ASSERT_TRUE(plain.ok);

  EncoderPtr e;
  apply(e, config);
  MemorySink sink;
  sink.tell_unsupported = true;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
  ASSERT_TRUE(feed(e, signal, Feed::Whole));
  ASSERT_TRUE(VELL__stream_encoder_finish(e));
  EXPECT_EQ(sink.seeks, 0u);
  // The first stream was made without seeking. Equal bytes mean that having the callbacks, with a
  // tell that is unsupported, changes nothing in the output.
  EXPECT_EQ(sink.bytes, plain.sink.bytes);
}

namespace {
// The encoder passes one client pointer to all its callbacks. Extending the sink lets the write
// callback and record_streaminfo share it.
struct SinkWithInfo : MemorySink {
  VELL__StreamInfo info{};
  int calls = 0;
};
// Copies the STREAMINFO out, so the test does not depend on how long the encoder keeps the block,
// and counts the calls so that a second one would be noticed.
void record_streaminfo(const VELL__StreamEncoder *, const VELL__MetadataObject *m, void *d) {
  static_cast<SinkWithInfo *>(d)->info = m->data.stream_info;
  static_cast<SinkWithInfo *>(d)->calls++;
}
}  // namespace

namespace {
// The two seek callbacks differ in meaning: this one says that the output cannot seek, which
// finish accepts, while seek_error reports a failure, which finish passes on.
VELL__StreamEncoderSeekStatus seek_unsupported(const VELL__StreamEncoder *, uint64_t, void *) {
  return VELL__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
}
VELL__StreamEncoderSeekStatus seek_error(const VELL__StreamEncoder *, uint64_t, void *) {
  return VELL__STREAM_ENCODER_SEEK_STATUS_ERROR;
}
}  // namespace

TEST(StreamEncoderHead, SeekFailuresAtFinish) {
  EncodeConfig config;
  config.level = 0;
  config.seekable = false;
  const auto signal = make_signal(Signal::Music, 2, 3000, 16);
  const Encoded plain = encode(config, signal);
  ASSERT_TRUE(plain.ok);
  struct Case {
    VELL__StreamEncoderSeekCallback seek;
    bool finish_ok;
    VELL__StreamEncoderState state;
  };
  // The tell callback works in both cases, so it is the seek that decides the outcome.
  for (const Case &c : {Case{seek_unsupported, true, VELL__STREAM_ENCODER_UNINITIALIZED},
                        Case{seek_error, false, VELL__STREAM_ENCODER_CLIENT_ERROR}}) {
    EncoderPtr e;
    apply(e, config);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, c.seek, sink_tell, nullptr, &sink), OK);
    ASSERT_TRUE(feed(e, signal, Feed::Whole));
    EXPECT_EQ(VELL__stream_encoder_finish(e), c.finish_ok);
    // After a failed finish the state keeps the error so that the caller can read it; after a
    // successful one it is back to UNINITIALIZED.
    EXPECT_EQ(VELL__stream_encoder_get_state(e), c.state);
    // Nothing was rewritten: the head stays as first written.
    EXPECT_EQ(sink.bytes, plain.sink.bytes);
  }
}

TEST(StreamEncoderHead, LooseMidSidePeriod) {
  struct Case {
    uint32_t rate, blocksize, frames;
  };
  // The expected periods match 0.4 seconds of audio counted in blocks and rounded. At 44100 Hz
  // that is 17640 samples: 4.3 blocks of 4096 give 4, and 15.3 blocks of 1152 give 15. At 8000 Hz
  // it is 3200 samples, 0.69 of a block of 4608, which still gives 1.
  for (const Case &c : {Case{44100, 4096, 4}, Case{44100, 1152, 15}, Case{8000, 4608, 1}, Case{96000, 192, 200}}) {
    EncoderPtr e;
    VELL__stream_encoder_set_compression_level(e, 1);
    VELL__stream_encoder_set_streamable_subset(e, false);
    VELL__stream_encoder_set_sample_rate(e, c.rate);
    VELL__stream_encoder_set_blocksize(e, c.blocksize);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
    EXPECT_EQ(e.p->work->loose_mid_side_stereo_frames, c.frames) << c.rate << " " << c.blocksize;
    EXPECT_TRUE(VELL__stream_encoder_finish(e));
  }
}

TEST(StreamEncoderHead, MetadataCallbackGetsFinalStreaminfo) {
  EncoderPtr e;
  VELL__stream_encoder_set_blocksize(e, 4096);
  SinkWithInfo sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, record_streaminfo, &sink), OK);
  ASSERT_TRUE(feed(e, make_signal(Signal::Music, 2, 9000, 16), Feed::Whole));
  ASSERT_TRUE(VELL__stream_encoder_finish(e));
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.info.total_samples, 9000u);
  // The last frame holds 9000 - 8192 = 808 samples, but the minimum block size stays 4096: the
  // short last block is not counted.
  EXPECT_EQ(sink.info.min_blocksize, 4096u);
  // The limits are taken from the frames that reached the sink, including the short last one,
  // which does count for the frame sizes.
  size_t lo = SIZE_MAX, hi = 0;
  for (size_t n : sink.frame_sizes) {
    lo = n < lo ? n : lo;
    hi = n > hi ? n : hi;
  }
  EXPECT_EQ(sink.info.min_framesize, lo);
  EXPECT_EQ(sink.info.max_framesize, hi);
}

// ---------------------------------------------------------------------------------------------
// Sample intake
// ---------------------------------------------------------------------------------------------

TEST(StreamEncoderIntake, FramesCodedWithOneSampleLookahead) {
  EncoderPtr e;
  VELL__stream_encoder_set_blocksize(e, 4096);
  VELL__stream_encoder_set_channels(e, 1);
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
  const auto signal = make_signal(Signal::Music, 1, 10000, 16);
  const int32_t *ch[1] = {signal[0].data()};
  ASSERT_TRUE(VELL__stream_encoder_process(e, ch, 4096));
  // A full block has arrived but nothing is written yet: the frame is held back until one more
  // sample comes in.
  EXPECT_TRUE(sink.frame_sizes.empty());
  ch[0] += 4096;
  ASSERT_TRUE(VELL__stream_encoder_process(e, ch, 1));
  EXPECT_EQ(sink.frame_sizes.size(), 1u);
  ch[0] += 1;
  // The call brings the total to 10000, which completes the second block and passes it, so the
  // second frame goes out. The remaining 10000 - 8192 = 1808 samples wait in the encoder.
  ASSERT_TRUE(VELL__stream_encoder_process(e, ch, 10000 - 4097));
  EXPECT_EQ(sink.frame_sizes.size(), 2u);
  EXPECT_EQ(e.p->work->current_sample_number, 1808u);
  // Zero samples are accepted and do nothing while the encoder is in the OK state.
  ASSERT_TRUE(VELL__stream_encoder_process(e, ch, 0));
  ASSERT_TRUE(VELL__stream_encoder_finish(e));
  // The third frame is the waiting 1808 samples, written by finish.
  EXPECT_EQ(sink.frame_sizes.size(), 3u);
  EXPECT_EQ(streaminfo_total_samples(sink.bytes), 0u);  // not seekable: the estimate stays
  const Decoded d = decode(sink.bytes);
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.samples[0], signal[0]);
}

TEST(StreamEncoderIntake, SamplesOutsideTheBitDepthAreRefused) {
  struct Case {
    uint32_t bps;
    int32_t bad;
    bool interleaved;
  };
  // Each value lies one step outside its range: 16 bits end at 32767 and -32768, 4 bits at 7, 24
  // bits at -8388608 and 8 bits at 127. Both ways of passing samples are covered.
  for (const Case &c : {Case{16, 32768, false}, Case{16, -32769, true}, Case{4, 8, false},
                        Case{24, -8388609, true}, Case{8, 128, true}}) {
    SCOPED_TRACE(testing::Message() << c.bps << " bits, " << c.bad);
    EncoderPtr e;
    VELL__stream_encoder_set_streamable_subset(e, false);
    VELL__stream_encoder_set_bits_per_sample(e, c.bps);
    VELL__stream_encoder_set_do_mid_side_stereo(e, true);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
    auto signal = make_signal(Signal::Music, 2, 3000, c.bps);
    // The same signal is accepted first, so the refusal that follows can be put down to the one
    // changed sample.
    ASSERT_TRUE(feed(e, signal, c.interleaved ? Feed::Interleaved : Feed::Whole));
    // The bad value sits in the second channel and well inside the signal, so a check of the first
    // channel or the first samples alone would miss it.
    signal[1][1500] = c.bad;
    EXPECT_FALSE(feed(e, signal, c.interleaved ? Feed::Interleaved : Feed::Whole));
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_CLIENT_ERROR);
    // Nothing more is taken in an error state.
    signal[1][1500] = 0;
    // The signal is valid again and still refused: the error lasts until finish resets the
    // encoder.
    EXPECT_FALSE(feed(e, signal, Feed::Whole));
    EXPECT_TRUE(VELL__stream_encoder_finish(e));
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_UNINITIALIZED);
  }
  // The extremes of the range are accepted and come back.
  EncodeConfig config;
  config.bits_per_sample = 8;
  // Both ends of the 8-bit range, opposed between the channels: 127 against -128 gives a
  // difference of 255, which needs a ninth bit if the channels are coded as a side signal.
  std::vector<std::vector<int32_t>> extremes = {{127, -128, 127, -128, 0}, {-128, 127, -1, 0, 1}};
  const Encoded enc = encode(config, extremes);
  ASSERT_TRUE(enc.ok);
  EXPECT_EQ(decode(enc.sink.bytes).samples, extremes);
}

TEST(StreamEncoderIntake, ProcessRefusedUnlessOk) {
  EncoderPtr e;
  const int32_t sample = 0;
  const int32_t *ch[2] = {&sample, &sample};
  EXPECT_FALSE(VELL__stream_encoder_process(e, ch, 1));
  // Even a call with no samples is refused before initialisation, while the same call succeeds
  // once the state is OK.
  EXPECT_FALSE(VELL__stream_encoder_process_interleaved(e, &sample, 0));
  MemorySink sink;
  // The marker, STREAMINFO and the comment block are writes 0 to 2, so initialisation succeeds and
  // the failure comes up while samples are processed.
  sink.fail_write_number = 3;  // the first frame
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
  const auto signal = make_signal(Signal::Noise, 2, 5000, 16);
  EXPECT_FALSE(feed(e, signal, Feed::Whole));
  EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_CLIENT_ERROR);
  EXPECT_FALSE(feed(e, signal, Feed::Interleaved));
  // Finish after a client error finds no error of its own.
  EXPECT_TRUE(VELL__stream_encoder_finish(e));
  EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_UNINITIALIZED);
}

// ---------------------------------------------------------------------------------------------
// Verification
// ---------------------------------------------------------------------------------------------

namespace {

// A verifying encoder with its sink, ready to take samples. The encoder holds the address of the
// sink member, so the object must stay where it was built.
struct VerifyRun {
  EncoderPtr e;
  MemorySink sink;
  explicit VerifyRun(uint32_t channels) {
    VELL__stream_encoder_set_verify(e, true);
    VELL__stream_encoder_set_channels(e, channels);
    VELL__stream_encoder_set_blocksize(e, 4096);
    VELL__stream_encoder_set_compression_level(e, 5);
    VELL__stream_encoder_set_blocksize(e, 4096);
    // EXPECT is used because the ASSERT macros contain a return statement, which a constructor
    // cannot take with a value as they have it.
    EXPECT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
  }
  // Feeds n samples of each channel, starting at from. The signal must have as many channels as
  // the encoder and at least from + n samples in each.
  bool push(const std::vector<std::vector<int32_t>> &signal, uint32_t from, uint32_t n) {
    std::vector<const int32_t *> ch;
    for (auto &c : signal) ch.push_back(c.data() + from);
    return VELL__stream_encoder_process(e, ch.data(), n);
  }
  // Gathers the six out parameters in one struct. Before a mismatch the absolute sample reads 0.
  VELL__VerifyMismatch stats() const {
    VELL__VerifyMismatch m;
    VELL__stream_encoder_get_verify_decoder_error_stats(e, &m.absolute_sample, &m.frame_number, &m.channel,
                                                        &m.sample, &m.expected, &m.got);
    return m;
  }
};

}  // namespace

TEST(StreamEncoderVerify, MismatchInAFullFrameIsRecorded) {
  const auto signal = make_signal(Signal::Music, 2, 20000, 16);
  VerifyRun run(2);
  EXPECT_EQ(VELL__stream_encoder_get_verify_decoder_state(run.e), VELL__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC);
  // 8202 samples let two frames go out and be verified, and leave ten in the queue.
  ASSERT_TRUE(run.push(signal, 0, 2 * 4096 + 10));
  EXPECT_EQ(run.stats().absolute_sample, 0u);
  // The queue now holds samples 8192..8201; change what the encoder will compare against.
  run.e.p->work->verify.queue[1][7] += 1;
  // The total is now 12298, past the end of the third block at 12288, so that frame is written and
  // compared with the altered queue during this call.
  EXPECT_FALSE(run.push(signal, 2 * 4096 + 10, 4096));
  EXPECT_EQ(VELL__stream_encoder_get_state(run.e), VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA);
  const VELL__VerifyMismatch m = run.stats();
  // The altered entry is number 7 of the block that starts at 8192, hence 8199. The frame number
  // is 8192 / 4096 = 2.
  EXPECT_EQ(m.absolute_sample, 8199u);
  EXPECT_EQ(m.frame_number, 2u);
  EXPECT_EQ(m.channel, 1u);
  EXPECT_EQ(m.sample, 7u);
  // Expected is the queue's value, which carries the change; got is what the verifying decoder
  // returned, and that is the true sample.
  EXPECT_EQ(m.expected, signal[1][8199] + 1);
  EXPECT_EQ(m.got, signal[1][8199]);
  // The failure belongs to the process call; finish itself meets no error.
  EXPECT_TRUE(VELL__stream_encoder_finish(run.e));
}

TEST(StreamEncoderVerify, MismatchInTheShortLastFrame) {
  const auto signal = make_signal(Signal::Music, 1, 10000, 16);
  VerifyRun run(1);
  ASSERT_TRUE(run.push(signal, 0, 10000));
  // Two frames have gone out, so the queue holds the last 1808 samples and its entry 0 is sample
  // 8192. The frame is not written before finish, which is why finish is the call that fails here
  // and not a process call.
  run.e.p->work->verify.queue[0][0] ^= 1;
  EXPECT_FALSE(VELL__stream_encoder_finish(run.e));
  EXPECT_EQ(VELL__stream_encoder_get_state(run.e), VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA);
  const VELL__VerifyMismatch m = run.stats();
  EXPECT_EQ(m.absolute_sample, 8192u);
  // The frame number is the sample position divided by the length of the frame that failed. For
  // this short frame it is 8192 / 1808 = 4, although the frame is the third one.
  EXPECT_EQ(m.frame_number, 8192u / 1808u);
  EXPECT_EQ(m.channel, 0u);
  EXPECT_EQ(m.sample, 0u);
}

TEST(StreamEncoderVerify, FrameLongerThanTheQueueIsAMismatch) {
  const auto signal = make_signal(Signal::Music, 2, 9000, 16);
  VerifyRun run(2);
  ASSERT_TRUE(run.push(signal, 0, 4000));
  // Feeding on to 9000 samples produces a frame of 4096, more than the queue can answer for from
  // this fill. That has to end as a mismatch and not as a read of entries that were not queued.
  run.e.p->work->verify.queue_fill = 100;  // the queue lost track of the block
  EXPECT_FALSE(run.push(signal, 4000, 5000));
  EXPECT_EQ(VELL__stream_encoder_get_state(run.e), VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA);
  EXPECT_EQ(run.stats().absolute_sample, 0u);
}

TEST(StreamEncoderVerify, DecoderFailureNamesTheDecoderState) {
  VerifyRun run(2);
  // Bytes that are no frame at all, handed to the verifier as if the encoder had emitted them.
  const uint8_t garbage[64] = {0xFF, 0xF8, 0xFF, 0xFF, 0x12, 0x34};
  // The internal function is called directly, because the encoder itself would not produce such
  // bytes. They begin with 0xFF 0xF8 as the frames in these tests do, and the array's remaining
  // bytes are zero.
  EXPECT_FALSE(VELL__encoder_verify_chunk(run.e, garbage, sizeof garbage));
  EXPECT_EQ(VELL__stream_encoder_get_state(run.e), VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR);
  // In this state the encoder's string is the one of the verifying decoder, so the caller learns
  // what went wrong there.
  EXPECT_STREQ(VELL__stream_encoder_get_state_string(run.e),
               VELL__stream_decoder_get_state_string(run.e.p->work->verify.decoder));
  EXPECT_NE(VELL__stream_encoder_get_verify_decoder_state(run.e), VELL__STREAM_DECODER_UNINITIALIZED);
  VELL__stream_encoder_finish(run.e);
}

TEST(StreamEncoderVerify, LowLengthEstimateStillVerifiesEveryFrame) {
  EncodeConfig config;
  config.verify = true;
  // The head announces 100 samples and, without seeking, is not corrected. The verifying decoder
  // must not take that figure as the end of the stream and stop before the 30000 samples are
  // through.
  config.total_samples_estimate = 100;
  config.seekable = false;
  const auto signal = make_signal(Signal::Music, 2, 30000, 16);
  const Encoded enc = encode(config, signal);
  EXPECT_TRUE(enc.ok);
  EXPECT_EQ(enc.state, VELL__STREAM_ENCODER_UNINITIALIZED);
}

TEST(StreamEncoderVerify, ReinitialisationReusesTheDecoder) {
  EncoderPtr e;
  const auto signal = make_signal(Signal::Sine, 2, 5000, 16);
  for (int round = 0; round < 3; round++) {
    // Finish has put the defaults back, so verification must be asked for again in each round.
    VELL__stream_encoder_set_verify(e, true);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
    ASSERT_TRUE(feed(e, signal, Feed::RandomChunks, round));
    ASSERT_TRUE(VELL__stream_encoder_finish(e));
    EXPECT_EQ(decode(sink.bytes).samples, signal);
  }
}

// ---------------------------------------------------------------------------------------------
// FILE and file initialisers
// ---------------------------------------------------------------------------------------------

namespace {

// An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps test processes
// that run at the same time from sharing a file.
std::string temp_path(const char *name) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/vell_enc_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers find
// out when they check the decoded samples.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

}  // namespace

TEST(StreamEncoderFile, FileRoundTripWithProgressAndSeekTable) {
  const std::string path = temp_path("file.vell");
  struct Progress {
    int calls = 0;
    uint64_t samples = 0;
    uint32_t frames = 0, estimate = 0;
  } progress;
  // The lambda captures nothing, so it converts to the plain function pointer that the C interface
  // takes; the struct reaches it through the client pointer. The last call's values overwrite the
  // earlier ones.
  auto on_progress = [](const VELL__StreamEncoder *, uint64_t, uint64_t samples, uint32_t frames,
                        uint32_t estimate, void *d) {
    auto *p = static_cast<Progress *>(d);
    p->calls++;
    p->samples = samples;
    p->frames = frames;
    p->estimate = estimate;
  };
  VELL__SeekPoint points[2] = {{0, 0, 0}, {5000, 0, 0}};
  VELL__MetadataObject table = make_seektable(points, 2);
  VELL__MetadataObject *list[1] = {&table};
  const auto signal = make_signal(Signal::Music, 2, 10000, 16);
  {
    EncoderPtr e;
    VELL__stream_encoder_set_compression_level(e, 5);
    VELL__stream_encoder_set_total_samples_estimate(e, 10000);
    VELL__stream_encoder_set_metadata(e, list, 1);
    ASSERT_EQ(VELL__stream_encoder_init_file(e, path.c_str(), on_progress, &progress), OK);
    ASSERT_TRUE(feed(e, signal, Feed::Interleaved));
    // Leaving the scope deletes the encoder as well, so the file is read back after the encoder is
    // gone.
    ASSERT_TRUE(VELL__stream_encoder_finish(e));
  }
  // Level 5 uses LPC and so picks blocks of 4096: 10000 samples make frames of 4096, 4096 and
  // 1808, with one call for each. The estimate of 3 is 10000 / 4096 rounded up.
  EXPECT_EQ(progress.calls, 3);
  EXPECT_EQ(progress.samples, 10000u);
  EXPECT_EQ(progress.frames, 3u);
  EXPECT_EQ(progress.estimate, 3u);
  // The point asked for 5000 and was moved to the start of the frame that contains it.
  EXPECT_EQ(points[1].sample_number, 4096u);
  EXPECT_GT(points[1].stream_offset, 0u);
  const std::vector<uint8_t> bytes = read_file(path);
  // The file goes before the checks, so a failed one leaves nothing behind.
  remove(path.c_str());
  const Decoded d = decode(bytes);
  EXPECT_TRUE(d.finished);
  EXPECT_EQ(d.info.total_samples, 10000u);
  EXPECT_EQ(d.samples, signal);
}

TEST(StreamEncoderFile, FailedInitialisationLeavesTheCallersFile) {
  const std::string path = temp_path("failed.vell");
  {
    // Refused settings: the FILE is untouched and stays the caller's.
    FILE *f = fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    EncoderPtr e;
    VELL__stream_encoder_set_channels(e, 0);
    EXPECT_EQ(VELL__stream_encoder_init_FILE(e, f, nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS);
    // The encoder holds on to a FILE after a successful initialisation and then closes it at
    // finish. After a refusal it must hold none.
    EXPECT_EQ(e.p->work->file, nullptr);
    // A write and a close that both succeed show that the FILE is still open and usable.
    EXPECT_EQ(fputs("x", f), 1);
    EXPECT_EQ(fclose(f), 0);
  }
  {
    // A FILE that cannot be written: the head fails, finish must not close the caller's FILE.
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EncoderPtr e;
    EXPECT_EQ(VELL__stream_encoder_init_FILE(e, f, nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR);
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_CLIENT_ERROR);
    EXPECT_EQ(e.p->work->file, nullptr);
    VELL__stream_encoder_finish(e);
    // The close succeeds after finish, so finish has not already closed the FILE.
    EXPECT_EQ(fclose(f), 0);
  }
  {
    EncoderPtr e;
    // A null FILE gives ENCODER_ERROR as the status, and the state says that the cause was I/O. A
    // path that cannot be opened, below, is reported the same way.
    EXPECT_EQ(VELL__stream_encoder_init_FILE(e, nullptr, nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR);
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_IO_ERROR);
  }
  {
    EncoderPtr e;
    EXPECT_EQ(VELL__stream_encoder_init_file(e, "/nonexistent-dir/x.vell", nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR);
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_IO_ERROR);
  }
  {
    EncoderPtr e;
    // The container is refused before a file is opened, so no FILE is held and the state is
    // unchanged.
    EXPECT_EQ(VELL__stream_encoder_init_ogg_file(e, path.c_str(), nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_UNSUPPORTED_CONTAINER);
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_UNINITIALIZED);
    EXPECT_EQ(e.p->work->file, nullptr);
  }
  remove(path.c_str());
}

namespace {

// A FILE over memory that can seek and whose close reports failure, as a close whose last
// flush or release meets an error does.
struct FailingClose {
  // The position is kept apart from the size because the encoder seeks back to rewrite the head
  // and must not cut off the frames behind it.
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// The returned FILE refers to *c, which must therefore outlive it. The callbacks are the cookie
// functions of glibc.
FILE *open_failing_close(FailingClose *c) {
  cookie_io_functions_t io{};
  io.write = [](void *cookie, const char *buffer, size_t size) -> ssize_t {
    auto *f = static_cast<FailingClose *>(cookie);
    // The buffer grows when a write passes its end and stays as it is when the write falls inside,
    // as the rewritten head does.
    if (f->position + size > f->bytes.size()) f->bytes.resize(f->position + size);
    memcpy(f->bytes.data() + f->position, buffer, size);
    f->position += size;
    return (ssize_t)size;
  };
  // The offset is both input and output: glibc expects the new absolute position in it on return.
  // A target before the start is refused and leaves the position alone.
  io.seek = [](void *cookie, off64_t *offset, int whence) -> int {
    auto *f = static_cast<FailingClose *>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (off64_t)f->position : (off64_t)f->bytes.size();
    if (base + *offset < 0) return -1;
    f->position = (size_t)(base + *offset);
    *offset = (off64_t)f->position;
    return 0;
  };
  // The buffered bytes have been handed to the write function by then, so the close fails although
  // the data arrived.
  io.close = [](void *) { return -1; };
  return fopencookie(c, "w+", io);
}

// The two ways to reach the standard output: init_file with a null path, and init_FILE with stdout
// itself.
enum class StdoutRoute { InitFile, InitFILE };

// Encodes a short stream to the standard output, which a child process points at path: the
// whole stream fits in the output's buffer, so nothing reaches the file before finish. The
// child exits (without flushing anything itself) with 0 when finish succeeded, 1 when it failed
// with IO_ERROR, 2 otherwise.
int finish_on_stdout(const std::string &path, StdoutRoute route) {
  const auto signal = make_signal(Signal::Music, 1, 300, 16);
  // Flushes before the fork, or text still in the buffer would be in the child's copy too and
  // could end up in the encoded file.
  fflush(stdout);
  const pid_t child = fork();
  // The child reports through its exit code, because the outcome of a test macro used there would
  // be lost with the process.
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Codes 3 and 4 stand for a failure to set up the output and to encode, so neither can be
    // mistaken for a result of finish.
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
    close(fd);
    // The buffer of 65536 bytes is far larger than 300 mono samples of 16 bits, 600 bytes before
    // coding.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    VELL__StreamEncoder *e = VELL__stream_encoder_new();
    VELL__stream_encoder_set_channels(e, 1);
    const VELL__StreamEncoderInitStatus status = route == StdoutRoute::InitFile
                                                     ? VELL__stream_encoder_init_file(e, nullptr, nullptr, nullptr)
                                                     : VELL__stream_encoder_init_FILE(e, stdout, nullptr, nullptr);
    if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK || !feed(e, signal, Feed::Whole)) _exit(4);
    const bool finished = VELL__stream_encoder_finish(e);
    const VELL__StreamEncoderState state = VELL__stream_encoder_get_state(e);
    _exit(finished ? 0 : state == VELL__STREAM_ENCODER_IO_ERROR ? 1 : 2);
  }
  int status = 0;
  // A child that was killed by a signal has no exit code and gives -1, like a failed fork or wait,
  // which matches none of the expected results.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// The last buffered bytes go out at finish: a close or flush that fails there fails finish with
// IO_ERROR, and one that succeeds leaves the whole stream written when finish returns.
TEST(StreamEncoderFile, FinishReportsTheLastFlush) {
  {
    SCOPED_TRACE("init_FILE, a close that fails");
    // Declared ahead of the encoder, so it is still there when the FILE is closed.
    FailingClose target;
    FILE *f = open_failing_close(&target);
    ASSERT_NE(f, nullptr);
    const auto signal = make_signal(Signal::Music, 2, 5000, 16);
    EncoderPtr e;
    ASSERT_EQ(VELL__stream_encoder_init_FILE(e, f, nullptr, nullptr), OK);
    ASSERT_TRUE(feed(e, signal, Feed::Interleaved));
    // The test does not close the FILE itself: the encoder took it over and finish closes it,
    // which is where the failure arises.
    EXPECT_FALSE(VELL__stream_encoder_finish(e));
    EXPECT_EQ(VELL__stream_encoder_get_state(e), VELL__STREAM_ENCODER_IO_ERROR);
    // The stream is complete in spite of the error, so the failure reported is that of the close
    // alone.
    EXPECT_EQ(decode(target.bytes).samples, signal);
  }
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    const char *name;
    StdoutRoute route;
    bool full_disk;
    int expected;  // as finish_on_stdout reports
  } cases[] = {  // the full disks last: where mounting is refused the test stops there
      {"init_file on the standard output, room on the disk", StdoutRoute::InitFile, false, 0},
      {"init_FILE on the standard output, room on the disk", StdoutRoute::InitFILE, false, 0},
      {"init_file on the standard output, a full disk", StdoutRoute::InitFile, true, 1},
      {"init_FILE on the standard output, a full disk", StdoutRoute::InitFILE, true, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.path("out.vell");
    // The disk is set up for the cases that need it and lives until the end of the iteration, past
    // the child's run.
    std::optional<SmallDisk> disk;
    if (c.full_disk) {
      // Each route gets a directory of its own for its disk.
      const std::string disk_dir = dir.path(c.route == StdoutRoute::InitFile ? "disk-file" : "disk-FILE");
      disk.emplace(disk_dir);
      if (!disk->mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
      // With no space left, the file can still be named but its bytes have nowhere to go, and that
      // comes to light when the buffer is flushed.
      ASSERT_TRUE(disk->leave_free(0));
      out = disk_dir + "/out.vell";
    }
    EXPECT_EQ(finish_on_stdout(out, c.route), c.expected);
    if (!c.full_disk) {
      const Decoded d = decode(read_file(out));
      EXPECT_TRUE(d.finished);
      // The same arguments give the same signal here as in finish_on_stdout, so it need not be
      // passed between the two.
      EXPECT_EQ(d.samples, make_signal(Signal::Music, 1, 300, 16));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Residual parameters
// ---------------------------------------------------------------------------------------------

TEST(StreamEncoderResidual, RiceBitsEstimate) {
  // The estimate for parameter r, n values and the sum s of their magnitudes is 4 + (1 + r) * n +
  // (2 * s >> r) - n / 2. With r = 3, n = 16 and s = 100 that is 4 + 64 + 25 - 8 = 85. With r = 0
  // and s = 0 it is 4 + 16 - 8 = 12.
  EXPECT_EQ(VELL__encoder_rice_bits_estimate(0, 16, 0), 12u);
  EXPECT_EQ(VELL__encoder_rice_bits_estimate(3, 16, 100), 85u);
  EXPECT_EQ(VELL__encoder_rice_bits_estimate(0, 16, 5), 4u + 16 + 10 - 8);
  // A small parameter over loud values: far past 2^32, exact.
  EXPECT_EQ(VELL__encoder_rice_bits_estimate(1, 4096, uint64_t{4096} << 30), 4 + 2 * 4096 + (uint64_t{4096} << 30) - 2048);
  // 2 * s is 65535 * 2^32, and 65535 / 2 is rounded down to 32767.
  EXPECT_EQ(VELL__encoder_rice_bits_estimate(0, 65535, uint64_t{65535} << 31), 4 + 65535 + (uint64_t{65535} << 32) - 32767);
}

TEST(StreamEncoderResidual, PartitionSumsAtEveryOrder) {
  // 4096-sample block, order-8 predictor: partitions of 8, 16, 16, ... at order 8. Quiet values,
  // and values so loud that 16 of them pass 2^32, as LPC residuals may be.
  for (const int64_t limit : {int64_t{1000}, int64_t{1} << 31}) {
    SCOPED_TRACE(limit);
    // 4096 minus the 8 warm-up samples, which have no residual.
    std::vector<int32_t> residual(4088);
    Rng rng(3);
    for (auto &v : residual) v = (int32_t)rng.uniform(-limit, limit - 1);
    std::vector<uint64_t> sums(2 * 4096);
    // One call fills the sums for the partition orders 8, 7 and 6, which takes 256 + 128 + 64 =
    // 448 entries of the array.
    VELL__encoder_sum_partition_magnitudes(residual.data(), sums.data(), 4088, 8, 6, 8, 32);
    // Adds up one partition directly. Residual i belongs to sample i + 8 of the block, so the
    // bounds are moved back by 8. At order 8 a partition spans 16 samples: partition 0 is
    // residuals 0 to 7 and partition 1 is 8 to 23.
    auto expected = [&](uint32_t order, uint32_t p) {
      const uint32_t d = 4096 >> order;
      const uint32_t start = p == 0 ? 0 : p * d - 8, end = (p + 1) * d - 8;
      uint64_t s = 0;
      // Widening before abs is needed for -2^31, whose magnitude does not fit an int32_t.
      for (uint32_t i = start; i < end; i++) s += (uint64_t)std::abs((int64_t)residual[i]);
      return s;
    };
    uint32_t at = 0;
    // The sums lie one order after another with the highest first, so a single running index reads
    // them in this sequence.
    for (uint32_t order : {8u, 7u, 6u})
      for (uint32_t p = 0; p < (1u << order); p++) ASSERT_EQ(sums[at++], expected(order, p)) << order << " " << p;
  }
}

TEST(StreamEncoderResidual, PartitionSumsMatchPortable) {
  Rng rng(11);
  struct Case {
    uint32_t block, order, min_po, max_po, bps;
  };
  // Partitions shorter than a vector, with tails, of odd first lengths; 32-bit and 64-bit sums.
  const Case cases[] = {{4096, 0, 0, 8, 16}, {4096, 8, 6, 8, 16}, {4096, 32, 0, 6, 16},
                        {4608, 3, 0, 9, 24},  {1152, 12, 2, 6, 17}, {4096, 5, 0, 4, 31},
                        {4096, 1, 0, 0, 32},  {192, 2, 0, 5, 33},   {4096, 4, 3, 3, 28}};
  for (const Case &c : cases) {
    for (int round = 0; round < 8; round++) {
      SCOPED_TRACE(testing::Message() << "block " << c.block << " order " << c.order << " orders "
                                      << c.min_po << ".." << c.max_po << " bps " << c.bps << " round " << round);
      const uint32_t n = c.block - c.order;
      std::vector<int32_t> residual(n);
      // Half of the range for bps bits. At 33 bits it is wider than an int32_t and the cast below
      // wraps.
      const int64_t limit = int64_t{1} << (c.bps - 1);
      for (auto &v : residual) {
        v = round % 2 ? (int32_t)(uint32_t)rng.next() : (int32_t)rng.uniform(-limit, limit - 1);
      }
      // The one value whose magnitude, 2^31, is not an int32_t is put in at a different place in
      // rounds 3 and 7.
      if (round % 4 == 3) residual[round] = INT32_MIN;
      // The arrays start out with different contents, so an entry that neither function writes
      // cannot compare as equal.
      std::vector<uint64_t> a(2 * c.block, 7), b(2 * c.block, 9);
      // Within bps bits the bound holds; the full 32-bit rounds promise nothing.
      const uint32_t bound = round % 2 ? 32 : c.bps;
      VELL__encoder_sum_partition_magnitudes(residual.data(), a.data(), n, c.order, c.min_po, c.max_po, bound);
      VELL__encoder_sum_partition_magnitudes_portable(residual.data(), b.data(), n, c.order, c.min_po,
                                                      c.max_po);
      // The number of sums over all orders from min_po to max_po: for 6 to 8 it is 512 - 64 = 448.
      // What lies beyond is not compared.
      const uint32_t used = (2u << c.max_po) - (1u << c.min_po);
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + used, b.begin()));
    }
  }
}

TEST(StreamEncoderResidual, RiceParametersMatchPortable) {
  Rng rng(13);
  for (int round = 0; round < 200; round++) {
    const uint32_t order = (uint32_t)rng.uniform(0, 8);
    const uint32_t each = (uint32_t)rng.uniform(1, 4608);
    // The first partition may be shorter than the others, since the predictor's warm-up samples
    // are missing from it.
    const uint32_t first = (uint32_t)rng.uniform(1, each);
    // The two limits belong to the two coding methods. Parameters stay below the limit, so the
    // largest are 14 and 30.
    const uint32_t limit = round % 2 ? 15 : 31;
    std::vector<uint64_t> sums(1u << order);
    for (auto &s : sums) {
      // Empty, quiet, loud and near the widest partition sums (2^31 per value).
      const int kind = (int)rng.uniform(0, 3);
      const uint64_t top = kind == 0 ? 1 : kind == 1 ? uint64_t{each} * 64 : kind == 2 ? uint64_t{each} << 20 : uint64_t{each} << 31;
      s = (uint64_t)rng.next() % (top + 1);
    }
    // Different fills again, so a parameter that was not written shows up in the comparison.
    std::vector<uint32_t> a(sums.size(), 99), b(sums.size(), 77);
    const uint64_t bits_a = VELL__encoder_rice_parameters(sums.data(), (uint32_t)sums.size(), first, each, limit, a.data());
    const uint64_t bits_b =
        VELL__encoder_rice_parameters_portable(sums.data(), (uint32_t)sums.size(), first, each, limit, b.data());
    EXPECT_EQ(bits_a, bits_b);
    ASSERT_EQ(a, b);
    // Each parameter is the smallest that fits, below the limit, and the total is the exact sum
    // of the estimates (under the narrow limit loud partitions take it past 2^32).
    uint64_t total = 0;
    for (uint32_t j = 0; j < sums.size(); j++) {
      // For m = 16 and a sum of 100 the loop below tries 16, 32 and 64 and stops at 128, which
      // gives r = 3. If no parameter is large enough, r stops at limit - 1.
      const uint64_t m = j == 0 ? first : each;
      uint32_t r = 0;
      while (r + 1 < limit && (m << r) < sums[j]) r++;
      ASSERT_EQ(a[j], r) << "partition " << j << " sum " << sums[j] << " of " << m;
      total += 4 + (1 + r) * m + ((sums[j] << 1) >> r) - m / 2;
    }
    EXPECT_EQ(bits_a, total);
  }
}

namespace {

// The estimate of one partition order computed directly from the residual.
bool reference_order_bits(const std::vector<int32_t> &residual, uint32_t order, uint32_t po,
                          uint32_t suggested, uint32_t limit, uint64_t *bits) {
  const uint32_t n = (uint32_t)residual.size(), block = n + order;
  // These 6 bits are charged once for the residual, however many partitions it has.
  uint64_t total = 6;
  uint32_t start = 0;
  for (uint32_t j = 0; j < (1u << po); j++) {
    // At order 0 the single partition is the whole residual, which already lacks the warm-up
    // samples. At higher orders the size is a share of the block, and the first partition has to
    // give up its warm-up samples.
    uint32_t m = po == 0 ? n : block >> po;
    if (po > 0 && j == 0) {
      // The first partition would be left without a residual, so the order cannot be used and
      // *bits is not set. With a block of 4096 and predictor order 32, order 7 has partitions of
      // 32 and fails, while order 6 has 64 and passes.
      if (m <= order) return false;
      m -= order;
    }
    uint64_t s = 0;
    for (uint32_t i = start; i < start + m; i++) s += (uint64_t)std::abs((int64_t)residual[i]);
    start += m;
    // At order 0 the caller's suggestion is taken as it is. At higher orders the parameter is the
    // smallest r for which m * 2^r reaches the sum, cut to limit - 1.
    uint32_t r = suggested;
    if (po > 0) {
      r = 0;
      while ((uint64_t)m << r < s) r++;
      if (r >= limit) r = limit - 1;
    }
    total += 4 + uint64_t{1 + r} * m + ((s << 1) >> r) - m / 2;
  }
  *bits = total;
  return true;
}

}  // namespace

TEST(StreamEncoderResidual, PartitionOrderChoice) {
  // The function under test takes an encoder, so one is initialised with blocks of 4096 and
  // partition orders up to 8 to match the cases. No samples are fed to it.
  EncoderPtr e;
  VELL__stream_encoder_set_channels(e, 1);
  VELL__stream_encoder_set_blocksize(e, 4096);
  VELL__stream_encoder_set_streamable_subset(e, false);
  VELL__stream_encoder_set_bits_per_sample(e, 24);
  VELL__stream_encoder_set_max_residual_partition_order(e, 8);
  MemorySink sink;
  ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, nullptr, nullptr, nullptr, &sink), OK);
  // The table is shared by the cases and is cleared after the last one. Each case therefore has to
  // overwrite what the one before it left there.
  VELL__RicePartitionTable table;
  VELL__rice_partition_table_init(&table);
  VELL__ResidualCoding coding{};
  Rng rng(5);
  struct Case {
    const char *name;
    uint32_t order, min_po, max_po, suggested, limit, expected_max;
    std::function<int32_t(uint32_t)> value;
  };
  // expected_max is the highest partition order that leaves residuals in the first partition. It
  // is below max_po in the first case alone, where predictor order 32 rules out orders 7 and 8.
  const Case cases[] = {
      {"zeros, order 32 limits the split to 6", 32, 0, 8, 5, 31, 6, [](uint32_t) { return 0; }},
      {"order 8: first partition of 8", 8, 0, 8, 3, 15, 8, [&](uint32_t) { return (int32_t)rng.uniform(-300, 300); }},
      {"one loud stretch", 0, 0, 8, 2, 15, 8, [](uint32_t i) { return i < 16 ? 30000 : 1; }},
      {"24-bit noise needs wide parameters", 0, 0, 8, 20, 31, 8, [&](uint32_t) { return (int32_t)rng.uniform(-(1 << 22), 1 << 22); }},
      {"24-bit noise under the narrow limit", 0, 0, 8, 14, 15, 8, [&](uint32_t) { return (int32_t)rng.uniform(-(1 << 22), 1 << 22); }},
      {"growing loudness", 2, 3, 5, 4, 15, 5, [](uint32_t i) { return (int32_t)(i * i % 977) - 400; }},
      {"order 0 keeps the suggestion", 1, 0, 0, 9, 15, 0, [](uint32_t i) { return (int32_t)(i % 3); }},
      // At order 0 a suggestion of 1 over values of 2^30 estimates 2^42 bits, a multiple of 2^32.
      {"order 0 under a small suggestion, loud", 0, 0, 8, 1, 31, 8,
       [](uint32_t i) { return i % 2 ? (1 << 30) : -(1 << 30); }},
      {"order 0 alone under a small suggestion, loud", 0, 0, 0, 1, 15, 0,
       [](uint32_t i) { return i % 2 ? (1 << 30) : -(1 << 30); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> residual(4096 - c.order);
    // The values are made in index order and just once, so the random cases give the function and
    // the reference the same residual.
    for (uint32_t i = 0; i < residual.size(); i++) residual[i] = c.value(i);
    const uint64_t bits = VELL__encoder_choose_partition_order(
        e, residual.data(), (uint32_t)residual.size(), c.order, c.suggested, c.limit, c.min_po,
        c.max_po, 32, &coding, &table);
    // The highest order usable, then the smallest estimate, ties to the higher order.
    uint32_t best_po = 0;
    uint64_t best_bits = 0;
    bool kept = false;
    // The reference goes from the highest order down and replaces its choice on a strictly smaller
    // estimate, which is how ties stay with the higher order. The counter is signed so that the
    // loop can end after order 0.
    for (int po = (int)c.expected_max; po >= (int)std::min(c.min_po, c.expected_max); po--) {
      uint64_t b;
      if (!reference_order_bits(residual, c.order, (uint32_t)po, c.suggested, c.limit, &b)) break;
      if (!kept || b < best_bits) {
        kept = true;
        best_bits = b;
        best_po = (uint32_t)po;
      }
    }
    EXPECT_EQ(coding.partition_order, best_po);
    EXPECT_EQ(bits, best_bits);
    bool wide = false;
    for (uint32_t j = 0; j < (1u << coding.partition_order); j++) {
      // The parameters stay below the limit and raw_bits is 0 throughout, so no partition is
      // escaped.
      EXPECT_LT(table.parameter[j], c.limit);
      EXPECT_EQ(table.raw_bits[j], 0u);
      wide |= table.parameter[j] >= 15;
    }
    // The narrow method codes parameters up to 14. One partition that needs 15 or more moves the
    // whole residual to the wide method.
    EXPECT_EQ(coding.method, wide ? VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2
                                  : VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE);
    // With order 0 as the sole choice, no parameter is computed from the sums and the suggestion
    // must come through unchanged.
    if (c.max_po == 0) {
      EXPECT_EQ(table.parameter[0], c.suggested);
    }
  }
  VELL__rice_partition_table_clear(&table);
  EXPECT_TRUE(VELL__stream_encoder_finish(e));
}

// ---------------------------------------------------------------------------------------------
// Vector kernels against their portable twins
// ---------------------------------------------------------------------------------------------

TEST(StreamEncoderKernels, FixedOrderChoiceMatchesPortable) {
  Rng rng(21);
  for (int round = 0; round < 200; round++) {
    // Every length around the vector width first, then random ones.
    const uint32_t n = round < 20 ? (uint32_t)round : (uint32_t)rng.uniform(0, 3000);
    // The functions get a pointer to the fifth value, because the differences of the fixed
    // predictors up to order 4 look back at as many as 4 earlier samples. This also keeps the
    // vector from being empty when n is 0.
    std::vector<int32_t> x(n + 4);
    const int kind = round % 4;
    for (uint32_t i = 0; i < x.size(); i++) {
      if (kind == 0) x[i] = (int32_t)(uint32_t)rng.next();  // wraps everywhere
      if (kind == 1) x[i] = (int32_t)rng.uniform(-32768, 32767);
      if (kind == 2) x[i] = (int32_t)(i * 37 % 1000) - 500;  // ramps
      // Swings between the two extremes, where the differences are as large as they can be and
      // exceed 32 bits.
      if (kind == 3) x[i] = i % 2 ? INT32_MIN : INT32_MAX;
    }
    float a[5], b[5];
    EXPECT_EQ(VELL__fixed_best_order(x.data() + 4, n, a), VELL__fixed_best_order_portable(x.data() + 4, n, b));
    // The estimates are compared bit for bit, with no tolerance, so the vector version must arrive
    // at the same floats as the portable one.
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(VELL__fixed_best_order_64(x.data() + 4, n, a),
              VELL__fixed_best_order_64_portable(x.data() + 4, n, b));
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
  }
}

TEST(StreamEncoderKernels, PortableRoutinesGiveTheSameStream) {
  const auto signal = make_signal(Signal::Music, 2, 20000, 16);
  std::vector<uint8_t> streams[2];
  for (int portable = 0; portable < 2; portable++) {
    EncoderPtr e;
    VELL__stream_encoder_set_compression_level(e, 8);
    MemorySink sink;
    ASSERT_EQ(VELL__stream_encoder_init_stream(e, sink_write, sink_seek, sink_tell, nullptr, &sink), OK);
    // The routines are replaced after initialisation, so that it cannot set them again, and before
    // the first sample is fed, so that the whole stream is coded with them.
    if (portable) {
      e.p->work->fixed_best_order = VELL__fixed_best_order_portable;
      e.p->work->fixed_best_order_64 = VELL__fixed_best_order_64_portable;
      e.p->work->lpc_residual_16 = VELL__lpc_residual_32_plain;
      // One plain routine fills both residual slots, the 16-bit and the 32-bit one.
      e.p->work->lpc_residual_32 = VELL__lpc_residual_32_plain;
      e.p->work->autocorrelation = VELL__lpc_autocorrelation_scalar;
    }
    ASSERT_TRUE(feed(e, signal, Feed::Whole));
    ASSERT_TRUE(VELL__stream_encoder_finish(e));
    streams[portable] = sink.bytes;
  }
  // Equal bytes are stronger than a matching decode: the two runs must have made the same choices
  // of predictor, parameters and partitions in each frame.
  EXPECT_EQ(streams[0], streams[1]);
}
