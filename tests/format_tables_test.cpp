/*
 * Pins the library's constant texts and the numeric codes chosen for block sizes, sample rates,
 * sample sizes and coded numbers. Block size codes are also mapped back, so writer and reader
 * tables can't drift apart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "libvell/format.h"

TEST(FormatTables, TextsAndNames) {
  EXPECT_STREQ(VELL__library_version_string, "1.2.1");
  EXPECT_STREQ(VELL__library_vendor_string, "reference libVELL 1.2.1 20070917");
  EXPECT_EQ(std::strlen(VELL__library_vendor_string), 32u);
  // Compared as four raw bytes, so no terminator is required.
  EXPECT_EQ(0, std::memcmp(VELL__stream_marker, "vElL", 4));
  EXPECT_STREQ(VELL__MetadataTypeNames[VELL__METADATA_TYPE_PICTURE], "PICTURE");
  EXPECT_STREQ(VELL__PictureTypeNames[20], "Publisher/Studio logotype");
  EXPECT_STREQ(VELL__FrameNumberTypeNames[1], "FRAME_NUMBER_TYPE_SAMPLE_NUMBER");
  EXPECT_FALSE(VELL__API_SUPPORTS_OGG);
}

TEST(FormatTables, WriterCodesMatchReaderTables) {
  struct { uint32_t size, code; } blocks[] = {
      {192, 1}, {576, 2}, {4608, 5}, {256, 8}, {4096, 12}, {32768, 15},
      {100, 6}, {1, 6}, {257, 7}, {1000, 7}, {65535, 7}, {65536, 7}};
  for (auto b : blocks) {
    EXPECT_EQ(VELL__format_blocksize_code(b.size), b.code) << b.size;
    // Codes 6 and 7 cover many sizes (100 and 1 share code 6), so they have no single size to map
    // back to.
    if (b.code != 6 && b.code != 7) {
      EXPECT_EQ(VELL__format_blocksize_from_code(b.code), b.size);
    }
  }
  // Where no fixed code fits, the smallest tail wins: 255000 is 255 kHz and fits a byte, while
  // 256000 needs tens of Hz.
  struct { uint32_t rate, code; } rates[] = {
      {88200, 1}, {44100, 9}, {96000, 11}, {22050, 6}, {22000, 12},
      {11025, 13}, {100010, 14}, {100001, 0}, {255000, 12}, {256000, 14}};
  for (auto r : rates) EXPECT_EQ(VELL__format_sample_rate_code(r.rate), r.code) << r.rate;
  struct { uint32_t bps, code; } sizes[] = {{8, 1}, {12, 2}, {16, 4}, {20, 5}, {24, 6}, {32, 0}, {4, 0}};
  for (auto s : sizes) EXPECT_EQ(VELL__format_sample_size_code(s.bps), s.code) << s.bps;
  EXPECT_EQ(VELL__format_sample_size_from_code(3), 0u);
  EXPECT_EQ(VELL__format_coded_number_length(0x7F), 1u);
  EXPECT_EQ(VELL__format_coded_number_length(0x7FFFFFFF), 6u);
  EXPECT_EQ(VELL__format_coded_number_length(0xFFFFFFFFFull), 7u);
}
