// CUESHEET and PICTURE editing: tracks and index points, copy and take-over, limits, the disc
// identifier, the picture setters and both legality tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/metadata_objects.h"

namespace {

// Makes a track whose index array is on the heap, so that an object can take it over and free it.
// Without take-over the caller has to free track.indices. An empty list leaves the pointer null,
// in step with the count 0. The count has 8 bits, so at most 255 points fit.
VELL__CueSheetTrack track_of(uint64_t offset, uint8_t number,
                             std::vector<VELL__CueSheetIndex> points) {
  VELL__CueSheetTrack track = {};
  track.offset = offset;
  track.number = number;
  track.num_indices = static_cast<uint8_t>(points.size());
  if (!points.empty()) {
    track.indices = static_cast<VELL__CueSheetIndex *>(
        std::malloc(sizeof(VELL__CueSheetIndex) * points.size()));
    std::memcpy(track.indices, points.data(), sizeof(VELL__CueSheetIndex) * points.size());
  }
  return track;
}

// Reduces the track list to its numbers, so that one comparison checks both the count and the
// order after inserts and deletes.
std::vector<unsigned> track_numbers(const VELL__MetadataObject *object) {
  std::vector<unsigned> numbers;
  for (uint32_t i = 0; i < object->data.cue_sheet.num_tracks; i++) {
    numbers.push_back(object->data.cue_sheet.tracks[i].number);
  }
  return numbers;
}

TEST(MetadataCueSheet, FreeStandingTracks) {
  VELL__CueSheetTrack *track = VELL__metadata_object_cuesheet_track_new();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->num_indices, 0u);
  // The new track holds no array, so the assignment that follows can overwrite the whole struct
  // without losing memory.
  EXPECT_EQ(track->indices, nullptr);
  *track = track_of(588, 3, {{0, 0}, {588, 1}});
  // Has to come after the assignment, which clears isrc and type because track_of starts from a
  // zeroed struct. The text is 12 characters plus the NUL.
  std::strcpy(track->isrc, "ABCDE1234567");
  track->type = 1;
  VELL__CueSheetTrack *copy = VELL__metadata_object_cuesheet_track_clone(track);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->indices, track->indices);
  EXPECT_EQ(copy->num_indices, 2u);
  EXPECT_EQ(copy->indices[1].offset, 588u);
  EXPECT_STREQ(copy->isrc, "ABCDE1234567");
  EXPECT_EQ(copy->type, 1u);
  // The original goes first and the copy second. If the clone shared the index array, the second
  // call would free it again.
  VELL__metadata_object_cuesheet_track_delete(track);
  VELL__metadata_object_cuesheet_track_delete(copy);
  // Deleting null is allowed and does nothing.
  VELL__metadata_object_cuesheet_track_delete(nullptr);
}

