// Metadata editing on a real file: the one-call getters and the simple iterator. Every editing
// step is mirrored on the expected block list; after each step that changes the file, the whole
// file is decoded and every delivered block is compared with the list.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grabbag/file.h"
#include "metadata_edit.h"
#include "selfcheck.h"

// Static storage starts it with zero blocks, so the first delete_all_blocks() has nothing to free.
// From then on num_blocks alone says which slots hold live pointers.
ExpectedBlockList our_metadata;
// Zero-filled because it has static storage. It is the source for set_app_data(), so no requested
// length may exceed kZeroDataSize; the largest used in the level 1 script is 1000.
uint8_t zero_data[kZeroDataSize];

namespace {

// Index of the next delivered block. decode_and_check_file() resets it and the metadata callbacks
// advance it. It lives at file scope because the callbacks' client data already carries the
// failure flag, so one decoding must end before another starts.
unsigned blocks_seen = 0;

// Recomputes every flag instead of patching neighbours, so a block may enter the list with
// whatever flag its source had. With three blocks, i + 1 == 3 holds for index 2 alone. An empty
// list passes through untouched.
void fix_last_flags() {
  for (unsigned i = 0; i < our_metadata.num_blocks; i++)
    our_metadata.blocks[i]->is_last = i + 1 == our_metadata.num_blocks;
}

// Settles ownership for insert and replace. Without copy the caller's own block is handed over and
// the list will delete it later; with copy the caller keeps the original. A null result tells the
// caller to leave the list as it was.
VELL__MetadataObject *copy_for_list(VELL__MetadataObject *block, bool copy) {
  if (!copy) return block;
  VELL__MetadataObject *clone = VELL__metadata_object_clone(block);
  if (clone == nullptr) report_error("during VELL__metadata_object_clone()");
  return clone;
}

void delete_all_blocks() {
  for (unsigned i = 0; i < our_metadata.num_blocks; i++)
    VELL__metadata_object_delete(our_metadata.blocks[i]);
  our_metadata.num_blocks = 0;
}

}  // namespace

bool expected_list_insert(VELL__MetadataObject *block, unsigned position, bool copy) {
  // Tested before cloning, so a full list is refused without a clone having been made that nobody
  // would own.
  if (our_metadata.num_blocks == ExpectedBlockList::kCapacity)
    return report_error("expected block list is full");
  VELL__MetadataObject *entry = copy_for_list(block, copy);
  if (entry == nullptr) return false;
  // Clamping keeps the array free of gaps: with 3 blocks, position 10 becomes 3 and the block is
  // appended.
  if (position > our_metadata.num_blocks) position = our_metadata.num_blocks;
  // Runs from the end downwards so that no pointer is overwritten before it has moved. Inserting
  // at 1 into 3 blocks moves 2 to 3, then 1 to 2, and leaves slot 1 free.
  for (unsigned i = our_metadata.num_blocks; i > position; i--)
    our_metadata.blocks[i] = our_metadata.blocks[i - 1];
  our_metadata.blocks[position] = entry;
  our_metadata.num_blocks++;
  fix_last_flags();
  return true;
}

// The position must name an existing block, since it is used as an index without a check. Deleting
// the last one moves nothing, and the block before it takes over the last flag.
void expected_list_delete(unsigned position) {
  VELL__metadata_object_delete(our_metadata.blocks[position]);
  // Upward order is right here: each slot is refilled from the one above, starting with the slot
  // just freed. The old end slot keeps a stale pointer, which lies beyond num_blocks once the
  // count drops.
  for (unsigned i = position + 1; i < our_metadata.num_blocks; i++)
    our_metadata.blocks[i - 1] = our_metadata.blocks[i];
  our_metadata.num_blocks--;
  if (our_metadata.num_blocks > 0) fix_last_flags();
}

bool expected_list_replace(VELL__MetadataObject *block, unsigned position, bool copy) {
  // The clone is made before the old block is deleted, so a failed clone leaves the list complete.
  // The position must be that of an existing block.
  VELL__MetadataObject *entry = copy_for_list(block, copy);
  if (entry == nullptr) return false;
  VELL__metadata_object_delete(our_metadata.blocks[position]);
  our_metadata.blocks[position] = entry;
  fix_last_flags();
  return true;
}

bool expected_list_clear_and_remove(const char *file_name) {
  // The list is emptied first, so it is empty even when removing the file fails.
  delete_all_blocks();
  if (!grabbag__file_force_remove(file_name)) return report_error("removing file");
  return true;
}

