// SEEKTABLE editing and seek point templates.
#include <gtest/gtest.h>

#include <vector>

#include "support/metadata_objects.h"

namespace {

// The sample number that marks a point as a placeholder. In a legal table these points come last,
// and unlike real sample numbers they may repeat.
constexpr uint64_t PH = VELL__SEEKPOINT_PLACEHOLDER;

// Reads only the sample numbers, in table order, so a comparison through it says nothing of
// offsets or frame sizes; the tests check those fields separately.
std::vector<uint64_t> samples_of(const VELL__MetadataObject *object) {
  std::vector<uint64_t> samples;
  const VELL__SeekTable &table = object->data.seek_table;
  for (uint32_t i = 0; i < table.num_points; i++) samples.push_back(table.points[i].sample_number);
  return samples;
}

// Builds a table through the template append, which keeps the given order and duplicates, so the
// sort test can start from unsorted input. The check is EXPECT because gtest's ASSERT needs a
// function returning void.
MetadataObjectPtr table_of(std::vector<uint64_t> samples) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_points(
      object.get(), samples.data(), static_cast<uint32_t>(samples.size())));
  return object;
}

TEST(MetadataSeekTable, ResizeInsertDelete) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  object->length = 7;  // a table with no array resized to 0 changes nothing
  ASSERT_TRUE(VELL__metadata_object_seektable_resize_points(object.get(), 0));
  // A length recomputed from zero points would be 0, so the odd 7 shows that the call left it
  // alone.
  EXPECT_EQ(object->length, 7u);

  ASSERT_TRUE(VELL__metadata_object_seektable_resize_points(object.get(), 3));
  // Filled in before the table grows, so that the next resize has real values to carry over.
  VELL__metadata_object_seektable_set_point(object.get(), 0, {10, 100, 4096});
  ASSERT_TRUE(VELL__metadata_object_seektable_resize_points(object.get(), 5));
  EXPECT_EQ(samples_of(object.get()), (std::vector<uint64_t>{10, PH, PH, PH, PH}));
  // Each point takes 18 bytes in the block: 5 * 18 = 90.
  EXPECT_EQ(object->length, 90u);
  // New points are complete placeholders, and the points kept keep all their fields.
  EXPECT_EQ(object->data.seek_table.points[4].stream_offset, 0u);
  EXPECT_EQ(object->data.seek_table.points[4].frame_samples, 0u);
  EXPECT_EQ(object->data.seek_table.points[0].stream_offset, 100u);

  // Three inserts take the table from 5 to 8 points. Index 1 shifts the placeholders up, index 6
  // equals the count by then and so appends, and index 0 shifts everything.
  ASSERT_TRUE(VELL__metadata_object_seektable_insert_point(object.get(), 1, {20, 0, 0}));
  ASSERT_TRUE(VELL__metadata_object_seektable_insert_point(object.get(), 6, {30, 0, 0}));
  ASSERT_TRUE(VELL__metadata_object_seektable_insert_point(object.get(), 0, {5, 0, 0}));
  EXPECT_EQ(samples_of(object.get()), (std::vector<uint64_t>{5, 10, 20, PH, PH, PH, PH, 30}));
  // Not legal because 30 comes after placeholders, so the sample numbers do not ascend.
  EXPECT_FALSE(VELL__metadata_object_seektable_is_legal(object.get()));
  // The last point goes first, while index 7 still names it; deleting index 0 beforehand would
  // have moved it to 6.
  ASSERT_TRUE(VELL__metadata_object_seektable_delete_point(object.get(), 7));
  ASSERT_TRUE(VELL__metadata_object_seektable_delete_point(object.get(), 0));
  EXPECT_EQ(samples_of(object.get()), (std::vector<uint64_t>{10, 20, PH, PH, PH, PH}));
  EXPECT_TRUE(VELL__metadata_object_seektable_is_legal(object.get()));
  EXPECT_EQ(object->length, 6u * 18);

  // With an array present, resizing to 0 drops the array and sets the length to 0, unlike the call
  // at the start of the test.
  ASSERT_TRUE(VELL__metadata_object_seektable_resize_points(object.get(), 0));
  EXPECT_EQ(object->data.seek_table.points, nullptr);
  EXPECT_EQ(object->length, 0u);
}