TEST(MetadataCueSheet, InsertSetDeleteTracksInBothOwnershipModes) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_CUESHEET);
  VELL__MetadataObject *o = object.get();

  // Copy: later changes to the caller's track do not reach the object.
  VELL__CueSheetTrack mine = track_of(0, 1, {{0, 1}});
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(o, 0, &mine, true));
  // Changes the index array as well as a plain field. A copy of the struct alone would pass the
  // check of the number but still share the array, and the offset would read 999.
  mine.indices[0].offset = 999;
  mine.number = 9;
  EXPECT_EQ(o->data.cue_sheet.tracks[0].indices[0].offset, 0u);
  EXPECT_EQ(o->data.cue_sheet.tracks[0].number, 1u);
  std::free(mine.indices);

  // Take over: the object now holds the caller's index array.
  VELL__CueSheetTrack given = track_of(588, 2, {{0, 0}, {588, 1}});
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(o, 1, &given, false));
  // The same pointer, not just equal contents, shows that the array was adopted. The test
  // therefore does not free given.indices.
  EXPECT_EQ(o->data.cue_sheet.tracks[1].indices, given.indices);

  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(o, 0));
  VELL__CueSheetTrack lead_out = track_of(44100 * 60, 170, {});
  // Index 3 equals the current count, so this insert appends. The lead-out has no index points,
  // which means that there is no array to hand over.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(o, 3, &lead_out, false));
  EXPECT_EQ(track_numbers(o), (std::vector<unsigned>{0, 1, 2, 170}));
  // A cue sheet without tracks takes 396 bytes, a track 36 and an index point 12. The four tracks
  // hold 0, 1, 2 and 0 points, so the length is 396 + 144 + 36 = 576.
  EXPECT_EQ(o->length, 396u + 4 * 36 + 3 * 12);

  // The object's own track handed back without copying, as a caller editing it in place would.
  VELL__CueSheetTrack edited = o->data.cue_sheet.tracks[2];
  edited.number = 12;
  ASSERT_TRUE(VELL__metadata_object_cuesheet_set_track(o, 2, &edited, false));
  EXPECT_EQ(o->data.cue_sheet.tracks[2].indices[1].offset, 588u);
  // ... or copied from one of its own tracks while the array has to move.
  ASSERT_TRUE(
      VELL__metadata_object_cuesheet_insert_track(o, 0, &o->data.cue_sheet.tracks[2], true));
  // The source was at index 2 when the call was made; the copy at 0 moves it to 3. The list 0, 1,
  // 12, 170 becomes 12, 0, 1, 12, 170.
  EXPECT_EQ(track_numbers(o), (std::vector<unsigned>{12, 0, 1, 12, 170}));
  // The two tracks numbered 12 need separate arrays, since each is freed with its own track.
  EXPECT_NE(o->data.cue_sheet.tracks[0].indices, o->data.cue_sheet.tracks[3].indices);

  VELL__CueSheetTrack replacement = track_of(100, 11, {{0, 1}, {1, 2}, {2, 3}});
  // Replaces the blank track, which has moved to index 1. This is copy mode, so the test frees its
  // own array right after.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_set_track(o, 1, &replacement, true));
  std::free(replacement.indices);
  ASSERT_TRUE(VELL__metadata_object_cuesheet_delete_track(o, 0));
  // After the first delete the list is 11, 1, 12, 170, so index 3 is the lead-out.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_delete_track(o, 3));
  EXPECT_EQ(track_numbers(o), (std::vector<unsigned>{11, 1, 12}));
  EXPECT_EQ(o->length, 396u + 3 * 36 + (3 + 1 + 2) * 12);

  // Growing from 3 to 5 adds zeroed tracks without an index array.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 5));
  EXPECT_EQ(o->data.cue_sheet.tracks[4].indices, nullptr);
  EXPECT_EQ(o->data.cue_sheet.tracks[4].number, 0u);
  ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 1));
  // Track 11 with its three points is what remains: 396 + 36 + 36 = 468. The lengths of the
  // dropped tracks and of their points are both taken off.
  EXPECT_EQ(o->length, 396u + 36 + 3 * 12);
  ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 0));
  EXPECT_EQ(o->data.cue_sheet.tracks, nullptr);
  EXPECT_EQ(o->length, 396u);
}

