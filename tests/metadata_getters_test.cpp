// One-call getters on real streams: the first block of a type, the best matching picture, and
// false with nothing returned when there is no such block or no readable stream.
#include <gtest/gtest.h>

#include <cstring>

#include "support/edit_streams.h"
#include "support/metadata_objects.h"

namespace {

// The largest 32-bit value, so as an upper limit it lets every picture through.
constexpr uint32_t kAll = 0xFFFFFFFFu;
// The same bit pattern cast to the picture type enum; the getter takes it to mean that the type
// does not matter.
const auto kAnyType = static_cast<VELL__PictureType>(0xFFFFFFFFu);

// Writes a playable stream with STREAMINFO first, then the extra blocks, then real frames. The
// file name is fixed, so a second call with the same directory replaces the earlier stream and
// returns the same path.
std::string stream_file(const ScratchDir &dir, const std::vector<RawBlock> &extra) {
  std::vector<RawBlock> blocks = {{VELL__METADATA_TYPE_STREAMINFO, real_stream().streaminfo}};
  blocks.insert(blocks.end(), extra.begin(), extra.end());
  const std::string name = dir.path("g.vell");
  write_file(name, concat({stream_head(blocks), real_stream().frames}));
  return name;
}

// The picture data is the single byte tag, which tells the tests which of several pictures a
// getter returned.
RawBlock picture(uint32_t type, const char *mime, const char *description, uint32_t width,
                 uint32_t height, uint32_t depth, uint8_t tag) {
  return {VELL__METADATA_TYPE_PICTURE,
          picture_body(type, mime, description, width, height, depth, 0, Bytes{tag})};
}

// Each getter is tried on a stream that has its block, and then on a file that is not native and
// on one that does not exist. STREAMINFO goes into an object the caller provides, while the other
// getters return a new object through a pointer.
TEST(MetadataGetters, StreamInfoTagsAndCueSheet) {
  ScratchDir dir;
  const std::string name = stream_file(
      dir, {{VELL__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body("first", {"A=1"})},
            {VELL__METADATA_TYPE_PADDING, Bytes(10)},
            {VELL__METADATA_TYPE_VORBIS_COMMENT, vorbis_comment_body("second", {"B=2"})}});

  VELL__MetadataObject info;
  std::memset(&info, 0, sizeof info);
  ASSERT_TRUE(VELL__metadata_get_streaminfo(name.c_str(), &info));
  EXPECT_EQ(info.type, VELL__METADATA_TYPE_STREAMINFO);
  EXPECT_EQ(info.length, 34u);
  EXPECT_EQ(info.data.stream_info.channels, 2u);
  // The total counts samples per channel, so for this two-channel stream it equals the length of
  // one channel and not the sum of both.
  EXPECT_EQ(info.data.stream_info.total_samples, real_stream().samples[0].size());

  VELL__MetadataObject *tags = nullptr;
  ASSERT_TRUE(VELL__metadata_get_tags(name.c_str(), &tags));
  // The returned object belongs to the caller; the owning pointer deletes it at the end of the
  // test.
  MetadataObjectPtr owned_tags(tags);
  EXPECT_EQ(entry_text(tags->data.vorbis_comment.vendor_string), "first");
  EXPECT_EQ(comment_texts(tags), std::vector<std::string>{"A=1"});

  // Starts as a non-null pointer, so the null seen afterwards must have been stored by the failing
  // getter.
  VELL__MetadataObject *cuesheet = reinterpret_cast<VELL__MetadataObject *>(&info);
  EXPECT_FALSE(VELL__metadata_get_cuesheet(name.c_str(), &cuesheet));
  EXPECT_EQ(cuesheet, nullptr);

  // This replaces the file used so far, so name now leads to the cue sheet stream as well.
  const std::string with_cue = stream_file(
      dir, {{VELL__METADATA_TYPE_CUESHEET, cuesheet_body("123", 0, false, {{0, 1, "", true, {{0, 1}}}})}});
  ASSERT_TRUE(VELL__metadata_get_cuesheet(with_cue.c_str(), &cuesheet));
  MetadataObjectPtr owned_cue(cuesheet);
  EXPECT_STREQ(cuesheet->data.cue_sheet.media_catalog_number, "123");
  EXPECT_EQ(cuesheet->data.cue_sheet.num_tracks, 1u);

  // Nothing to read: every getter says false and returns nothing.
  const std::string not_native = dir.path("x.wav");
  write_file(not_native, text_bytes("RIFF\x24\0\0\0WAVEfmt "));
  for (const std::string &bad : {not_native, dir.path("missing.vell")}) {
    VELL__MetadataObject untouched;
    // A known fill pattern shows that a failed STREAMINFO getter leaves the caller's object as it
    // was.
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_FALSE(VELL__metadata_get_streaminfo(bad.c_str(), &untouched));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&untouched)[0], 0x5A);
    // The pointer leads to an object on the stack, so the getter has to overwrite it without
    // deleting what it pointed to.
    VELL__MetadataObject *out = &untouched;
    EXPECT_FALSE(VELL__metadata_get_tags(bad.c_str(), &out));
    EXPECT_EQ(out, nullptr);
    out = &untouched;
    EXPECT_FALSE(VELL__metadata_get_picture(bad.c_str(), &out, kAnyType, nullptr, nullptr, kAll,
                                            kAll, kAll, kAll));
    EXPECT_EQ(out, nullptr);
  }
}

