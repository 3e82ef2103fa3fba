// The self-check's block comparison: a comparison that let differences through would make every
// group that decodes, copies or edits metadata pass whatever the library did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// The comparison and the reference blocks are the program's own code; build them in here.
#include "../programs/libvell_selfcheck/blocks.cpp"
#include "../programs/libvell_selfcheck/report.cpp"

namespace {

// Two separately built copies of the reference blocks, so a test can alter one side and compare it
// with the untouched other. Each set owns its buffers and the destructor frees both sets, also
// when a test ends early. A pointer to memory a set does not own, or a second pointer to the same
// buffer, therefore must not be left in a block.
struct Sets {
  ReferenceBlockSet expected, got;
  Sets() {
    build_reference_blocks(&expected);
    build_reference_blocks(&got);
  }
  ~Sets() {
    free_reference_blocks(&expected);
    free_reference_blocks(&got);
  }
};

// Runs compare_blocks and returns what it printed, or "match" when it passed silently.
std::string compare(const VELL__MetadataObject &expected, const VELL__MetadataObject &got) {
  // Standard output is captured only around the call. The capture has to be ended before either
  // return, since gtest does not allow a second one to start while one is active.
  testing::internal::CaptureStdout();
  const bool same = compare_blocks(&expected, &got);
  std::string out = testing::internal::GetCapturedStdout();
  // A match that still prints something gets a text of its own, so it equals neither "match" nor
  // an expected report.
  if (same) return out.empty() ? "match" : "match but printed: " + out;
  return out;
}

TEST(SelfcheckCompare, EqualReferenceBlocksMatch) {
  Sets s;
  // Pointers to members let one loop pick the same block out of both sets.
  VELL__MetadataObject ReferenceBlockSet::*members[] = {
      &ReferenceBlockSet::streaminfo_block,    &ReferenceBlockSet::padding_block,
      &ReferenceBlockSet::seektable_block,     &ReferenceBlockSet::application_block_1,
      &ReferenceBlockSet::application_block_2, &ReferenceBlockSet::vorbis_comment_block,
      &ReferenceBlockSet::cuesheet_block,      &ReferenceBlockSet::picture_block,
      &ReferenceBlockSet::unknown_block};
  for (auto member : members) EXPECT_EQ(compare(s.expected.*member, s.got.*member), "match");
}

TEST(SelfcheckCompare, ReferenceLengthsFollowTheBodies) {
  Sets s;
  const uint32_t vendor = static_cast<uint32_t>(std::strlen(VELL__library_vendor_string));
  // The 21 bytes besides the vendor text are 4 for its length, 4 for the comment count, 4 + 5 for
  // the first comment and 4 + 0 for the empty second one.
  EXPECT_EQ(s.expected.vorbis_comment_block.length, vendor + 21);
  EXPECT_EQ(s.expected.cuesheet_block.length, 540u);
  EXPECT_EQ(s.expected.picture_block.length, 58u);
  // Two seek points of 18 bytes each.
  EXPECT_EQ(s.expected.seektable_block.length, 36u);
}

// One alteration and its expected report. The change receives the whole set rather than one block,
// because a case may borrow a pointer from another block.
struct Case {
  const char *name;
  std::function<void(ReferenceBlockSet &)> change;  // applied to the block under check
  VELL__MetadataObject ReferenceBlockSet::*member;
  const char *report;  // the first line printed, or "match"
};

// Each row alters one copy and names the exact text expected. The texts also pin the formatting:
// byte 15 of the MD5 shows up as the last two hex digits, and 1 << 35 must be printed as
// 34359738368, not cut to 32 bits.
TEST(SelfcheckCompare, FirstDifferenceIsReportedWithTheExpectedValueFirst) {
  using R = ReferenceBlockSet;
  const Case cases[] = {
      {"type by name", [](R &g) { g.padding_block.type = VELL__METADATA_TYPE_STREAMINFO; },
       &R::padding_block, "FAILED, type mismatch, expected PADDING, got STREAMINFO\n"},
      {"type outside the name table",
       [](R &g) { g.unknown_block.type = VELL__METADATA_TYPE_PADDING; }, &R::unknown_block,
       "FAILED, type mismatch, expected UNKNOWN, got PADDING\n"},
      {"is_last before length",
       [](R &g) {
         // Two fields are altered at once and only is_last may be reported, which fixes the order
         // of the checks.
         g.unknown_block.is_last = false;
         g.unknown_block.length = 9;
       },
       &R::unknown_block, "FAILED, is_last mismatch, expected 1, got 0\n"},
      {"padding of equal length", [](R &) {}, &R::padding_block, "match"},
      {"padding length", [](R &g) { g.padding_block.length = 1; }, &R::padding_block,
       "FAILED, length mismatch, expected 1234, got 1\n"},
      {"md5sum", [](R &g) { g.streaminfo_block.data.stream_info.md5sum[15] = 0xAB; },
       &R::streaminfo_block,
       "FAILED, md5sum mismatch, expected 00000000000000000000000000000000, got "
       "000000000000000000000000000000AB\n"},
      {"total samples",
       [](R &g) { g.streaminfo_block.data.stream_info.total_samples = 1ull << 35; },
       &R::streaminfo_block, "FAILED, total_samples mismatch, expected 0, got 34359738368\n"},
      {"application id", [](R &g) { g.application_block_1.data.application.id[3] = 0x99; },
       &R::application_block_1, "FAILED, id mismatch, expected FEDCBA98, got FEDCBA99\n"},
      {"application data", [](R &g) { g.application_block_1.data.application.data[3] = 0; },
       &R::application_block_1, "FAILED, data mismatch\n"},
      {"application data missing in the copy",
       [](R &g) {
         // Nothing puts this buffer back after the case, so it is freed here. The null pointer
         // then keeps both the comparison and the set's destructor away from the freed memory.
         std::free(g.application_block_1.data.application.data);
         g.application_block_1.data.application.data = nullptr;
       },
       &R::application_block_1, "FAILED, data mismatch (copy's data pointer is null)\n"},
      {"application data where none is expected",
       [](R &g) {
         // Any non-null pointer would do; the neighbour's buffer is borrowed, so the two blocks
         // share it until the loop restores the old pointer.
         g.application_block_2.data.application.data = g.application_block_1.data.application.data;
       },
       &R::application_block_2, "FAILED, data mismatch (original's data pointer is null)\n"},
      {"seek point frame samples",
       [](R &g) { g.seektable_block.data.seek_table.points[1].frame_samples = 4; },
       &R::seektable_block, "FAILED, points[1].frame_samples mismatch, expected 576, got 4\n"},
      {"vendor string",
       [](R &g) { g.vorbis_comment_block.data.vorbis_comment.vendor_string.entry[0]++; },
       &R::vorbis_comment_block, "FAILED, vendor_string.entry mismatch\n"},
      {"empty entry against a present one",
       [](R &g) {
         // Only the pointer changes while the stored length stays, so comparing lengths alone
         // would not notice this.
         g.vorbis_comment_block.data.vorbis_comment.comments[1].entry =
             g.vorbis_comment_block.data.vorbis_comment.comments[0].entry;
       },
       &R::vorbis_comment_block, "FAILED, comments[1].entry mismatch\n"},
      {"comment text",
       [](R &g) { g.vorbis_comment_block.data.vorbis_comment.comments[0].entry[4] = 'x'; },
       &R::vorbis_comment_block, "FAILED, comments[0].entry mismatch\n"},
      {"catalog number",
       [](R &g) { g.cuesheet_block.data.cue_sheet.media_catalog_number[2] = 'x'; },
       &R::cuesheet_block, "FAILED, media_catalog_number mismatch, expected jC, got jCx\n"},
      {"isrc of a track with index points",
       [](R &g) { g.cuesheet_block.data.cue_sheet.tracks[1].isrc[0] = 'Z'; }, &R::cuesheet_block,
       "FAILED, tracks[1].isrc mismatch, expected ACBDE7654321, got ZCBDE7654321\n"},
      {"lead-out compared by offset, number and count only",
       [](R &g) {
         // Track 2 is the lead-out. The limit of 13 leaves room for 12 ISRC characters, as in
         // ACBDE7654321, and the terminator.
         std::snprintf(g.cuesheet_block.data.cue_sheet.tracks[2].isrc, 13, "%s", "XXXX");
         g.cuesheet_block.data.cue_sheet.tracks[2].type = 1;
       },
       &R::cuesheet_block, "match"},
      {"index point offset",
       [](R &g) { g.cuesheet_block.data.cue_sheet.tracks[0].indices[1].offset = 5; },
       &R::cuesheet_block, "FAILED, tracks[0].indices[1].offset mismatch, expected 72324, got 5\n"},
      {"picture description", [](R &g) { g.picture_block.data.picture.description[0] = 'D'; },
       &R::picture_block, "FAILED, description mismatch, expected desc, got Desc\n"},
      {"picture data", [](R &g) { g.picture_block.data.picture.data[11] = 'a'; }, &R::picture_block,
       "FAILED, data mismatch\n"},
      {"unknown block data", [](R &g) { g.unknown_block.data.unknown.data[0] = 0; },
       &R::unknown_block, "FAILED, data mismatch\n"},
  };
  for (const Case &c : cases) {
    // Fresh sets for every row keep one alteration from reaching the next.
    Sets s;
    VELL__MetadataObject &got = s.got.*c.member;
    // A plain struct copy keeps the block's own fields and pointers, not the contents of the
    // buffers they lead to. Changed bytes inside a buffer need no undoing, as the set is thrown
    // away.
    const VELL__MetadataObject saved = got;
    c.change(s.got);
    // The whole captured text is compared, so a second line printed after the first difference
    // would fail the row.
    EXPECT_EQ(compare(s.expected.*c.member, got), c.report) << c.name;
    // Undo pointer swaps so that each buffer is freed once.
    if (c.member == &R::application_block_2)
      got.data.application.data = saved.data.application.data;
    if (c.member == &R::vorbis_comment_block)
      got.data.vorbis_comment.comments[1].entry = saved.data.vorbis_comment.comments[1].entry;
    // Some rows change the type; the block goes to the destructor with the type it was built with.
    got.type = saved.type;
  }
}

// Covers an APPLICATION block that has its 4-byte id and no data after it: a data pointer is
// refused even when both sides hold the same one.
TEST(SelfcheckCompare, ApplicationOfHeaderLengthAcceptsOnlyMissingData) {
  Sets s;
  uint8_t byte = 0;
  s.expected.application_block_2.data.application.data = &byte;
  s.got.application_block_2.data.application.data = &byte;
  EXPECT_EQ(compare(s.expected.application_block_2, s.got.application_block_2),
            "FAILED, data pointer is not null but block length is 0\n");
  // The pointers must be cleared before the sets are destroyed, because they lead to a local
  // variable that must not reach free.
  s.expected.application_block_2.data.application.data = nullptr;
  s.got.application_block_2.data.application.data = nullptr;
  EXPECT_EQ(compare(s.expected.application_block_2, s.got.application_block_2), "match");
  // A length of 3 cannot even hold the 4-byte id, so it is reported although both sides agree.
  s.expected.application_block_2.length = s.got.application_block_2.length = 3;
  EXPECT_EQ(compare(s.expected.application_block_2, s.got.application_block_2),
            "FAILED, bad block length = 3\n");
}

}  // namespace