bool change_file_stats(const char *file_name, bool read_only) {
  if (!grabbag__file_change_stats(file_name, read_only))
    return report_error("during grabbag__file_change_stats()");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Test file and decoding
// ---------------------------------------------------------------------------------------------

bool generate_test_file(bool include_extras, bool is_ogg) {
  std::printf("generating %sVELL file for test\n", is_ogg ? "Ogg " : "");
  // Drops what an earlier run left in the list. The insertions below append at num_blocks, so
  // without this the new file's blocks would be expected after the old ones.
  delete_all_blocks();

  VELL__MetadataObject streaminfo{};
  fill_reference_streaminfo(&streaminfo);

  VELL__MetadataObject vorbis_comment{};
  vorbis_comment.type = VELL__METADATA_TYPE_VORBIS_COMMENT;
  vorbis_comment.is_last = false;
  {
    VELL__VorbisComment &vc = vorbis_comment.data.vorbis_comment;
    vc.vendor_string.length = static_cast<uint32_t>(std::strlen(VELL__library_vendor_string));
    vc.vendor_string.entry =
        reinterpret_cast<uint8_t *>(strdup_or_die(VELL__library_vendor_string));
    vc.num_comments = 0;
    vc.comments = nullptr;
    // The 8 covers two 32-bit fields of the Vorbis comment layout: the vendor string's length and
    // the number of comments, which is 0 here.
    vorbis_comment.length = vc.vendor_string.length + 8;
  }

  // Built even when include_extras is false. In that case it goes neither into the list nor into
  // the file, and free_local() deletes it.
  VELL__MetadataObject *cuesheet = VELL__metadata_object_new(VELL__METADATA_TYPE_CUESHEET);
  if (cuesheet == nullptr) return report_error("priming our metadata");
  cuesheet->is_last = false;
  std::snprintf(cuesheet->data.cue_sheet.media_catalog_number,
                sizeof cuesheet->data.cue_sheet.media_catalog_number, "%s", "bogo-MCN");
  cuesheet->data.cue_sheet.lead_in = 123;
  cuesheet->data.cue_sheet.is_cd = false;
  if (!VELL__metadata_object_cuesheet_insert_blank_track(cuesheet, 0))
    return report_error("priming our metadata");
  cuesheet->data.cue_sheet.tracks[0].number = 1;
  if (!VELL__metadata_object_cuesheet_track_insert_blank_index(cuesheet, 0, 0))
    return report_error("priming our metadata");

  VELL__MetadataObject picture{};
  fill_reference_picture(&picture);

  VELL__MetadataObject padding{};
  padding.type = VELL__METADATA_TYPE_PADDING;
  padding.is_last = true;
  padding.length = 1234;

  // Room for the largest case: VORBIS_COMMENT, CUESHEET, PICTURE and PADDING. STREAMINFO is not
  // among them because write_test_stream() takes it as a separate argument.
  VELL__MetadataObject *metadata[4];
  uint32_t count = 0;
  metadata[count++] = &vorbis_comment;
  if (include_extras) {
    metadata[count++] = cuesheet;
    metadata[count++] = &picture;
  }
  metadata[count++] = &padding;

  // Frees what the list did not take over. The list holds clones of the stack blocks, so their
  // strings and picture data are still owned here. The cuesheet was handed over uncloned when
  // include_extras is set, and deleting it here as well would free it twice.
  auto free_local = [&]() {
    std::free(vorbis_comment.data.vorbis_comment.vendor_string.entry);
    free_reference_picture(&picture);
    if (!include_extras) VELL__metadata_object_delete(cuesheet);
  };

  // Insertion order must match the order in which the blocks are written, because decoding
  // compares them by index. The && chain stops at the first failure.
  bool listed = expected_list_insert(&streaminfo, our_metadata.num_blocks, true) &&
                expected_list_insert(&vorbis_comment, our_metadata.num_blocks, true);
  if (listed && include_extras) {
    // Passing false gives this very object to the list. The metadata array still points to it for
    // the writing below, so the list must not be cleared before that.
    listed = expected_list_insert(cuesheet, our_metadata.num_blocks, false) &&
             expected_list_insert(&picture, our_metadata.num_blocks, true);
  }
  listed = listed && expected_list_insert(&padding, our_metadata.num_blocks, true);
  if (!listed) return report_error("priming our metadata");

  if (!write_test_stream(is_ogg, test_file_name(is_ogg), nullptr, TEST_STREAM_SAMPLES, &streaminfo,
                         metadata, count))
    return report_error("creating the encoded file");

  free_local();
  return true;
}

namespace {

// For decodings where the number of blocks is what matters. It leaves the content unexamined and
// lets decode_and_check_file() compare the final count.
void count_metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *, void *) {
  std::printf("%d... ", static_cast<int>(blocks_seen));
  std::fflush(stdout);
  blocks_seen++;
}

VELL__StreamDecoderWriteStatus check_file_write_callback(const VELL__StreamDecoder *,
                                                         const VELL__Frame *frame,
                                                         const int32_t *const[], void *) {
  // One progress mark for the whole audio part. The samples are ignored, and decoding goes on
  // whatever the frame holds.
  if (is_first_frame(frame)) {
    std::printf("content... ");
    std::fflush(stdout);
  }
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void check_file_error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status,
                               void *client_data) {
  *static_cast<bool *>(client_data) = true;
  // The flag set above is what makes the check fail: decode_and_check_file() looks at it even when
  // the decoder reports that it reached the end of the stream.
  std::printf("ERROR: got error callback, status = %s (%u)\n",
              VELL__StreamDecoderErrorStatusNames[status], static_cast<unsigned>(status));
}

}  // namespace

void compare_metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *metadata,
                               void *client_data) {
  bool *failed = static_cast<bool *>(client_data);
  // After the first failure the remaining blocks are skipped, which keeps one misplaced block from
  // producing a report for each block behind it. blocks_seen then stops too, which is harmless
  // because the failure flag is examined before the count.
  if (*failed) return;
  std::printf("%d... ", static_cast<int>(blocks_seen));
  std::fflush(stdout);
  // Must come before the comparison, which uses blocks_seen as an index: with 3 expected blocks, a
  // fourth delivery would read a slot outside the live part of the list.
  if (blocks_seen >= our_metadata.num_blocks) {
    report_error("got more metadata blocks than expected");
    *failed = true;
  } else if (!compare_blocks(our_metadata.blocks[blocks_seen], metadata)) {
    report_error("metadata block mismatch");
    *failed = true;
  }
  blocks_seen++;
}

