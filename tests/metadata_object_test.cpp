// Metadata objects: creation, lengths after every kind of edit, deep copies and comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/metadata_objects.h"

namespace {

using Edit = std::function<void(VELL__MetadataObject *)>;

// Returns malloc memory, as the buffers handed to an object and those the tests free by hand must
// come from the same allocator. A count of 0 still allocates one byte, because malloc(0) may
// return null and would look like a missing buffer.
uint8_t *heap_bytes(uint32_t count, uint8_t fill) {
  auto *bytes = static_cast<uint8_t *>(std::malloc(count == 0 ? 1 : count));
  std::memset(bytes, fill, count);
  return bytes;
}

// Types 0 to 126 can be created, including those without a layout of their own, while 127 and
// everything above is refused. The rest pins the state of a fresh object, which the length table
// below starts from.
TEST(MetadataObject, NewObjectsOfEveryType) {
  EXPECT_EQ(new_object(127), nullptr);
  EXPECT_EQ(new_object(255), nullptr);
  EXPECT_EQ(new_object(0xFFFFFFFFu), nullptr);

  for (uint32_t type = 0; type <= 126; type++) {
    MetadataObjectPtr object = new_object(type);
    ASSERT_NE(object, nullptr) << type;
    EXPECT_EQ(object->type, type);
    EXPECT_FALSE(object->is_last);
  }

  MetadataObjectPtr vc = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  // The length leaves out the closing NUL, which sits at index 32, just behind the 32 counted
  // characters.
  EXPECT_EQ(vc->data.vorbis_comment.vendor_string.length, 32u);
  EXPECT_EQ(entry_text(vc->data.vorbis_comment.vendor_string), VELL__library_vendor_string);
  // The copy is private and keeps its NUL.
  EXPECT_NE(reinterpret_cast<const char *>(vc->data.vorbis_comment.vendor_string.entry),
            VELL__library_vendor_string);
  EXPECT_EQ(vc->data.vorbis_comment.vendor_string.entry[32], 0);
  EXPECT_EQ(vc->data.vorbis_comment.num_comments, 0u);
  // An empty list has no array at all, so code that walks the comments must go by the count.
  EXPECT_EQ(vc->data.vorbis_comment.comments, nullptr);

  MetadataObjectPtr picture = new_object(VELL__METADATA_TYPE_PICTURE);
  EXPECT_EQ(picture->data.picture.type, VELL__PICTURE_TYPE_OTHER);
  // The two texts of a new picture are allocated empty strings and never null, unlike its data, so
  // they can be read as C strings at once.
  ASSERT_NE(picture->data.picture.mime_type, nullptr);
  ASSERT_NE(picture->data.picture.description, nullptr);
  EXPECT_STREQ(picture->data.picture.mime_type, "");
  EXPECT_EQ(picture->data.picture.description[0], 0);
  EXPECT_EQ(picture->data.picture.data, nullptr);

  MetadataObjectPtr unknown = new_object(126);
  EXPECT_EQ(unknown->data.unknown.data, nullptr);
}

// One row of the length table: an object of the given type is created, edited and then measured.
struct LengthCase {
  const char *what;
  uint32_t type;
  // Null means that the freshly created object is measured as it is.
  Edit edit;
  uint32_t length;
};

// Checks that length follows each edit without a separate call to update it. It is the size of the
// body as stored in a stream, without the block header, so the expected values are sums of field
// sizes.
TEST(MetadataObject, LengthIsTheStoredBodySizeAfterEveryEdit) {
  // Static, because the lambdas below capture nothing and can still use variables of static
  // storage.
  static uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  static uint8_t hundred[100] = {};
  const LengthCase cases[] = {
      {"new STREAMINFO", VELL__METADATA_TYPE_STREAMINFO, nullptr, 34},
      {"new PADDING", VELL__METADATA_TYPE_PADDING, nullptr, 0},
      {"new APPLICATION", VELL__METADATA_TYPE_APPLICATION, nullptr, 4},
      {"APPLICATION with 10 bytes", VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) {
         // The four id bytes count along with the data: 4 + 10 = 14.
         EXPECT_TRUE(VELL__metadata_object_application_set_data(o, ten, 10, true));
       },
       14},
      {"APPLICATION taking over 7 bytes", VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) {
         // With false as the last argument the object takes over the buffer, so it must come from
         // the heap and must not be freed here.
         EXPECT_TRUE(VELL__metadata_object_application_set_data(o, heap_bytes(7, 1), 7, false));
       },
       11},
      {"APPLICATION emptied again", VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_application_set_data(o, ten, 10, true));
         EXPECT_TRUE(VELL__metadata_object_application_set_data(o, ten, 0, true));
       },
       4},
      {"new SEEKTABLE", VELL__METADATA_TYPE_SEEKTABLE, nullptr, 0},
      {"SEEKTABLE resized 3 then 5", VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_seektable_resize_points(o, 3));
         // A seek point takes 18 bytes, so five take 90. The second resize sets a new total and
         // does not add to the first.
         EXPECT_TRUE(VELL__metadata_object_seektable_resize_points(o, 5));
       },
       90},
      {"SEEKTABLE resized 5 then 0", VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_seektable_resize_points(o, 5));
         EXPECT_TRUE(VELL__metadata_object_seektable_resize_points(o, 0));
       },
       0},
      {"SEEKTABLE insert twice, delete once", VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_seektable_insert_point(o, 0, {5, 0, 0}));
         // Inserting at 0 moves the earlier point up, giving samples 1 and 5. Deleting index 1
         // then leaves one point, 18 bytes.
         EXPECT_TRUE(VELL__metadata_object_seektable_insert_point(o, 0, {1, 0, 0}));
         EXPECT_TRUE(VELL__metadata_object_seektable_delete_point(o, 1));
       },
       18},
      {"SEEKTABLE templates then compacting sort", VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         // The appends add 2 placeholders, the sample 7, the samples 3 and 7, and 3 spaced points,
         // 8 in all. The compacting sort drops the repeated 7 and keeps both placeholders,
         // although they look alike, so 7 points are left.
         const uint64_t samples[] = {3, 7};
         EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_placeholders(o, 2));
         EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_point(o, 7));
         EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_points(o, samples, 2));
         EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_spaced_points(o, 3, 30));
         EXPECT_EQ(o->length, 8u * 18);
         EXPECT_TRUE(VELL__metadata_object_seekpoint_template_sort(o, true));
       },
       7 * 18},
      {"new VORBIS_COMMENT", VELL__METADATA_TYPE_VORBIS_COMMENT, nullptr, 40},
      {"VORBIS_COMMENT with an empty vendor", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         // What remains is the vendor's length field and the comment count, 4 bytes each. A new
         // object has 32 vendor bytes on top, which makes its 40.
         EXPECT_TRUE(VELL__metadata_object_vorbiscomment_set_vendor_string(o, {0, nullptr}, true));
       },
       8},
      {"VORBIS_COMMENT append and insert", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         // Each comment costs a 4-byte length field plus its text without a NUL: 4 + 3 for "A=1"
         // and 4 + 7 for "TITLE=x".
         EXPECT_TRUE(
             VELL__metadata_object_vorbiscomment_append_comment(o, text_entry("A=1"), true));
         EXPECT_TRUE(VELL__metadata_object_vorbiscomment_insert_comment(o, 0, heap_entry("TITLE=x"),
                                                                        false));
       },
       40 + 7 + 11},
      {"VORBIS_COMMENT resized to 3 empty entries", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         // Empty entries still store their length fields, so the body grows by 3 * 4 = 12 bytes.
         EXPECT_TRUE(VELL__metadata_object_vorbiscomment_resize_comments(o, 3));
       },
       52},
      {"VORBIS_COMMENT set, replace all, delete", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         // After the set, the list is A=1, a=22, B=3, C=44. Replacing all entries named A ignores
         // case, so A=xyz takes the place of the first and a=22 goes. Deleting index 1 removes
         // B=3, which leaves A=xyz with 4 + 5 bytes and C=44 with 4 + 4.
         for (const char *text : {"A=1", "a=22", "B=3", "C=4"}) {
           EXPECT_TRUE(
               VELL__metadata_object_vorbiscomment_append_comment(o, text_entry(text), true));
         }
         EXPECT_TRUE(
             VELL__metadata_object_vorbiscomment_set_comment(o, 3, text_entry("C=44"), true));
         EXPECT_TRUE(VELL__metadata_object_vorbiscomment_replace_comment(o, text_entry("A=xyz"),
                                                                         true, true));
         EXPECT_TRUE(VELL__metadata_object_vorbiscomment_delete_comment(o, 1));
       },
       40 + 9 + 8},
      {"VORBIS_COMMENT remove matching", VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         for (const char *text : {"X=1", "Y=2", "x=3"}) {
           EXPECT_TRUE(
               VELL__metadata_object_vorbiscomment_append_comment(o, text_entry(text), true));
         }
         // Returns the number of entries removed. Names match without regard to case, so both X=1
         // and x=3 go and only Y=2 stays.
         EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entries_matching(o, "x"), 2);
       },
       40 + 7},
      {"new CUESHEET", VELL__METADATA_TYPE_CUESHEET, nullptr, 396},
      {"CUESHEET blank track", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) {
         // A track without index points adds 36 bytes: 396 + 36 = 432.
         EXPECT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(o, 0));
       },
       432},
      {"CUESHEET blank track, two index points", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(o, 0));
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_blank_index(o, 0, 0));
         // Each index point adds 12 bytes to its track, so two of them give 432 + 24 = 456.
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 1, {588, 1}));
       },
       456},
      {"CUESHEET index point deleted", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_cuesheet_insert_blank_track(o, 0));
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_resize_indices(o, 0, 2));
         // One of the two points remains: 432 + 12 = 444.
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_delete_index(o, 0, 0));
       },
       444},
      {"CUESHEET tracks resized, one set with 3 points, one deleted", VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 3));
         // These points live on the stack, so the track must be set with copy on; an object that
         // took them over would later free memory that malloc never returned.
         VELL__CueSheetIndex points[3] = {{0, 0}, {1, 1}, {2, 2}};
         VELL__CueSheetTrack track = {};
         track.num_indices = 3;
         track.indices = points;
         EXPECT_TRUE(VELL__metadata_object_cuesheet_set_track(o, 1, &track, true));
         // Deleting track 0 moves the track with the three points down to index 0. Two tracks and
         // three points remain, 2 * 36 + 3 * 12 bytes beyond the basic 396.
         EXPECT_TRUE(VELL__metadata_object_cuesheet_delete_track(o, 0));
       },
       396 + 72 + 36},
      {"new PICTURE", VELL__METADATA_TYPE_PICTURE, nullptr, 32},
      {"PICTURE MIME type", VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         // The text counts without its NUL: 32 + 9 = 41. The cast only satisfies the parameter
         // type, since with copy on the literal is not taken over.
         EXPECT_TRUE(
             VELL__metadata_object_picture_set_mime_type(o, const_cast<char *>("image/png"), true));
       },
       41},
      {"PICTURE MIME type and description taken over", VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(
             VELL__metadata_object_picture_set_mime_type(o, const_cast<char *>("image/png"), true));
         // This text is taken over, so it has to be a heap string. It is nine characters long like
         // the MIME type, giving 32 + 9 + 9 = 50.
         EXPECT_TRUE(VELL__metadata_object_picture_set_description(
             o, reinterpret_cast<uint8_t *>(heap_text("image/png")), false));
       },
       50},
      {"PICTURE data 100 bytes", VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_picture_set_data(o, hundred, 100, true));
       },
       132},
      {"PICTURE data 100 then 0 bytes", VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(VELL__metadata_object_picture_set_data(o, hundred, 100, true));
         // A count of 0 drops the old data and leaves a null pointer, even though the source
         // pointer passed in is not null.
         EXPECT_TRUE(VELL__metadata_object_picture_set_data(o, hundred, 0, true));
         EXPECT_EQ(o->data.picture.data, nullptr);
         EXPECT_EQ(o->data.picture.data_length, 0u);
       },
       32},
      {"new type 126", 126, nullptr, 0},
  };
  for (const LengthCase &c : cases) {
    SCOPED_TRACE(c.what);
    MetadataObjectPtr object = new_object(c.type);
    ASSERT_NE(object, nullptr);
    if (c.edit) c.edit(object.get());
    EXPECT_EQ(object->length, c.length);
  }
}

