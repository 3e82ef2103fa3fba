// The metadata chain and its iterator on the test file, read and written by file name or
// through callback sets with the check's own FILE handles and temporary file; and the chain's
// refusal of write calls that do not match how it was read.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "metadata_edit.h"
#include "selfcheck.h"

namespace {

// The handle is the FILE pointer that the check passed with the callback set. The result counts
// whole items, not bytes, and is short at end of file or on an error.
size_t chain_read_callback(void *ptr, size_t size, size_t nmemb, VELL__CallbackHandle handle) {
  return std::fread(ptr, size, nmemb, static_cast<FILE *>(handle));
}

size_t chain_write_callback(const void *ptr, size_t size, size_t nmemb,
                            VELL__CallbackHandle handle) {
  return std::fwrite(ptr, size, nmemb, static_cast<FILE *>(handle));
}

// Returns 0 on success, as fseek does. A successful seek also clears the end-of-file flag that
// chain_eof_callback reports.
int chain_seek_callback(VELL__CallbackHandle handle, int64_t offset, int whence) {
  return std::fseek(static_cast<FILE *>(handle), static_cast<long>(static_cast<int32_t>(offset)),
                    whence);
}

// A failing ftell gives -1, and the widening cast keeps it -1.
int64_t chain_tell_callback(VELL__CallbackHandle handle) {
  return static_cast<int64_t>(std::ftell(static_cast<FILE *>(handle)));
}

// Turns nonzero only after a read has tried to go past the end, not when the position merely
// reaches it.
int chain_eof_callback(VELL__CallbackHandle handle) {
  return std::feof(static_cast<FILE *>(handle));
}

// The slots are positional. Reading gets read, seek and tell; the write and eof slots stay null.
// Closing the file is left to the code that opened it.
const VELL__MetadataChainCallbacks kReadCallbacks = {
    chain_read_callback, nullptr, chain_seek_callback, chain_tell_callback, nullptr, nullptr};
// Used for the source file and for the temporary file alike. It has no tell function, but it does
// have eof.
const VELL__MetadataChainCallbacks kWriteCallbacks = {chain_read_callback, chain_write_callback,
                                                      chain_seek_callback, nullptr,
                                                      chain_eof_callback,  nullptr};
// The mismatch checks use this fuller set for reading and for writing, so a refused write cannot
// be blamed on a missing read, write, seek, tell or eof function.
const VELL__MetadataChainCallbacks kMismatchCallbacks = {chain_read_callback, chain_write_callback,
                                                         chain_seek_callback, chain_tell_callback,
                                                         chain_eof_callback,  nullptr};

// The result is false in every case, so a caller can report and fail in one return statement. The
// status is used as an index into the name table.
bool report_chain_failure(const char *text, VELL__MetadataChainStatus status) {
  std::printf("ERROR: %s\n", text);
  std::printf("       status=%s\n", VELL__MetadataChainStatusNames[status]);
  return false;
}

// Reads the status right after the failed call (which also resets it).
bool report_chain_failure(const char *text, VELL__MetadataChain *chain) {
  return report_chain_failure(text, VELL__metadata_chain_get_status(chain));
}

// The permission mode and times of a file, kept across a rewrite that must preserve them.
struct FileStats {
  // Holds the whole st_mode, including the file type bits; set_file_stats masks it with 07777
  // before chmod.
  mode_t mode;
  // Times are kept in whole seconds, which is also all that utime can set.
  time_t access_time;
  time_t modification_time;
};

// On failure the caller's stats are left as they were.
bool get_file_stats(const char *file_name, FileStats *stats) {
  struct stat st;
  if (stat(file_name, &st) != 0) return false;
  stats->mode = st.st_mode;
  stats->access_time = st.st_atime;
  stats->modification_time = st.st_mtime;
  return true;
}

// Works by name, so it must run once the new file carries that name. The chmod comes first, but it
// does not disturb the two times set after it.
void set_file_stats(const char *file_name, const FileStats &stats) {
  struct utimbuf times;
  times.actime = stats.access_time;
  times.modtime = stats.modification_time;
  (void)chmod(file_name, stats.mode & 07777);
  (void)utime(file_name, &times);
}

// Four library calls are covered: by name or by callbacks, each for native or Ogg. With callbacks
// the file is opened here, and a failed open returns false before the library is called.
bool read_chain(VELL__MetadataChain *chain, const char *file_name, bool filename_based,
                bool is_ogg) {
  if (filename_based)
    return is_ogg ? VELL__metadata_chain_read_ogg(chain, file_name)
                  : VELL__metadata_chain_read(chain, file_name);
  FILE *file = std::fopen(file_name, "rb");
  if (file == nullptr) return false;
  const bool ok = is_ogg ? VELL__metadata_chain_read_ogg_with_callbacks(chain, file, kReadCallbacks)
                         : VELL__metadata_chain_read_with_callbacks(chain, file, kReadCallbacks);
  // The handle is needed only during the read; a later write opens its own.
  std::fclose(file);
  return ok;
}

// A whole-file rewrite through the check's own temporary file, which then replaces the file.
bool write_chain_through_tempfile(VELL__MetadataChain *chain, bool use_padding,
                                  bool preserve_file_stats, const char *file_name) {
  FileStats stats{};
  // Taken before the file is opened and read, so the access time is the one from before the
  // rewrite. After the rename the old file's values could no longer be looked up by name.
  if (preserve_file_stats && !get_file_stats(file_name, &stats)) return false;
  FILE *file = std::fopen(file_name, "rb");
  if (file == nullptr) return false;
  // Adding a suffix to the full name keeps the temporary file in the same directory, so the rename
  // stays within one file system.
  const std::string temp_name = std::string(file_name) + ".metadata_edit";
  FILE *temp = std::fopen(temp_name.c_str(), "wb");
  if (temp == nullptr) {
    std::fclose(file);
    return false;
  }
  // The original is open for reading only, so a failed write leaves its contents unchanged. Both
  // handles have to be closed on either outcome.
  if (!VELL__metadata_chain_write_with_callbacks_and_tempfile(
          chain, use_padding, file, kWriteCallbacks, temp, kWriteCallbacks)) {
    std::fclose(file);
    std::fclose(temp);
    return false;
  }
  std::fclose(file);
  // Closing flushes the buffered output, which must be on file before the rename puts it in place
  // for the decoder to read.
  std::fclose(temp);
  // If unlink fails, the || stops before the rename and the original stays.
  if (unlink(file_name) != 0 || rename(temp_name.c_str(), file_name) != 0) return false;
  if (preserve_file_stats) set_file_stats(file_name, stats);
  return true;
}

// Chooses among three ways to write: by name, through a temporary file, or in place with
// callbacks. The library refuses a call that does not match how the chain was read or whether a
// temporary file is needed, as check_level2_mismatched_calls verifies.
bool write_chain(VELL__MetadataChain *chain, bool use_padding, bool preserve_file_stats,
                 bool filename_based, const char *file_name) {
  if (filename_based) return VELL__metadata_chain_write(chain, use_padding, preserve_file_stats);
  // The question must be asked with the same use_padding as the write that follows, since padding
  // can take up a change in size and so avoid the full rewrite.
  if (VELL__metadata_chain_check_if_tempfile_needed(chain, use_padding))
    return write_chain_through_tempfile(chain, use_padding, preserve_file_stats, file_name);
  // "r+b" opens the existing file for update without emptying it; "wb" would destroy the audio
  // that an in-place write leaves alone.
  FILE *file = std::fopen(file_name, "r+b");
  if (file == nullptr) return false;
  if (!VELL__metadata_chain_write_with_callbacks(chain, use_padding, file, kWriteCallbacks))
    return false;
  std::fclose(file);
  return true;
}

// Walks the chain and compares every block with the expected list; with a current block, also
// compares it with the list entry at position.
bool compare_chain(VELL__MetadataChain *chain, unsigned position,
                   const VELL__MetadataObject *current) {
  std::printf("\tcomparing chain... ");
  // Flushed at each step so that the progress text is visible even if the next library call
  // crashes.
  std::fflush(stdout);
  // A separate iterator walks the chain, so the script's own iterator keeps its place.
  VELL__MetadataIterator *iterator = VELL__metadata_iterator_new();
  if (iterator == nullptr) return report_error("allocating memory for iterator");
  VELL__metadata_iterator_init(iterator, chain);

  unsigned i = 0;
  bool more = true;
  // With three expected blocks, a matching chain leaves the loop at i = 2 with more false. A
  // fourth block leaves more true at i = 2, reported as too many. A chain of two stops at i = 1
  // with more false, and 1 + 1 < 3 is reported as too short.
  for (;;) {
    std::printf("%u... ", i);
    std::fflush(stdout);
    const VELL__MetadataObject *block = VELL__metadata_iterator_get_block(iterator);
    if (block == nullptr) {
      VELL__metadata_iterator_delete(iterator);
      return report_error("getting block from iterator");
    }
    // Only an empty expected list gets here, at i = 0, because the loop condition below never lets
    // i reach num_blocks otherwise.
    if (i >= our_metadata.num_blocks) {
      VELL__metadata_iterator_delete(iterator);
      return report_error("chain has more blocks than expected");
    }
    if (!compare_blocks(our_metadata.blocks[i], block)) {
      VELL__metadata_iterator_delete(iterator);
      return report_error("metadata block mismatch");
    }
    // Advances even after the last expected block, because the result is what reveals a surplus
    // block.
    more = VELL__metadata_iterator_next(iterator);
    if (!(i + 1 < our_metadata.num_blocks && more)) break;
    i++;
  }
  // Freed before the final verdicts, so the returns below need no cleanup of their own.
  VELL__metadata_iterator_delete(iterator);
  if (more) return report_error("chain has more blocks than expected");
  if (i + 1 < our_metadata.num_blocks) return report_error("short block count in chain");

  // Checks that the script's position and its iterator still agree; a block that matches in the
  // walk above could still be the wrong current one.
  if (current != nullptr) {
    std::printf("CURRENT_POSITION... ");
    std::fflush(stdout);
    if (!compare_blocks(our_metadata.blocks[position], current))
      return report_error("metadata block mismatch");
  }
  std::printf("PASSED\n");
  return true;
}

// The chain script's state: the chain, its iterator and the position that follows the iterator.
struct Level2 {
  // This and the file name have no default, so check_level2 must set both before any member
  // function is used.
  bool filename_based;
  const char *file;
  VELL__MetadataChain *chain = nullptr;
  VELL__MetadataIterator *iterator = nullptr;
  // Index in our_metadata.blocks of the block under the iterator. Each move, insertion or deletion
  // has to change both together, or compare fails.
  unsigned position = 0;