TEST(MetadataSeekTable, Templates) {
  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*append)(VELL__MetadataObject *);
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {"spaced 4 over 10",
       [](VELL__MetadataObject *o) {
         // Point j lies at 10 * j / 4 rounded down: 0, 2.5, 5 and 7.5 become 0, 2, 5 and 7.
         return VELL__metadata_object_seekpoint_template_append_spaced_points(o, 4, 10);
       },
       {0, 2, 5, 7}},
      {"spaced by 300 over 1000",
       [](VELL__MetadataObject *o) {
         return VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 300,
                                                                                         1000);
       },
       {0, 300, 600, 900}},
      {"spaced by 300 over 900",
       [](VELL__MetadataObject *o) {
         // A point at 900 would equal the total, one past the last sample 899, so the table ends
         // at 600.
         return VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 300,
                                                                                         900);
       },
       {0, 300, 600}},
      {"spaced by 11 over 30",
       [](VELL__MetadataObject *o) {
         // The spacing stays exactly 11; spreading three points evenly over 30 would give 0, 10,
         // 20 instead.
         return VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 11, 30);
       },
       {0, 11, 22}},
      // A total this large would wrap a 64-bit total * j.
      {"spaced 3 over 2^63",
       [](VELL__MetadataObject *o) {
         // For j = 2 the product would be 2^64, which wraps to 0, while the right result is 2^64 /
         // 3 rounded down.
         return VELL__metadata_object_seekpoint_template_append_spaced_points(o, 3, 1ull << 63);
       },
       {0, 0x2AAAAAAAAAAAAAAAull, 0x5555555555555555ull}},
      {"placeholders",
       [](VELL__MetadataObject *o) {
         return VELL__metadata_object_seekpoint_template_append_placeholders(o, 2);
       },
       {PH, PH}},
      {"one point",
       [](VELL__MetadataObject *o) {
         return VELL__metadata_object_seekpoint_template_append_point(o, 44100);
       },
       {44100}},
      {"nothing to add",
       [](VELL__MetadataObject *o) {
         // A zero count, total or spacing is a success that adds nothing, and a null array is
         // accepted with a count of 0. The && chain makes the case fail if one call does.
         return VELL__metadata_object_seekpoint_template_append_placeholders(o, 0) &&
                VELL__metadata_object_seekpoint_template_append_points(o, nullptr, 0) &&
                VELL__metadata_object_seekpoint_template_append_spaced_points(o, 0, 100) &&
                VELL__metadata_object_seekpoint_template_append_spaced_points(o, 5, 0) &&
                VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 0, 9) &&
                VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 9, 0);
       },
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Appended after what the table already holds, with offsets and sizes left to the encoder.
    MetadataObjectPtr object = table_of({1});
    ASSERT_TRUE(c.append(object.get()));
    std::vector<uint64_t> expected = {1};
    // The point 1 must stay in front even where the template starts at 0: appending does not sort.
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(samples_of(object.get()), expected);
    EXPECT_EQ(object->length, 18u * expected.size());
    for (uint32_t i = 0; i < object->data.seek_table.num_points; i++) {
      EXPECT_EQ(object->data.seek_table.points[i].stream_offset, 0u);
      EXPECT_EQ(object->data.seek_table.points[i].frame_samples, 0u);
    }
  }
}

TEST(MetadataSeekTable, SortWithAndWithoutCompaction) {
  MetadataObjectPtr loose = table_of({10, 5, PH, 5});
  // Sorting gives 5, 5, 10, PH. The second 5 is dropped and, without compaction, its slot becomes
  // a placeholder at the end, so the count stays 4 and the length 4 * 18 = 72.
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_sort(loose.get(), false));
  EXPECT_EQ(samples_of(loose.get()), (std::vector<uint64_t>{5, 10, PH, PH}));
  EXPECT_EQ(loose->length, 72u);
  EXPECT_TRUE(VELL__metadata_object_seektable_is_legal(loose.get()));

  MetadataObjectPtr compact = table_of({10, 5, PH, 5});
  // Compaction gives up the duplicate's slot, leaving 3 points and 54 bytes. The placeholder that
  // was there from the start is kept.
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_sort(compact.get(), true));
  EXPECT_EQ(samples_of(compact.get()), (std::vector<uint64_t>{5, 10, PH}));
  EXPECT_EQ(compact->length, 54u);

  MetadataObjectPtr empty = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  // A table with no array sorts successfully and still has none afterwards.
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_sort(empty.get(), true));
  EXPECT_EQ(empty->data.seek_table.num_points, 0u);
  EXPECT_EQ(empty->data.seek_table.points, nullptr);
}

TEST(MetadataSeekTable, CountsPastTheLimitFailWithoutChange) {
  MetadataObjectPtr object = table_of({1, 2, 3});
  const uint32_t limit = VELL__METADATA_SEEKTABLE_MAX_POINTS;
  // 2^32 / 18 points would be a 4 GB stored body; neither it nor one past the limit is taken.
  for (uint32_t count : {limit + 1, 238609294u, 0xFFFFFFFFu}) {
    // 238609294 * 18 is 4294967292, which just fits 32 bits, so checking the byte size for a wrap
    // would not be enough to refuse it.
    EXPECT_FALSE(VELL__metadata_object_seektable_resize_points(object.get(), count)) << count;
  }
  MetadataObjectPtr fresh = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  // A refused resize must not leave an array behind on a table that had none.
  EXPECT_FALSE(VELL__metadata_object_seektable_resize_points(fresh.get(), 0xFFFFFFFFu));
  EXPECT_EQ(fresh->data.seek_table.points, nullptr);

  // Appends whose total would wrap 32 bits or pass the limit.
  EXPECT_FALSE(
      VELL__metadata_object_seekpoint_template_append_placeholders(object.get(), 0xFFFFFFFEu));
  // One past the limit: 3 points held plus limit - 2 new ones make limit + 1.
  EXPECT_FALSE(
      VELL__metadata_object_seekpoint_template_append_placeholders(object.get(), limit - 2));
  // 3 + 0xFFFFFFFF would wrap to 2, a count smaller than the table already has.
  EXPECT_FALSE(VELL__metadata_object_seekpoint_template_append_spaced_points(object.get(),
                                                                             0xFFFFFFFFu, 100));
  // A spacing of 1 asks for 2^40 points, whose low 32 bits are 0: cut to 32 bits, the request
  // would pass as nothing to add.
  EXPECT_FALSE(VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(
      object.get(), 1, 1ull << 40));
  // Here the low 32 bits are 2, so a cut count would quietly append two points.
  EXPECT_FALSE(VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(
      object.get(), 1, 0x100000002ull));
  // Checked once after all the refusals, since none of them may alter the points or the length.
  EXPECT_EQ(samples_of(object.get()), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(object->length, 54u);
}

}  // namespace