TEST(MetadataObject, PictureLengthFollowsTheBodyEvenAfterAHandEdit) {
  // A caller that changed a text by hand and then uses a setter gets the body's true size back.
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_PICTURE);
  // The object owns its text, so the old one has to be freed before the pointer is replaced. The
  // length is left at 32 on purpose.
  std::free(object->data.picture.mime_type);
  object->data.picture.mime_type = heap_text("image/jpeg");
  // Setting no data changes no size itself. A setter that only added the difference would stay at
  // 32, so the expected 42 shows that the length is summed again from all parts.
  ASSERT_TRUE(VELL__metadata_object_picture_set_data(object.get(), nullptr, 0, true));
  EXPECT_EQ(object->length, 32u + 10);
}

// Follows one object through copied, emptied and taken over data, and ends with a refused edit
// that must leave the last state in place.
TEST(MetadataObject, ApplicationData) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_APPLICATION);
  uint8_t abcd[4] = {'a', 'b', 'c', 'd'};
  ASSERT_TRUE(VELL__metadata_object_application_set_data(object.get(), abcd, 4, true));
  // With copy on, the object keeps its own buffer, so the array on the stack stays the caller's.
  ASSERT_NE(object->data.application.data, abcd);
  EXPECT_EQ(0, std::memcmp(object->data.application.data, "abcd", 4));

  // Setting a count of 0 with copy leaves no data.
  ASSERT_TRUE(VELL__metadata_object_application_set_data(object.get(), abcd, 0, true));
  EXPECT_EQ(object->data.application.data, nullptr);
  EXPECT_EQ(object->length, 4u);

  // Taking over, then handing the object its own buffer back: kept, not freed.
  uint8_t *owned = heap_bytes(5, 'x');
  ASSERT_TRUE(VELL__metadata_object_application_set_data(object.get(), owned, 5, false));
  EXPECT_EQ(object->data.application.data, owned);
  // The old and the new buffer are the same here. Freeing the old one first, as for a different
  // buffer, would leave the object pointing at released memory.
  ASSERT_TRUE(VELL__metadata_object_application_set_data(object.get(), owned, 5, false));
  EXPECT_EQ(object->data.application.data, owned);
  EXPECT_EQ(owned[4], 'x');

  // A byte count whose length would not fit in 32 bits is refused before anything is taken.
  uint8_t *tiny = heap_bytes(1, 0);
  // 4 + 0xFFFFFFFC is exactly 2^32, which would wrap to a length of 0. This is the smallest count
  // that no longer fits.
  EXPECT_FALSE(VELL__metadata_object_application_set_data(object.get(), tiny, 0xFFFFFFFCu, false));
  EXPECT_EQ(object->length, 9u);
  EXPECT_EQ(object->data.application.data, owned);
  // The call was refused, so the buffer still belongs to the caller although it was offered for
  // taking over.
  std::free(tiny);
}