bool decode_and_check_file(bool is_ogg, VELL__StreamDecoderMetadataCallback metadata_callback) {
  // Its address goes to the callbacks as client data. That works for a local because the decoder
  // is finished and deleted before each return that follows its initialization.
  bool failed = false;
  blocks_seen = 0;
  std::printf("\ttesting '%s'... ", test_file_name(is_ogg));
  std::fflush(stdout);

  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) return report_error("couldn't allocate decoder instance");
  VELL__stream_decoder_set_md5_checking(decoder, true);
  // The count test at the end depends on this, since it expects each block of the list to arrive,
  // whatever its type.
  VELL__stream_decoder_set_metadata_respond_all(decoder);
  // Both initializers take the same arguments, so the container format decides only which of them
  // is called.
  const VELL__StreamDecoderInitStatus status =
      (is_ogg ? VELL__stream_decoder_init_ogg_file : VELL__stream_decoder_init_file)(
          decoder, test_file_name(is_ogg), check_file_write_callback, metadata_callback,
          check_file_error_callback, &failed);
  if (status != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    VELL__stream_decoder_finish(decoder);
    VELL__stream_decoder_delete(decoder);
    return report_error("initializing decoder\n");
  }
  if (!VELL__stream_decoder_process_until_end_of_stream(decoder)) {
    VELL__stream_decoder_finish(decoder);
    VELL__stream_decoder_delete(decoder);
    return report_error("decoding file\n");
  }
  VELL__stream_decoder_finish(decoder);
  VELL__stream_decoder_delete(decoder);

  // The callback that set the flag has already printed the reason, so nothing more is reported.
  if (failed) return false;
  // Catches blocks that never arrived, which the comparing callback cannot notice. With the
  // counting callback it also catches surplus blocks, as that one has no limit of its own.
  if (blocks_seen != our_metadata.num_blocks) return report_error("short metadata block count");
  std::printf("PASSED\n");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Level 0: the one-call getters
// ---------------------------------------------------------------------------------------------