TEST(MetadataCueSheet, IndexPoints) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_CUESHEET);
  VELL__MetadataObject *o = object.get();
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(o, 0));
  // A reference into the track array, valid as long as that array does not move. The steps below
  // change the index points of track 0 and add or remove no track.
  const VELL__CueSheetTrack &track = o->data.cue_sheet.tracks[0];

  // 256 is refused also while the track has no array yet (the 8-bit count would wrap to 0).
  EXPECT_FALSE(VELL__metadata_object_cuesheet_track_resize_indices(o, 0, 256));
  EXPECT_EQ(track.indices, nullptr);
  EXPECT_EQ(o->length, 432u);

  // Inserted out of order on purpose: {20, 3} comes first, {0, 1} goes before it, {10, 2} between
  // them, and the blank point at the end, at position 3.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 0, {20, 3}));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 0, {0, 1}));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 1, {10, 2}));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_insert_blank_index(o, 0, 3));
  ASSERT_EQ(track.num_indices, 4u);
  const uint64_t offsets[] = {0, 10, 20, 0};
  const unsigned numbers[] = {1, 2, 3, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(track.indices[i].offset, offsets[i]) << i;
    EXPECT_EQ(track.indices[i].number, numbers[i]) << i;
  }
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_delete_index(o, 0, 1));
  // Deleting position 1 removed {10, 2}, so the point numbered 3 has moved down from position 2.
  EXPECT_EQ(track.indices[1].number, 3u);
  EXPECT_EQ(o->length, 432u + 3 * 12);

  EXPECT_FALSE(VELL__metadata_object_cuesheet_track_resize_indices(o, 0, 256));
  EXPECT_EQ(track.num_indices, 3u);
  // 255 is the largest count that the 8-bit field can hold. The points added beyond the first
  // three are zeroed.
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_resize_indices(o, 0, 255));
  EXPECT_EQ(track.num_indices, 255u);
  EXPECT_EQ(track.indices[254].offset, 0u);
  // One more point would make 256 and wrap the count to 0, so the insert has to fail and leave all
  // 255 in place.
  EXPECT_FALSE(VELL__metadata_object_cuesheet_track_insert_blank_index(o, 0, 0));
  EXPECT_EQ(track.num_indices, 255u);
  EXPECT_EQ(o->length, 432u + 255 * 12);
  ASSERT_TRUE(VELL__metadata_object_cuesheet_track_resize_indices(o, 0, 0));
  EXPECT_EQ(track.indices, nullptr);
  EXPECT_EQ(o->length, 432u);
}

TEST(MetadataCueSheet, TrackCountsPastTheLimitFailWithoutChange) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_CUESHEET);
  // Tried first on an object without tracks, then below on one that has two, so that both
  // allocating and growing the array are covered.
  for (uint32_t count : {VELL__METADATA_CUESHEET_MAX_TRACKS + 1, 0xFFFFFFFFu}) {
    EXPECT_FALSE(VELL__metadata_object_cuesheet_resize_tracks(object.get(), count)) << count;
  }
  ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(object.get(), 2));
  EXPECT_FALSE(VELL__metadata_object_cuesheet_resize_tracks(object.get(), 0xFFFFFFFFu));
  EXPECT_EQ(object->data.cue_sheet.num_tracks, 2u);
  // Still two blank tracks of 36 bytes each; the refused resize changed neither the count nor the
  // length.
  EXPECT_EQ(object->length, 396u + 72);
}