// One object per type with every body field filled, and ways to change one detail of it.
struct EqualityCase {
  const char *what;
  uint32_t type;
  Edit fill;
  // Each entry names one change and is applied to a fresh clone of the filled object, so every
  // difference is tested alone.
  std::vector<std::pair<const char *, Edit>> changes;
};

// Fills an object of each kind, clones it and expects equality both ways, then changes one detail
// at a time in further clones and expects inequality both ways. A new body field needs a fill
// value and a change here, or a clone or comparison that forgets it goes unnoticed.
TEST(MetadataObject, CloneIsADeepEqualCopyAndEveryDifferenceCounts) {
  const EqualityCase cases[] = {
      {"STREAMINFO",
       VELL__METADATA_TYPE_STREAMINFO,
       [](VELL__MetadataObject *o) {
         VELL__StreamInfo &si = o->data.stream_info;
         si = {4096, 4096, 14, 9000, 44100, 2, 16, 1234567, {}};
         // Gives sixteen different bytes from 0 to 15 * 17 = 255, so a digest copied only in part
         // does not compare equal by chance.
         for (int i = 0; i < 16; i++) si.md5sum[i] = static_cast<uint8_t>(i * 17);
       },
       {{"md5", [](VELL__MetadataObject *o) { o->data.stream_info.md5sum[15] ^= 1; }},
        {"total samples", [](VELL__MetadataObject *o) { o->data.stream_info.total_samples++; }},
        {"max framesize", [](VELL__MetadataObject *o) { o->data.stream_info.max_framesize++; }},
        {"is_last", [](VELL__MetadataObject *o) { o->is_last = !o->is_last; }}}},
      {"PADDING",
       VELL__METADATA_TYPE_PADDING,
       [](VELL__MetadataObject *o) { o->length = 10; },
       {{"length", [](VELL__MetadataObject *o) { o->length = 11; }}}},
      {"APPLICATION",
       VELL__METADATA_TYPE_APPLICATION,
       [](VELL__MetadataObject *o) {
         // The id is four bytes without a NUL, so it is copied as memory and not as a string.
         std::memcpy(o->data.application.id, "riff", 4);
         uint8_t data[3] = {1, 2, 3};
         EXPECT_TRUE(VELL__metadata_object_application_set_data(o, data, 3, true));
       },
       {{"id", [](VELL__MetadataObject *o) { o->data.application.id[3] = 'g'; }},
        {"data byte", [](VELL__MetadataObject *o) { o->data.application.data[2] = 9; }},
        {"data dropped",
         [](VELL__MetadataObject *o) {
           // The length still says 7 after this, so the comparison has to notice that one side has
           // no buffer before it reads any bytes.
           std::free(o->data.application.data);
           o->data.application.data = nullptr;
         }}}},
      {"SEEKTABLE",
       VELL__METADATA_TYPE_SEEKTABLE,
       [](VELL__MetadataObject *o) {
         // Only the first two of the three points are set afterwards. The third stays a
         // placeholder, which the last change turns into a real point.
         EXPECT_TRUE(VELL__metadata_object_seektable_resize_points(o, 3));
         VELL__metadata_object_seektable_set_point(o, 0, {0, 0, 4096});
         VELL__metadata_object_seektable_set_point(o, 1, {4096, 1000, 4096});
       },
       {{"frame samples",
         [](VELL__MetadataObject *o) { o->data.seek_table.points[1].frame_samples--; }},
        {"offset", [](VELL__MetadataObject *o) { o->data.seek_table.points[1].stream_offset++; }},
        {"placeholder filled",
         [](VELL__MetadataObject *o) { o->data.seek_table.points[2].sample_number = 8192; }}}},
      {"VORBIS_COMMENT",
       VELL__METADATA_TYPE_VORBIS_COMMENT,
       [](VELL__MetadataObject *o) {
         EXPECT_TRUE(
             VELL__metadata_object_vorbiscomment_append_comment(o, text_entry("A=1"), true));
         EXPECT_TRUE(
             VELL__metadata_object_vorbiscomment_append_comment(o, text_entry("B=2"), true));
       },
       {{"comment byte",
         [](VELL__MetadataObject *o) { o->data.vorbis_comment.comments[1].entry[2] = '3'; }},
        {"vendor byte",
         [](VELL__MetadataObject *o) { o->data.vorbis_comment.vendor_string.entry[0] = 'R'; }},
        {"longer comment",
         [](VELL__MetadataObject *o) {
           EXPECT_TRUE(
               VELL__metadata_object_vorbiscomment_set_comment(o, 0, text_entry("A=12"), true));
         }},
        {"comment order",
         [](VELL__MetadataObject *o) {
           // Both comments have the same length, so the swap leaves all sizes alone and only the
           // order tells the objects apart.
           std::swap(o->data.vorbis_comment.comments[0], o->data.vorbis_comment.comments[1]);
         }}}},
      {"CUESHEET",
       VELL__METADATA_TYPE_CUESHEET,
       [](VELL__MetadataObject *o) {
         VELL__CueSheet &cs = o->data.cue_sheet;
         // Thirteen characters and a NUL; strcpy relies on the field having room for both.
         std::strcpy(cs.media_catalog_number, "1234567890123");
         cs.lead_in = 88200;
         cs.is_cd = true;
         EXPECT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 2));
         // The reference cs leads to the object's own body, so cs.tracks is read anew here and
         // gives the array made by the resize.
         cs.tracks[0].number = 1;
         std::strcpy(cs.tracks[0].isrc, "ABCDE1234567");
         cs.tracks[0].pre_emphasis = 1;
         // Only track 0 gets index points, so the clone has to handle a track with its own array
         // next to one without.
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 0, {0, 1}));
         EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 1, {588, 2}));
         cs.tracks[1].number = 170;
         cs.tracks[1].offset = 441000;
       },
       {{"catalog",
         [](VELL__MetadataObject *o) { o->data.cue_sheet.media_catalog_number[0] = '0'; }},
        {"isrc", [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[0].isrc[11] = '8'; }},
        {"pre-emphasis",
         [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[0].pre_emphasis = 0; }},
        {"track type", [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[1].type = 1; }},
        {"index offset",
         [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[0].indices[1].offset++; }},
        {"index number",
         [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[0].indices[0].number = 0; }},
        {"lead-out offset",
         [](VELL__MetadataObject *o) { o->data.cue_sheet.tracks[1].offset++; }}}},
      {"PICTURE",
       VELL__METADATA_TYPE_PICTURE,
       [](VELL__MetadataObject *o) {
         VELL__Picture &p = o->data.picture;
         p.type = VELL__PICTURE_TYPE_COVER_FRONT;
         EXPECT_TRUE(
             VELL__metadata_object_picture_set_mime_type(o, const_cast<char *>("image/png"), true));
         EXPECT_TRUE(VELL__metadata_object_picture_set_description(
             o, reinterpret_cast<uint8_t *>(const_cast<char *>("front")), true));
         uint8_t data[7] = {'P', 'N', 'G', 'D', 'A', 'T', 'A'};
         // The data holds no NUL, so copying and comparing it must go by the byte count. The array
         // is on the stack and therefore copied.
         EXPECT_TRUE(VELL__metadata_object_picture_set_data(o, data, 7, true));
         p.width = 300, p.height = 200, p.depth = 24, p.colors = 0;
       },
       {{"role",
         [](VELL__MetadataObject *o) { o->data.picture.type = VELL__PICTURE_TYPE_COVER_BACK; }},
        {"mime byte", [](VELL__MetadataObject *o) { o->data.picture.mime_type[6] = 'j'; }},
        {"description byte", [](VELL__MetadataObject *o) { o->data.picture.description[0] = 'F'; }},
        {"data byte", [](VELL__MetadataObject *o) { o->data.picture.data[6] = 'a'; }},
        {"colors", [](VELL__MetadataObject *o) { o->data.picture.colors = 16; }}}},
      {"type 100",
       100,
       [](VELL__MetadataObject *o) {
         // Data and length are set together by hand, since the length is the only record of how
         // many bytes an unknown body holds.
         o->data.unknown.data = heap_bytes(5, 0x5A);
         o->length = 5;
       },
       {{"byte", [](VELL__MetadataObject *o) { o->data.unknown.data[4] = 0; }}}},
  };
  for (const EqualityCase &c : cases) {
    SCOPED_TRACE(c.what);
    MetadataObjectPtr original = new_object(c.type);
    ASSERT_NE(original, nullptr);
    c.fill(original.get());
    // New objects start with the flag off, so an equal clone shows that it was copied too.
    original->is_last = true;
    MetadataObjectPtr copy = clone_object(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(VELL__metadata_object_is_equal(original.get(), copy.get()));
    // Asked both ways round, because a comparison that trusted the counts of only one side could
    // give two different answers.
    EXPECT_TRUE(VELL__metadata_object_is_equal(copy.get(), original.get()));
    for (const auto &[what, change] : c.changes) {
      SCOPED_TRACE(what);
      // A new clone for every change keeps the earlier changes from piling up and hiding one that
      // is not noticed.
      MetadataObjectPtr changed = clone_object(original);
      ASSERT_NE(changed, nullptr);
      change(changed.get());
      EXPECT_FALSE(VELL__metadata_object_is_equal(original.get(), changed.get()));
      EXPECT_FALSE(VELL__metadata_object_is_equal(changed.get(), original.get()));
      // The change reached only the copy: the clone shares no memory with its source.
      EXPECT_TRUE(VELL__metadata_object_is_equal(original.get(), copy.get()));
    }
  }
}