  // The position changes only once the iterator has really moved, so a failed step leaves the two
  // in agreement.
  bool next() {
    if (!VELL__metadata_iterator_next(iterator)) return report_error("iterator ended early\n");
    position++;
    return true;
  }
  bool prev() {
    if (!VELL__metadata_iterator_prev(iterator)) return report_error("iterator ended early\n");
    position--;
    return true;
  }
  bool write(bool use_padding, bool preserve_file_stats) {
    if (write_chain(chain, use_padding, preserve_file_stats, filename_based, file)) return true;
    // The longest text, with "false" twice, has 54 characters, so 96 leaves ample room.
    char text[96];
    std::snprintf(text, sizeof text, "during VELL__metadata_chain_write(chain, %s, %s)",
                  use_padding ? "true" : "false", preserve_file_stats ? "true" : "false");
    return report_chain_failure(text, chain);
  }
  // Looks only at the chain in memory; decode is what checks the file, and so it has to come after
  // a write.
  bool compare() {
    return compare_chain(chain, position, VELL__metadata_iterator_get_block(iterator));
  }
  // For the stretches of the script where no iterator exists.
  bool compare_all() { return compare_chain(chain, 0, nullptr); }
  // The fixed false means native format. That holds because check_level2 returns before the script
  // for Ogg.
  bool decode() { return decode_and_check_file(false, compare_metadata_callback); }
  // A new iterator starts at the first block, hence position 0. An earlier one must be deleted
  // first, as its pointer is overwritten here.
  bool new_iterator() {
    iterator = VELL__metadata_iterator_new();
    if (iterator == nullptr) return report_error("allocating memory for iterator");
    VELL__metadata_iterator_init(iterator, chain);
    position = 0;
    return true;
  }