namespace {

bool check_level0() {
  const char *file = test_file_name(false);
  std::printf("\n\n++++++ testing level 0 interface\n");
  // The extras are needed because the cuesheet and picture getters below must find such blocks.
  // The file then has five: STREAMINFO, VORBIS_COMMENT, CUESHEET, PICTURE and PADDING.
  if (!generate_test_file(true, false)) return false;
  if (!decode_and_check_file(false, count_metadata_callback)) return false;

  std::printf("testing VELL__metadata_get_streaminfo()... ");
  // This getter fills a block supplied by the caller. The three after it hand back a pointer
  // instead, and each of those blocks is deleted here after use.
  VELL__MetadataObject streaminfo{};
  if (!VELL__metadata_get_streaminfo(file, &streaminfo))
    return report_error("during VELL__metadata_get_streaminfo()");
  struct Field {
    uint32_t got, expected;
    const char *mismatch;
  };
  const VELL__StreamInfo &si = streaminfo.data.stream_info;
  const Field fields[] = {
      {si.channels, 1, "mismatch in streaminfo.data.stream_info.channels"},
      {si.bits_per_sample, 8, "mismatch in streaminfo.data.stream_info.bits_per_sample"},
      {si.sample_rate, 44100, "mismatch in streaminfo.data.stream_info.sample_rate"},
      {si.min_blocksize, 576, "mismatch in streaminfo.data.stream_info.min_blocksize"},
      {si.max_blocksize, 576, "mismatch in streaminfo.data.stream_info.max_blocksize"},
  };
  // Stops at the first field that differs and reports it with its own text, so the table's order
  // decides which mismatch is named.
  for (const Field &f : fields) {
    if (f.got != f.expected) return report_error(f.mismatch);
  }
  std::printf("OK\n");

  std::printf("testing VELL__metadata_get_tags()... ");
  VELL__MetadataObject *tags = nullptr;
  if (!VELL__metadata_get_tags(file, &tags))
    return report_error("during VELL__metadata_get_tags()");
  if (tags->data.vorbis_comment.num_comments != 0)
    return report_error("mismatch in tags->data.vorbis_comment.num_comments");
  std::printf("OK\n");
  VELL__metadata_object_delete(tags);

  std::printf("testing VELL__metadata_get_cuesheet()... ");
  VELL__MetadataObject *cuesheet = nullptr;
  if (!VELL__metadata_get_cuesheet(file, &cuesheet))
    return report_error("during VELL__metadata_get_cuesheet()");
  // 123 is the lead-in that generate_test_file() put into the cuesheet.
  if (cuesheet->data.cue_sheet.lead_in != 123)
    return report_error("mismatch in cuesheet->data.cue_sheet.lead_in");
  std::printf("OK\n");
  VELL__metadata_object_delete(cuesheet);

  std::printf("testing VELL__metadata_get_picture()... ");
  VELL__MetadataObject *picture = nullptr;
  // The test file holds a single PICTURE, so a successful call can only have found the one from
  // fill_reference_picture().
  if (!VELL__metadata_get_picture(file, &picture, static_cast<VELL__PictureType>(0xFFFFFFFFu),
                                  nullptr, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                  0xFFFFFFFFu))
    return report_error("during VELL__metadata_get_picture()");
  if (picture->data.picture.type != VELL__PICTURE_TYPE_COVER_FRONT)
    return report_error("mismatch in picture->data.picture.type");
  std::printf("OK\n");
  VELL__metadata_object_delete(picture);

  return expected_list_clear_and_remove(file);
}

// ---------------------------------------------------------------------------------------------
// Level 1: the simple iterator
// ---------------------------------------------------------------------------------------------

bool report_iterator_failure(const char *text, VELL__MetadataSimpleIterator *iterator) {
  std::printf("ERROR: %s\n", text);
  std::printf(
      "       status=%s\n",
      VELL__MetadataSimpleIteratorStatusNames[VELL__metadata_simple_iterator_get_status(iterator)]);
  return false;
}

// The read-only file: the iterator must see it as such and refuse to change it.
bool check_level1_read_only(const char *file) {
  std::printf("simple iterator on read-only file\n");
  // The order matters: the file has to be written before its write permission is cleared. Without
  // the extras it is STREAMINFO, VORBIS_COMMENT, PADDING, and the steps below count on these
  // three. File and list are left in place for the writable part of check_level1().
  if (!generate_test_file(false, false) || !change_file_stats(file, true) ||
      !decode_and_check_file(false, count_metadata_callback))
    return false;

  VELL__MetadataSimpleIterator *iterator = VELL__metadata_simple_iterator_new();
  if (iterator == nullptr) return report_error("VELL__metadata_simple_iterator_new()");
  if (!VELL__metadata_simple_iterator_init(iterator, file, false, false))
    return report_error("VELL__metadata_simple_iterator_init() returned false");

  const bool writable = VELL__metadata_simple_iterator_is_writable(iterator);
  std::printf("is writable = %u\n", unsigned{writable});
  // Permission bits do not hold back a privileged user, so under root the file would be writable
  // after all and the refusal tested further down would mean nothing.
  if (writable)
    return report_error(
        "iterator claims file is writable when tester thinks it should not be; are you running "
        "as root?\n");

  std::printf("iterate forwards\n");
  if (VELL__metadata_simple_iterator_get_block_type(iterator) != VELL__METADATA_TYPE_STREAMINFO)
    return report_error(
        "expected STREAMINFO type from VELL__metadata_simple_iterator_get_block_type()");
  VELL__MetadataObject *block = VELL__metadata_simple_iterator_get_block(iterator);
  if (block == nullptr) return report_error("getting block 0");
  {
    const VELL__StreamInfo &si = block->data.stream_info;
    // The chain keeps the first mismatch. The type is tested first because the stream_info member
    // is meaningful only for a STREAMINFO block; is_last must be false since two more blocks
    // follow.
    const char *mismatch = nullptr;
    if (block->type != VELL__METADATA_TYPE_STREAMINFO)
      mismatch = "expected STREAMINFO type";
    else if (block->is_last)
      mismatch = "expected is_last to be false";
    else if (block->length != VELL__STREAM_METADATA_STREAMINFO_LENGTH)
      mismatch = "bad STREAMINFO length";
    else if (si.channels != 1)
      mismatch = "mismatch in channels";
    else if (si.bits_per_sample != 8)
      mismatch = "mismatch in bits_per_sample";
    else if (si.sample_rate != 44100)
      mismatch = "mismatch in sample_rate";
    else if (si.min_blocksize != 576)
      mismatch = "mismatch in min_blocksize";
    else if (si.max_blocksize != 576)
      mismatch = "mismatch in max_blocksize";
    if (mismatch != nullptr) return report_error(mismatch);
  }
  VELL__metadata_object_delete(block);

  // Two steps lead from block 0 over the VORBIS_COMMENT to the PADDING at index 2.
  for (int i = 0; i < 2; i++) {
    if (!VELL__metadata_simple_iterator_next(iterator))
      return report_error("forward iterator ended early");
  }
  if (VELL__metadata_simple_iterator_get_block_type(iterator) != VELL__METADATA_TYPE_PADDING)
    return report_error(
        "expected PADDING type from VELL__metadata_simple_iterator_get_block_type()");
  block = VELL__metadata_simple_iterator_get_block(iterator);
  if (block == nullptr) return report_error("getting block 2");
  if (block->type != VELL__METADATA_TYPE_PADDING) return report_error("expected PADDING type");
  if (!block->is_last) return report_error("expected is_last to be true");
  if (block->length != 1234) return report_error("bad PADDING length");
  VELL__metadata_object_delete(block);
  // The refused step leaves the iterator on the last block, which is why exactly two steps back
  // reach the first one below.
  if (VELL__metadata_simple_iterator_next(iterator))
    return report_error("forward iterator returned true but should have returned false");

  std::printf("iterate backwards\n");
  for (int i = 0; i < 2; i++) {
    if (!VELL__metadata_simple_iterator_prev(iterator))
      return report_error("reverse iterator ended early");
  }
  if (VELL__metadata_simple_iterator_prev(iterator))
    return report_error("reverse iterator returned true but should have returned false");

  std::printf("testing VELL__metadata_simple_iterator_set_block() on read-only file...\n");
  // The library refuses before looking at the block; any valid block serves.
  block = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (block == nullptr)
    return report_error("VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING)");
  // The result is kept so that the block can be deleted before either outcome returns.
  const bool set = VELL__metadata_simple_iterator_set_block(iterator, block, false);
  VELL__metadata_object_delete(block);
  if (set)
    return report_error(
        "VELL__metadata_simple_iterator_set_block() returned true but shouldn't have");
  std::printf("OK: VELL__metadata_simple_iterator_set_block() returned false like it should\n");
  VELL__metadata_simple_iterator_delete(iterator);
  return true;
}

// The writable file's script: each step edits the file through the iterator and the expected
// list alike; `position` follows the iterator.
struct Level1 {
  VELL__MetadataSimpleIterator *iterator = nullptr;
  // This and the padding block are templates, changed and written again step after step. The list
  // takes clones of them, so a later change to a template does not alter what is already expected.
  VELL__MetadataObject *app = nullptr;
  VELL__MetadataObject *padding = nullptr;
  // Index of the iterator's block in both the file and the list. It changes only when an iterator
  // call succeeded, and it must stay exact because the list edits and following() use it as an
  // index.
  unsigned position = 0;

