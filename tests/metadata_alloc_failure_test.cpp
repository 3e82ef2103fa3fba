// Every metadata object operation run with its first, second, ... allocation failing: a failed
// operation leaves the object exactly as it was and leaks nothing, and an operation that copes
// with the failure (a shrink keeps its larger block) ends exactly as it does without one.
//
// The allocator is replaced for this executable by one that can fail on request and counts live
// blocks; under AddressSanitizer, which owns the allocator, the test is not built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/metadata_objects.h"

#if defined(__SANITIZE_ADDRESS__)
// With 0 the replaced allocator and the test drop out, while the case table still compiles.
#define VELL_TEST_ALLOCATOR_HOOK 0
#else
#define VELL_TEST_ALLOCATOR_HOOK 1
#endif

#if VELL_TEST_ALLOCATOR_HOOK
namespace {
// Reaching the failure leaves the value at -1, so one allocation fails and those after it succeed
// again.
long g_fail_countdown = -1;  // >= 0: allocations to grant before the one that fails
// Counts the whole process, so only the difference between two readings means anything.
long g_live_blocks = 0;

// Called once by every allocating function below. Started at 2, it grants two allocations, refuses
// the third and has then switched itself off.
bool fail_now() {
  if (g_fail_countdown < 0) return false;
  return g_fail_countdown-- == 0;
}
}  // namespace

extern "C" {
// These are glibc's own entry points. The replacements have to call them, since calling malloc
// from malloc would recurse without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);

// Defined in the executable, this takes the place of the C library's malloc for the library under
// test too. Only blocks really obtained are counted.
void *malloc(size_t size) noexcept {
  if (fail_now()) return nullptr;
  void *block = __libc_malloc(size);
  if (block != nullptr) g_live_blocks++;
  return block;
}
void *calloc(size_t count, size_t size) noexcept {
  if (fail_now()) return nullptr;
  void *block = __libc_calloc(count, size);
  if (block != nullptr) g_live_blocks++;
  return block;
}
void *realloc(void *block, size_t size) noexcept {
  // As the C standard has it, a failed realloc leaves the old block valid and owned by the caller,
  // so the live count does not change.
  if (fail_now()) return nullptr;
  void *resized = __libc_realloc(block, size);
  // Resizing a null pointer is an allocation and adds a block. Moving or resizing an existing one
  // leaves the count as it is.
  if (block == nullptr && resized != nullptr) g_live_blocks++;
  // With glibc, size 0 on an existing block frees it and returns null, which must be counted as a
  // release and not as a failure.
  if (block != nullptr && size == 0 && resized == nullptr) g_live_blocks--;
  return resized;
}
void free(void *block) noexcept {
  // Freeing null is allowed and releases nothing, so it must not lower the count.
  if (block != nullptr) g_live_blocks--;
  __libc_free(block);
}
}
#endif

namespace {

// Buffers a case hands over without copying; made before the allocations are counted.
VELL__VorbisCommentEntry g_entry;
// After a successful take-over the object owns the index array, and the pointer left here must not
// be freed.
VELL__CueSheetTrack g_track;
char *g_text;

// One operation and what it needs. The test calls run many times, each time on a newly built
// object, so it must not rely on anything an earlier run left behind.
struct FailureCase {
  const char *what;
  // Cases that create their own object use PADDING here and ignore the object passed to run.
  uint32_t type;
  std::function<void(VELL__MetadataObject *)> fill;  // the starting object
  std::function<bool(VELL__MetadataObject *)> run;   // the operation under test
  std::function<void()> give = nullptr;              // makes the buffers handed over
  // Set only where run hands a buffer over without copying. Where it copies a heap buffer, run
  // frees the original itself.
  std::function<void()> take_back = nullptr;         // frees them after a failed run
};

// The name A occurs twice so that replacing all and removing by name have more than one entry to
// work on.
void fill_comments(VELL__MetadataObject *o) {
  for (const char *text : {"A=1", "B=2", "A=3"}) {
    EXPECT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(o, text_entry(text), true));
  }
}

// Tracks 0 and 1 get one index each and track 2 none, so the cases can add to an existing array,
// remove the only index, or create the first one.
void fill_cue_sheet(VELL__MetadataObject *o) {
  EXPECT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(o, 3));
  EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 0, 0, {0, 1}));
  EXPECT_TRUE(VELL__metadata_object_cuesheet_track_insert_index(o, 1, 0, {588, 1}));
  o->data.cue_sheet.tracks[2].number = 170;
}