  // Sets a copy of the list entry at the position, with data_length zero bytes of data, over
  // the iterator's block; the list entry becomes a copy of it.
  bool set_application(uint32_t data_length) {
    // Cloning the list entry keeps its application id, so only the data has to be set. The entry
    // must therefore already be an APPLICATION.
    VELL__MetadataObject *app = VELL__metadata_object_clone(our_metadata.blocks[position]);
    if (app == nullptr) return report_error("copying object");
    if (!VELL__metadata_object_application_set_data(app, zero_data, data_length, true)) {
      VELL__metadata_object_delete(app);
      return report_error("setting APPLICATION data");
    }
    // The list gets its own copy, so app remains to be given to the chain. Until set_block
    // succeeds, each failure path has to delete it.
    if (!expected_list_replace(app, position, true)) {
      VELL__metadata_object_delete(app);
      return report_error("copying object");
    }
    if (!VELL__metadata_iterator_set_block(iterator, app)) {
      VELL__metadata_object_delete(app);
      return report_chain_failure("VELL__metadata_iterator_set_block(iterator, app)", chain);
    }
    return true;
  }

  // A copy of the list entry at `from` with a new length, for the padding insertions.
  VELL__MetadataObject *padding_like(unsigned from, uint32_t length) {
    VELL__MetadataObject *padding = VELL__metadata_object_clone(our_metadata.blocks[from]);
    if (padding == nullptr) {
      report_error("creating PADDING block");
      return nullptr;
    }
    // Only the length is changed and no payload is resized, so the entry at `from` must itself be
    // a PADDING.
    padding->length = length;
    return padding;
  }
  // The caller owns the result and must hand it to the chain or the expected list, or delete it.
  VELL__MetadataObject *new_padding(uint32_t length) {
    VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
    if (padding == nullptr) {
      report_error("creating PADDING block");
      return nullptr;
    }
    padding->length = length;
    return padding;
  }