// The identifier packs three values: the digit sum of the track start times in seconds in the top
// byte, the playing time in seconds in the middle 16 bits and the number of tracks without the
// lead-out in the low byte.
TEST(MetadataCueSheet, DiscIdentifier) {
  struct Case {
    const char *what;
    uint64_t lead_in;
    std::vector<VELL__CueSheetTrack> tracks;
    uint32_t id;
  };
  // At 44100 samples a second, a lead-in of 88200 adds 2 s. In the first row the tracks start at 2
  // s and 12 s, digit sum 2 + (1 + 2) = 5. The lead-out is at 22 s, so the length is 22 - 2 = 20
  // s. Without a track before the lead-out the result is 0.
  const Case cases[] = {
      {"two tracks and a lead-out",
       88200,
       {track_of(0, 1, {{0, 1}}), track_of(441000, 2, {{0, 1}}), track_of(882000, 170, {})},
       83891202},  // 5 << 24 | 20 << 8 | 2
      {"the lead-out alone", 88200, {track_of(882000, 170, {})}, 0},
      {"no tracks", 88200, {}, 0},
      // Track 1 with a pre-gap: its index 1 is the second point. Starts 2 s and 3 s (+1.0 s),
      // digit sums 2 + 3; length 22 - 2 = 20 s.
      {"index 1 found second",
       88200,
       {track_of(0, 1, {{0, 1}}), track_of(22050, 2, {{0, 0}, {22050, 1}}),
        track_of(882000, 170, {})},
       (5u << 24) | (20u << 8) | 2},
      // A first track without an index point 1 starts at 0 s: length 22 s, digit sum 0 + 1 + 2.
      {"no index 1",
       88200,
       {track_of(0, 1, {{0, 0}}), track_of(441000, 2, {{0, 1}}), track_of(882000, 170, {})},
       (3u << 24) | (22u << 8) | 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_CUESHEET);
    object->data.cue_sheet.lead_in = c.lead_in;
    // The loop variable is a changeable copy of the struct that still points to the index array
    // made by track_of. The insert hands that array to the object, so each track in the table may
    // be used just once.
    for (VELL__CueSheetTrack track : c.tracks) {
      ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(
          object.get(), object->data.cue_sheet.num_tracks, &track, false));
    }
    EXPECT_EQ(VELL__metadata_object_cuesheet_calculate_disc_id(object.get()), c.id);
  }
}

TEST(MetadataCueSheet, Legality) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_CUESHEET);
  const char *violation = nullptr;
  // The second argument asks for the stricter CD rules. Even without them a sheet with no tracks
  // is refused.
  EXPECT_FALSE(VELL__metadata_object_cuesheet_is_legal(object.get(), false, &violation));
  EXPECT_STREQ(violation, "cue sheet must have at least one track (the lead-out)");

  object->data.cue_sheet.lead_in = 88200;
  object->data.cue_sheet.is_cd = true;
  VELL__CueSheetTrack first = track_of(0, 1, {{0, 1}});
  VELL__CueSheetTrack lead_out = track_of(588 * 100, 170, {});
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(object.get(), 0, &first, false));
  ASSERT_TRUE(VELL__metadata_object_cuesheet_insert_track(object.get(), 1, &lead_out, false));
  // Cleared so that the check below proves that a legal sheet leaves the message pointer alone.
  violation = nullptr;
  EXPECT_TRUE(VELL__metadata_object_cuesheet_is_legal(object.get(), true, &violation));
  EXPECT_EQ(violation, nullptr);
  // The offset becomes 58801, one more than 100 times 588. A CD frame is 588 samples, 1/75 s at
  // 44100 Hz.
  object->data.cue_sheet.tracks[1].offset += 1;
  EXPECT_FALSE(VELL__metadata_object_cuesheet_is_legal(object.get(), true, &violation));
  EXPECT_STREQ(violation,
               "CD-DA cue sheet lead-out offset must be evenly divisible by 588 samples");
  // The same sheet passes although is_cd is still true, so the argument, not that field, switches
  // on the rule of 588. A caller that does not want the reason may pass null.
  EXPECT_TRUE(VELL__metadata_object_cuesheet_is_legal(object.get(), false, nullptr));
}