// The data is copied because the array lives on this function's stack. The literal is copied as
// well, so the cast does not lead to a write or a free of constant memory.
void fill_picture(VELL__MetadataObject *o) {
  uint8_t data[3] = {1, 2, 3};
  EXPECT_TRUE(
      VELL__metadata_object_picture_set_mime_type(o, const_cast<char *>("image/png"), true));
  EXPECT_TRUE(VELL__metadata_object_picture_set_data(o, data, 3, true));
}

void fill_points(VELL__MetadataObject *o) {
  EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_spaced_points(o, 4, 100));
}

// The copy is deleted before returning, so blocks still live after a failed run come from a clone
// that was not fully undone. After a failure the delete receives null.
bool clone_and_drop(VELL__MetadataObject *o) {
  VELL__MetadataObject *copy = VELL__metadata_object_clone(o);
  VELL__metadata_object_delete(copy);
  return copy != nullptr;
}

// Makes a fresh heap block for every run, since a successful take-over passes the previous one to
// the object.
void give_entry(const char *text) { g_entry = heap_entry(text); }
void take_back_entry() { std::free(g_entry.entry); }
VELL__CueSheetTrack track_with_points() {
  VELL__CueSheetTrack track = {};
  track.number = 5;
  track.num_indices = 2;
  // The array comes from malloc because the object may take it over and later free it. Having two
  // indices gives a copying operation an array to allocate.
  track.indices = static_cast<VELL__CueSheetIndex *>(std::malloc(2 * sizeof(VELL__CueSheetIndex)));
  track.indices[0] = {0, 0};
  track.indices[1] = {588, 1};
  return track;
}