  // Takes over the padding whatever the outcome: the chain keeps it on success, and it is deleted
  // here on failure. The position goes up first because the new block lands one past the current
  // one and the iterator moves onto it: from S[V]A at 1 to SV[P]A at 2.
  bool insert_after(VELL__MetadataObject *padding) {
    position++;
    if (!expected_list_insert(padding, position, true)) {
      VELL__metadata_object_delete(padding);
      return report_error("copying metadata");
    }
    if (!VELL__metadata_iterator_insert_block_after(iterator, padding)) {
      VELL__metadata_object_delete(padding);
      return report_error("VELL__metadata_iterator_insert_block_after(iterator, padding)");
    }
    return true;
  }
  // Ownership is as in insert_after. The position stays the same, because the new block takes the
  // current index and the iterator moves onto it: SV[P]A becomes SV[P]PA, still at 2.
  bool insert_before(VELL__MetadataObject *padding) {
    if (!expected_list_insert(padding, position, true)) {
      VELL__metadata_object_delete(padding);
      return report_error("copying metadata");
    }
    if (!VELL__metadata_iterator_insert_block_before(iterator, padding)) {
      VELL__metadata_object_delete(padding);
      return report_error("VELL__metadata_iterator_insert_block_before(iterator, padding)");
    }
    return true;
  }