// Bodies that the editing functions would not normally produce: too short, without arrays, with an
// impossible count, or with empty slots.
TEST(MetadataObject, CloneEdgeCases) {
  // An APPLICATION body shorter than its id cannot be copied.
  MetadataObjectPtr app = new_object(VELL__METADATA_TYPE_APPLICATION);
  // The data size is the length less the 4 id bytes, which for 3 would wrap around to a huge
  // number.
  app->length = 3;
  EXPECT_EQ(clone_object(app), nullptr);

  // An empty table stays without an array.
  MetadataObjectPtr table = new_object(VELL__METADATA_TYPE_SEEKTABLE);
  MetadataObjectPtr table_copy = clone_object(table);
  ASSERT_NE(table_copy, nullptr);
  EXPECT_EQ(table_copy->data.seek_table.points, nullptr);

  // A table claiming more points than an array can hold is refused, not allocated.
  table->data.seek_table.num_points = VELL__METADATA_SEEKTABLE_MAX_POINTS + 1;
  EXPECT_EQ(clone_object(table), nullptr);
  // Puts the count back in line with the missing array before the object is deleted.
  table->data.seek_table.num_points = 0;

  // A null vendor stays null with its length.
  MetadataObjectPtr vc = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  // The vendor string made with the object has to be freed first, or the assignment below would
  // lose the only pointer to it.
  std::free(vc->data.vorbis_comment.vendor_string.entry);
  vc->data.vorbis_comment.vendor_string = {5, nullptr};
  MetadataObjectPtr vc_copy = clone_object(vc);
  ASSERT_NE(vc_copy, nullptr);
  EXPECT_EQ(vc_copy->data.vorbis_comment.vendor_string.entry, nullptr);
  EXPECT_EQ(vc_copy->data.vorbis_comment.vendor_string.length, 5u);
  // Both entries claim 5 bytes but are null, so the comparison must settle this without reading
  // through them.
  EXPECT_TRUE(VELL__metadata_object_is_equal(vc.get(), vc_copy.get()));

  // Comment slots left empty by a resize are copied as empty and freed without fuss.
  MetadataObjectPtr holes = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_resize_comments(holes.get(), 3));
  ASSERT_TRUE(
      VELL__metadata_object_vorbiscomment_set_comment(holes.get(), 1, text_entry("A=b"), true));
  MetadataObjectPtr holes_copy = clone_object(holes);
  ASSERT_NE(holes_copy, nullptr);
  EXPECT_EQ(holes_copy->data.vorbis_comment.comments[0].entry, nullptr);
  // The empty slots keep their places, so A=b is still at index 1 in the copy.
  EXPECT_EQ(comment_texts(holes_copy.get()), (std::vector<std::string>{"", "A=b", ""}));
}