  bool check() { return decode_and_check_file(false, compare_metadata_callback); }

  bool next() {
    if (!VELL__metadata_simple_iterator_next(iterator))
      return report_error("iterator ended early\n");
    position++;
    return true;
  }
  bool prev() {
    if (!VELL__metadata_simple_iterator_prev(iterator))
      return report_error("iterator ended early\n");
    position--;
    return true;
  }

  // The length counts the data alone. The block's own length also includes the 4-byte id, so 23
  // bytes of data make a block of length 27.
  bool set_app_data(uint32_t length) {
    if (!VELL__metadata_object_application_set_data(app, zero_data, length, true))
      return report_error("setting APPLICATION data");
    return true;
  }

  // The iterator calls, each reported with its call text on failure.
  bool insert_after(VELL__MetadataObject *block, const char *name, bool use_padding) {
    // A successful insertion leaves the iterator on the new block. Callers that update the list
    // afterwards therefore insert at position, while insert_app(), which updates it beforehand,
    // uses position + 1.
    if (VELL__metadata_simple_iterator_insert_block_after(iterator, block, use_padding)) {
      position++;
      return true;
    }
    char text[128];
    std::snprintf(text, sizeof text,
                  "VELL__metadata_simple_iterator_insert_block_after(iterator, %s, %s)", name,
                  use_padding ? "true" : "false");
    return report_iterator_failure(text, iterator);
  }
  bool set_block(VELL__MetadataObject *block, const char *name, bool use_padding) {
    // The iterator stays on the block it has just written, so position does not change.
    if (VELL__metadata_simple_iterator_set_block(iterator, block, use_padding)) return true;
    char text[128];
    std::snprintf(text, sizeof text, "VELL__metadata_simple_iterator_set_block(iterator, %s, %s)",
                  name, use_padding ? "true" : "false");
    return report_iterator_failure(text, iterator);
  }
  bool delete_block(bool use_padding) {
    // After a deletion the iterator stands on the block before the deleted one. There is such a
    // block because the first one, STREAMINFO, cannot be deleted.
    if (VELL__metadata_simple_iterator_delete_block(iterator, use_padding)) {
      position--;
      return true;
    }
    char text[128];
    std::snprintf(text, sizeof text, "VELL__metadata_simple_iterator_delete_block(iterator, %s)",
                  use_padding ? "true" : "false");
    return report_iterator_failure(text, iterator);
  }

  bool list_insert(VELL__MetadataObject *block, unsigned at) {
    // Cloning is what lets the caller go on reusing its block. A refused insertion has already
    // been reported once; the second report adds which step of the script was affected.
    return expected_list_insert(block, at, true) || report_error("copying object");
  }
  bool list_replace(VELL__MetadataObject *block, unsigned at) {
    return expected_list_replace(block, at, true) || report_error("copying object");
  }
  // Valid only while the list has a block after the position. The script uses it to shorten the
  // expected padding once the list holds the new block in front of it.
  VELL__MetadataObject *following() { return our_metadata.blocks[position + 1]; }

