#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grabbag/seektable.h"
#include "support/metadata_objects.h"

namespace {

constexpr uint64_t P = VELL__SEEKPOINT_PLACEHOLDER;

std::vector<uint64_t> sample_numbers(const VELL__MetadataObject *table) {
  std::vector<uint64_t> v;
  for (uint32_t i = 0; i < table->data.seek_table.num_points; i++)
    v.push_back(table->data.seek_table.points[i].sample_number);
  return v;
}

}  // namespace

TEST(SeektableSpecification, Items) {
  const struct Case {
    const char *spec;
    bool only_placeholders;
    uint64_t total;
    uint32_t rate;
    std::vector<uint64_t> points;
    bool real;
  } cases[] = {
      {"10s;", false, 441000, 44100, {0}, true},
      {"10s;", false, 0, 44100, {}, false},
      {"1s;", false, 100000, 44100, {0, 44100, 88200}, true},
      {"2.5s;", false, 300000, 44100, {0, 110250, 220500}, true},
      {"X;X;X;", false, 0, 44100, {P, P, P}, false},
      {"X;X;X;", true, 1000, 44100, {P, P, P}, false},
      {"100x;", false, 0, 44100, {}, false},
      {"4x;", false, 10, 44100, {0, 2, 5, 7}, true},
      {"4410;4410;", false, 0, 44100, {4410}, true},
      {"0;", false, 0, 44100, {0}, true},
      {"0.0s;0x;", false, 1000, 44100, {}, true},
      {"1000;", true, 0, 44100, {}, true},
      {"5;7", false, 0, 44100, {5}, true},
      {"", false, 0, 44100, {}, false},
      {";;", false, 0, 44100, {}, false},
      {"12abc;0abc;abc;", false, 0, 44100, {12}, true},
      {"999;1000;1001;", false, 1000, 44100, {999}, true},
      {"300;X;100;200;100;", false, 0, 44100, {100, 200, 300, P}, true},
      {"x;", false, 1000, 44100, {}, true},   // "x" alone is a count of 0
      {"Xs;", false, 1000, 44100, {}, true},  // not "X": no placeholder, and no seconds
      // A negative number is no sample number: skipped, also a lone sign.
      {"-5;-;-0;", false, 0, 44100, {}, true},
      // Past 64 bits a number would wrap into a valid-looking one; it is skipped instead.
      {"18446744073709551616;18446744073709551617;", false, 0, 44100, {}, true},
      {"18446744073709551614;", false, 0, 44100, {18446744073709551614u}, true},
      // More points than samples give every sample once.
      {"99999999999x;", false, 5, 44100, {0, 1, 2, 3, 4}, true},
      // A spacing beyond 32 bits is kept whole, not cut to its low bits.
      {"100000s;", false, 20000000000, 44100, {0, 4410000000, 8820000000, 13230000000, 17640000000}, true},
      {"97392.75s;", false, 4294967296 * 2 + 1, 44100, {0, 4295020275}, true},
      // Seconds beyond any integer width, infinite or not a number.
      {"1e300s;", false, 1000, 44100, {0}, true},
      {"infs;", false, 1000, 44100, {0}, true},
      {"nans;", false, 1000, 44100, {}, true},
      {"0.00001s;", false, 1000, 44100, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    MetadataObjectPtr table = new_object(VELL__METADATA_TYPE_SEEKTABLE);
    ASSERT_TRUE(table);
    bool real = !c.real;
    EXPECT_TRUE(grabbag__seektable_parse_specification(c.spec, c.only_placeholders, c.total, c.rate, table.get(), &real));
    EXPECT_EQ(sample_numbers(table.get()), c.points);
    EXPECT_EQ(real, c.real);
    EXPECT_EQ(table->length, 18 * table->data.seek_table.num_points);
    for (uint32_t i = 0; i < table->data.seek_table.num_points; i++) {
      EXPECT_EQ(table->data.seek_table.points[i].stream_offset, 0u);
      EXPECT_EQ(table->data.seek_table.points[i].frame_samples, 0u);
    }
  }
}

TEST(SeektableSpecification, AddsToExistingPointsAndAcceptsNoFlag) {
  MetadataObjectPtr table = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  ASSERT_TRUE(table);
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_append_point(table.get(), 50));
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_append_point(table.get(), 50));
  EXPECT_TRUE(grabbag__seektable_parse_specification("10;X;", false, 0, 44100, table.get(), nullptr));
  EXPECT_EQ(sample_numbers(table.get()), (std::vector<uint64_t>{10, 50, P}));
}

TEST(SeektableSpecification, RefusesMorePointsThanOneBlockHolds) {
  constexpr uint64_t kCapacity = VELL__MAX_METADATA_BLOCK_LENGTH / 18;  // 932067
  const struct {
    const char *spec;
    uint64_t total;
    uint32_t rate;
    bool accepted;
  } cases[] = {
      {"932067x;", 1u << 30, 44100, true},
      {"932068x;", 1u << 30, 44100, false},
      // A length from a damaged header at a very low rate: billions of 10-second points.
      {"10s;", uint64_t{1} << 40, 3, false},
      {"1s;", kCapacity, 1, true},
      {"1s;", kCapacity + 1, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    MetadataObjectPtr table = new_object(VELL__METADATA_TYPE_SEEKTABLE);
    ASSERT_TRUE(table);
    EXPECT_EQ(grabbag__seektable_parse_specification(c.spec, false, c.total, c.rate, table.get(), nullptr), c.accepted);
    if (c.accepted) {
      EXPECT_LE(table->data.seek_table.num_points, kCapacity);
    }
  }
  // The capacity counts the points already there.
  MetadataObjectPtr table = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  ASSERT_TRUE(VELL__metadata_object_seekpoint_template_append_point(table.get(), 7));
  EXPECT_FALSE(grabbag__seektable_parse_specification("932067x;", false, 1u << 30, 44100, table.get(), nullptr));
}
