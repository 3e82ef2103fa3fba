// SEEKTABLE editing and the seek point templates the encoder fills in.
#include <cstdlib>
#include <cstring>

#include "libvell/metadata.h"
#include "metadata_body.h"

namespace {

// Resizes, edits and fills a seek table whose points are plain values. The template functions all
// grow the table through append_slots, which relies on the resize function to check memory, turn
// new points into placeholders and keep the block length in step, and then overwrite the new slots
// with target sample numbers. They append without looking at existing points, so order and
// duplicates are left to the separate sort step.
constexpr VELL__SeekPoint kPlaceholder = {VELL__SEEKPOINT_PLACEHOLDER, 0, 0};

void fill_placeholders(VELL__SeekPoint *points, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i++) points[i] = kPlaceholder;
}

// Grows the table by count points (contents unset) and returns the first of them; null, table
// unchanged, when the count would pass the limit or memory runs out.
VELL__SeekPoint *append_slots(VELL__MetadataObject *object, uint64_t count) {
  VELL__SeekTable &table = object->data.seek_table;
  uint64_t total = uint64_t{table.num_points} + count;
  if (total > VELL__METADATA_SEEKTABLE_MAX_POINTS) return nullptr;
  uint32_t first = table.num_points;
  if (!VELL__metadata_object_seektable_resize_points(object, static_cast<uint32_t>(total))) {
    return nullptr;
  }
  // The address is taken after the resize, because growing may have moved the array.
  return table.points + first;
}

}  // namespace

bool VELL__metadata_object_seektable_resize_points(VELL__MetadataObject *object,
                                                   uint32_t new_num_points) {
  VELL__SeekTable &table = object->data.seek_table;
  // A count without an array does not stand for existing points, so every point of the new array
  // is then filled.
  const uint32_t old_count = table.points == nullptr ? 0 : table.num_points;
  // A seek point owns no memory, so the callback for a record has nothing to do.
  if (!VELL__metadata_resize_list(object, &table.points, &table.num_points, new_num_points,
                                  VELL__METADATA_SEEKTABLE_MAX_POINTS,
                                  VELL__STREAM_METADATA_SEEKPOINT_LENGTH,
                                  [](VELL__SeekPoint &) {})) {
    return false;
  }
  // A zeroed point would name sample 0 as a real target, hence the placeholders. When the table
  // shrinks, old_count is above new_num_points and the loop does not run.
  fill_placeholders(table.points, old_count, new_num_points);
  return true;
}

// point_num must be below num_points; it is not checked here. The count stays the same, so the
// block length needs no update.
void VELL__metadata_object_seektable_set_point(VELL__MetadataObject *object, uint32_t point_num,
                                               VELL__SeekPoint point) {
  object->data.seek_table.points[point_num] = point;
}

bool VELL__metadata_object_seektable_insert_point(VELL__MetadataObject *object, uint32_t point_num,
                                                  VELL__SeekPoint point) {
  VELL__SeekTable &table = object->data.seek_table;
  return VELL__metadata_insert_record(
      object, &table.points, &table.num_points, point_num, VELL__METADATA_SEEKTABLE_MAX_POINTS,
      VELL__STREAM_METADATA_SEEKPOINT_LENGTH, [&](VELL__SeekPoint *slot) {
        *slot = point;
        // Storing a plain value cannot fail.
        return true;
      });
}

bool VELL__metadata_object_seektable_delete_point(VELL__MetadataObject *object,
                                                  uint32_t point_num) {
  VELL__SeekTable &table = object->data.seek_table;
  VELL__metadata_remove_record(object, &table.points, &table.num_points, point_num);
  return true;
}

bool VELL__metadata_object_seektable_is_legal(const VELL__MetadataObject *object) {
  return VELL__format_seektable_is_legal(&object->data.seek_table);
}

bool VELL__metadata_object_seekpoint_template_append_placeholders(VELL__MetadataObject *object,
                                                                  uint32_t num) {
  // Without this, adding nothing to an empty table would give a null slot pointer, which reads as
  // failure.
  if (num == 0) return true;
  // The resize fills the new points with placeholders already.
  return append_slots(object, num) != nullptr;
}

bool VELL__metadata_object_seekpoint_template_append_point(VELL__MetadataObject *object,
                                                           uint64_t sample_number) {
  VELL__SeekPoint *slot = append_slots(object, 1);
  if (slot == nullptr) return false;
  *slot = {sample_number, 0, 0};
  return true;
}

bool VELL__metadata_object_seekpoint_template_append_points(VELL__MetadataObject *object,
                                                            const uint64_t sample_numbers[],
                                                            uint32_t num) {
  // Zero points is success, and sample_numbers is then not read.
  if (num == 0) return true;
  VELL__SeekPoint *slots = append_slots(object, num);
  if (slots == nullptr) return false;
  // Numbers are taken in the caller's order; the offset and frame size stay 0 until known.
  for (uint32_t j = 0; j < num; j++) slots[j] = {sample_numbers[j], 0, 0};
  return true;
}

bool VELL__metadata_object_seekpoint_template_append_spaced_points(VELL__MetadataObject *object,
                                                                   uint32_t num,
                                                                   uint64_t total_samples) {
  // With no samples there is nothing to point at; the table is left unchanged and the call
  // succeeds.
  if (num == 0 || total_samples == 0) return true;
  VELL__SeekPoint *slots = append_slots(object, num);
  if (slots == nullptr) return false;
  // Point j gets total_samples * j / num, rounded down: 10 samples and 4 points give 0, 2, 5 and
  // 7. The total itself is not reached, since j stays below num. More points than samples produce
  // repeats: 2 samples and 4 points give 0, 0, 1 and 1.
  for (uint32_t j = 0; j < num; j++) {
    // 128-bit product: total * j must not wrap for totals beyond 2^64 / num.
    auto sample = static_cast<uint64_t>(static_cast<unsigned __int128>(total_samples) * j / num);
    slots[j] = {sample, 0, 0};
  }
  return true;
}

bool VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(
    VELL__MetadataObject *object, uint32_t samples, uint64_t total_samples) {
  if (samples == 0 || total_samples == 0) return true;
  // Rounds up so that a last, shorter stretch gets a point too: 1000 samples at a spacing of 300
  // need 4 points, at 0, 300, 600 and 900. An exact multiple adds none, so no point lands on the
  // total.
  uint64_t count = total_samples / samples + (total_samples % samples != 0 ? 1 : 0);
  VELL__SeekPoint *slots = append_slots(object, count);
  if (slots == nullptr) return false;
  uint64_t sample = 0;
  for (uint64_t j = 0; j < count; j++, sample += samples) slots[j] = {sample, 0, 0};
  return true;
}

// Sorts in either case; compact only decides whether the table is then cut to the count the sort
// returned. The result is false only when that resize fails, and by then the points are already
// sorted.
bool VELL__metadata_object_seekpoint_template_sort(VELL__MetadataObject *object, bool compact) {
  uint32_t kept = VELL__format_seektable_sort(&object->data.seek_table);
  return !compact || VELL__metadata_object_seektable_resize_points(object, kept);
}