  // Sets the APPLICATION's data, puts a copy in the list at the position and sets it over the
  // iterator's block.
  bool set_app(uint32_t data_length, bool use_padding) {
    // Fits cases where the neighbouring blocks keep their size. Where padding is consumed or
    // created, the script spells out the steps so it can adjust the list in between.
    return set_app_data(data_length) && list_replace(app, position) &&
           set_block(app, "app", use_padding);
  }
  // Inserts a copy of the APPLICATION in the list after the position, then the block itself
  // after the iterator's block.
  bool insert_app(uint32_t data_length, bool delete_following, bool empty_following) {
    // position still names the block before the gap here, so the new block lands at position + 1
    // and the padding that followed is pushed to position + 2. The two flags act on that padding:
    // one for exact consumption, the other for padding reduced to its bare header. They must run
    // before insert_after() advances position.
    if (!set_app_data(data_length) || !list_insert(app, position + 1)) return false;
    if (delete_following) expected_list_delete(position + 2);
    if (empty_following) our_metadata.blocks[position + 2]->length = 0;
    return insert_after(app, "app", true);
  }
  bool delete_middle() {
    // The list comes first because delete_block() lowers position on success; the other way round,
    // the list would lose the block in front of the right one.
    expected_list_delete(position);
    return delete_block(false);
  }
};

// Each printed line shows the state before its step: S, V, P and A stand for STREAMINFO,
// VORBIS_COMMENT, PADDING and APPLICATION, and the brackets mark the iterator's block. The steps
// build on one another, so changing a size or removing a step shifts the numbers of later ones.
// Each block costs its length plus a 4-byte header, which the padding arithmetic below relies on.
bool run_level1_script(Level1 &s) {
  std::printf("[S]VP\ttry to write over STREAMINFO block...\n");
  // Called directly instead of through set_block(), which would report the refusal that is wanted
  // here as an error.
  if (VELL__metadata_simple_iterator_set_block(s.iterator, s.app, false))
    return report_error(
        "VELL__metadata_simple_iterator_set_block() returned true but shouldn't have");
  std::printf("\tVELL__metadata_simple_iterator_set_block() returned false like it should\n");

  std::printf("[S]VP\tnext\n");
  if (!s.next()) return false;
  std::printf("S[V]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SV[P]\tinsert PADDING after, don't expand into padding\n");
  s.padding->length = 25;
  // The insertion into the file has already advanced position to 3, so the list receives its copy
  // at the same index.
  if (!s.insert_after(s.padding, "padding", false) || !s.list_insert(s.padding, s.position))
    return false;

  std::printf("SVP[P]\tprev\n");
  if (!s.prev()) return false;
  std::printf("SV[P]P\tprev\n");
  if (!s.prev()) return false;

  std::printf("S[V]PP\tinsert PADDING after, don't expand into padding\n");
  s.padding->length = 30;
  if (!s.insert_after(s.padding, "padding", false) || !s.list_insert(s.padding, s.position) ||
      !s.check())
    return false;

  std::printf("SV[P]PP\tprev\n");
  if (!s.prev()) return false;
  std::printf("S[V]PPP\tprev\n");
  if (!s.prev()) return false;

  std::printf("[S]VPPP\tdelete (STREAMINFO block), must fail\n");
  // Success is the error in this case, hence the direct call. Since it must fail, position stays 0
  // and the list stays as it is, which the following check confirms.
  if (VELL__metadata_simple_iterator_delete_block(s.iterator, false))
    return report_iterator_failure(
        "VELL__metadata_simple_iterator_delete_block(iterator, false) should have returned false",
        s.iterator);
  if (!s.check()) return false;

  std::printf("[S]VPPP\tnext\n");
  if (!s.next()) return false;
  std::printf("S[V]PPP\tnext\n");
  if (!s.next()) return false;

  std::printf("SV[P]PP\tdelete (middle block), replace with padding\n");
  // The list is left alone on purpose: the deleted block is itself PADDING of 30 bytes, so the
  // padding replacing it is the same block. position drops to 1, and the next step returns to it.
  if (!s.delete_block(true)) return false;

  std::printf("S[V]PPP\tnext\n");
  if (!s.next()) return false;

  std::printf("SV[P]PP\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("S[V]PP\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[P]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SVP[P]\tdelete (last block), replace with padding\n");
  // Again no change to the list: PADDING of 25 bytes is replaced by padding of equal size, still
  // last in the file.
  if (!s.delete_block(true) || !s.check()) return false;

  std::printf("SV[P]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SVP[P]\tdelete (last block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("SV[P]\tprev\n");
  if (!s.prev()) return false;
  std::printf("S[V]P\tprev\n");
  if (!s.prev()) return false;

  std::printf("[S]VP\tset STREAMINFO (change sample rate)\n");
  {
    VELL__MetadataObject *block = VELL__metadata_simple_iterator_get_block(s.iterator);
    if (block == nullptr) return report_error("getting block 0");
    block->data.stream_info.sample_rate = 32000;
    // The list clones the edited block, so it can be deleted afterwards whether or not the two
    // edits succeeded.
    const bool done = s.list_replace(block, s.position) && s.set_block(block, "block", false);
    VELL__metadata_object_delete(block);
    if (!done || !s.check()) return false;
  }

  std::printf("[S]VP\tnext\n");
  if (!s.next()) return false;

  std::printf("S[V]P\tinsert APPLICATION after, expand into padding of exceeding size\n");
  s.app->data.application.id[0] = 'e';
  if (!s.insert_after(s.app, "app", true) || !s.list_insert(s.app, s.position)) return false;
  // The APPLICATION has no data yet, so its length is the 4 bytes of the id. With its header it
  // takes 8 bytes from the padding: 1234 - 8 = 1226.
  s.following()->length -= s.app->length + 4;
  if (!s.check()) return false;

  std::printf("SV[A]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SVA[P]\tset APPLICATION, expand into padding of exceeding size\n");
  s.app->data.application.id[0] = 'f';
  // Setting a smaller block over padding leaves the rest of that padding behind it. The number of
  // blocks grows by one, so the list gets an insertion and not a replacement, and the padding
  // shrinks again by 8, from 1226 to 1218.
  if (!s.set_block(s.app, "app", true) || !s.list_insert(s.app, s.position)) return false;
  s.following()->length -= s.app->length + 4;
  if (!s.check()) return false;

  std::printf("SVA[A]P\tset APPLICATION (grow), don't expand into padding\n");
  s.app->data.application.id[0] = 'g';
  // Without the use of padding the file itself grows by 1000 bytes, and the PADDING behind keeps
  // its 1218.
  if (!s.set_app(1000, false) || !s.check()) return false;

  std::printf("SVA[A]P\tset APPLICATION (shrink), don't fill in with padding\n");
  s.app->data.application.id[0] = 'h';
  if (!s.set_app(12, false) || !s.check()) return false;

  std::printf("SVA[A]P\tset APPLICATION (grow), expand into padding of exceeding size\n");
  s.app->data.application.id[0] = 'i';
  if (!s.set_app_data(1000) || !s.list_replace(s.app, s.position)) return false;
  // Growing from 12 to 1000 bytes of data takes 988. No header is added, as the block was there
  // before, so the padding goes from 1218 to 230.
  s.following()->length -= 988;
  if (!s.set_block(s.app, "app", true) || !s.check()) return false;

  std::printf("SVA[A]P\tset APPLICATION (shrink), fill in with padding\n");
  s.app->data.application.id[0] = 'j';
  if (!s.set_app_data(23) || !s.list_replace(s.app, s.position)) return false;
  // Shrinking from 1000 to 23 bytes frees 977, of which 4 go to the header of the new padding,
  // leaving 973. It stays a block of its own in front of the 230 bytes and is not merged with
  // them.
  s.padding->length = 973;
  if (!s.list_insert(s.padding, s.position + 1) || !s.set_block(s.app, "app", true) || !s.check())
    return false;

  std::printf("SVA[A]PP\tnext\n");
  if (!s.next()) return false;
  std::printf("SVAA[P]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SVAAP[P]\tset PADDING (shrink), don't fill in with padding\n");
  s.padding->length = 5;
  if (!s.list_replace(s.padding, s.position) || !s.set_block(s.padding, "padding", false) ||
      !s.check())
    return false;

  std::printf("SVAAP[P]\tset APPLICATION (grow)\n");
  s.app->data.application.id[0] = 'k';
  // The APPLICATION still has its 23 bytes of data, so a block of length 27 replaces one of length
  // 5.
  if (!s.list_replace(s.app, s.position) || !s.set_block(s.app, "app", false) || !s.check())
    return false;

  std::printf("SVAAP[A]\tset PADDING (equal)\n");
  // 27 is the length of the APPLICATION being replaced, 23 bytes of data plus the 4-byte id, so
  // the file keeps its size.
  s.padding->length = 27;
  if (!s.list_replace(s.padding, s.position) || !s.set_block(s.padding, "padding", false) ||
      !s.check())
    return false;

  std::printf("SVAAP[P]\tprev\n");
  if (!s.prev()) return false;

  std::printf("SVAA[P]P\tdelete (middle block), don't replace with padding\n");
  // Removes the PADDING of 973 and then, one block back, the second APPLICATION. What remains is
  // STREAMINFO, VORBIS_COMMENT, the empty APPLICATION and the PADDING of 27.
  if (!s.delete_middle() || !s.check()) return false;
  std::printf("SVA[A]P\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("SV[A]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SVA[P]\tinsert PADDING after\n");
  s.padding->length = 5;
  if (!s.insert_after(s.padding, "padding", false) || !s.list_insert(s.padding, s.position) ||
      !s.check())
    return false;

  std::printf("SVAP[P]\tprev\n");
  if (!s.prev()) return false;
  std::printf("SVA[P]P\tprev\n");
  if (!s.prev()) return false;

  std::printf("SV[A]PP\tset APPLICATION (grow), try to expand into padding which is too small\n");
  // The data grows from 0 to 32 bytes, but the padding offers 27 + 4 = 31 with its header. One
  // byte is missing, so it stays whole and the list needs no change beyond the replacement.
  if (!s.set_app(32, true) || !s.check()) return false;

  std::printf(
      "SV[A]PP\tset APPLICATION (grow), try to expand into padding which is 'close' but still too "
      "small\n");
  // Growing by 28 would fit into the 31 bytes but leave 3, too few for a padding header. The
  // padding is therefore expected untouched here as well.
  if (!s.set_app(60, true) || !s.check()) return false;

  std::printf(
      "SV[A]PP\tset APPLICATION (grow), expand into padding which will leave 0-length pad\n");
  if (!s.set_app_data(87) || !s.list_replace(s.app, s.position)) return false;
  // Growing from 60 to 87 takes 27 of the 31 bytes. The remaining 4 are just a header, so the
  // padding survives with length 0.
  s.following()->length = 0;
  if (!s.set_block(s.app, "app", true) || !s.check()) return false;

  std::printf("SV[A]PP\tset APPLICATION (grow), expand into padding which is exactly consumed\n");
  if (!s.set_app_data(91) || !s.list_replace(s.app, s.position)) return false;
  // The growth of 4 bytes equals the header of the empty padding, so that block vanishes and the
  // PADDING of 5 moves up behind the APPLICATION.
  expected_list_delete(s.position + 1);
  if (!s.set_block(s.app, "app", true) || !s.check()) return false;

  std::printf("SV[A]P\tset APPLICATION (grow), expand into padding which is exactly consumed\n");
  // Growing from 91 to 100 takes 9 bytes, which is the PADDING of 5 together with its header.
  if (!s.set_app_data(100) || !s.list_replace(s.app, s.position)) return false;
  expected_list_delete(s.position + 1);  // the APPLICATION becomes the last block
  if (!s.set_block(s.app, "app", true) || !s.check()) return false;

  std::printf("SV[A]\tset PADDING (equal size)\n");
  // The APPLICATION's length is 104 now, 100 bytes of data plus the id. The template keeps this
  // value for the insertion that follows, so two paddings of 104 stand side by side, and the 108
  // bytes each occupies govern the insertions below.
  s.padding->length = s.app->length;
  if (!s.list_replace(s.padding, s.position) || !s.set_block(s.padding, "padding", true) ||
      !s.check())
    return false;

  std::printf("SV[P]\tinsert PADDING after\n");
  if (!s.insert_after(s.padding, "padding", false) || !s.list_insert(s.padding, s.position) ||
      !s.check())
    return false;

  std::printf("SVP[P]\tinsert PADDING after\n");
  s.padding->length = 5;
  if (!s.insert_after(s.padding, "padding", false) || !s.list_insert(s.padding, s.position) ||
      !s.check())
    return false;

  std::printf("SVPP[P]\tprev\n");
  if (!s.prev()) return false;
  std::printf("SVP[P]P\tprev\n");
  if (!s.prev()) return false;
  std::printf("SV[P]PP\tprev\n");
  if (!s.prev()) return false;

  std::printf("S[V]PPP\tinsert APPLICATION after, try to expand into padding which is too small\n");
  // An inserted block must fit with its own header: 101 + 4 + 4 = 109 bytes against the 108 of the
  // first padding. One byte is missing, so the list keeps that padding unchanged.
  if (!s.insert_app(101, false, false) || !s.check()) return false;
  std::printf("SV[A]PPP\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf(
      "S[V]PPP\tinsert APPLICATION after, try to expand into padding which is 'close' but still "
      "too small\n");
  // 97 bytes of data need 105 of the 108, and the 3 left over cannot hold a padding header.
  if (!s.insert_app(97, false, false) || !s.check()) return false;
  std::printf("SV[A]PPP\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("S[V]PPP\tinsert APPLICATION after, expand into padding which is exactly consumed\n");
  // 100 bytes of data need exactly 108, so the first padding disappears and the list drops it.
  // Once the APPLICATION is deleted again, paddings of 104 and 5 remain.
  if (!s.insert_app(100, true, false) || !s.check()) return false;
  std::printf("SV[A]PP\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf(
      "S[V]PP\tinsert APPLICATION after, expand into padding which will leave 0-length pad\n");
  // 96 bytes of data need 104 of the 108, and the 4 left are the header of a padding of length 0.
  // That empty block outlives the deletion of the APPLICATION and is removed by itself two steps
  // later.
  if (!s.insert_app(96, false, true) || !s.check()) return false;
  std::printf("SV[A]PP\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("S[V]PP\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[P]P\tdelete (middle block), don't replace with padding\n");
  if (!s.delete_middle() || !s.check()) return false;

  std::printf("S[V]P\tinsert APPLICATION after, expand into padding which is exactly consumed\n");
  // The remaining PADDING of 5 occupies 9 bytes, and one byte of data needs 1 + 4 + 4 = 9. The
  // APPLICATION ends up as the last block, and dropping the padding from the list moves the last
  // flag to it.
  return s.insert_app(1, true, false) && s.check();
}

bool check_level1() {
  const char *file = test_file_name(false);
  std::printf("\n\n++++++ testing level 1 interface\n");
  if (!check_level1_read_only(file)) return false;

  std::printf("simple iterator on writable file\n");
  // The script edits the same three-block file that the read-only part generated, and the list
  // still describes it. Until the write permission is back, no iterator edit could succeed.
  if (!change_file_stats(file, false)) return false;

  Level1 s;
  std::printf("creating APPLICATION block\n");
  s.app = VELL__metadata_object_new(VELL__METADATA_TYPE_APPLICATION);
  if (s.app == nullptr)
    return report_error("VELL__metadata_object_new(VELL__METADATA_TYPE_APPLICATION)");
  // Copies the three letters and the terminating zero, which fills the 4-byte id.
  std::memcpy(s.app->data.application.id, "duh", 4);
  std::printf("creating PADDING block\n");
  s.padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (s.padding == nullptr)
    return report_error("VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING)");
  s.padding->length = 20;

  s.iterator = VELL__metadata_simple_iterator_new();
  if (s.iterator == nullptr) return report_error("VELL__metadata_simple_iterator_new()");
  if (!VELL__metadata_simple_iterator_init(s.iterator, file, false, false))
    return report_error("VELL__metadata_simple_iterator_init() returned false");
  s.position = 0;
  std::printf("is writable = %u\n",
              unsigned{VELL__metadata_simple_iterator_is_writable(s.iterator)});

  if (!run_level1_script(s)) return false;

  std::printf("delete simple iterator\n");
  // The templates can go while the list is still filled, because its entries are clones. The list
  // is cleared afterwards together with the file.
  VELL__metadata_simple_iterator_delete(s.iterator);
  VELL__metadata_object_delete(s.app);
  VELL__metadata_object_delete(s.padding);
  return expected_list_clear_and_remove(file);
}

}  // namespace

bool check_metadata_editing() {
  std::printf("\n+++ libVELL unit test: metadata manipulation\n\n");
  our_metadata.num_blocks = 0;
  // Level 0 ends by clearing the list and removing the file, and level 1 generates a new one, so
  // the two depend on each other only through the order in which failures show up.
  if (!check_level0() || !check_level1()) return false;
  if (!check_level2(true, false) || !check_level2(false, false) ||
      !check_level2_mismatched_calls(false))
    return false;
  // Ogg is covered by the chain checks alone, since levels 0 and 1 work on the plain file name
  // throughout. Without Ogg support in the library the condition is false at once and the Ogg runs
  // are skipped.
  if (VELL__API_SUPPORTS_OGG && (!check_level2(true, true) || !check_level2(false, true)))
    return false;
  return true;
}
