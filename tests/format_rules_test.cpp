/*
 * Runs the format rule checks and the Rice partition table helpers over small case tables, where
 * each row holds an input and the verdict expected from it. A loop builds the library structure a
 * row needs, passes it in by pointer and compares the result. Byte inputs go through exact_copy
 * when the end of the buffer matters, and through bytes_of when the string's own terminator is
 * wanted. Cue sheets are built by CueSheetHolder, which must outlive the call because the sheet
 * points into its arrays. The tests share no mutable state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvell/format.h"

namespace {

// Short name for the tables below. A placeholder belongs behind the real points: {100, 200, P, P}
// is legal, {100, P, 200} is not.
constexpr uint64_t P = VELL__SEEKPOINT_PLACEHOLDER;

// The pointer borrows the string's storage, so the string must outlive it. std::string keeps a
// zero byte after its last character, which is why the result may also be passed where a
// NUL-terminated text is expected.
const uint8_t *bytes_of(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A heap copy of exactly s.size() bytes, no terminator: any read past the end is an
// out-of-bounds access the address sanitizer reports.
std::unique_ptr<uint8_t[]> exact_copy(const std::string &s) {
  // For an empty string this still yields a non-null pointer to zero bytes, so the empty cases
  // test a length of 0 rather than a null pointer.
  auto p = std::make_unique<uint8_t[]>(s.size());
  std::memcpy(p.get(), s.data(), s.size());
  return p;
}

}  // namespace

// The valid range runs from 1 to 655350. The subset rows fit two ways in: a rate up to 65535, or a
// larger one that is a multiple of 10. So 65536 and 88201 are valid but outside the subset, while
// 96000 and 200010 are inside it.
TEST(FormatRules, SampleRates) {
  struct Case {
    uint32_t rate;
    bool valid, subset;
  } cases[] = {
      {0, false, false},      {1, true, true},         {65535, true, true},   {65536, true, false},
      {65537, true, false},   {88201, true, false},    {96000, true, true},   {200010, true, true},
      {655350, true, true},   {655351, false, false},  {0xFFFFFFFFu, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(VELL__format_sample_rate_is_valid(c.rate), c.valid) << c.rate;
    EXPECT_EQ(VELL__format_sample_rate_is_subset(c.rate), c.subset) << c.rate;
  }
}

// Sample numbers must rise strictly, so both a repeat and a step back are illegal. Placeholders
// are the exception: they may repeat, but no real point may follow one.
TEST(FormatRules, SeekTableLegality) {
  struct Case {
    std::vector<uint64_t> samples;
    bool legal;
  } cases[] = {
      {{}, true},
      {{100}, true},
      {{P}, true},
      {{P, P}, true},
      {{0, 1}, true},
      {{100, 200, P, P}, true},
      {{100, 100}, false},
      {{200, 100}, false},
      {{100, P, 200}, false},
      {{P, 5}, false},
  };
  for (const auto &c : cases) {
    std::vector<VELL__SeekPoint> points;
    // Offset and frame size are 0 in every point, so the verdict can rest on nothing but the
    // sample numbers.
    for (uint64_t s : c.samples) points.push_back({s, 0, 0});
    // The table borrows the vector's storage, so it is built after the last push_back. An empty
    // vector is passed as an explicit null pointer, which pins that zero points with no array are
    // legal.
    VELL__SeekTable table{static_cast<uint32_t>(points.size()), points.empty() ? nullptr : points.data()};
    EXPECT_EQ(VELL__format_seektable_is_legal(&table), c.legal) << ::testing::PrintToString(c.samples);
  }
}

// Sorting orders the points by sample number, drops repeats and returns how many points were kept;
// freed slots at the end become placeholders. For {300, 100, P, 100, 200} the second 100 goes,
// leaving 100, 200, 300 and the input's own P: 4 kept, and slot 4 is filler. Input placeholders
// count as kept and are not merged, so {P, P} returns 2.
TEST(FormatRules, SeekTableSortKeepsDistinctPointsAndFillsPlaceholders) {
  struct Case {
    std::vector<uint64_t> in, out;
    uint32_t kept;
  } cases[] = {
      {{}, {}, 0},
      {{1, 2, 3}, {1, 2, 3}, 3},
      {{300, 100, P, 100, 200}, {100, 200, 300, P, P}, 4},
      {{5, 5, 5}, {5, P, P}, 1},
      {{P, P}, {P, P}, 2},
      {{P, 7, 7, 0, P}, {0, 7, P, P, P}, 4},
      {{0xFFFFFFFFFFFFFFFEull, 1ull << 63, 1}, {1, 1ull << 63, 0xFFFFFFFFFFFFFFFEull}, 3},  // unsigned order
  };
  for (const auto &c : cases) {
    // Each point carries its sample number in its offset so that points are seen to move
    // whole; input placeholders carry a mark that survives where they are kept.
    std::vector<VELL__SeekPoint> points;
    // Points with equal sample numbers get equal payloads here, for example 5 ^ 0xABCD = 0xABC8
    // for all three fives, so the test doesn't depend on which duplicate survives.
    for (uint64_t s : c.in) points.push_back(s == P ? VELL__SeekPoint{P, 77, 7} : VELL__SeekPoint{s, s ^ 0xABCD, 9});
    VELL__SeekTable table{static_cast<uint32_t>(points.size()), points.empty() ? nullptr : points.data()};
    const uint32_t kept = VELL__format_seektable_sort(&table);
    EXPECT_EQ(kept, c.kept);
    // The table keeps its size; the number of kept points is known from the return value alone.
    EXPECT_EQ(table.num_points, c.in.size());
    // An ASSERT, because the loop below indexes c.out by positions taken from points.
    ASSERT_EQ(points.size(), c.out.size());
    for (size_t i = 0; i < points.size(); i++) {
      EXPECT_EQ(points[i].sample_number, c.out[i]) << i;
      // Slots from kept onward are filler and must be zeroed. This tells them from placeholders
      // that came in with the input, which still carry 77.
      if (i >= kept) {
        EXPECT_EQ(points[i].stream_offset, 0u) << i;
        EXPECT_EQ(points[i].frame_samples, 0u) << i;
      } else if (points[i].sample_number == P) {
        EXPECT_EQ(points[i].stream_offset, 77u);
      } else {
        EXPECT_EQ(points[i].stream_offset, points[i].sample_number ^ 0xABCD);
        EXPECT_EQ(points[i].frame_samples, 9u);
      }
    }
    // Ties the two functions together: whatever order the input had, a sorted table must pass the
    // legality check.
    EXPECT_TRUE(VELL__format_seektable_is_legal(&table));
  }
}

// A name may use 0x20 to 0x7D except '='. The rows sit on the edges: space and '}' pass, 0x1F and
// '~' (0x7E) fail. An empty name is legal.
TEST(FormatRules, CommentNames) {
  struct Case {
    const char *name;
    bool legal;
  } cases[] = {
      {"TITLE", true}, {"", true},      {" ", true},       {"}", true},         {"a b", true},
      {"A=B", false},  {"=", false},    {"~", false},      {"\x1F", false},     {"\x7F", false},
      {"\xC3\xA9", false},
  };
  for (const auto &c : cases) EXPECT_EQ(VELL__format_vorbiscomment_entry_name_is_legal(c.name), c.legal) << c.name;
}

// Each case is judged counted and, when it holds no NUL, NUL-terminated too; first is the
// length of the sequence at its start, as the terminated examination sees it.
TEST(FormatRules, CommentValuesAndSequenceLengths) {
  // A first of 0 means that no well-formed sequence starts there. It can differ from the verdict,
  // as in "ok \xC3", which begins with a good 1-byte sequence and fails later. Several rows come
  // in pairs around a limit: E0 9F BF would decode to 0x7FF, which fits in two bytes and is
  // over-long, while E0 A0 80 is 0x800, the first value that needs three.
  struct Case {
    std::string bytes;
    bool legal;
    uint32_t first;
  } cases[] = {
      {"", true, 1},  // the terminator itself is a 1-byte sequence
      {"abc", true, 1},
      {"\xC2\x80", true, 2},
      {"\xC3\xA9", true, 2},
      {"\xC0\xAF", false, 0},  // over-long
      {"\xC1\xBF", false, 0},
      {"\xE0\x9F\xBF", false, 0},
      {"\xE0\xA0\x80", true, 3},
      {"\xE2\x82\xAC", true, 3},
      {"\xED\x9F\xBF", true, 3},
      {"\xED\xA0\x80", false, 0},  // surrogate
      {"\xEF\xBF\xBD", true, 3},
      {"\xEF\xBF\xBE", false, 0},
      {"\xEF\xBF\xBF", false, 0},
      {"\xF0\x8F\xBF\xBF", false, 0},
      {"\xF0\x90\x80\x80", true, 4},
      {"\xF4\x90\x80\x80", true, 4},  // above U+10FFFF but of correct form
      {"\xF8\x87\xBF\xBF\xBF", false, 0},
      {"\xF8\x88\x80\x80\x80", true, 5},
      {"\xFC\x83\xBF\xBF\xBF\xBF", false, 0},
      {"\xFC\x84\x80\x80\x80\x80", true, 6},
      {"\x80", false, 0},  // stray continuation
      {"\xFE", false, 0},
      {"\xFF", false, 0},
      {"\xC3\x41", false, 0},      // missing continuation
      {"\xE2\x82", false, 0},      // cut short by the terminator
      {"ok \xC3\xA9 \xE2\x82\xAC", true, 1},
      {"ok \xC3", false, 1},
  };
  for (const auto &c : cases) {
    auto exact = exact_copy(c.bytes);
    EXPECT_EQ(VELL__format_vorbiscomment_entry_value_is_legal(exact.get(), static_cast<uint32_t>(c.bytes.size())),
              c.legal)
        << ::testing::PrintToString(c.bytes);
    // The length 0xFFFFFFFF is no count but asks for a walk up to the terminator. For "\xE2\x82"
    // the third byte read is then the string's closing zero, which is no continuation byte, so the
    // value is illegal here as well.
    EXPECT_EQ(VELL__format_vorbiscomment_entry_value_is_legal(bytes_of(c.bytes), 0xFFFFFFFFu), c.legal)
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(VELL__format_utf8_sequence_length(bytes_of(c.bytes)), c.first) << ::testing::PrintToString(c.bytes);
  }
  // A counted value may hold NUL bytes; a terminated one ends at the first.
  const std::string with_nul("a\0\xC3\xA9", 4), bad_after_nul("a\0\xC0\xAF", 4);
  // Both strings are built with an explicit length of 4, since otherwise the constructor would
  // stop at the embedded NUL. The bad C0 AF lies behind that NUL: the counted call reaches it and
  // fails, the terminated call ends after 'a' and passes.
  EXPECT_TRUE(VELL__format_vorbiscomment_entry_value_is_legal(bytes_of(with_nul), 4));
  EXPECT_FALSE(VELL__format_vorbiscomment_entry_value_is_legal(bytes_of(bad_after_nul), 4));
  EXPECT_TRUE(VELL__format_vorbiscomment_entry_value_is_legal(bytes_of(bad_after_nul), 0xFFFFFFFFu));
  EXPECT_TRUE(VELL__format_vorbiscomment_entry_value_is_legal(nullptr, 0));
}

// A multi-byte lead byte in the last counted position (or a sequence cut by the end) is
// illegal, and nothing at or beyond the end is read: the buffers end exactly at the length.
TEST(FormatRules, CountedWalksStopAtTheEnd) {
  // Each value ends inside a sequence: C3 lacks its second byte, E2 82 its third, and the FC value
  // has five bytes of six.
  const std::string values[] = {"\xC3", "ab\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFC\x80\x80\x80\x80"};
  for (const auto &v : values) {
    auto exact = exact_copy(v);
    EXPECT_FALSE(VELL__format_vorbiscomment_entry_value_is_legal(exact.get(), static_cast<uint32_t>(v.size())))
        << ::testing::PrintToString(v);
    // Puts the same cut sequence behind a legal name, so the entry check must carry the end of the
    // buffer over into its check of the value.
    const std::string entry = "T=" + v;
    auto exact_entry = exact_copy(entry);
    EXPECT_FALSE(VELL__format_vorbiscomment_entry_is_legal(exact_entry.get(), static_cast<uint32_t>(entry.size())))
        << ::testing::PrintToString(entry);
  }
  // A length shorter than the bytes present: what follows the end must not count.
  const std::string full = "\xC3\xA9";
  EXPECT_FALSE(VELL__format_vorbiscomment_entry_value_is_legal(bytes_of(full), 1));
  const std::string entry = "TITLE=x";
  EXPECT_FALSE(VELL__format_vorbiscomment_entry_is_legal(bytes_of(entry), 5));  // '=' lies past the end
  // Six bytes take in the '=' and leave an empty value, which is legal.
  EXPECT_TRUE(VELL__format_vorbiscomment_entry_is_legal(bytes_of(entry), 6));
}

// An entry is split at its first '=', so "A=B=C" is the name A with the value "B=C". The name may
// be empty but the '=' must be there. Each half then follows its own rule: '~' and non-ASCII bytes
// fail in the name, while valid UTF-8 passes in the value, as does a NUL inside the counted
// length.
TEST(FormatRules, CommentEntries) {
  struct Case {
    std::string entry;
    bool legal;
  } cases[] = {
      {"TITLE=", true},
      {"TITLE", false},
      {"", false},
      {"=", true},
      {"=value", true},
      {"A=B=C", true},
      {"TITLE=Caf\xC3\xA9", true},
      {"TITLE=\xC0\xAF", false},
      {"TITLE=\xEF\xBF\xBF", false},
      {"TI~TLE=x", false},
      {"\x1F=x", false},
      {"\xC3\xA9=x", false},
      {std::string("T=a\0b", 5), true},
  };
  for (const auto &c : cases) {
    auto exact = exact_copy(c.entry);
    EXPECT_EQ(VELL__format_vorbiscomment_entry_is_legal(exact.get(), static_cast<uint32_t>(c.entry.size())), c.legal)
        << ::testing::PrintToString(c.entry);
  }
}

namespace {

// Compact description of one track for the tables below; CueSheetHolder turns it into library
// structures. An empty index list is how a lead-out is usually written here.
struct TrackSpec {
  uint64_t offset;
  uint8_t number;
  std::vector<std::pair<uint64_t, uint8_t>> indices;  // (offset, number)
};

// Owns the arrays a VELL__CueSheet points into.
struct CueSheetHolder {
  std::vector<VELL__CueSheetTrack> tracks;
  // One inner vector per track; each track's indices pointer refers to the storage of its inner
  // vector.
  std::vector<std::vector<VELL__CueSheetIndex>> indices;
  VELL__CueSheet sheet{};

  // The order of steps keeps the stored pointers valid. The outer index vector gets its full size
  // first, each inner vector is filled before its data() is taken, and the track array is complete
  // before the sheet points at it. Pushing to one of these vectors afterwards could move its
  // storage and leave a dangling pointer. A copied holder would still point into the original's
  // arrays.
  CueSheetHolder(uint64_t lead_in, const std::vector<TrackSpec> &specs) : indices(specs.size()) {
    for (size_t i = 0; i < specs.size(); i++) {
      for (auto [offset, number] : specs[i].indices) indices[i].push_back({offset, number});
      VELL__CueSheetTrack t{};
      t.offset = specs[i].offset;
      t.number = specs[i].number;
      // The count is narrowed to 8 bits, so a spec must not list more than 255 indices.
      t.num_indices = static_cast<uint8_t>(indices[i].size());
      t.indices = indices[i].empty() ? nullptr : indices[i].data();
      tracks.push_back(t);
    }
    sheet.lead_in = lead_in;
    // Set for every sheet, even those judged without the CD rules. The legal non-CD rows thus show
    // that the check argument, not this flag, turns those rules on.
    sheet.is_cd = true;
    sheet.num_tracks = static_cast<uint32_t>(tracks.size());
    sheet.tracks = tracks.empty() ? nullptr : tracks.data();
  }
};

}  // namespace

// Besides the messages, the rows fix which rule is reported first. A sheet with no tracks and a
// lead-in of 0 breaks two CD rules, and the lead-in is the one named. The row with indices 255 and
// 0 demands a comparison wider than 8 bits, since 255 + 1 would wrap to 0 and look like a proper
// step.
TEST(FormatRules, CueSheetViolationsInOrder) {
  const uint64_t lead_in = 88200;  // 2 seconds, 150 sectors
  // The offset is a whole number of 588-sample sectors and the number is the CD lead-out number,
  // so this track can close CD and non-CD sheets alike without adding a violation.
  const TrackSpec lead_out{588 * 1000, 170, {}};
  struct Case {
    const char *what;
    uint64_t lead_in;
    std::vector<TrackSpec> tracks;
    bool cd;
    const char *violation;  // null: legal
  } cases[] = {
      {"no tracks", 0, {}, false, "cue sheet must have at least one track (the lead-out)"},
      {"no tracks, CD lead-in 0", 0, {}, true, "CD-DA cue sheet must have a lead-in length of at least 2 seconds"},
      {"CD lead-in not sectors", lead_in + 1, {lead_out}, true,
       "CD-DA cue sheet lead-in length must be evenly divisible by 588 samples"},
      {"CD no tracks", lead_in, {}, true, "cue sheet must have at least one track (the lead-out)"},
      {"CD lead-out number", lead_in, {{0, 1, {{0, 1}}}, {588, 99, {}}}, true,
       "CD-DA cue sheet must have a lead-out track number 170 (0xAA)"},
      {"track number 0", 0, {{0, 0, {{0, 1}}}, {588, 2, {}}}, false, "cue sheet may not have a track number 0"},
      {"CD track number 100", lead_in, {{0, 100, {{0, 1}}}, lead_out}, true,
       "CD-DA cue sheet track number must be 1-99 or 170"},
      {"CD track offset", lead_in, {{100, 1, {{0, 1}}}, lead_out}, true,
       "CD-DA cue sheet track offset must be evenly divisible by 588 samples"},
      {"CD lead-out offset", lead_in, {{0, 1, {{0, 1}}}, {100, 170, {}}}, true,
       "CD-DA cue sheet lead-out offset must be evenly divisible by 588 samples"},
      {"track without index", 0, {{0, 1, {}}, lead_out}, false, "cue sheet track must have at least one index point"},
      {"first index 2", 0, {{0, 1, {{0, 2}}}, lead_out}, false, "cue sheet track's first index number must be 0 or 1"},
      {"CD index offset", lead_in, {{0, 1, {{0, 1}, {1, 2}}}, lead_out}, true,
       "CD-DA cue sheet track index offset must be evenly divisible by 588 samples"},
      {"index gap", 0, {{0, 1, {{0, 0}, {5, 2}}}, lead_out}, false, "cue sheet track index numbers must increase by 1"},
      {"index numbers do not wrap", 0, {{0, 1, {{0, 1}}}, {9, 170, {{0, 255}, {1, 0}}}}, false,
       "cue sheet track index numbers must increase by 1"},
      {"legal CD", lead_in, {{0, 1, {{0, 0}, {588, 1}, {1176, 2}}}, {588 * 2, 99, {{0, 1}}}, lead_out}, true, nullptr},
      {"legal lead-out only", lead_in, {lead_out}, true, nullptr},
      {"legal non-CD free numbers and offsets", 0, {{1, 200, {{3, 1}}}, {7, 5, {}}}, false, nullptr},
      {"CD rules ignored without the check", 0, {{100, 100, {{1, 1}}}, {5, 1, {}}}, false, nullptr},
  };
  for (const auto &c : cases) {
    CueSheetHolder h(c.lead_in, c.tracks);
    // A sentinel: on a legal sheet the text must still be there afterwards, so the pointer may be
    // written only on failure.
    const char *violation = "untouched";
    const bool legal = VELL__format_cuesheet_is_legal(&h.sheet, c.cd, &violation);
    EXPECT_EQ(legal, c.violation == nullptr) << c.what;
    EXPECT_STREQ(violation, c.violation ? c.violation : "untouched") << c.what;
    // The reason is optional; a null pointer must be accepted and must not change the verdict.
    EXPECT_EQ(VELL__format_cuesheet_is_legal(&h.sheet, c.cd, nullptr), legal) << c.what;
  }
}

// The MIME type allows 0x20 to 0x7E, one character more than a comment name, so '~' is legal here.
// Both texts may be empty.
TEST(FormatRules, PictureLegality) {
  const char *mime_text = "MIME type string must contain only printable ASCII characters (0x20-0x7e)";
  const char *desc_text = "description string must be valid UTF-8";
  struct Case {
    std::string mime, description;
    const char *violation;
  } cases[] = {
      {"image/png", "cover", nullptr},
      {"", "", nullptr},
      {"~ -->", "Caf\xC3\xA9", nullptr},
      {"image/\x7F", "x", mime_text},
      {"image\x1F", "x", mime_text},
      {"image/\xC3\xA9", "x", mime_text},
      {"image/png", "\xC0\xAF", desc_text},
      {"image/png", "ab\xC3", desc_text},  // the terminator cuts the sequence
      {"\x7F", "\xC0\xAF", mime_text},     // the MIME type is checked first
  };
  for (const auto &c : cases) {
    // The picture takes non-const pointers while the case is const, hence the local copies. They
    // live until the end of the iteration and supply the terminators that mark the ends of both
    // texts.
    std::string mime = c.mime, description = c.description;
    VELL__Picture picture{};
    picture.mime_type = mime.data();
    picture.description = reinterpret_cast<uint8_t *>(description.data());
    const char *violation = "untouched";
    EXPECT_EQ(VELL__format_picture_is_legal(&picture, &violation), c.violation == nullptr) << c.mime;
    EXPECT_STREQ(violation, c.violation ? c.violation : "untouched") << c.mime;
  }
}

TEST(FormatRules, PartitionOrders) {
  // The order is the number of times the block size can be halved evenly, capped at 15. 4608 is
  // 512 * 9, which gives 9; 65536 could be halved 16 times and is capped.
  struct FromSize {
    uint32_t blocksize, order;
  } from_size[] = {{1, 0}, {3, 0}, {192, 6}, {4096, 12}, {4608, 9}, {32768, 15}, {65536, 15}, {0x80000000u, 15}};
  for (const auto &c : from_size)
    EXPECT_EQ(VELL__format_partition_order_from_blocksize(c.blocksize), c.order) << c.blocksize;

  // Starting from the limit, the order drops until blocksize >> order is above the predictor
  // order, so that the first partition keeps samples after the warm-up. Order 0 is the floor and
  // is returned even where this doesn't hold, as for 16 samples and predictor order 100. For {3,
  // 1152, 4} the quotient is 144, so the limit itself stands.
  struct Limited {
    uint32_t limit, blocksize, predictor_order, order;
  } limited[] = {
      {8, 4096, 32, 6},  // 4096 >> 7 = 32 is not above 32
      {15, 4096, 0, 12},
      {0, 16, 100, 0},
      {8, 16, 100, 0},
      {4, 4096, 4095, 0},
      {3, 1152, 4, 3},
      {40, 0xFFFFFFFFu, 0, 31},  // orders of 32 and more leave no sample
      {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 30},
  };
  for (const auto &c : limited)
    EXPECT_EQ(VELL__format_partition_order_limited(c.limit, c.blocksize, c.predictor_order), c.order)
        << c.limit << " " << c.blocksize << " " << c.predictor_order;

  // This function joins the two rules above: 4096 alone would allow 12, and a predictor order of
  // 32 lowers that to 6.
  EXPECT_EQ(VELL__format_partition_order_limit(4096, 32), 6u);
  EXPECT_EQ(VELL__format_partition_order_limit(4608, 0), 9u);
  EXPECT_EQ(VELL__format_partition_order_limit(4096, 0), 12u);
}

// Follows one table through its life: init, growth by ensure, refusal of orders that are too
// large, and clear. Each stage relies on the contents left by the stage before, so the steps can't
// be reordered.
TEST(FormatRules, RicePartitionTable) {
  VELL__RicePartitionTable table;
  // Fills the structure with junk first, so that the checks pass only if init itself sets the
  // three fields.
  std::memset(&table, 0xA5, sizeof table);
  VELL__rice_partition_table_init(&table);
  EXPECT_EQ(table.parameter, nullptr);
  EXPECT_EQ(table.raw_bits, nullptr);
  EXPECT_EQ(table.capacity_order, 0u);

  // A fresh table asked for order 0 still gets its single entry.
  ASSERT_TRUE(VELL__rice_partition_table_ensure(&table, 0));
  // capacity_order is 0 both for a table without arrays and for one with a single entry. Only the
  // pointers tell the two apart, so ensure can't decide by the order alone.
  ASSERT_NE(table.parameter, nullptr);
  ASSERT_NE(table.raw_bits, nullptr);
  table.parameter[0] = 1;
  EXPECT_EQ(table.raw_bits[0], 0u);

  ASSERT_TRUE(VELL__rice_partition_table_ensure(&table, 6));
  EXPECT_EQ(table.capacity_order, 6u);
  // An order of 6 means 1 << 6 = 64 entries. They are given recognisable values so that the later
  // calls show what is kept and what is cleared.
  for (uint32_t i = 0; i < 64; i++) {
    EXPECT_EQ(table.raw_bits[i], 0u) << i;
    table.parameter[i] = i;
    table.raw_bits[i] = 9;
  }
  // Remembered to show that a request for a smaller order neither reallocates nor clears.
  const uint32_t *parameter = table.parameter, *raw_bits = table.raw_bits;
  ASSERT_TRUE(VELL__rice_partition_table_ensure(&table, 4));  // already large enough: nothing changes
  EXPECT_EQ(table.capacity_order, 6u);
  EXPECT_EQ(table.parameter, parameter);
  EXPECT_EQ(table.raw_bits, raw_bits);
  EXPECT_EQ(table.raw_bits[5], 9u);

  ASSERT_TRUE(VELL__rice_partition_table_ensure(&table, 7));
  EXPECT_EQ(table.capacity_order, 7u);
  // Growth zeroes the whole raw_bits array, including the 64 entries that held 9.
  for (uint32_t i = 0; i < 128; i++) EXPECT_EQ(table.raw_bits[i], 0u) << i;
  for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(table.parameter[i], i) << i;  // kept, not cleared
  // Marks the last entry of the 128, so the refusals below can be seen to leave the array at its
  // full size.
  table.parameter[127] = 3;

  // Orders whose arrays cannot be sized in 32 bits are refused with the table intact.
  for (uint32_t order : {31u, 32u, 40u}) {
    // Order 31 would need 2^31 entries of 4 bytes, which is 2^33 bytes. For 32 and 40 even the
    // shift that yields the entry count is undefined in 32 bits, so the order must be tested
    // before shifting.
    EXPECT_FALSE(VELL__rice_partition_table_ensure(&table, order)) << order;
    EXPECT_EQ(table.capacity_order, 7u);
    EXPECT_EQ(table.parameter[127], 3u);
  }

  // Clearing brings the table back to the state that init leaves.
  VELL__rice_partition_table_clear(&table);
  EXPECT_EQ(table.parameter, nullptr);
  EXPECT_EQ(table.raw_bits, nullptr);
  EXPECT_EQ(table.capacity_order, 0u);
}
