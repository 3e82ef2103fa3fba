// Every operation on in-memory metadata objects, block type by block type. The check keeps an
// expected copy of each object, edits it with its own plain routines, applies the library
// operation to the real object and compares the two.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvell/metadata.h"
#include "selfcheck.h"

namespace {

// Every step reports through stdout and a bool: failed prints its line and yields false, ok yields
// true, so steps chain with || and && and the first mismatch ends the run. For comments, cue
// sheets and pictures, a Pair starts as a library object and its clone; a step edits the expected
// side through the vc, cs or pic helpers, calls the library on the other side, and finish_edit
// compares them. Seek tables are checked against literal lists of sample numbers instead. Steps
// build on the contents left by earlier steps, so their indices and counts hold only in the
// written order.
bool failed(const char *line) {
  std::fputs(line, stdout);
  return false;
}

// Completes the line that print_case left open and returns true, so that a step can end with
// "return ok()".
bool ok() {
  std::printf("OK\n");
  return true;
}

// Prints "testing " and the formatted case text.
void print_case(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds no newline of its own: a step's text stays open until ok or a FAILED message finishes the
// line. Section titles pass their own newline.
void print_case(const char *format, ...) {
  std::printf("testing ");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// A heap copy of count bytes (plus a terminating NUL) for the "own" cases, which hand the
// buffer to the library.
uint8_t *own_copy(const void *bytes, size_t count) {
  // The extra byte keeps the request above zero even for count 0, so a null result can only mean
  // that the allocation failed.
  auto *p = static_cast<uint8_t *>(std::malloc(count + 1));
  if (p == nullptr) {
    std::printf("FAILED, malloc error\n");
    // Running out of memory ends the whole program rather than failing one step, so callers need
    // no null check.
    std::exit(1);
  }
  std::memcpy(p, bytes, count);
  // The NUL lies outside count. It lets the same buffer serve setters that take a length and the
  // picture text setters, which are given no length.
  p[count] = 0;
  return p;
}

// The terminator is not part of the copied count, but own_copy puts one back, so the result is
// again a C string.
uint8_t *own_text(const char *text) { return own_copy(text, std::strlen(text)); }

// The callers start violation at null and print it with %s, for which a null pointer is undefined
// behaviour; an empty text stands in for it.
const char *printable_violation(const char *violation) {
  return violation != nullptr ? violation : "";
}

// An entry viewing text, for the copying setters (which do not write through it).
VELL__VorbisCommentEntry text_entry(const char *text) {
  // The length leaves out the NUL, and the entry borrows the caller's text, so it must not be
  // freed or passed where ownership is taken.
  return {static_cast<uint32_t>(std::strlen(text)),
          reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
}

// Each call allocates a new buffer, so one entry may go to one owning library call and must not be
// freed or reused here afterwards.
VELL__VorbisCommentEntry own_entry(const char *text) {
  return {static_cast<uint32_t>(std::strlen(text)), own_text(text)};
}

// ---------------------------------------------------------------------------------------------
// Steps shared by every section
// ---------------------------------------------------------------------------------------------

VELL__MetadataObject *step_new(VELL__MetadataType type, uint32_t expected_length) {
  // The text names no type; the section title printed before it tells the reader which block type
  // is being created.
  print_case("VELL__metadata_object_new()... ");
  VELL__MetadataObject *object = VELL__metadata_object_new(type);
  if (object == nullptr) {
    failed("FAILED, returned NULL\n");
    return nullptr;
  }
  // A new block must already report the length of its empty form, because later length checks and
  // edits build on this value.
  if (object->length != expected_length) {
    std::printf("FAILED, bad length, expected %u, got %u\n", expected_length, object->length);
    return nullptr;
  }
  ok();
  return object;
}

// A clone that must compare equal; kept in *keep when asked, else deleted.
bool step_clone(const VELL__MetadataObject *object, VELL__MetadataObject **keep = nullptr) {
  print_case("VELL__metadata_object_clone()... ");
  // Equality is judged by compare_blocks, so the clone has to match in content, not merely be
  // non-null.
  VELL__MetadataObject *clone = VELL__metadata_object_clone(object);
  if (clone == nullptr) return failed("FAILED, returned NULL\n");
  if (!compare_blocks(object, clone)) return false;
  // With keep set, the caller owns the clone and must delete it. *keep is written only after the
  // comparison has passed, so a failed step leaves it as it was.
  if (keep != nullptr)
    *keep = clone;
  else
    VELL__metadata_object_delete(clone);
  return ok();
}

// Takes ownership of both objects; the caller's pointers dangle afterwards. With b left out, the
// library's delete is also called with a null pointer.
void step_delete(VELL__MetadataObject *a, VELL__MetadataObject *b = nullptr) {
  print_case("VELL__metadata_object_delete()... ");
  VELL__metadata_object_delete(a);
  VELL__metadata_object_delete(b);
  ok();
}

// ---------------------------------------------------------------------------------------------
// STREAMINFO, PADDING, APPLICATION
// ---------------------------------------------------------------------------------------------

bool check_streaminfo_and_padding() {
  print_case("STREAMINFO\n");
  // STREAMINFO has a fixed size, so the expected length of a new block is the library constant,
  // whereas a new PADDING block below must have length 0.
  VELL__MetadataObject *block =
      step_new(VELL__METADATA_TYPE_STREAMINFO, VELL__STREAM_METADATA_STREAMINFO_LENGTH);
  if (block == nullptr || !step_clone(block)) return false;
  step_delete(block);

  print_case("PADDING\n");
  // The variable is reused, which is fine because step_delete has already released the STREAMINFO
  // block.
  block = step_new(VELL__METADATA_TYPE_PADDING, 0);
  if (block == nullptr || !step_clone(block)) return false;
  step_delete(block);
  return true;
}

bool check_application() {
  print_case("APPLICATION\n");
  // An application block without data already has length 4; the data bytes set below are counted
  // on top of that.
  VELL__MetadataObject *block = step_new(VELL__METADATA_TYPE_APPLICATION, 4);
  if (block == nullptr || !step_clone(block)) return false;

  // Four plain chars without a terminator, so sizeof gives exactly the data size, 4, and no string
  // function may be used on it.
  static const char kData[4] = {'a', 'b', 'c', 'd'};
  // Both forms run on the same block, copy first. The own pass therefore replaces data that the
  // block already holds, not an empty field.
  for (bool copy : {true, false}) {
    print_case("VELL__metadata_object_application_set_data(%s)... ", copy ? "copy" : "own");
    // The copy form passes the static array itself, which must never be freed. The own form passes
    // a heap copy that belongs to the block after the call, so nothing here releases it.
    uint8_t *data = copy ? reinterpret_cast<uint8_t *>(const_cast<char *>(kData))
                         : own_copy(kData, sizeof kData);
    if (!VELL__metadata_object_application_set_data(block, data, sizeof kData, copy))
      return failed("FAILED, returned false\n");
    // The length must be 4 + 4 = 8 after both passes. A setter that added the new size without
    // taking off the old one would give 12 on the second pass.
    if (block->length != 4 + sizeof kData) {
      std::printf("FAILED, bad length, expected %u, got %u\n",
                  static_cast<unsigned>(4 + sizeof kData), block->length);
      return false;
    }
    // The null test comes first because memcmp must not be given a null pointer.
    if (block->data.application.data == nullptr ||
        std::memcmp(block->data.application.data, kData, sizeof kData) != 0)
      return failed("FAILED, data mismatch\n");
    ok();
    if (!step_clone(block)) return false;
  }
  VELL__metadata_object_delete(block);
  return true;
}

// ---------------------------------------------------------------------------------------------
// SEEKTABLE
// ---------------------------------------------------------------------------------------------

constexpr uint64_t PH = VELL__SEEKPOINT_PLACEHOLDER;

// The table must hold exactly these sample numbers, each with offset and frame samples 0; an
// empty list also requires that no array is held.
bool check_seektable(const VELL__MetadataObject *block, const std::vector<uint64_t> &samples) {
  // The list is the full expectation: its size gives the point count and, through the fixed size
  // of a seek point, the block length.
  const uint32_t n = static_cast<uint32_t>(samples.size());
  const VELL__SeekTable &st = block->data.seek_table;
  // Length and count are checked separately, since an edit could update one and forget the other.
  // Two points must give twice VELL__STREAM_METADATA_SEEKPOINT_LENGTH.
  if (block->length != n * VELL__STREAM_METADATA_SEEKPOINT_LENGTH) {
    std::printf("FAILED, bad length, expected %u, got %u\n",
                n * VELL__STREAM_METADATA_SEEKPOINT_LENGTH, block->length);
    return false;
  }
  // This has to pass before the loop below, which indexes st.points up to n.
  if (st.num_points != n) {
    std::printf("FAILED, expected %u point, got %u\n", n, st.num_points);
    return false;
  }
  if (n == 0) {
    // Shrinking to zero must drop the array itself, not just set the count to 0.
    if (st.points != nullptr) return failed("FAILED, 'points' pointer is not null\n");
    return ok();
  }
  for (uint32_t i = 0; i < n; i++) {
    const VELL__SeekPoint &p = st.points[i];
    // Comparison is by position, so a table with the right points in the wrong order fails at the
    // first point that differs.
    if (p.sample_number != samples[i]) {
      std::printf("FAILED, point[%u].sample_number mismatch, expected %" PRIu64 ", got %" PRIu64
                  "\n",
                  i, samples[i], p.sample_number);
      return false;
    }
    if (p.stream_offset != 0) {
      std::printf("FAILED, point[%u].stream_offset mismatch, expected %" PRIu64 ", got %" PRIu64
                  "\n",
                  i, uint64_t{0}, p.stream_offset);
      return false;
    }
    if (p.frame_samples != 0) {
      std::printf("FAILED, point[%u].frame_samples mismatch, expected %u, got %u\n", i, 0u,
                  p.frame_samples);
      return false;
    }
  }
  return ok();
}

// One seek table step: the call must succeed, then the table must hold `samples`.
bool seektable_step(const VELL__MetadataObject *block, bool result,
                    const std::vector<uint64_t> &samples) {
  // The library call is written as an argument, so it has finished before this body runs and block
  // already shows its effect.
  if (!result) return failed("FAILED, returned false\n");
  return check_seektable(block, samples);
}

// Offset and frame samples are 0 because check_seektable demands 0 in both; a point with other
// values would fail there.
VELL__SeekPoint point_at(uint64_t sample_number) { return {sample_number, 0, 0}; }

// The first half edits points by index, the second builds a new table with the template calls.
// Each expected list is the one before it with a single edit applied, so a new step in the middle
// changes the lists that follow.
bool check_seektable_editing() {
  print_case("SEEKTABLE\n");
  print_case("VELL__metadata_object_new()... ");
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
  if (block == nullptr) return failed("FAILED, returned NULL\n");
  // step_new is not used here because check_seektable tests more than the length: an empty table
  // must also have no points and a null array.
  if (!check_seektable(block, {}) || !step_clone(block)) return false;

  print_case("VELL__metadata_object_seektable_resize_points(grow to %u)...", 2u);
  // Points added by growing must come up as placeholders, hence two PH values although nothing was
  // set.
  if (!seektable_step(block, VELL__metadata_object_seektable_resize_points(block, 2), {PH, PH}))
    return false;
  print_case("VELL__metadata_object_seektable_resize_points(shrink to %u)...", 1u);
  if (!seektable_step(block, VELL__metadata_object_seektable_resize_points(block, 1), {PH}))
    return false;
  print_case("VELL__metadata_object_seektable_is_legal()...");
  // A table holding a single placeholder has to count as legal.
  if (!VELL__metadata_object_seektable_is_legal(block)) return failed("FAILED, returned false\n");
  ok();
  print_case("VELL__metadata_object_seektable_resize_points(shrink to %u)...", 0u);
  if (!seektable_step(block, VELL__metadata_object_seektable_resize_points(block, 0), {}))
    return false;

  print_case("VELL__metadata_object_seektable_insert_point() on empty array...");
  if (!seektable_step(block, VELL__metadata_object_seektable_insert_point(block, 0, point_at(PH)),
                      {PH}))
    return false;
  print_case("VELL__metadata_object_seektable_insert_point() on beginning of non-empty array...");
  if (!seektable_step(block, VELL__metadata_object_seektable_insert_point(block, 0, point_at(1)),
                      {1, PH}))
    return false;
  print_case("VELL__metadata_object_seektable_insert_point() on middle of non-empty array...");
  if (!seektable_step(block, VELL__metadata_object_seektable_insert_point(block, 1, point_at(2)),
                      {1, 2, PH}))
    return false;
  print_case("VELL__metadata_object_seektable_insert_point() on end of non-empty array...");
  // Index 3 equals the current count, which is how an insert appends. The real point 3 lands
  // behind the placeholder, so inserting must not reorder anything.
  if (!seektable_step(block, VELL__metadata_object_seektable_insert_point(block, 3, point_at(3)),
                      {1, 2, PH, 3}))
    return false;
  if (!step_clone(block)) return false;

  print_case("VELL__metadata_object_seektable_delete_point() on middle of array...");
  // Removing index 2 takes out the placeholder from {1, 2, PH, 3}. The 3 moves down to index 2,
  // which is why the next step deletes index 2 again as the end.
  if (!seektable_step(block, VELL__metadata_object_seektable_delete_point(block, 2), {1, 2, 3}))
    return false;
  print_case("VELL__metadata_object_seektable_delete_point() on end of array...");
  if (!seektable_step(block, VELL__metadata_object_seektable_delete_point(block, 2), {1, 2}))
    return false;
  print_case("VELL__metadata_object_seektable_delete_point() on beginning of array...");
  if (!seektable_step(block, VELL__metadata_object_seektable_delete_point(block, 0), {2}))
    return false;
  print_case("VELL__metadata_object_seektable_set_point()...");
  // The step uses no result from set_point, so the table's contents alone decide. Point 2 is
  // overwritten by 1 and the count stays at 1.
  VELL__metadata_object_seektable_set_point(block, 0, point_at(1));
  if (!check_seektable(block, {1})) return false;
  VELL__metadata_object_delete(block);

  // Seek point templates on a fresh table.
  print_case("VELL__metadata_object_new()... ");
  block = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
  if (block == nullptr) return failed("FAILED, returned NULL\n");
  if (!check_seektable(block, {})) return false;

  print_case("VELL__metadata_object_seekpoint_template_append_placeholders()... ");
  if (!seektable_step(block, VELL__metadata_object_seekpoint_template_append_placeholders(block, 2),
                      {PH, PH}))
    return false;
  print_case("VELL__metadata_object_seekpoint_template_append_point()... ");
  // Template appends go to the end whatever the number, so 7 follows the placeholders and the
  // table is out of order until the sort below.
  if (!seektable_step(block, VELL__metadata_object_seekpoint_template_append_point(block, 7),
                      {PH, PH, 7}))
    return false;
  print_case("VELL__metadata_object_seekpoint_template_append_points()... ");
  {
    // The 7 repeats a point already in the table, on purpose: the append must keep the duplicate
    // so that the sort has one to remove.
    const uint64_t numbers[2] = {3, 7};
    if (!seektable_step(block,
                        VELL__metadata_object_seekpoint_template_append_points(block, numbers, 2),
                        {PH, PH, 7, 3, 7}))
      return false;
  }
  print_case("VELL__metadata_object_seekpoint_template_append_spaced_points()... ");
  // Three points spread over 30 samples lie 30 / 3 = 10 apart, giving 0, 10 and 20. The end, 30,
  // is not a point.
  if (!seektable_step(block,
                      VELL__metadata_object_seekpoint_template_append_spaced_points(block, 3, 30),
                      {PH, PH, 7, 3, 7, 0, 10, 20}))
    return false;
  // The order matters. The compact pass meets the duplicate 7 first, so the second pass starts
  // from a table that is already sorted and must leave it alone.
  for (bool compact : {true, false}) {
    print_case("VELL__metadata_object_seekpoint_template_sort(compact=%s)... ",
               compact ? "true" : "false");
    if (!VELL__metadata_object_seekpoint_template_sort(block, compact))
      return failed("FAILED, returned false\n");
    // Legality is tested only after sorting, since the appended points stood out of order before.
    if (!VELL__metadata_object_seektable_is_legal(block))
      return failed("FAILED, seek table is illegal\n");
    // The eight points {PH, PH, 7, 3, 7, 0, 10, 20} become seven: the second 7 is dropped, the
    // rest ascend, and both placeholders move to the end. Repeated placeholders are kept, unlike
    // repeated real points.
    if (!check_seektable(block, {0, 3, 7, 10, 20, PH, PH})) return false;
  }
  print_case("VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples()... ");
  // Here the first number is the spacing, not the count: steps of 10 below 30 give 0, 10 and 20.
  // They are appended unsorted behind the placeholders, repeating points that are already there.
  if (!seektable_step(
          block,
          VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(block, 10, 30),
          {0, 3, 7, 10, 20, PH, PH, 0, 10, 20}))
    return false;
  print_case("VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples()... ");
  // A spacing that does not divide the total: 0, 11 and 22 fit below 30, while the next step, 33,
  // does not.
  if (!seektable_step(
          block,
          VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(block, 11, 30),
          {0, 3, 7, 10, 20, PH, PH, 0, 10, 20, 0, 11, 22}))
    return false;
  VELL__metadata_object_delete(block);
  return true;
}

// ---------------------------------------------------------------------------------------------
// VORBIS_COMMENT
// ---------------------------------------------------------------------------------------------

// The check's own edits of an expected VORBIS_COMMENT object. They do not check for failure.
namespace vc {

void update_length(VELL__MetadataObject *block) {
  const VELL__VorbisComment &vc = block->data.vorbis_comment;
  // Recomputed from the contents rather than adjusted, so it is right after any edit. With a
  // 12-byte vendor string and one comment "name1=field1", also 12 bytes, the length is 8 + 12 + 4
  // + 12 = 36. Terminating NULs are not counted.
  uint32_t length = 8 + vc.vendor_string.length;
  for (uint32_t i = 0; i < vc.num_comments; i++) length += 4 + vc.comments[i].length;
  block->length = length;
}

void set_text(VELL__VorbisCommentEntry *slot, const char *text) {
  // The slot must hold null or a heap pointer that it alone owns. The old text goes before the new
  // one is copied, so text must not point into the slot.
  std::free(slot->entry);
  slot->length = static_cast<uint32_t>(std::strlen(text));
  slot->entry = reinterpret_cast<uint8_t *>(strdup_or_die(text));
}

void resize(VELL__MetadataObject *block, uint32_t count) {
  VELL__VorbisComment &vc = block->data.vorbis_comment;
  // The dropped entries own their texts, which must be freed while the array still covers them.
  // When growing, this loop does not run.
  for (uint32_t i = count; i < vc.num_comments; i++) std::free(vc.comments[i].entry);
  if (count == 0) {
    std::free(vc.comments);
    // An empty list is held as a null array, which also lets a later realloc start from nothing.
    vc.comments = nullptr;
  } else {
    vc.comments = static_cast<VELL__VorbisCommentEntry *>(
        std::realloc(vc.comments, count * sizeof(VELL__VorbisCommentEntry)));
    if (vc.comments == nullptr) {
      std::fprintf(stderr, "ERROR: out of memory allocating %u bytes\n",
                   static_cast<unsigned>(count * sizeof(VELL__VorbisCommentEntry)));
      std::exit(1);
    }
    // realloc leaves the added slots unset. Zeroing them gives set_text a null pointer to free and
    // lets each empty comment count as 4 bytes of length.
    for (uint32_t i = vc.num_comments; i < count; i++) vc.comments[i] = {0, nullptr};
  }
  // The count changes last, because both loops above need the old value.
  vc.num_comments = count;
  update_length(block);
}

// Index i must exist already, since nothing grows here. The length has to follow because the new
// text may be longer or shorter.
void set(VELL__MetadataObject *block, uint32_t i, const char *text) {
  set_text(&block->data.vorbis_comment.comments[i], text);
  update_length(block);
}

// The vendor string is an ordinary entry slot, so the same replacement works; only its length is
// counted without the extra 4 bytes.
void set_vendor(VELL__MetadataObject *block, const char *text) {
  set_text(&block->data.vorbis_comment.vendor_string, text);
  update_length(block);
}

void insert(VELL__MetadataObject *block, uint32_t i, const char *text) {
  VELL__VorbisComment &vc = block->data.vorbis_comment;
  // resize may move the array, so element addresses are taken after it. From here on num_comments
  // includes the new slot.
  resize(block, vc.num_comments + 1);
  // Shifts the entries from i upward by one. Inserting at 1 into three entries gives a count of 4
  // and moves 4 - 1 - 1 = 2 of them; inserting at the end moves none.
  std::memmove(&vc.comments[i + 1], &vc.comments[i],
               (vc.num_comments - 1 - i) * sizeof(VELL__VorbisCommentEntry));
  // After the move, slot i still holds the same pointer as slot i + 1. Without clearing it, set
  // would free a text that the shifted entry still owns.
  vc.comments[i] = {0, nullptr};
  set(block, i, text);
}

void append(VELL__MetadataObject *block, const char *text) {
  // An index equal to the count is the end position, where insert has nothing to shift.
  insert(block, block->data.vorbis_comment.num_comments, text);
}

void remove(VELL__MetadataObject *block, uint32_t i) {
  VELL__VorbisComment &vc = block->data.vorbis_comment;
  // The text is freed before the shift overwrites the only pointer to it.
  std::free(vc.comments[i].entry);
  std::memmove(&vc.comments[i], &vc.comments[i + 1],
               (vc.num_comments - 1 - i) * sizeof(VELL__VorbisCommentEntry));
  // After the shift the last two slots share one text. Clearing the last one makes resize free a
  // null pointer instead of a text that is still in use.
  vc.comments[vc.num_comments - 1] = {0, nullptr};
  resize(block, vc.num_comments - 1);
}

// True when the entry is named name: its text starts with name followed by '=' (case-sensitive).
bool named(const VELL__VorbisCommentEntry &entry, const char *name) {
  const size_t n = std::strlen(name);
  // The length test comes before the reads, so entry[n] lies inside the entry and no terminator is
  // needed. The '=' test stops partial names: "name" does not match "name3=field3", whose byte 4
  // is '3'.
  return entry.entry != nullptr && entry.length > n && std::memcmp(entry.entry, name, n) == 0 &&
         entry.entry[n] == '=';
}

// Overwrites the first entry of the same name in its place, or appends when there is none. With
// all set, later entries of that name are removed as well.
void replace(VELL__MetadataObject *block, const char *text, bool all) {
  // The text must contain '='. Without one eq is null and the name length below is meaningless.
  const char *eq = std::strchr(text, '=');
  const std::string name(text, static_cast<size_t>(eq - text));
  VELL__VorbisComment &vc = block->data.vorbis_comment;
  uint32_t i = 0;
  while (i < vc.num_comments && !named(vc.comments[i], name.c_str())) i++;
  // Reaching the count means that no entry has the name, so the edit becomes an append and all
  // plays no part.
  if (i == vc.num_comments) {
    append(block, text);
    return;
  }
  set(block, i, text);
  if (!all) return;
  // Runs from the last entry down to i + 1, leaving the one just set. Going down means that a
  // removal shifts only entries already visited; with i = 1 and six entries, j takes 5, 4, 3, 2.
  for (uint32_t j = vc.num_comments; j-- > i + 1;) {
    if (named(vc.comments[j], name.c_str())) remove(block, j);
  }
}

void remove_matching(VELL__MetadataObject *block, const char *name, bool all) {
  VELL__VorbisComment &vc = block->data.vorbis_comment;
  for (uint32_t i = 0; i < vc.num_comments;) {
    // After a removal the next entry has moved into slot i, so i stays put. Advancing here would
    // skip the second of two neighbouring matches.
    if (named(vc.comments[i], name)) {
      remove(block, i);
      if (!all) return;
    } else {
      i++;
    }
  }
}

}  // namespace vc

// The object under check and the expected copy that the check edits alongside it.
struct Pair {
  // Both pointers are owned by the pair and end in delete_pair. Steps take the pair by const
  // reference yet change the objects it points to.
  VELL__MetadataObject *object = nullptr;
  VELL__MetadataObject *expected = nullptr;
};

bool comments_are(const VELL__MetadataObject *block, uint32_t count) {
  // Checks the count on its own, so that a wrong number of removals gets its own message before
  // the full comparison.
  if (block->data.vorbis_comment.num_comments != count) {
    std::printf("FAILED, expected %u comments, got %u\n", count,
                block->data.vorbis_comment.num_comments);
    return false;
  }
  return true;
}

// Ends an editing step: a judged result must be true, then the object must equal the expected.
bool finish_edit(const Pair &p, bool judged, bool result) {
  // With judged false the library's return value is ignored and the comparison alone decides. The
  // caller must have edited p.expected already; the library call itself runs as an argument,
  // before this body.
  if (judged && !result) return failed("FAILED, returned false\n");
  if (!compare_blocks(p.expected, p.object)) return false;
  return ok();
}

// For calls that return an index or a count, where -1 and 0 are proper results and a plain truth
// test would mislead.
bool int_result_is(int expected, int got) {
  if (got != expected) {
    std::printf("FAILED, expected %d, got %d\n", expected, got);
    return false;
  }
  return true;
}

// new, then a clone of it that becomes the expected object.
bool start_pair(Pair *p, VELL__MetadataType type, uint32_t length) {
  // The expected side is a clone made by the library. The editing helpers then free and realloc
  // its memory, and the library later deletes what they allocated, so both must use the same C
  // heap.
  p->object = step_new(type, length);
  return p->object != nullptr && step_clone(p->object, &p->expected);
}

bool check_entry_conversions() {
  VELL__VorbisCommentEntry entry;
  print_case("VELL__metadata_object_vorbiscomment_entry_from_name_value_pair()... ");
  if (!VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "name", "value"))
    return failed("FAILED, returned false\n");
  // The length is compared first, so memcmp reads 10 bytes only when the entry claims exactly 10.
  if (entry.length != std::strlen("name=value") || entry.entry == nullptr ||
      std::memcmp(entry.entry, "name=value", entry.length) != 0)
    return failed("FAILED, field mismatch\n");
  ok();

  print_case("VELL__metadata_object_vorbiscomment_entry_to_name_value_pair()... ");
  char *name = nullptr, *value = nullptr;
  if (!VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(entry, &name, &value))
    return failed("FAILED, returned false\n");
  // strcmp shows that both halves must come back as NUL-terminated strings, although entries
  // themselves go by length.
  if (std::strcmp(name, "name") != 0) return failed("FAILED, field name mismatch\n");
  if (std::strcmp(value, "value") != 0) return failed("FAILED, field value mismatch\n");
  // The split allocated two separate strings that belong to the caller, and entry stays intact for
  // the match tests below.
  std::free(name);
  std::free(value);
  ok();

  print_case("VELL__metadata_object_vorbiscomment_entry_matches()... ");
  if (!VELL__metadata_object_vorbiscomment_entry_matches(entry, "name", 4))
    return failed("FAILED, expected true, returned false\n");
  ok();
  print_case("VELL__metadata_object_vorbiscomment_entry_matches()... ");
  // "blah" has the same length as "name", so only a comparison of the bytes can tell them apart.
  if (VELL__metadata_object_vorbiscomment_entry_matches(entry, "blah", 4))
    return failed("FAILED, expected false, returned true\n");
  ok();
  // The entry was built by the library, but its text belongs to the caller and is released with
  // plain free.
  std::free(entry.entry);
  return true;
}

bool comment_resize_step(const Pair &p, uint32_t count) {
  // Read before either side is edited, as it compares the new count with the old. It affects just
  // the printed word.
  const bool grow = count > p.object->data.vorbis_comment.num_comments;
  print_case("VELL__metadata_object_vorbiscomment_resize_comments(%s to %u)...",
             grow ? "grow" : "shrink", count);
  vc::resize(p.expected, count);
  return finish_edit(p, true, VELL__metadata_object_vorbiscomment_resize_comments(p.object, count));
}

const char *form(bool copy) { return copy ? "copy" : "own"; }

VELL__VorbisCommentEntry entry_for(const char *text, bool copy) {
  // Chosen to match the copy flag given to the library: true lends the literal, false gives away a
  // heap buffer. Mixing the two would leak the buffer or make the library free a literal.
  return copy ? text_entry(text) : own_entry(text);
}

bool comment_append_step(const Pair &p, const char *where, const char *text, bool copy) {
  print_case("VELL__metadata_object_vorbiscomment_append_comment(%s) on %s array...", form(copy),
             where);
  // The expected side makes its own duplicate of the text in both forms, so the two objects never
  // share memory and each can be deleted on its own.
  vc::append(p.expected, text);
  return finish_edit(
      p, true,
      VELL__metadata_object_vorbiscomment_append_comment(p.object, entry_for(text, copy), copy));
}

bool comment_insert_step(const Pair &p, const char *where, uint32_t i, const char *text,
                         bool copy) {
  print_case("VELL__metadata_object_vorbiscomment_insert_comment(%s) on %s array...", form(copy),
             where);
  // The index means the same on both sides: the position that the new comment will have, with the
  // current count meaning the end.
  vc::insert(p.expected, i, text);
  return finish_edit(
      p, true,
      VELL__metadata_object_vorbiscomment_insert_comment(p.object, i, entry_for(text, copy), copy));
}

bool comment_replace_step(const Pair &p, const char *text, bool all, bool copy,
                          uint32_t count_after) {
  print_case("VELL__metadata_object_vorbiscomment_replace_comment(%s, %s)...",
             all ? "all" : "first", form(copy));
  vc::replace(p.expected, text, all);
  // The result is kept in a variable because the count check has to run between the call and the
  // final comparison.
  const bool result = VELL__metadata_object_vorbiscomment_replace_comment(
      p.object, entry_for(text, copy), all, copy);
  if (!result) return failed("FAILED, returned false\n");
  if (!comments_are(p.object, count_after)) return false;
  return finish_edit(p, true, result);
}

bool comment_delete_step(const Pair &p, const char *where, uint32_t i) {
  print_case("VELL__metadata_object_vorbiscomment_delete_comment() on %s of array...", where);
  // Index i refers to the list before the deletion, so the expected side and the library can use
  // the same number.
  vc::remove(p.expected, i);
  return finish_edit(p, true, VELL__metadata_object_vorbiscomment_delete_comment(p.object, i));
}

// The inserts, replacements and deletions that the copy and own runs share.
bool comment_insert_replace_delete(const Pair &p, bool copy, bool with_finds) {
  // Builds name2, name3, name1, name4, name3, name3 from an empty list, which is required at
  // entry. The three name3 entries at 1, 4 and 5 are what the searches and replacements below rely
  // on.
  if (!comment_insert_step(p, "empty", 0, "name1=field1", copy) ||
      !comment_insert_step(p, "beginning of non-empty", 0, "name2=field2", copy) ||
      !comment_insert_step(p, "middle of non-empty", 1, "name3=field3", copy) ||
      !comment_insert_step(p, "end of non-empty", 3, "name4=field4", copy) ||
      !comment_insert_step(p, "end of non-empty", 4, "name3=field3dup1", copy) ||
      !comment_insert_step(p, "end of non-empty", 5, "name3=field3dup1", copy))
    return false;

  if (with_finds) {
    // A search that starts at offset must return an index counted from the start of the list, or
    // -1.
    struct Find {
      const char *name;
      uint32_t offset;
      int expected;
    };
    // name3 stands at 1, 4 and 5: from 0 the answer is 1, from 2 it is 4, and from 5 it is 5, so
    // the starting entry is included. name2 stands at 0 alone, so a search from 1 gives -1.
    static const Find kFinds[] = {{"name3", 0, 1}, {"name3", 2, 4},  {"name3", 5, 5},
                                  {"name2", 0, 0}, {"name2", 1, -1}, {"blah", 0, -1}};
    for (const Find &f : kFinds) {
      print_case("VELL__metadata_object_vorbiscomment_find_entry_from()...");
      if (!int_result_is(f.expected, VELL__metadata_object_vorbiscomment_find_entry_from(
                                         p.object, f.offset, f.name)))
        return false;
      ok();
    }
  }

  // Replacing the first name3 keeps all 6 comments. Replacing all overwrites index 1 and removes
  // the ones at 4 and 5, leaving 4.
  if (!comment_replace_step(p, "name3=field3new1", false, copy, 6) ||
      !comment_replace_step(p, "name3=field3new2", true, copy, 4))
    return false;
  if (with_finds && !step_clone(p.object)) return false;
  // From name2, name3, name1, name4: deleting 2 removes name1, deleting 2 again removes name4, now
  // the last, and deleting 0 removes name2. One comment, name3, is left for the steps that follow.
  return comment_delete_step(p, "middle", 2) && comment_delete_step(p, "end", 2) &&
         comment_delete_step(p, "beginning", 0);
}

bool comment_set_steps(const Pair &p, bool copy) {
  print_case("VELL__metadata_object_vorbiscomment_set_comment(%s)...", form(copy));
  // Needs at least one comment in the list, since set overwrites index 0 and does not create it.
  vc::set(p.expected, 0, "name5=field5");
  // Only the objects are compared here.
  if (!finish_edit(p, false,
                   VELL__metadata_object_vorbiscomment_set_comment(
                       p.object, 0, entry_for("name5=field5", copy), copy)))
    return false;
  print_case("VELL__metadata_object_vorbiscomment_set_vendor_string(%s)...", form(copy));
  // The vendor string is any text to the setter, so a text shaped like a comment serves as well as
  // another.
  vc::set_vendor(p.expected, "name6=field6");
  return finish_edit(p, true,
                     VELL__metadata_object_vorbiscomment_set_vendor_string(
                         p.object, entry_for("name6=field6", copy), copy));
}

bool comment_remove_step(const Pair &p, const char *name, bool all, int expected,
                         uint32_t count_after) {
  print_case("VELL__metadata_object_vorbiscomment_remove_%s_matching(\"%s\")...",
             all ? "entries" : "entry", name);
  vc::remove_matching(p.expected, name, all);
  // Both calls return how many comments were removed, so "none found" is 0 and not an error.
  const int got = all ? VELL__metadata_object_vorbiscomment_remove_entries_matching(p.object, name)
                      : VELL__metadata_object_vorbiscomment_remove_entry_matching(p.object, name);
  if (!int_result_is(expected, got) || !comments_are(p.object, count_after)) return false;
  // The result was already judged as a number, so it is left out here and only the contents are
  // compared.
  return finish_edit(p, false, true);
}

// Clearing the pair lets the caller fill it again with start_pair without holding pointers to
// deleted objects.
void delete_pair(Pair *p) {
  VELL__metadata_object_delete(p->object);
  VELL__metadata_object_delete(p->expected);
  *p = Pair{};
}

bool check_vorbiscomment_editing() {
  print_case("VORBIS_COMMENT\n");
  if (!check_entry_conversions()) return false;

  // A new comment block already carries the library's own vendor string, so its length is that
  // text plus 8 bytes, with no comments.
  const uint32_t empty_length = static_cast<uint32_t>(std::strlen(VELL__library_vendor_string)) + 8;
  Pair p;
  if (!start_pair(&p, VELL__METADATA_TYPE_VORBIS_COMMENT, empty_length)) return false;
  // Growing to 2 adds two empty comments, 8 bytes of length; shrinking to 0 then tests that the
  // array is given up entirely.
  if (!comment_resize_step(p, 2) || !comment_resize_step(p, 1) || !comment_resize_step(p, 0))
    return false;
  // The final resize to 0 empties the list again, as the shared insert run must begin with no
  // comments.
  if (!comment_append_step(p, "empty", "name1=field1", true) ||
      !comment_append_step(p, "non-empty", "name2=field2", true) || !comment_resize_step(p, 0))
    return false;
  if (!comment_insert_replace_delete(p, true, true)) return false;
  // One comment is left from the run above, so these three bring the count to 4, the figure that
  // the first removal step expects.
  if (!comment_append_step(p, "non-empty", "rem0=val0", true) ||
      !comment_append_step(p, "non-empty", "rem0=val1", true) ||
      !comment_append_step(p, "non-empty", "rem0=val2", true))
    return false;
  // The counts run 4, 3, 3, 1: an unknown name removes nothing, the single form takes one rem0,
  // and the other form takes the remaining two. The survivor at index 0 is then overwritten by
  // comment_set_steps.
  if (!comment_remove_step(p, "blah", false, 0, 4) ||
      !comment_remove_step(p, "rem0", false, 1, 3) || !comment_remove_step(p, "blah", true, 0, 3) ||
      !comment_remove_step(p, "rem0", true, 2, 1))
    return false;
  if (!comment_set_steps(p, true)) return false;
  delete_pair(&p);

  // The own form of append gets a fresh pair, so that its first step really meets an empty list.
  if (!start_pair(&p, VELL__METADATA_TYPE_VORBIS_COMMENT, empty_length) ||
      !comment_append_step(p, "empty", "name1=field1", false) ||
      !comment_append_step(p, "non-empty", "name2=field2", false))
    return false;
  delete_pair(&p);

  // Runs the shared steps with heap buffers, without the searches, which do not depend on who owns
  // the text. One comment remains at the end for the set step.
  if (!start_pair(&p, VELL__METADATA_TYPE_VORBIS_COMMENT, empty_length) ||
      !comment_insert_replace_delete(p, false, false) || !comment_set_steps(p, false))
    return false;
  delete_pair(&p);
  return true;
}

// ---------------------------------------------------------------------------------------------
// CUESHEET
// ---------------------------------------------------------------------------------------------

namespace cs {

void update_length(VELL__MetadataObject *block) {
  const VELL__CueSheet &cs = block->data.cue_sheet;
  // The sum of the fixed part, one part for each track and one for each index point of each track.
  // It has to be recomputed after index edits as well as track edits.
  uint32_t length = VELL__CUESHEET_FIXED_LENGTH + cs.num_tracks * VELL__CUESHEET_TRACK_LENGTH;
  for (uint32_t i = 0; i < cs.num_tracks; i++)
    length += cs.tracks[i].num_indices * VELL__CUESHEET_INDEX_LENGTH;
  block->length = length;
}

// Works on raw bytes through realloc and memset, so T must be a plain struct. It does not free
// anything the dropped elements point to; callers do that first.
template <typename T>
T *resize_array(T *array, uint32_t old_count, uint32_t new_count) {
  // Zero is handled apart because realloc with size 0 varies between implementations, while here
  // an empty array must be null.
  if (new_count == 0) {
    std::free(array);
    return nullptr;
  }
  auto *grown = static_cast<T *>(std::realloc(array, new_count * sizeof(T)));
  if (grown == nullptr) {
    std::fprintf(stderr, "ERROR: out of memory allocating %u bytes\n",
                 static_cast<unsigned>(new_count * sizeof(T)));
    std::exit(1);
  }
  // New elements start as all zero bytes, so a new track has no indices and a new index point has
  // offset 0 and number 0.
  if (new_count > old_count) std::memset(grown + old_count, 0, (new_count - old_count) * sizeof(T));
  return grown;
}

void resize_tracks(VELL__MetadataObject *block, uint32_t count) {
  VELL__CueSheet &cs = block->data.cue_sheet;
  // Dropped tracks own their index arrays, which must go before the track array shrinks and the
  // pointers are lost.
  for (uint32_t i = count; i < cs.num_tracks; i++) std::free(cs.tracks[i].indices);
  cs.tracks = resize_array(cs.tracks, cs.num_tracks, count);
  cs.num_tracks = count;
  update_length(block);
}

VELL__CueSheetTrack make_track(uint64_t offset, uint8_t number, const char *isrc) {
  // Value initialization clears every field, so a track made here has no indices and the fields
  // not set below are zero.
  VELL__CueSheetTrack t{};
  t.offset = offset;
  t.number = number;
  // snprintf bounds the copy to the field and terminates it.
  std::snprintf(t.isrc, sizeof t.isrc, "%s", isrc);
  return t;
}

void set_track(VELL__MetadataObject *block, uint32_t i, const VELL__CueSheetTrack &track) {
  VELL__CueSheetTrack &slot = block->data.cue_sheet.tracks[i];
  // The old index array must be released before the assignment overwrites its pointer.
  std::free(slot.indices);
  slot = track;
  // The assignment also copied the source's index pointer. Dropping it keeps two tracks from
  // owning one array; the tracks passed in by the checks have no indices anyway.
  slot.num_indices = 0;
  slot.indices = nullptr;
  update_length(block);
}

void insert_track(VELL__MetadataObject *block, uint32_t i, const VELL__CueSheetTrack &track) {
  VELL__CueSheet &cs = block->data.cue_sheet;
  // The reference cs stays valid because the block does not move, but cs.tracks may, so it is read
  // again after this call.
  resize_tracks(block, cs.num_tracks + 1);
  std::memmove(&cs.tracks[i + 1], &cs.tracks[i],
               (cs.num_tracks - 1 - i) * sizeof(VELL__CueSheetTrack));
  // The shifted track at i + 1 now owns the index array that slot i still points to. Clearing the
  // slot stops set_track from freeing it.
  cs.tracks[i] = VELL__CueSheetTrack{};
  set_track(block, i, track);
}

void delete_track(VELL__MetadataObject *block, uint32_t i) {
  VELL__CueSheet &cs = block->data.cue_sheet;
  std::free(cs.tracks[i].indices);
  std::memmove(&cs.tracks[i], &cs.tracks[i + 1],
               (cs.num_tracks - 1 - i) * sizeof(VELL__CueSheetTrack));
  // After the shift the last slot repeats its neighbour, or is the deleted track itself. Clearing
  // it keeps resize_tracks from freeing an array that is in use or already freed.
  cs.tracks[cs.num_tracks - 1] = VELL__CueSheetTrack{};
  resize_tracks(block, cs.num_tracks - 1);
}

void resize_indices(VELL__MetadataObject *block, uint32_t t, uint32_t count) {
  VELL__CueSheetTrack &track = block->data.cue_sheet.tracks[t];
  track.indices = resize_array(track.indices, track.num_indices, count);
  // The count field is 8 bits wide, so count must not exceed 255.
  track.num_indices = static_cast<uint8_t>(count);
  update_length(block);
}

void insert_index(VELL__MetadataObject *block, uint32_t t, uint32_t i, VELL__CueSheetIndex index) {
  VELL__CueSheetTrack &track = block->data.cue_sheet.tracks[t];
  // Resizing the index array leaves the track array where it is, so the reference track remains
  // valid, while track.indices may have changed.
  resize_indices(block, t, track.num_indices + 1u);
  std::memmove(&track.indices[i + 1], &track.indices[i],
               (track.num_indices - 1u - i) * sizeof(VELL__CueSheetIndex));
  // An index point owns no memory, so the stale copy left by the shift can simply be overwritten,
  // unlike a track or a comment.
  track.indices[i] = index;
}

void delete_index(VELL__MetadataObject *block, uint32_t t, uint32_t i) {
  VELL__CueSheetTrack &track = block->data.cue_sheet.tracks[t];
  // Shift first, shrink second: resize_indices cuts off the last element, which by then is only a
  // leftover copy. With a single index nothing is moved and the array becomes null.
  std::memmove(&track.indices[i], &track.indices[i + 1],
               (track.num_indices - 1u - i) * sizeof(VELL__CueSheetIndex));
  resize_indices(block, t, track.num_indices - 1u);
}

}  // namespace cs

// Compares field by field instead of using memcmp, which would also see padding and the index
// pointers, and those differ between a track and its clone. The first difference is printed.
bool compare_track(const VELL__CueSheetTrack &e, const VELL__CueSheetTrack &g) {
  if (e.offset != g.offset) {
    std::printf("FAILED, track offset mismatch, expected %" PRIu64 ", got %" PRIu64 "\n", e.offset,
                g.offset);
    return false;
  }
  if (e.number != g.number) {
    std::printf("FAILED, track number mismatch, expected %u, got %u\n", unsigned{e.number},
                unsigned{g.number});
    return false;
  }
  // The ISRC is compared as text, so bytes after a terminator do not count.
  const FieldText e_isrc(e.isrc), g_isrc(g.isrc);
  if (std::strcmp(e_isrc.text, g_isrc.text) != 0) {
    std::printf("FAILED, track isrc mismatch, expected %s, got %s\n", e_isrc.text, g_isrc.text);
    return false;
  }
  if (e.type != g.type) {
    std::printf("FAILED, track type mismatch, expected %u, got %u\n", unsigned{e.type},
                unsigned{g.type});
    return false;
  }
  if (e.pre_emphasis != g.pre_emphasis) {
    std::printf("FAILED, track pre_emphasis mismatch, expected %u, got %u\n",
                unsigned{e.pre_emphasis}, unsigned{g.pre_emphasis});
    return false;
  }
  // The counts must be known equal before the loop below, which uses the expected count to read
  // both arrays.
  if (e.num_indices != g.num_indices) {
    std::printf("FAILED, track num_indices mismatch, expected %u, got %u\n",
                unsigned{e.num_indices}, unsigned{g.num_indices});
    return false;
  }
  if (e.indices != nullptr && g.indices != nullptr) {
    for (uint32_t i = 0; i < e.num_indices; i++) {
      if (e.indices[i].offset != g.indices[i].offset) {
        std::printf("FAILED, track indices[%u].offset mismatch, expected %" PRIu64 ", got %" PRIu64
                    "\n",
                    i, e.indices[i].offset, g.indices[i].offset);
        return false;
      }
      if (e.indices[i].number != g.indices[i].number) {
        std::printf("FAILED, track indices[%u].number mismatch, expected %u, got %u\n", i,
                    unsigned{e.indices[i].number}, unsigned{g.indices[i].number});
        return false;
      }
    }
  } else if (e.indices != g.indices) {
    return failed("FAILED, track indices mismatch\n");
  }
  return true;
}

bool check_track_lifecycle() {
  print_case("VELL__metadata_object_cuesheet_track_new()... ");
  // A track can live outside any cue sheet, with its own create, clone and delete calls, so no
  // block is involved here.
  VELL__CueSheetTrack *track = VELL__metadata_object_cuesheet_track_new();
  if (track == nullptr) return failed("FAILED, returned NULL\n");
  ok();
  print_case("VELL__metadata_object_cuesheet_track_clone()... ");
  VELL__CueSheetTrack *clone = VELL__metadata_object_cuesheet_track_clone(track);
  if (clone == nullptr) return failed("FAILED, returned NULL\n");
  if (!compare_track(*track, *clone)) return false;
  ok();
  print_case("VELL__metadata_object_cuesheet_track_delete()... ");
  VELL__metadata_object_cuesheet_track_delete(track);
  VELL__metadata_object_cuesheet_track_delete(clone);
  return ok();
}

bool track_resize_step(const Pair &p, uint32_t count) {
  const bool grow = count > p.object->data.cue_sheet.num_tracks;
  print_case("VELL__metadata_object_cuesheet_resize_tracks(%s to %u)...", grow ? "grow" : "shrink",
             count);
  cs::resize_tracks(p.expected, count);
  return finish_edit(p, true, VELL__metadata_object_cuesheet_resize_tracks(p.object, count));
}

bool track_insert_step(const Pair &p, const char *where, uint32_t i, uint64_t offset,
                       uint8_t number, const char *isrc, bool copy) {
  print_case("VELL__metadata_object_cuesheet_insert_track(%s) on %s array...", form(copy), where);
  VELL__CueSheetTrack track = cs::make_track(offset, number, isrc);
  // The expected side copies the track before the library sees it, so nothing that the library
  // does to the local track can change the expectation.
  cs::insert_track(p.expected, i, track);
  return finish_edit(p, true,
                     VELL__metadata_object_cuesheet_insert_track(p.object, i, &track, copy));
}

bool track_delete_step(const Pair &p, const char *where, uint32_t i) {
  print_case("VELL__metadata_object_cuesheet_delete_track() on %s of array...", where);
  cs::delete_track(p.expected, i);
  return finish_edit(p, true, VELL__metadata_object_cuesheet_delete_track(p.object, i));
}

bool track_set_step(const Pair &p, uint64_t offset, uint8_t number, const char *isrc, bool copy) {
  print_case("VELL__metadata_object_cuesheet_set_track(%s)...", form(copy));
  VELL__CueSheetTrack track = cs::make_track(offset, number, isrc);
  cs::set_track(p.expected, 0, track);
  // Only the objects are compared here.
  return finish_edit(p, false, VELL__metadata_object_cuesheet_set_track(p.object, 0, &track, copy));
}

bool index_resize_step(const Pair &p, uint32_t count) {
  // The index steps all work on track 0, so the sheet must hold at least one track when they run.
  const bool grow = count > p.object->data.cue_sheet.tracks[0].num_indices;
  print_case("VELL__metadata_object_cuesheet_track_resize_indices(%s to %u)...",
             grow ? "grow" : "shrink", count);
  cs::resize_indices(p.expected, 0, count);
  return finish_edit(p, true,
                     VELL__metadata_object_cuesheet_track_resize_indices(p.object, 0, count));
}

bool index_insert_step(const Pair &p, const char *where, uint32_t i, uint64_t offset,
                       uint8_t number) {
  print_case("VELL__metadata_object_cuesheet_track_insert_index() on %s array...", where);
  const VELL__CueSheetIndex index{offset, number};
  // The two zeros that lead these calls have different meanings: the first picks the track, and i
  // is the position among its indices.
  cs::insert_index(p.expected, 0, i, index);
  return finish_edit(p, true,
                     VELL__metadata_object_cuesheet_track_insert_index(p.object, 0, i, index));
}

bool index_delete_step(const Pair &p, const char *where, uint32_t i) {
  print_case("VELL__metadata_object_cuesheet_track_delete_index() on %s of array...", where);
  cs::delete_index(p.expected, 0, i);
  return finish_edit(p, true, VELL__metadata_object_cuesheet_track_delete_index(p.object, 0, i));
}

bool check_cuesheet_editing() {
  print_case("CUESHEET\n");
  if (!check_track_lifecycle()) return false;

  Pair p;
  if (!start_pair(&p, VELL__METADATA_TYPE_CUESHEET, VELL__CUESHEET_FIXED_LENGTH)) return false;
  // Growing and shrinking first leaves an empty sheet, which the insert labelled "empty" below
  // relies on.
  if (!track_resize_step(p, 2) || !track_resize_step(p, 1) || !track_resize_step(p, 0))
    return false;
  // By number the order becomes 1, then 2 1, then 2 3 1, then 2 3 1 4. Numbers and offsets need
  // not ascend, as an insert only has to put the track where it is told.
  if (!track_insert_step(p, "empty", 0, 0, 1, "ABCDE1234567", true) ||
      !track_insert_step(p, "beginning of non-empty", 0, 10, 2, "BBCDE1234567", true) ||
      !track_insert_step(p, "middle of non-empty", 1, 20, 3, "CBCDE1234567", true) ||
      !track_insert_step(p, "end of non-empty", 3, 30, 4, "DBCDE1234567", true))
    return false;
  print_case("VELL__metadata_object_cuesheet_insert_blank_track() on end of non-empty array...");
  // A blank track must equal a zeroed one, so the expected side inserts a value-initialized track
  // at the same place.
  cs::insert_track(p.expected, 4, VELL__CueSheetTrack{});
  if (!finish_edit(p, true, VELL__metadata_object_cuesheet_insert_blank_track(p.object, 4)) ||
      !step_clone(p.object))
    return false;
  // From 2 3 1 4 and the blank: index 4 drops the blank, index 2 drops track 1, index 2 again
  // drops track 4, now last, and index 0 drops track 2. Track 3 stays for the set step.
  if (!track_delete_step(p, "end", 4) || !track_delete_step(p, "middle", 2) ||
      !track_delete_step(p, "end", 2) || !track_delete_step(p, "beginning", 0))
    return false;
  // Overwrites the one remaining track, which also leaves track 0 without indices for the index
  // steps below.
  if (!track_set_step(p, 40, 5, "EBCDE1234567", true)) return false;

  if (!index_resize_step(p, 2) || !index_resize_step(p, 1) || !index_resize_step(p, 0))
    return false;
  // Follows the same pattern as the tracks: the index numbers end up as 2 3 1 4, with a blank one
  // added behind them.
  if (!index_insert_step(p, "empty", 0, 0, 1) ||
      !index_insert_step(p, "beginning of non-empty", 0, 10, 2) ||
      !index_insert_step(p, "middle of non-empty", 1, 20, 3) ||
      !index_insert_step(p, "end of non-empty", 3, 30, 4))
    return false;
  print_case(
      "VELL__metadata_object_cuesheet_track_insert_blank_index() on end of non-empty array...");
  cs::insert_index(p.expected, 0, 4, VELL__CueSheetIndex{});
  // The clone at this point covers a track that has five index points, so the nested array has to
  // be copied too.
  if (!finish_edit(p, true,
                   VELL__metadata_object_cuesheet_track_insert_blank_index(p.object, 0, 4)) ||
      !step_clone(p.object))
    return false;
  // Leaves one index point, number 3, in track 0, so deleting the pair also has to deal with a
  // track that still holds an array.
  if (!index_delete_step(p, "end", 4) || !index_delete_step(p, "middle", 2) ||
      !index_delete_step(p, "end", 2) || !index_delete_step(p, "beginning", 0))
    return false;
  delete_pair(&p);

  if (!start_pair(&p, VELL__METADATA_TYPE_CUESHEET, VELL__CUESHEET_FIXED_LENGTH)) return false;
  if (!track_insert_step(p, "empty", 0, 60, 7, "GBCDE1234567", false) ||
      !track_insert_step(p, "beginning of non-empty", 0, 70, 8, "HBCDE1234567", false) ||
      !track_insert_step(p, "middle of non-empty", 1, 80, 9, "IBCDE1234567", false) ||
      !track_insert_step(p, "end of non-empty", 3, 90, 10, "JBCDE1234567", false))
    return false;
  // The sheet holds numbers 8 9 7 10, with no blank track this time, so the first deletion starts
  // in the middle. Number 9 is left and then replaced.
  if (!track_delete_step(p, "middle", 2) || !track_delete_step(p, "end", 2) ||
      !track_delete_step(p, "beginning", 0))
    return false;
  if (!track_set_step(p, 100, 11, "KBCDE1234567", false)) return false;

  print_case("VELL__metadata_object_cuesheet_is_legal()...");
  const char *violation = nullptr;
  // The sheet now has one track, number 11, with no index points, and must be rejected. A true
  // result is the failure here, and the reason text is only printed, not compared.
  if (VELL__metadata_object_cuesheet_is_legal(p.object, true, &violation))
    return failed("FAILED, returned true when expecting false\n");
  std::printf("returned false as expected, violation=\"%s\" OK\n", printable_violation(violation));
  delete_pair(&p);
  return true;
}

// ---------------------------------------------------------------------------------------------
// PICTURE
// ---------------------------------------------------------------------------------------------

namespace pic {

void replace_text(VELL__MetadataObject *block, char **slot, const char *text) {
  // The old length is taken before the text is freed, and a null slot counts as 0.
  const size_t old_length = *slot != nullptr ? std::strlen(*slot) : 0;
  std::free(*slot);
  *slot = strdup_or_die(text);
  // Adjusts by the difference instead of recomputing the whole block. Going from "image/png" plus
  // a tab, 10 bytes, to "image/png", 9 bytes, lowers the length by 1.
  block->length = static_cast<uint32_t>(block->length - old_length + std::strlen(text));
}

void set_mime_type(VELL__MetadataObject *block, const char *text) {
  replace_text(block, &block->data.picture.mime_type, text);
}

void set_description(VELL__MetadataObject *block, const char *text) {
  // The description is stored as bytes rather than chars; the cast lets both fields share one
  // routine.
  replace_text(block, reinterpret_cast<char **>(&block->data.picture.description), text);
}

void set_data(VELL__MetadataObject *block, const char *bytes) {
  VELL__Picture &picture = block->data.picture;
  // Sized with strlen, so the data must contain no zero byte. The duplicate's terminator is not
  // counted.
  const uint32_t length = static_cast<uint32_t>(std::strlen(bytes));
  std::free(picture.data);
  picture.data = reinterpret_cast<uint8_t *>(strdup_or_die(bytes));
  // The old data_length is still needed here, so the field is updated afterwards.
  block->length = block->length - picture.data_length + length;
  picture.data_length = length;
}

}  // namespace pic

// The legality check after a picture text change: legal or not as expected.
bool picture_legality_step(const Pair &p, bool expect_legal) {
  print_case("VELL__metadata_object_picture_is_legal()...");
  const char *violation = nullptr;
  const bool legal = VELL__metadata_object_picture_is_legal(p.object, &violation);
  // Either verdict can be the right one, so the outcome is matched against what the case expects
  // rather than tested for true.
  if (expect_legal) {
    if (!legal) {
      std::printf("FAILED, returned false, violation=\"%s\"\n", printable_violation(violation));
      return false;
    }
    return ok();
  }
  if (legal) return failed("FAILED, returned true when expecting false\n");
  std::printf("returned false as expected, violation=\"%s\" OK\n", printable_violation(violation));
  return true;
}

bool picture_run(const Pair &p, bool copy) {
  struct TextCase {
    const char *text;
    bool legal;
  };
  // The illegal text comes first and the legal one replaces it, so the picture ends legal. The
  // first ends in a tab, which is a control character and not printable ASCII.
  static const TextCase kMimeTypes[] = {{"image/png\t", false}, {"image/png", true}};
  // The byte 0xff cannot occur in UTF-8, which makes the first description invalid.
  static const TextCase kDescriptions[] = {{"DESCRIPTION\xff", false}, {"DESCRIPTION", true}};

  for (const TextCase &c : kMimeTypes) {
    print_case("VELL__metadata_object_picture_set_mime_type(%s)...", form(copy));
    pic::set_mime_type(p.expected, c.text);
    // In the copy form the library sees this local buffer, which is gone after the pass. Later
    // comparisons therefore hold only if the text was really copied. 32 bytes are enough for the
    // longest case, 12 bytes and a NUL.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    char *text = copy ? buffer : reinterpret_cast<char *>(own_text(c.text));
    // The setter must accept the illegal text and store it; rejecting it is the job of the
    // legality step that follows.
    if (!finish_edit(p, true, VELL__metadata_object_picture_set_mime_type(p.object, text, copy)) ||
        !picture_legality_step(p, c.legal))
      return false;
  }
  for (const TextCase &c : kDescriptions) {
    print_case("VELL__metadata_object_picture_set_description(%s)...", form(copy));
    pic::set_description(p.expected, c.text);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    uint8_t *text = copy ? reinterpret_cast<uint8_t *>(buffer) : own_text(c.text);
    if (!finish_edit(p, true,
                     VELL__metadata_object_picture_set_description(p.object, text, copy)) ||
        !picture_legality_step(p, c.legal))
      return false;
  }
  print_case("VELL__metadata_object_picture_set_data(%s)...", form(copy));
  static const char kData[] = "PNGDATA";
  pic::set_data(p.expected, kData);
  // The array includes the terminator of kData, 8 bytes, but the length handed over below is 7.
  uint8_t buffer[sizeof kData];
  std::memcpy(buffer, kData, sizeof kData);
  uint8_t *data = copy ? buffer : own_text(kData);
  if (!finish_edit(p, true,
                   VELL__metadata_object_picture_set_data(
                       p.object, data, static_cast<uint32_t>(std::strlen(kData)), copy)))
    return false;
  // Cloning at the end covers a picture with all three variable parts filled in.
  return step_clone(p.object);
}

bool check_picture_editing() {
  print_case("PICTURE\n");
  Pair p;
  // A new picture has empty texts and no data, so its length is just the fixed part; the helpers
  // in pic add to it from there.
  if (!start_pair(&p, VELL__METADATA_TYPE_PICTURE, VELL__PICTURE_FIXED_LENGTH)) return false;
  // Both runs share one pair, so the own run replaces texts and data that the copy run left
  // behind, and the lengths must come out right from that state too.
  if (!picture_run(p, true) || !picture_run(p, false)) return false;
  delete_pair(&p);
  return true;
}

}  // namespace

bool check_metadata_objects() {
  std::printf("\n+++ libVELL unit test: metadata objects\n\n");
  // Evaluated from left to right and stopped at the first false, so a failing section keeps the
  // later ones from running. Each section creates its own objects and needs nothing from the
  // others.
  return check_streaminfo_and_padding() && check_application() && check_seektable_editing() &&
         check_vorbiscomment_editing() && check_cuesheet_editing() && check_picture_editing();
}