TEST(MetadataPicture, SettersInBothOwnershipModes) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_PICTURE);
  VELL__MetadataObject *o = object.get();
  char png[] = "image/png";
  ASSERT_TRUE(VELL__metadata_object_picture_set_mime_type(o, png, true));
  EXPECT_NE(o->data.picture.mime_type, png);
  // 32 bytes of fixed fields plus the 9 characters of the type; the NUL is not counted. The
  // description below adds its own 9, which makes 50.
  EXPECT_EQ(o->length, 41u);
  auto *description = reinterpret_cast<uint8_t *>(heap_text("image/png"));
  ASSERT_TRUE(VELL__metadata_object_picture_set_description(o, description, false));
  // The object holds the very buffer it was given and will free it, so the test does not.
  EXPECT_EQ(o->data.picture.description, description);
  EXPECT_EQ(o->length, 50u);

  uint8_t hundred[100] = {7};
  ASSERT_TRUE(VELL__metadata_object_picture_set_data(o, hundred, 100, true));
  EXPECT_EQ(o->data.picture.data_length, 100u);
  EXPECT_EQ(o->data.picture.data[0], 7);
  EXPECT_EQ(o->length, 150u);
  // A length of 0 clears the data even though the pointer is not null, and takes the 100 bytes off
  // the length again.
  ASSERT_TRUE(VELL__metadata_object_picture_set_data(o, hundred, 0, true));
  EXPECT_EQ(o->data.picture.data, nullptr);
  EXPECT_EQ(o->length, 50u);

  // Taken over, then handed back: kept, not freed.
  auto *data = static_cast<uint8_t *>(std::malloc(7));
  std::memcpy(data, "PNGDATA", 7);
  ASSERT_TRUE(VELL__metadata_object_picture_set_data(o, data, 7, false));
  // The second call passes the buffer that the object already owns. Freeing the old data first
  // would destroy the new data too, which the memcmp below would read.
  ASSERT_TRUE(VELL__metadata_object_picture_set_data(o, data, 7, false));
  ASSERT_TRUE(VELL__metadata_object_picture_set_mime_type(o, o->data.picture.mime_type, false));
  ASSERT_TRUE(VELL__metadata_object_picture_set_description(o, o->data.picture.description, false));
  EXPECT_EQ(o->data.picture.data, data);
  EXPECT_EQ(0, std::memcmp(o->data.picture.data, "PNGDATA", 7));
  EXPECT_STREQ(o->data.picture.mime_type, "image/png");
  // 50 from before plus 7 data bytes. Setting the same buffers again must not count them twice.
  EXPECT_EQ(o->length, 57u);

  // A copy of its own text works too.
  ASSERT_TRUE(VELL__metadata_object_picture_set_mime_type(o, o->data.picture.mime_type, true));
  EXPECT_STREQ(o->data.picture.mime_type, "image/png");

  // Null is refused for the type in copy mode and for the description in take-over mode, and the
  // length stays as it was.
  EXPECT_FALSE(VELL__metadata_object_picture_set_mime_type(o, nullptr, true));
  EXPECT_FALSE(VELL__metadata_object_picture_set_description(o, nullptr, false));
  EXPECT_EQ(o->length, 57u);
}

TEST(MetadataPicture, Legality) {
  struct Case {
    const char *mime, *description;
    const char *violation;  // null when legal
  };
  // The tab is 0x09, below the printable range, and FF cannot occur in UTF-8. Two empty strings
  // are legal, so neither text is required.
  const Case cases[] = {
      {"image/png", "DESCRIPTION", nullptr},
      {"image/png\t", "DESCRIPTION",
       "MIME type string must contain only printable ASCII characters (0x20-0x7e)"},
      {"image/png", "DESCRIPTION\xFF", "description string must be valid UTF-8"},
      {"", "", nullptr},
  };
  for (const Case &c : cases) {
    MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_PICTURE);
    // The setters accept text that breaks the rules; is_legal is what judges it. The const_cast
    // serves the parameter type, and copy mode keeps the object from owning the literals.
    ASSERT_TRUE(VELL__metadata_object_picture_set_mime_type(object.get(),
                                                            const_cast<char *>(c.mime), true));
    ASSERT_TRUE(VELL__metadata_object_picture_set_description(
        object.get(), reinterpret_cast<uint8_t *>(const_cast<char *>(c.description)), true));
    const char *violation = nullptr;
    EXPECT_EQ(VELL__metadata_object_picture_is_legal(object.get(), &violation),
              c.violation == nullptr)
        << c.mime << " / " << c.description;
    if (c.violation != nullptr) {
      EXPECT_STREQ(violation, c.violation);
    }
  }
}

}  // namespace