// Three of the four pictures have the same area, 100 * 100 = 200 * 50 = 10000, so depth and then
// file order have to decide. Each case narrows the candidates by one criterion and leaves the
// others open.
TEST(MetadataGetters, PictureChoice) {
  ScratchDir dir;
  const std::string name =
      stream_file(dir, {picture(3, "image/png", "front", 100, 100, 24, 1),
                        {VELL__METADATA_TYPE_PADDING, Bytes(3)},
                        picture(4, "image/jpeg", "back", 200, 50, 32, 2),
                        picture(3, "image/png", "front again", 100, 100, 32, 3),
                        picture(5, "image/gif", "", 10, 10, 8, 4)});
  // Without a filter, depth 32 rules out picture 1, and 2 wins because it comes before 3. The
  // description must match in full: "front" finds 1 and not "front again". A width limit of 99
  // leaves only the 10 by 10 picture, and a depth limit of 24 leaves 1 and 4, of which 1 is
  // larger.
  const struct {
    const char *name;
    VELL__PictureType type;
    const char *mime;
    const char *description;
    uint32_t max_width, max_height, max_depth;
    int tag;  // the chosen picture's data byte, or -1 for none
  } cases[] = {
      {"largest, deeper wins an equal area, first wins a tie", kAnyType, nullptr, nullptr, kAll,
       kAll, kAll, 2},
      {"by type", VELL__PICTURE_TYPE_COVER_FRONT, nullptr, nullptr, kAll, kAll, kAll, 3},
      {"by MIME type", kAnyType, "image/png", nullptr, kAll, kAll, kAll, 3},
      {"by description", kAnyType, nullptr, "front", kAll, kAll, kAll, 1},
      {"width limit", kAnyType, nullptr, nullptr, 99, kAll, kAll, 4},
      {"depth limit", kAnyType, nullptr, nullptr, kAll, kAll, 24, 1},
      {"no match", VELL__PICTURE_TYPE_MEDIA, nullptr, nullptr, kAll, kAll, kAll, -1},
      {"MIME types compare exactly", kAnyType, "image/PNG", nullptr, kAll, kAll, kAll, -1},
  };
  for (const auto &c : cases) {
    VELL__MetadataObject *chosen = nullptr;
    const bool found = VELL__metadata_get_picture(
        name.c_str(), &chosen, c.type, c.mime, reinterpret_cast<const uint8_t *>(c.description),
        c.max_width, c.max_height, c.max_depth, kAll);
    // Takes ownership before the checks, so the picture is released even when one of them fails;
    // it may be null here.
    MetadataObjectPtr owned(chosen);
    EXPECT_EQ(found, c.tag >= 0) << c.name;
    // Testing found as well keeps a failed case from reading through a null pointer.
    if (c.tag >= 0 && found) {
      EXPECT_EQ(chosen->data.picture.data[0], c.tag) << c.name;
    } else {
      EXPECT_EQ(chosen, nullptr) << c.name;
    }
  }

  // A picture of no area and no depth is never chosen.
  const std::string empty = stream_file(dir, {picture(3, "image/png", "", 0, 0, 0, 9)});
  VELL__MetadataObject *chosen = nullptr;
  // Every filter is open, so only the zero size can keep this picture from being chosen.
  EXPECT_FALSE(VELL__metadata_get_picture(empty.c_str(), &chosen, kAnyType, nullptr, nullptr, kAll,
                                          kAll, kAll, kAll));
  EXPECT_EQ(chosen, nullptr);
}

}  // namespace