// The table covers creating, cloning, growing, shrinking, copying and taking over. An operation
// that needs several allocations gets each of them failed in turn by the loop in the test.
const FailureCase kCases[] = {
    {"new VORBIS_COMMENT", VELL__METADATA_TYPE_PADDING, nullptr,
     [](VELL__MetadataObject *) {
       VELL__MetadataObject *o = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
       VELL__metadata_object_delete(o);
       return o != nullptr;
     }},
    {"new PICTURE", VELL__METADATA_TYPE_PADDING, nullptr,
     [](VELL__MetadataObject *) {
       VELL__MetadataObject *o = VELL__metadata_object_new(VELL__METADATA_TYPE_PICTURE);
       VELL__metadata_object_delete(o);
       return o != nullptr;
     }},
    {"clone VORBIS_COMMENT", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments, clone_and_drop},
    {"clone CUESHEET", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet, clone_and_drop},
    {"clone PICTURE", VELL__METADATA_TYPE_PICTURE, fill_picture, clone_and_drop},
    {"clone SEEKTABLE", VELL__METADATA_TYPE_SEEKTABLE, fill_points, clone_and_drop},
    {"clone APPLICATION", VELL__METADATA_TYPE_APPLICATION,
     [](VELL__MetadataObject *o) {
       uint8_t data[2] = {1, 2};
       EXPECT_TRUE(VELL__metadata_object_application_set_data(o, data, 2, true));
     },
     clone_and_drop},
    {"APPLICATION data, copy", VELL__METADATA_TYPE_APPLICATION, nullptr,
     [](VELL__MetadataObject *o) {
       uint8_t data[2] = {1, 2};
       return VELL__metadata_object_application_set_data(o, data, 2, true);
     }},

    {"append comment, copy", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_append_comment(o, text_entry("C=4"), true);
     }},
    {"insert comment into an empty list, take over", VELL__METADATA_TYPE_VORBIS_COMMENT, nullptr,
     [](VELL__MetadataObject *o) {
       // With the copy flag false the object owns g_entry's block only if the call succeeds. After
       // a failure the block is still the caller's, and take_back_entry frees it.
       return VELL__metadata_object_vorbiscomment_insert_comment(o, 0, g_entry, false);
     },
     [] { give_entry("C=4"); }, take_back_entry},
    {"insert comment, take over", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_insert_comment(o, 1, g_entry, false);
     },
     [] { give_entry("C=4"); }, take_back_entry},
    {"set comment, copy", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_set_comment(o, 1, text_entry("B=22"), true);
     }},
    {"set comment, take over", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_set_comment(o, 1, g_entry, false);
     },
     [] { give_entry("B=22"); }, take_back_entry},
    {"replace all, copy", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       // The starting list has A=1 and A=3, so one call has to deal with two entries of that name.
       return VELL__metadata_object_vorbiscomment_replace_comment(o, text_entry("a=x"), true, true);
     }},
    {"replace appending, take over", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       // No starting entry is named Z, so this takes the path that appends instead of replacing.
       return VELL__metadata_object_vorbiscomment_replace_comment(o, g_entry, true, false);
     },
     [] { give_entry("Z=9"); }, take_back_entry},
    {"vendor string, copy", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_set_vendor_string(o, text_entry("me"), true);
     }},
    {"resize comments up", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_vorbiscomment_resize_comments(o, 9);
     }},
    {"delete comment", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       // Shortening the list may survive a failed allocation by keeping the larger block. The run
       // then returns true and must match the result without a failure.
       return VELL__metadata_object_vorbiscomment_delete_comment(o, 0);
     }},
    {"remove entries matching", VELL__METADATA_TYPE_VORBIS_COMMENT, fill_comments,
     [](VELL__MetadataObject *o) {
       // The call returns how many entries it removed. The lower-case a matches both A=1 and A=3,
       // so names are compared without regard to case.
       return VELL__metadata_object_vorbiscomment_remove_entries_matching(o, "a") == 2;
     }},
    {"entry from name and value", VELL__METADATA_TYPE_PADDING, nullptr,
     [](VELL__MetadataObject *) {
       VELL__VorbisCommentEntry entry = {};
       bool made = VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "N", "v");
       // The entry starts zeroed, so this does nothing if no block was stored in it.
       std::free(entry.entry);
       return made;
     }},
    {"entry to name and value", VELL__METADATA_TYPE_PADDING, nullptr,
     [](VELL__MetadataObject *) {
       // Both start as null so that the frees below are valid whichever of the two was set. If the
       // second string cannot be allocated, the first must not be left behind.
       char *name = nullptr, *value = nullptr;
       bool split = VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(text_entry("N=v"),
                                                                                 &name, &value);
       std::free(name);
       std::free(value);
       return split;
     }},

    {"resize points up", VELL__METADATA_TYPE_SEEKTABLE, fill_points,
     [](VELL__MetadataObject *o) { return VELL__metadata_object_seektable_resize_points(o, 40); }},
    {"insert point", VELL__METADATA_TYPE_SEEKTABLE, fill_points,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_seektable_insert_point(o, 0, {1, 0, 0});
     }},
    {"spaced points", VELL__METADATA_TYPE_SEEKTABLE, fill_points,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(o, 7, 100);
     }},
    {"delete point", VELL__METADATA_TYPE_SEEKTABLE, fill_points,
     [](VELL__MetadataObject *o) { return VELL__metadata_object_seektable_delete_point(o, 1); }},
    {"compacting sort", VELL__METADATA_TYPE_SEEKTABLE,
     [](VELL__MetadataObject *o) {
       // Three equal sample numbers give the compacting sort duplicates to drop, and the 1 at the
       // end makes it reorder as well.
       const uint64_t samples[] = {5, 5, 5, 1};
       EXPECT_TRUE(VELL__metadata_object_seekpoint_template_append_points(o, samples, 4));
     },
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_seekpoint_template_sort(o, true);
     }},

    {"insert track, copy", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       // A copy leaves the caller's points the caller's, whether it succeeds or not.
       const bool inserted = VELL__metadata_object_cuesheet_insert_track(o, 1, &g_track, true);
       // Freed here in both outcomes, so the case has no take_back; one would free the array a
       // second time.
       std::free(g_track.indices);
       return inserted;
     },
     [] { g_track = track_with_points(); }},
    {"insert track, take over", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_cuesheet_insert_track(o, 0, &g_track, false);
     },
     [] { g_track = track_with_points(); }, [] { std::free(g_track.indices); }},
    {"set track, copy", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       bool set = VELL__metadata_object_cuesheet_set_track(o, 0, &g_track, true);
       std::free(g_track.indices);
       return set;
     },
     [] { g_track = track_with_points(); }},
    {"resize tracks up", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) { return VELL__metadata_object_cuesheet_resize_tracks(o, 8); }},
    {"resize tracks down", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) { return VELL__metadata_object_cuesheet_resize_tracks(o, 1); }},
    {"delete track", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) { return VELL__metadata_object_cuesheet_delete_track(o, 0); }},
    {"insert index", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_cuesheet_track_insert_index(o, 1, 0, {0, 0});
     }},
    {"first index of a track", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       // Track 2 starts without indices, so its array is allocated from nothing instead of being
       // enlarged.
       return VELL__metadata_object_cuesheet_track_insert_blank_index(o, 2, 0);
     }},
    {"delete index", VELL__METADATA_TYPE_CUESHEET, fill_cue_sheet,
     [](VELL__MetadataObject *o) {
       // Removes the only index of track 0, which takes the array down to empty.
       return VELL__metadata_object_cuesheet_track_delete_index(o, 0, 0);
     }},

    {"MIME type, copy", VELL__METADATA_TYPE_PICTURE, fill_picture,
     [](VELL__MetadataObject *o) {
       return VELL__metadata_object_picture_set_mime_type(o, const_cast<char *>("image/jpeg"),
                                                          true);
     }},
    {"description, take over", VELL__METADATA_TYPE_PICTURE, fill_picture,
     [](VELL__MetadataObject *o) {
       // The text was made on the heap by give, and ownership passes to the object only on
       // success.
       return VELL__metadata_object_picture_set_description(o, reinterpret_cast<uint8_t *>(g_text),
                                                            false);
     },
     [] { g_text = heap_text("cover"); }, [] { std::free(g_text); }},
    {"picture data, copy", VELL__METADATA_TYPE_PICTURE, fill_picture,
     [](VELL__MetadataObject *o) {
       uint8_t data[5] = {9, 8, 7, 6, 5};
       return VELL__metadata_object_picture_set_data(o, data, 5, true);
     }},
};