  // Deletes the iterator's block; with replace_with_padding the list entry becomes a PADDING of
  // the same length, else it is removed.
  bool delete_block(bool replace_with_padding) {
    if (replace_with_padding) {
      // The length must be read before the list entry is replaced.
      VELL__MetadataObject *padding = new_padding(our_metadata.blocks[position]->length);
      if (padding == nullptr) return false;
      // With false the list takes the padding itself instead of a copy, so it is not deleted here.
      if (!expected_list_replace(padding, position, false)) return report_error("copying object");
    } else {
      expected_list_delete(position);
    }
    // After a deletion the iterator stands on the previous block, even when a padding fills the
    // gap: SV[A]P becomes S[V]PP. The position must be at least 1 on entry, or this unsigned value
    // would wrap.
    position--;
    if (!VELL__metadata_iterator_delete_block(iterator, replace_with_padding))
      return report_chain_failure(replace_with_padding
                                      ? "VELL__metadata_iterator_delete_block(iterator, true)"
                                      : "VELL__metadata_iterator_delete_block(iterator, false)",
                                  chain);
    return true;
  }
};

// Needs a fresh iterator on STREAMINFO and a list of STREAMINFO, VORBIS_COMMENT and PADDING. Each
// step makes the same change to the chain and to the expected list, then compares them, and after
// a write also decodes the file. The printed letters show the blocks in order, with the iterator's
// block in brackets. The steps build on each other's sizes, so changing one length alters the
// expected results further down.
bool run_level2_script(Level2 &s) {
  VELL__MetadataObject *block = VELL__metadata_iterator_get_block(s.iterator);
  if (block == nullptr) return report_error("getting block from iterator");

  std::printf("[S]VP\tmodify STREAMINFO, write\n");
  // Edits the chain's own block through the pointer, so no set_block is needed; the list then gets
  // a copy.
  block->data.stream_info.sample_rate = 32000;
  if (!expected_list_replace(block, 0, true)) return report_error("copying object");
  // The order matters: decode reads what write has just put in the file.
  if (!s.write(false, true) || !s.compare() || !s.decode()) return false;

  std::printf("[S]VP\tnext\n");
  if (!s.next()) return false;
  std::printf("S[V]P\tnext\n");
  if (!s.next()) return false;

  std::printf("SV[P]\treplace PADDING with identical-size APPLICATION\n");
  {
    block = VELL__metadata_iterator_get_block(s.iterator);
    if (block == nullptr) return report_error("getting block from iterator");
    VELL__MetadataObject *app = VELL__metadata_object_new(VELL__METADATA_TYPE_APPLICATION);
    if (app == nullptr)
      return report_error("VELL__metadata_object_new(VELL__METADATA_TYPE_APPLICATION)");
    // Copies the three letters and their closing NUL, which fills the four-byte id.
    std::memcpy(app->data.application.id, "duh", 4);
    // An APPLICATION block's length includes its four-byte id, so data of length - 4 makes the
    // block exactly as long as the PADDING it replaces.
    if (!VELL__metadata_object_application_set_data(app, zero_data, block->length - 4, true)) {
      VELL__metadata_object_delete(app);
      return report_error("setting APPLICATION data");
    }
    if (!expected_list_replace(app, s.position, true)) {
      VELL__metadata_object_delete(app);
      return report_error("copying object");
    }
    if (!VELL__metadata_iterator_set_block(s.iterator, app)) {
      VELL__metadata_object_delete(app);
      return report_chain_failure("VELL__metadata_iterator_set_block(iterator, app)", s.chain);
    }
    if (!s.write(false, false) || !s.compare() || !s.decode()) return false;
  }

  struct ApplicationRow {
    const char *text;
    // Data bytes only; the block's length is four more.
    uint32_t data_length;
    bool use_padding;
  };
  // Each row starts from the size the previous one left: 26, 28, 36, 33. The last frees 3 bytes,
  // fewer than the 4 a block header takes, so no PADDING can be made even though use_padding is
  // true.
  static const ApplicationRow kFirstRows[] = {
      {"SV[A]\tshrink APPLICATION, don't use padding\n", 26, false},
      {"SV[A]\tgrow APPLICATION, don't use padding\n", 28, false},
      {"SV[A]\tgrow APPLICATION, use padding, but last block is not padding\n", 36, false},
      {"SV[A]\tshrink APPLICATION, use padding, last block is not padding, but delta is too "
       "small for new PADDING block\n",
       33, true},
  };
  for (const ApplicationRow &row : kFirstRows) {
    std::printf("%s", row.text);
    if (!s.set_application(row.data_length) || !s.write(row.use_padding, false) || !s.compare() ||
        !s.decode())
      return false;
  }

  std::printf(
      "SV[A]\tshrink APPLICATION, use padding, last block is not padding, delta is enough for new "
      "PADDING block\n");
  {
    // Going from 33 to 29 data bytes frees 4, exactly one block header, so the expected new
    // PADDING has length 0.
    VELL__MetadataObject *padding = s.new_padding(0);
    if (padding == nullptr) return false;
    if (!s.set_application(29)) {
      VELL__metadata_object_delete(padding);
      return false;
    }
    // Only the list is told about the new block, since the chain is expected to add it by itself
    // during the write. The list takes the padding itself, not a copy.
    if (!expected_list_insert(padding, s.position + 1, false)) {
      VELL__metadata_object_delete(padding);
      return report_error("internal error");
    }
    if (!s.write(true, false) || !s.compare() || !s.decode()) return false;
  }

  std::printf("SV[A]P\tshrink APPLICATION, use padding, last block is padding\n");
  if (!s.set_application(16)) return false;
  // Shrinking from 29 to 16 frees 13 bytes, which the last PADDING of length 0 takes up.
  our_metadata.blocks[s.position + 1]->length = 13;
  if (!s.write(true, false) || !s.compare() || !s.decode()) return false;

  std::printf(
      "SV[A]P\tgrow APPLICATION, use padding, last block is padding, but delta is too small\n");
  // Growing from 16 to 50 needs 34 bytes, while the PADDING offers 13 plus its 4-byte header. It
  // is too small, so its expected length stays 13.
  if (!s.set_application(50) || !s.write(true, false) || !s.compare() || !s.decode()) return false;

  std::printf("SV[A]P\tgrow APPLICATION, use padding, last block is padding of exceeding size\n");
  if (!s.set_application(56)) return false;
  // Growing from 50 to 56 takes 6 bytes from the PADDING, leaving 7.
  our_metadata.blocks[s.position + 1]->length -= 6;
  if (!s.write(true, false) || !s.compare() || !s.decode()) return false;

  std::printf("SV[A]P\tgrow APPLICATION, use padding, last block is padding of exact size\n");
  if (!s.set_application(67)) return false;
  // Growing from 56 to 67 needs 11 bytes: the 7 left in the PADDING plus its 4-byte header. The
  // block is used up completely and leaves the list.
  expected_list_delete(s.position + 1);
  if (!s.write(true, false) || !s.compare() || !s.decode()) return false;

  std::printf("SV[A]\tprev\n");
  if (!s.prev()) return false;
  std::printf("S[V]A\tprev\n");
  if (!s.prev()) return false;

  std::printf("[S]VA\tinsert PADDING before STREAMINFO (should fail)\n");
  // Kept after the refused insertion and used again for the one after VORBIS_COMMENT.
  VELL__MetadataObject *padding = s.new_padding(30);
  if (padding == nullptr) return false;
  // STREAMINFO has to be the first block, so this must be refused. The padding then still belongs
  // to the script.
  if (VELL__metadata_iterator_insert_block_before(s.iterator, padding))
    return report_error("VELL__metadata_iterator_insert_block_before() should have returned false");
  std::printf("\tVELL__metadata_iterator_insert_block_before() returned false like it should\n");

  std::printf("[S]VP\tnext\n");
  if (!s.next()) {
    // Nothing has taken over the padding yet, so an early return has to delete it.
    VELL__metadata_object_delete(padding);
    return false;
  }

  std::printf("S[V]A\tinsert PADDING after\n");
  // The insertions are compared in memory only; they first reach the file with the write after the
  // merge.
  if (!s.insert_after(padding) || !s.compare()) return false;

  // Paddings copied from the entry at the position, inserted before it.
  struct PaddingRow {
    const char *text;
    uint32_t length;
  };
  // Both go in at index 2, each pushing the earlier ones back, so the paddings end up with lengths
  // 0, 17 and 30 ahead of the APPLICATION.
  static const PaddingRow kPaddingRows[] = {
      {"SV[P]A\tinsert PADDING before\n", 17},
      {"SV[P]PA\tinsert PADDING before\n", 0},
  };
  for (const PaddingRow &row : kPaddingRows) {
    std::printf("%s", row.text);
    padding = s.padding_like(s.position, row.length);
    if (padding == nullptr || !s.insert_before(padding) || !s.compare()) return false;
  }

  std::printf("SV[P]PPA\tnext\n");
  if (!s.next()) return false;
  std::printf("SVP[P]PA\tnext\n");
  if (!s.next()) return false;
  std::printf("SVPP[P]A\tnext\n");
  if (!s.next()) return false;

  std::printf("SVPPP[A]\tinsert PADDING after\n");
  // Index 2 is the first PADDING; the current block cannot serve as the pattern, being an
  // APPLICATION.
  padding = s.padding_like(2, 57);
  if (padding == nullptr || !s.insert_after(padding) || !s.compare()) return false;

  std::printf("SVPPPA[P]\tinsert PADDING before\n");
  // Goes in ahead of the 57, so the tail is APPLICATION, 99, 57.
  padding = s.padding_like(2, 99);
  if (padding == nullptr || !s.insert_before(padding) || !s.compare()) return false;

  std::printf("delete iterator\n");
  // Merging can remove the very block an iterator stands on, so the iterator goes first and a new
  // one is made after the sort.
  VELL__metadata_iterator_delete(s.iterator);
  s.iterator = nullptr;
  s.position = 0;

  VELL__MetadataObject **b = our_metadata.blocks;
  std::printf("SVPPPAPP\tmerge padding\n");
  VELL__metadata_chain_merge_padding(s.chain);
  // Each merge also gains the absorbed block's 4-byte header: 0 + 17 + 4 = 21, then 21 + 30 + 4 =
  // 55 at index 2, and 99 + 57 + 4 = 160 at index 6.
  b[2]->length += b[3]->length + 4;
  b[2]->length += b[4]->length + 4;
  b[6]->length += b[7]->length + 4;
  // Deleted from the highest index down, so the remaining indices still point at the intended
  // blocks.
  expected_list_delete(7);
  expected_list_delete(4);
  expected_list_delete(3);
  if (!s.write(true, false) || !s.compare_all() || !s.decode()) return false;

  std::printf("SVPAP\tsort padding\n");
  VELL__metadata_chain_sort_padding(s.chain);
  // Sorting moves all padding to the end and joins it: 160 + 55 + 4 = 219. The length is added
  // before the deletion below shifts the last block from index 4 to 3.
  b[4]->length += b[2]->length + 4;
  expected_list_delete(2);
  if (!s.write(true, false) || !s.compare_all() || !s.decode()) return false;

  std::printf("create iterator\n");
  if (!s.new_iterator()) return false;

  std::printf("[S]VAP\tnext\n");
  if (!s.next()) return false;
  std::printf("S[V]AP\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[A]P\tdelete middle block, replace with padding\n");
  // The APPLICATION holds 67 data bytes plus its id, so the PADDING that replaces it has length
  // 71.
  if (!s.delete_block(true) || !s.compare()) return false;
  std::printf("S[V]PP\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[P]P\tdelete middle block, don't replace with padding\n");
  // Removes the 71-byte PADDING and leaves the 219-byte one as the last block.
  if (!s.delete_block(false) || !s.compare()) return false;
  std::printf("S[V]P\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[P]\tdelete last block, replace with padding\n");
  // A PADDING is replaced by one of equal length, so the list looks the same afterwards; what is
  // tested is the deletion at the end of the chain and the iterator's step back.
  if (!s.delete_block(true) || !s.compare()) return false;
  std::printf("S[V]P\tnext\n");
  if (!s.next()) return false;
  std::printf("SV[P]\tdelete last block, don't replace with padding\n");
  if (!s.delete_block(false) || !s.compare()) return false;
  std::printf("S[V]\tprev\n");
  if (!s.prev()) return false;

  std::printf("[S]V\tdelete STREAMINFO block, should fail\n");
  // Calls the library directly, because delete_block would remove the list entry and step the
  // position below 0 before learning of the refusal.
  if (VELL__metadata_iterator_delete_block(s.iterator, false))
    return report_error(
        "VELL__metadata_iterator_delete_block() on STREAMINFO should have failed but didn't");
  // Confirms that the refused deletion changed neither the chain nor the iterator's place.
  if (!s.compare()) return false;

  std::printf("delete iterator\n");
  VELL__metadata_iterator_delete(s.iterator);
  s.iterator = nullptr;
  s.position = 0;

  std::printf("SV\tmerge padding\n");
  // No PADDING is left, so neither this merge nor the sort below should change anything, and the
  // list is not edited.
  VELL__metadata_chain_merge_padding(s.chain);
  // The first write since the deletions, so this is where they reach the file.
  if (!s.write(false, false) || !s.compare_all() || !s.decode()) return false;

  std::printf("SV\tsort padding\n");
  VELL__metadata_chain_sort_padding(s.chain);
  return s.write(false, false) && s.compare_all() && s.decode();
}

}  // namespace

