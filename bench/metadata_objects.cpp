// Metadata object editing: building a tag list one append at a time (each append recomputes
// the length over the whole list), cloning and comparing it, and building a cue sheet.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "libvell/metadata.h"

namespace {

// Times edits of metadata objects, with each benchmark deleting the objects it creates. The tag
// list made here by repeated appends is the measured work in one benchmark and the setup for the
// clone and removal ones. Names cycle through 50 numbers while values keep counting, so longer
// lists hold repeated names. The text buffer is reused for each entry, so the object has to keep
// its own copy of the bytes.
VELL__MetadataObject *tags(int count) {
  VELL__MetadataObject *object = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  char text[32];
  for (int i = 0; i < count; i++) {
    int length = std::snprintf(text, sizeof text, "FIELD%d=value %d", i % 50, i);
    VELL__VorbisCommentEntry entry = {static_cast<uint32_t>(length),
                                      reinterpret_cast<uint8_t *>(text)};
    VELL__metadata_object_vorbiscomment_append_comment(object, entry, true);
  }
  return object;
}

void BM_AppendComments(benchmark::State &state) {
  for (auto _ : state) {
    VELL__MetadataObject *object = tags(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(object->length);
    VELL__metadata_object_delete(object);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendComments)->Arg(100)->Arg(1000)->Arg(10000);

void BM_CloneAndCompareComments(benchmark::State &state) {
  VELL__MetadataObject *object = tags(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VELL__MetadataObject *copy = VELL__metadata_object_clone(object);
    // An unchanged clone offers no difference at which the comparison could stop early.
    benchmark::DoNotOptimize(VELL__metadata_object_is_equal(object, copy));
    VELL__metadata_object_delete(copy);
  }
  VELL__metadata_object_delete(object);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CloneAndCompareComments)->Arg(1000);

void BM_RemoveEntriesMatching(benchmark::State &state) {
  for (auto _ : state) {
    // Removal uses up the matching entries, so each iteration needs a fresh list. Building and
    // deleting it stay off the clock.
    state.PauseTiming();
    VELL__MetadataObject *object = tags(1000);
    state.ResumeTiming();
    // FIELD7 is the name wherever i % 50 is 7, so 20 of the 1000 entries carry it. The lower-case
    // spelling fits Vorbis field names, which ignore case.
    benchmark::DoNotOptimize(
        VELL__metadata_object_vorbiscomment_remove_entries_matching(object, "field7"));
    state.PauseTiming();
    VELL__metadata_object_delete(object);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveEntriesMatching);

void BM_BuildCueSheet(benchmark::State &state) {
  for (auto _ : state) {
    VELL__MetadataObject *object = VELL__metadata_object_new(VELL__METADATA_TYPE_CUESHEET);
    for (uint32_t t = 0; t < 99; t++) {
      // The track has to be in place before its two index points can be inserted, and t is the
      // next free position each time.
      VELL__metadata_object_cuesheet_insert_blank_track(object, t);
      VELL__metadata_object_cuesheet_track_insert_index(object, t, 0, {0, 0});
      VELL__metadata_object_cuesheet_track_insert_index(object, t, 1, {588, 1});
    }
    benchmark::DoNotOptimize(object->length);
    VELL__metadata_object_delete(object);
  }
}
BENCHMARK(BM_BuildCueSheet);

}  // namespace