// Builds the same object each time for a case, with an empty fill meaning a new object as it
// comes. The attribute prevents a warning in builds where the test, its only caller, is left out.
[[maybe_unused]] MetadataObjectPtr starting_object(const FailureCase &c) {
  MetadataObjectPtr object = new_object(c.type);
  if (c.fill) c.fill(object.get());
  return object;
}

// Under the address sanitizer the allocator is the sanitizer's and cannot be replaced, so the
// test exists only in the builds that can run it (the Release build runs it).
#if VELL_TEST_ALLOCATOR_HOOK
TEST(MetadataAllocationFailure, FailedOperationsChangeNothingAndLeakNothing) {
  for (const FailureCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // One run without failures sets the result that every later successful run must equal.
    MetadataObjectPtr expected = starting_object(c);
    if (c.give) c.give();
    ASSERT_TRUE(c.run(expected.get()));

    bool completed = false;
    // Fails allocation k, counting from 0, until a run finishes without reaching it. An operation
    // with two allocations fails at k = 0 and 1 and completes at k = 2. The limit of 64 ends the
    // loop if that never happens.
    for (long k = 0; k < 64 && !completed; k++) {
      SCOPED_TRACE(k);
      MetadataObjectPtr object = starting_object(c);
      // The snapshot is taken before the live count, so its own blocks do not look like a leak.
      MetadataObjectPtr before = clone_object(object);
      // Read before give, so the buffers handed over must be gone again, through take_back or run
      // itself, for the count to match.
      const long live = g_live_blocks;
      if (c.give) c.give();
      // Set after give, so the countdown applies to the operation and not to preparing its
      // buffers.
      g_fail_countdown = k;
      const bool ok = c.run(object.get());
      // Has to be read before the reset below, which would make every run look as if the failure
      // had been reached.
      completed = g_fail_countdown >= 0;  // the failure was never reached
      // Switched off before the checks, which may allocate on their own.
      g_fail_countdown = -1;
      // True either because no allocation failed or because the operation coped with the failure;
      // the result must be the same.
      if (ok) {
        EXPECT_TRUE(VELL__metadata_object_is_equal(object.get(), expected.get()));
      } else {
        // Returning false is acceptable only when an allocation was really refused.
        EXPECT_FALSE(completed);
        EXPECT_TRUE(VELL__metadata_object_is_equal(object.get(), before.get()));
        // Must come before the count is compared, since after a failure the buffers still belong
        // to the test.
        if (c.take_back) c.take_back();
        EXPECT_EQ(g_live_blocks, live) << "blocks leaked";
      }
    }
    // Shows that the loop went through all the operation's allocations and did not just stop at
    // its limit.
    EXPECT_TRUE(completed);
  }
}
#endif

}  // namespace