bool check_level2(bool filename_based, bool is_ogg) {
  const char *file = test_file_name(is_ogg);
  std::printf("\n\n++++++ testing level 2 interface (%s-based, %s VELL)\n",
              filename_based ? "filename" : "callback", is_ogg ? "Ogg" : "native");

  std::printf("generate read-only file\n");
  // The first read is done on a read-only file, so reading must not need write permission.
  if (!generate_test_file(false, is_ogg) || !change_file_stats(file, true)) return false;

  Level2 s;
  s.filename_based = filename_based;
  s.file = file;
  std::printf("create chain\n");
  s.chain = VELL__metadata_chain_new();
  if (s.chain == nullptr) return report_error("allocating chain");
  std::printf("read chain\n");
  if (!read_chain(s.chain, file, filename_based, is_ogg))
    return report_chain_failure("reading chain", s.chain);

  std::printf("[S]VP\ttest initial metadata\n");
  // Compares the chain in memory, then the same blocks as the decoder reports them from the file.
  if (!compare_chain(s.chain, 0, nullptr) ||
      !decode_and_check_file(is_ogg, compare_metadata_callback))
    return false;

  // Ogg files are only read here; the editing script runs on native files alone.
  if (is_ogg) {
    std::printf("delete chain\n");
    VELL__metadata_chain_delete(s.chain);
    return expected_list_clear_and_remove(file);
  }

  std::printf("switch file to read-write\n");
  // Must come before the script, whose first step already writes to the file.
  if (!change_file_stats(file, false)) return false;
  std::printf("create iterator\n");
  if (!s.new_iterator() || !run_level2_script(s)) return false;

  std::printf("delete chain\n");
  // On success the script has deleted its last iterator, so the chain is all that is left to free.
  VELL__metadata_chain_delete(s.chain);
  return expected_list_clear_and_remove(file);
}