// Covers objects where no bytes can be compared, so that the type, the length and the presence of
// a buffer have to decide.
TEST(MetadataObject, EqualityOfBodiesWithoutContent) {
  MetadataObjectPtr a = new_object(VELL__METADATA_TYPE_PADDING);
  MetadataObjectPtr b = new_object(VELL__METADATA_TYPE_PADDING);
  EXPECT_TRUE(VELL__metadata_object_is_equal(a.get(), b.get()));
  // Padding has no stored content here, so its length is all that can differ.
  a->length = 10;
  EXPECT_FALSE(VELL__metadata_object_is_equal(a.get(), b.get()));
  EXPECT_FALSE(
      VELL__metadata_object_is_equal(a.get(), new_object(VELL__METADATA_TYPE_STREAMINFO).get()));

  // Hand-made APPLICATION bodies shorter than the id hold no data bytes to compare: the byte
  // count must not wrap around into a read far past both buffers.
  MetadataObjectPtr x = new_object(VELL__METADATA_TYPE_APPLICATION);
  MetadataObjectPtr y = new_object(VELL__METADATA_TYPE_APPLICATION);
  x->length = y->length = 3;
  // The two buffers hold different bytes, yet the objects count as equal, because a length of 3
  // leaves no room for data behind the id.
  x->data.application.data = heap_bytes(1, 1);
  y->data.application.data = heap_bytes(1, 2);
  EXPECT_TRUE(VELL__metadata_object_is_equal(x.get(), y.get()));
  std::free(y->data.application.data);
  y->data.application.data = nullptr;
  // With no bytes to compare, one missing buffer is still a difference.
  EXPECT_FALSE(VELL__metadata_object_is_equal(x.get(), y.get()));
}

