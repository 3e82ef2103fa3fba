// CUESHEET editing: free-standing tracks, the track list, each track's index points, the
// legality test and the CD database disc identifier.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/metadata.h"
#include "metadata_body.h"

namespace {

// Both sizes are 64-bit so that multiplying one by an index count is done in 64 bits and cannot
// wrap before the size check sees it.
constexpr uint64_t kTrackBytes = VELL__CUESHEET_TRACK_LENGTH;
constexpr uint64_t kIndexBytes = VELL__CUESHEET_INDEX_LENGTH;
// The disc identifier turns samples into seconds at this fixed rate; no rate is taken from the
// object.
constexpr uint64_t kCdSampleRate = 44100;

// Start of a track in samples for the disc identifier: where its index point 1 lies, found as
// the first point or, failing that, the second; 0 when the track has no such point.
uint64_t index_one_start(const VELL__CueSheet &cs, const VELL__CueSheetTrack &track) {
  if (track.indices == nullptr || track.num_indices == 0) return 0;
  const VELL__CueSheetIndex *one = nullptr;
  if (track.indices[0].number == 1) {
    one = &track.indices[0];
  } else if (track.num_indices >= 2 && track.indices[1].number == 1) {
    one = &track.indices[1];
  }
  // The point's offset counts from its track and the track's offset excludes the lead-in, so all
  // three are added. With lead-in 88200, track offset 44100 and point offset 22050 the start is
  // 154350, which the caller truncates to 3 seconds.
  return one == nullptr ? 0 : cs.lead_in + track.offset + one->offset;
}

// Adds the decimal digits of n, so 125 gives 1 + 2 + 5 = 8 and 0 gives 0.
uint32_t digit_sum(uint32_t n) {
  uint32_t sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

}  // namespace

VELL__CueSheetTrack *VELL__metadata_object_cuesheet_track_new() {
  return static_cast<VELL__CueSheetTrack *>(guarded_calloc(1, sizeof(VELL__CueSheetTrack)));
}

VELL__CueSheetTrack *VELL__metadata_object_cuesheet_track_clone(const VELL__CueSheetTrack *track) {
  VELL__CueSheetTrack *copy = VELL__metadata_object_cuesheet_track_new();
  if (copy == nullptr) return nullptr;
  if (!VELL__metadata_copy_track(copy, *track)) {
    VELL__metadata_object_cuesheet_track_delete(copy);
    return nullptr;
  }
  return copy;
}

// Only for a free-standing track, such as one from new or clone. A track in a cue sheet's list is
// an element of one array, so freeing its address here would corrupt the heap; use delete_track
// for those.
void VELL__metadata_object_cuesheet_track_delete(VELL__CueSheetTrack *track) {
  if (track == nullptr) return;
  std::free(track->indices);
  std::free(track);
}

// track_num must be below the cue sheet's track count, as in the other index calls: it is used
// unchecked. The release callback is empty because an index point owns no memory.
bool VELL__metadata_object_cuesheet_track_resize_indices(VELL__MetadataObject *object,
                                                         uint32_t track_num,
                                                         uint32_t new_num_indices) {
  VELL__CueSheetTrack &track = object->data.cue_sheet.tracks[track_num];
  return VELL__metadata_resize_list(object, &track.indices, &track.num_indices, new_num_indices,
                                    VELL__METADATA_CUESHEET_MAX_INDICES, kIndexBytes,
                                    [](VELL__CueSheetIndex &) {});
}

bool VELL__metadata_object_cuesheet_track_insert_index(VELL__MetadataObject *object,
                                                       uint32_t track_num, uint32_t index_num,
                                                       VELL__CueSheetIndex index) {
  VELL__CueSheetTrack &track = object->data.cue_sheet.tracks[track_num];
  return VELL__metadata_insert_record(object, &track.indices, &track.num_indices, index_num,
                                      VELL__METADATA_CUESHEET_MAX_INDICES, kIndexBytes,
                                      [&](VELL__CueSheetIndex *slot) {
                                        *slot = index;
                                        return true;
                                      });
}

bool VELL__metadata_object_cuesheet_track_insert_blank_index(VELL__MetadataObject *object,
                                                             uint32_t track_num,
                                                             uint32_t index_num) {
  return VELL__metadata_object_cuesheet_track_insert_index(object, track_num, index_num, {0, 0});
}

bool VELL__metadata_object_cuesheet_track_delete_index(VELL__MetadataObject *object,
                                                       uint32_t track_num, uint32_t index_num) {
  VELL__CueSheetTrack &track = object->data.cue_sheet.tracks[track_num];
  VELL__metadata_remove_record(object, &track.indices, &track.num_indices, index_num);
  return true;
}

bool VELL__metadata_object_cuesheet_resize_tracks(VELL__MetadataObject *object,
                                                  uint32_t new_num_tracks) {
  VELL__CueSheet &cs = object->data.cue_sheet;
  // Each track owns its index array, so a dropped track has to free it or the array would leak.
  return VELL__metadata_resize_list(object, &cs.tracks, &cs.num_tracks, new_num_tracks,
                                    VELL__METADATA_CUESHEET_MAX_TRACKS, kTrackBytes,
                                    [](VELL__CueSheetTrack &t) { std::free(t.indices); });
}

bool VELL__metadata_object_cuesheet_set_track(VELL__MetadataObject *object, uint32_t track_num,
                                              VELL__CueSheetTrack *track, bool copy) {
  VELL__CueSheetTrack &slot = object->data.cue_sheet.tracks[track_num];
  // The track record is the same size before and after, so only the index points count: going from
  // 3 points to 5 adds 2 * kIndexBytes. This comes first so that a refusal leaves the slot
  // unchanged.
  if (!VELL__metadata_body_size_fits(object, kIndexBytes * track->num_indices,
                                     kIndexBytes * slot.num_indices)) {
    return false;
  }
  // Without copy, this shallow copy hands the caller's index array to the object, while the track
  // struct itself stays the caller's. With copy, the array is duplicated before the slot is
  // touched, so running out of memory changes nothing.
  VELL__CueSheetTrack stored = *track;
  if (copy && !VELL__metadata_copy_track(&stored, *track)) return false;
  // Overwriting the slot would lose this pointer. The caller's array is passed along with it below
  // because the two are the same when a slot is set from itself without copying.
  VELL__CueSheetIndex *old_indices = slot.indices;
  slot = stored;
  VELL__metadata_release_replaced(old_indices, track->indices, copy);
  VELL__metadata_update_length(object);
  return true;
}

bool VELL__metadata_object_cuesheet_insert_track(VELL__MetadataObject *object, uint32_t track_num,
                                                 VELL__CueSheetTrack *track, bool copy) {
  VELL__CueSheet &cs = object->data.cue_sheet;
  // Read before the array moves: the caller may pass one of the object's own tracks.
  const VELL__CueSheetTrack given = *track;
  return VELL__metadata_insert_record(
      object, &cs.tracks, &cs.num_tracks, track_num, VELL__METADATA_CUESHEET_MAX_TRACKS,
      kTrackBytes + kIndexBytes * given.num_indices, [&](VELL__CueSheetTrack *slot) {
        *slot = given;
        return !copy || VELL__metadata_copy_track(slot, given);
      });
}

bool VELL__metadata_object_cuesheet_insert_blank_track(VELL__MetadataObject *object,
                                                       uint32_t track_num) {
  // A local works without copy because its fields are copied into the slot and it has no index
  // array to hand over.
  VELL__CueSheetTrack blank = {};
  return VELL__metadata_object_cuesheet_insert_track(object, track_num, &blank, false);
}

bool VELL__metadata_object_cuesheet_delete_track(VELL__MetadataObject *object, uint32_t track_num) {
  VELL__CueSheet &cs = object->data.cue_sheet;
  // Must precede the removal, after which this position no longer holds the deleted track's
  // pointer.
  std::free(cs.tracks[track_num].indices);
  VELL__metadata_remove_record(object, &cs.tracks, &cs.num_tracks, track_num);
  return true;
}

bool VELL__metadata_object_cuesheet_is_legal(const VELL__MetadataObject *object,
                                             bool check_cd_da_subset, const char **violation) {
  return VELL__format_cuesheet_is_legal(&object->data.cue_sheet, check_cd_da_subset, violation);
}

// Packs the digit sums of the track starts, the playing time in seconds and the track count
// without the lead-out. Tracks starting at 2 and 125 seconds with the lead-out at 200 give digits
// 2 + 8 = 10, seconds 198 and count 2, so 0x0A00C602.
uint32_t VELL__metadata_object_cuesheet_calculate_disc_id(const VELL__MetadataObject *object) {
  const VELL__CueSheet &cs = object->data.cue_sheet;
  // A lone track is the lead-out, leaving nothing to identify; with no tracks the subtraction
  // below would wrap.
  if (cs.num_tracks < 2) return 0;
  const uint32_t last = cs.num_tracks - 1;  // the lead-out
  uint32_t digits = 0;
  for (uint32_t i = 0; i < last; i++) {
    digits += digit_sum(static_cast<uint32_t>(index_one_start(cs, cs.tracks[i]) / kCdSampleRate));
  }
  // The lead-out's start is its own offset, with no index point consulted.
  const auto end = static_cast<uint32_t>((cs.tracks[last].offset + cs.lead_in) / kCdSampleRate);
  const auto start = static_cast<uint32_t>(index_one_start(cs, cs.tracks[0]) / kCdSampleRate);
  // Both ends are truncated to whole seconds before subtracting: 2.9 to 10.1 gives 10 - 2 = 8, not
  // 7.
  const uint32_t seconds = end - start;
  return ((digits % 255) << 24) | (seconds << 8) | last;
}