namespace {

// The call must fail with the expected status.
bool refused_with(bool result, VELL__MetadataChain *chain, VELL__MetadataChainStatus expected,
                  const char *expected_text) {
  // A true result means the library accepted a write it had to refuse.
  if (result) return report_chain_failure("mismatched write should have failed", chain);
  // Kept in a variable because asking for the status resets it; the report below therefore takes
  // the value, not the chain.
  const VELL__MetadataChainStatus status = VELL__metadata_chain_get_status(chain);
  if (status != expected) return report_chain_failure(expected_text, status);
  return true;
}

// For a chain read by name and written with callbacks, or the reverse.
bool refused_as_mismatch(bool result, VELL__MetadataChain *chain) {
  return refused_with(result, chain, VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH,
                      "expected VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH");
}

// For a chain read and written with callbacks, but with the in-place call where a temporary file
// is needed, or the other way round.
bool refused_as_wrong_call(bool result, VELL__MetadataChain *chain) {
  return refused_with(result, chain, VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL,
                      "expected VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL");
}

bool read_by_name(VELL__MetadataChain *chain, const char *file) {
  std::printf("read chain (filename-based)\n");
  if (!VELL__metadata_chain_read(chain, file)) return report_chain_failure("reading chain", chain);
  return true;
}

// The file is closed before returning. That is enough here, as the writes that follow are meant to
// be refused and get no open file.
bool read_by_callbacks(VELL__MetadataChain *chain, const char *file) {
  std::printf("read chain (callback-based)\n");
  FILE *f = std::fopen(file, "rb");
  if (f == nullptr) return report_error("opening file");
  const bool ok = VELL__metadata_chain_read_with_callbacks(chain, f, kMismatchCallbacks);
  std::fclose(f);
  if (!ok) return report_chain_failure("reading chain", chain);
  return true;
}

// The null handle is deliberate: the refusal must come before any callback is used.
bool write_with_callbacks(VELL__MetadataChain *chain) {
  return VELL__metadata_chain_write_with_callbacks(chain, false, nullptr, kMismatchCallbacks);
}

bool write_with_tempfile(VELL__MetadataChain *chain) {
  return VELL__metadata_chain_write_with_callbacks_and_tempfile(
      chain, false, nullptr, kMismatchCallbacks, nullptr, kMismatchCallbacks);
}

}  // namespace