// Every refused edit has to leave the object as it was, so the checks run before anything is
// allocated, stored or taken over. The hand-set sizes are put back afterwards, because they do not
// match the real buffers.
TEST(MetadataObject, EditsThatWouldOverflowTheLengthFailUnchanged) {
  // Bodies this large need gigabytes; a hand-set size field stands in for the bytes, since only
  // the size is looked at before the edit is refused.
  MetadataObjectPtr picture = new_object(VELL__METADATA_TYPE_PICTURE);
  // Together with the 32 fixed bytes this is already past 2^32, so any text set now must be
  // refused.
  picture->data.picture.data_length = 0xFFFFFFF0u;
  EXPECT_FALSE(VELL__metadata_object_picture_set_mime_type(picture.get(),
                                                           const_cast<char *>("image/png"), true));
  EXPECT_STREQ(picture->data.picture.mime_type, "");
  picture->data.picture.data_length = 0;
  uint8_t byte = 0;
  // 32 + 0xFFFFFFE0 is exactly 2^32, the first size that does not fit. The byte is on the stack
  // and offered for taking over, so a call that accepted it would leave the object owning memory
  // it cannot free.
  EXPECT_FALSE(VELL__metadata_object_picture_set_data(picture.get(), &byte, 0xFFFFFFE0u, false));
  EXPECT_EQ(picture->data.picture.data_length, 0u);
  EXPECT_EQ(picture->length, 32u);

  MetadataObjectPtr vc = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  ASSERT_TRUE(
      VELL__metadata_object_vorbiscomment_append_comment(vc.get(), text_entry("A=1"), true));
  // The body is now 40 + 4 + 0xFFFFFFD0 = 0xFFFFFFFC bytes, which just fits. The append needs 4
  // bytes and its text, and the resize needs 99 * 4 = 396 for the new empty entries, so both go
  // over.
  vc->data.vorbis_comment.comments[0].length = 0xFFFFFFD0u;
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_append_comment(
      vc.get(), text_entry("TITLE=a long enough title to cross the line"), true));
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_resize_comments(vc.get(), 100));
  EXPECT_EQ(vc->data.vorbis_comment.num_comments, 1u);
  // Restores the true length of "A=1" before the object is deleted.
  vc->data.vorbis_comment.comments[0].length = 3;
}

}  // namespace