// Reads the chain afresh before each case, so a refused write cannot influence the next one. No
// case may alter the file, since every write in it has to be refused.
bool check_level2_mismatched_calls(bool is_ogg) {
  const char *file = test_file_name(is_ogg);
  std::printf("\n\n++++++ testing level 2 interface (mismatched read/write protections)\n");
  std::printf("generate file\n");
  if (!generate_test_file(false, is_ogg)) return false;
  std::printf("create chain\n");
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (chain == nullptr) return report_error("allocating chain");

  if (!read_by_name(chain, file)) return false;
  std::printf("write chain with wrong method VELL__metadata_chain_write_with_callbacks()\n");
  if (!refused_as_mismatch(write_with_callbacks(chain), chain)) return false;
  std::printf(
      "  OK: VELL__metadata_chain_write_with_callbacks() returned "
      "false,VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH like it should\n");

  if (!read_by_name(chain, file)) return false;
  std::printf(
      "write chain with wrong method VELL__metadata_chain_write_with_callbacks_and_tempfile()\n");
  if (!refused_as_mismatch(write_with_tempfile(chain), chain)) return false;
  std::printf(
      "  OK: VELL__metadata_chain_write_with_callbacks_and_tempfile() returned "
      "false,VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH like it should\n");

  if (!read_by_callbacks(chain, file)) return false;
  std::printf("write chain with wrong method VELL__metadata_chain_write()\n");
  if (!refused_as_mismatch(VELL__metadata_chain_write(chain, false, false), chain)) return false;
  std::printf(
      "  OK: VELL__metadata_chain_write() returned "
      "false,VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH like it should\n");

  if (!read_by_callbacks(chain, file)) return false;
  std::printf("testing VELL__metadata_chain_check_if_tempfile_needed()... ");
  // Nothing has been changed since the read, so the metadata still fits in place and no temporary
  // file is needed. That makes the temporary file call below the wrong one.
  if (VELL__metadata_chain_check_if_tempfile_needed(chain, false))
    return report_error(
        "VELL__metadata_chain_check_if_tempfile_needed() returned true but shouldn't have");
  std::printf(
      "OK: VELL__metadata_chain_check_if_tempfile_needed() returned false like it should\n");
  std::printf(
      "write chain with wrong method VELL__metadata_chain_write_with_callbacks_and_tempfile()\n");
  if (!refused_as_wrong_call(write_with_tempfile(chain), chain)) return false;
  std::printf(
      "  OK: VELL__metadata_chain_write_with_callbacks_and_tempfile() returned "
      "false,VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL like it should\n");

  if (!read_by_callbacks(chain, file)) return false;
  std::printf("create iterator\n");
  VELL__MetadataIterator *iterator = VELL__metadata_iterator_new();
  if (iterator == nullptr) return report_error("allocating memory for iterator");
  VELL__metadata_iterator_init(iterator, chain);
  std::printf("[S]VP\tnext\n");
  if (!VELL__metadata_iterator_next(iterator)) return report_error("iterator ended early\n");
  std::printf("S[V]P\tdelete VORBIS_COMMENT, write\n");
  // Deleting without a replacement makes the metadata shorter, and with use_padding false nothing
  // may fill the gap, so the whole file would have to be rewritten. The expected list is left
  // alone because this chain is neither compared nor written.
  if (!VELL__metadata_iterator_delete_block(iterator, false))
    return report_chain_failure("block delete failed\n", chain);

  std::printf("testing VELL__metadata_chain_check_if_tempfile_needed()... ");
  // Asked with use_padding false, the same value write_with_callbacks passes below.
  if (!VELL__metadata_chain_check_if_tempfile_needed(chain, false))
    return report_error(
        "VELL__metadata_chain_check_if_tempfile_needed() returned false but shouldn't have");
  std::printf("OK: VELL__metadata_chain_check_if_tempfile_needed() returned true like it should\n");
  std::printf("write chain with wrong method VELL__metadata_chain_write_with_callbacks()\n");
  // The reverse of the earlier case: a temporary file is now needed, so the in-place call must be
  // refused.
  if (!refused_as_wrong_call(write_with_callbacks(chain), chain)) return false;
  std::printf(
      "  OK: VELL__metadata_chain_write_with_callbacks() returned "
      "false,VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL like it should\n");

  std::printf("delete iterator\n");
  // The iterator goes before the chain it was set up on.
  VELL__metadata_iterator_delete(iterator);
  std::printf("delete chain\n");
  VELL__metadata_chain_delete(chain);
  return expected_list_clear_and_remove(file);
}
