// Simple iterator: walks the blocks of a file on disk one header at a time and patches each
// change into the file, in place when it fits the old space, else by a whole-file rewrite.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/metadata.h"
#include "metadata_body.h"
#include "metadata_codec.h"
#include "metadata_file.h"

const char *const VELL__MetadataSimpleIteratorStatusNames[13] = {
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_A_VELL_FILE",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_RENAME_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_UNLINK_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR",
    "VELL__METADATA_SIMPLE_ITERATOR_STATUS_INTERNAL_ERROR"};

namespace {
constexpr unsigned kStackSize = 5;
constexpr int64_t kHeaderBytes = VELL__STREAM_METADATA_HEADER_LENGTH;
}  // namespace

// Between calls the stack depth is 0 and the file stands just after the current block's header,
// which lies at offset[depth]. Looking at a neighbour pushes one level and pops it afterwards.
struct VELL__MetadataSimpleIterator {
  FILE *file;
  char *filename;
  struct stat stats;
  bool has_stats;
  bool is_writable;
  VELL__MetadataSimpleIteratorStatus status;
  int64_t offset[kStackSize];
  unsigned depth;
  int64_t first_offset;
  bool is_last;
  VELL__MetadataType type;
  uint32_t length;
};

namespace {

using Iterator = VELL__MetadataSimpleIterator;
using Status = VELL__MetadataSimpleIteratorStatus;

bool fail(Iterator *it, Status status) {
  it->status = status;
  return false;
}

// Closes the file (restoring the stats captured at init) and forgets the name.
void release(Iterator *it) {
  if (it->file != nullptr) {
    std::fclose(it->file);
    it->file = nullptr;
    if (it->has_stats) VELL__metadata_restore_file_stats(it->filename, &it->stats);
  }
  std::free(it->filename);
  it->filename = nullptr;
}

// The header at the file's position becomes the current block's.
bool read_header(Iterator *it) {
  bool is_last;
  uint32_t type, length;
  if (!VELL__block_codec_read_header(it->file, VELL__file_read, &is_last, &type, &length)) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  }
  if (type > VELL__MAX_METADATA_TYPE_CODE) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  }
  // A block whose body runs past the end of the file is damage: standing on it, a write could
  // take the bytes it claims (the audio, or room past the end) for its own.
  struct stat st;
  const int64_t body_at = VELL__file_tell(it->file);
  if (body_at < 0 || fstat(fileno(it->file), &st) != 0 ||
      body_at + int64_t{length} > static_cast<int64_t>(st.st_size)) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  }
  it->is_last = is_last;
  it->type = static_cast<VELL__MetadataType>(type);
  it->length = length;
  return true;
}

bool seek_to(Iterator *it, int64_t offset) {
  return VELL__file_seek(it->file, offset, SEEK_SET) == 0 ||
         fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR);
}

bool seek_by(Iterator *it, int64_t delta) {
  return VELL__file_seek(it->file, delta, SEEK_CUR) == 0 ||
         fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR);
}

int64_t block_end(const Iterator *it) { return it->offset[it->depth] + kHeaderBytes + it->length; }

void push(Iterator *it) {
  it->offset[it->depth + 1] = it->offset[it->depth];
  it->depth++;
}

bool pop(Iterator *it) {
  it->depth--;
  return seek_to(it, it->offset[it->depth]) && read_header(it);
}

// Opens the file (for update unless read_only; read-only when the system refuses update) and
// stands on the first block.
bool open_file(Iterator *it, bool read_only) {
  it->is_writable = false;
  if (!read_only) {
    it->file = VELL__metadata_open_regular_file(it->filename, true);
    if (it->file != nullptr) {
      it->is_writable = true;
    } else if (!VELL__metadata_update_refused(errno)) {
      return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
    }
  }
  if (it->file == nullptr &&
      (it->file = VELL__metadata_open_regular_file(it->filename, false)) == nullptr) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
  }
  const Status located = VELL__metadata_locate_status(VELL__metadata_locate_first_block_file(it->file));
  if (located != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK) return fail(it, located);
  it->depth = 0;
  it->first_offset = it->offset[0] = VELL__file_tell(it->file);
  if (it->first_offset < 0) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  return read_header(it);
}

bool flush(Iterator *it) {
  return std::fflush(it->file) == 0 || fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR);
}

// Writes block over the current position's header and body, then reads the header back.
bool write_in_place(Iterator *it, const VELL__MetadataObject *block) {
  const int64_t at = it->offset[it->depth];
  return seek_to(it, at) &&
         VELL__metadata_file_write_block_header(it->file, &it->status, block) &&
         VELL__metadata_file_write_block_body(it->file, &it->status, block) && flush(it) &&
         seek_to(it, at) && read_header(it);
}

// As write_in_place, followed by a PADDING block of padding_length bytes carrying padding_last.
bool write_in_place_with_padding(Iterator *it, VELL__MetadataObject *block,
                                 uint32_t padding_length, bool padding_last) {
  // Made before anything is written, so running out of memory leaves the file alone.
  VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (padding == nullptr) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
  padding->length = padding_length;
  padding->is_last = padding_last;
  block->is_last = false;
  const int64_t at = it->offset[it->depth];
  const bool ok = seek_to(it, at) &&
                  VELL__metadata_file_write_block_header(it->file, &it->status, block) &&
                  VELL__metadata_file_write_block_body(it->file, &it->status, block) &&
                  VELL__metadata_file_write_block_header(it->file, &it->status, padding) &&
                  VELL__metadata_file_write_block_body(it->file, &it->status, padding) &&
                  flush(it) && seek_to(it, at) && read_header(it);
  VELL__metadata_object_delete(padding);
  return ok;
}

// What the block after the current one is, looked at without moving. False when it cannot be
// read (the iterator is back on the current block when the return to it works).
struct Neighbour {
  VELL__MetadataType type;
  uint32_t length;
  bool is_last;
};
bool look_at_next(Iterator *it, Neighbour *next) {
  push(it);
  if (!VELL__metadata_simple_iterator_next(it)) {
    const Status why = it->status;
    pop(it);
    return fail(it, why);
  }
  *next = {it->type, it->length, it->is_last};
  return pop(it);
}

// Rewrites the whole file through the temporary file: block (when given) takes the current
// block's place, or follows it with append; with no block the current block is left out.
bool rewrite_file(Iterator *it, const VELL__MetadataObject *block, bool append) {
  const int64_t current = it->offset[it->depth];
  const int64_t end = block_end(it);
  // A new last block after the current one takes the last flag from it; when the last block is
  // removed, the one before it receives the flag.
  int64_t fix_at = -1;
  bool fix_set = false;
  if (append && it->is_last) {
    fix_at = current;
  } else if (block == nullptr && it->is_last) {
    push(it);
    if (!VELL__metadata_simple_iterator_prev(it)) {
      const Status why = it->status;
      pop(it);
      return fail(it, why);
    }
    fix_at = it->offset[it->depth];
    fix_set = true;
    if (!pop(it)) return false;
  }

  // The new file is made beside the file the name leads to and takes its place, so that a link
  // to it stays a link.
  char *target = nullptr;
  FILE *temp = nullptr;
  char *tempname = nullptr;
  if (!seek_to(it, 0) || !VELL__metadata_resolve_links(it->filename, &target, &it->status) ||
      !VELL__metadata_open_temp_file(target, &temp, &tempname, &it->status)) {
    std::free(target);
    return false;
  }
  bool ok = VELL__metadata_copy_byte_count_file(it->file, temp, append ? end : current,
                                                &it->status);
  if (ok && block != nullptr) {
    ok = VELL__metadata_file_write_block_header(temp, &it->status, block) &&
         VELL__metadata_file_write_block_body(temp, &it->status, block);
  }
  ok = ok && seek_to(it, end) && VELL__metadata_copy_to_end_file(it->file, temp, &it->status);
  if (ok && fix_at >= 0) {
    uint8_t byte;
    if (VELL__file_seek(temp, fix_at, SEEK_SET) != 0) {
      ok = fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR);
    } else if (std::fread(&byte, 1, 1, temp) != 1) {
      ok = fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
    } else {
      byte = fix_set ? (byte | 0x80) : (byte & 0x7F);
      if (VELL__file_seek(temp, fix_at, SEEK_SET) != 0) {
        ok = fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR);
      } else if (std::fwrite(&byte, 1, 1, temp) != 1) {
        ok = fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR);
      }
    }
  }
  if (!ok) {
    VELL__metadata_discard_temp_file(&temp, &tempname);
    std::free(target);
    return false;
  }

  // The file edited is the one held open: a FIFO, device or other file put at its name since
  // is left alone.
  const bool replaced = VELL__metadata_finish_temp_file(target, it->file, &temp, &tempname, &it->status);
  std::fclose(it->file);
  it->file = nullptr;
  std::free(target);
  if (!replaced) return false;
  if (it->has_stats) VELL__metadata_restore_file_stats(it->filename, &it->stats);
  if (!open_file(it, !it->is_writable)) return false;

  if (block == nullptr) {
    // Onto the block that ends where the removed one began.
    while (block_end(it) < current) {
      if (!VELL__metadata_simple_iterator_next(it)) return false;
    }
    return true;
  }
  it->offset[0] = current;
  if (!seek_to(it, current) || !read_header(it)) return false;
  return !append || VELL__metadata_simple_iterator_next(it);
}

}  // namespace

VELL__MetadataSimpleIterator *VELL__metadata_simple_iterator_new() {
  auto *it = static_cast<Iterator *>(guarded_calloc(1, sizeof(Iterator)));
  if (it == nullptr) return nullptr;
  it->offset[0] = it->first_offset = -1;
  it->status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  return it;
}

void VELL__metadata_simple_iterator_delete(VELL__MetadataSimpleIterator *iterator) {
  if (iterator == nullptr) return;
  release(iterator);
  std::free(iterator);
}

VELL__MetadataSimpleIteratorStatus VELL__metadata_simple_iterator_get_status(
    VELL__MetadataSimpleIterator *iterator) {
  const Status status = iterator->status;
  iterator->status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  return status;
}

bool VELL__metadata_simple_iterator_init(VELL__MetadataSimpleIterator *iterator,
                                         const char *filename, bool read_only,
                                         bool preserve_file_stats) {
  Iterator *it = iterator;
  release(it);
  it->has_stats = !read_only && preserve_file_stats &&
                  VELL__metadata_capture_file_stats(filename, &it->stats);
  it->filename = VELL__metadata_copy_text(filename);
  if (it->filename == nullptr) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
  return open_file(it, read_only);
}

bool VELL__metadata_simple_iterator_is_writable(const VELL__MetadataSimpleIterator *iterator) {
  return iterator->is_writable;
}

bool VELL__metadata_simple_iterator_next(VELL__MetadataSimpleIterator *iterator) {
  Iterator *it = iterator;
  if (it->file == nullptr || it->is_last) return false;
  if (!seek_by(it, it->length)) return false;
  it->offset[it->depth] = VELL__file_tell(it->file);
  if (it->offset[it->depth] < 0) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  return read_header(it);
}

bool VELL__metadata_simple_iterator_prev(VELL__MetadataSimpleIterator *iterator) {
  Iterator *it = iterator;
  const int64_t target = it->offset[it->depth];
  if (it->file == nullptr || target == it->first_offset) return false;
  if (!seek_to(it, it->first_offset)) return false;
  for (int64_t at = it->first_offset;; at += kHeaderBytes + it->length) {
    if (!read_header(it)) return false;
    if (at + kHeaderBytes + it->length >= target) {
      it->offset[it->depth] = at;
      return true;
    }
    if (!seek_by(it, it->length)) return false;
  }
}

bool VELL__metadata_simple_iterator_is_last(const VELL__MetadataSimpleIterator *iterator) {
  return iterator->is_last;
}

int64_t VELL__metadata_simple_iterator_get_block_offset(
    const VELL__MetadataSimpleIterator *iterator) {
  return iterator->offset[iterator->depth];
}

VELL__MetadataType VELL__metadata_simple_iterator_get_block_type(
    const VELL__MetadataSimpleIterator *iterator) {
  return iterator->type;
}

uint32_t VELL__metadata_simple_iterator_get_block_length(
    const VELL__MetadataSimpleIterator *iterator) {
  return iterator->length;
}

bool VELL__metadata_simple_iterator_get_application_id(VELL__MetadataSimpleIterator *iterator,
                                                       uint8_t *id) {
  Iterator *it = iterator;
  if (it->type != VELL__METADATA_TYPE_APPLICATION) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  }
  // The id must lie inside the block.
  if (it->length < VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  }
  if (std::fread(id, 1, 4, it->file) != 4) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
  return seek_by(it, -4);
}

VELL__MetadataObject *VELL__metadata_simple_iterator_get_block(
    VELL__MetadataSimpleIterator *iterator) {
  Iterator *it = iterator;
  VELL__MetadataObject *block = VELL__metadata_object_new(it->type);
  if (block == nullptr) {
    fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
    return nullptr;
  }
  block->is_last = it->is_last;
  block->length = it->length;
  const Status read = VELL__block_codec_read_body(it->file, VELL__file_read, VELL__file_seek, block);
  // Back to just after the header whatever the read did, so that a block that cannot be read
  // does not leave the walk standing inside it.
  const bool back = seek_to(it, it->offset[it->depth] + kHeaderBytes);
  if (read != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK) it->status = read;
  if (read != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK || !back) {
    VELL__metadata_object_delete(block);
    return nullptr;
  }
  it->status = read;
  return block;
}

bool VELL__metadata_simple_iterator_set_block(VELL__MetadataSimpleIterator *iterator,
                                              VELL__MetadataObject *block, bool use_padding) {
  Iterator *it = iterator;
  if (!it->is_writable) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  if ((it->type == VELL__METADATA_TYPE_STREAMINFO || block->type == VELL__METADATA_TYPE_STREAMINFO) &&
      it->type != block->type) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  }
  if (!VELL__block_codec_is_writable(block)) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  }
  block->is_last = it->is_last;
  const uint32_t old_length = it->length, new_length = block->length;
  if (new_length == old_length) return write_in_place(it, block);
  if (new_length < old_length) {
    if (use_padding && old_length - new_length >= kHeaderBytes) {
      return write_in_place_with_padding(it, block, old_length - new_length - kHeaderBytes,
                                         it->is_last);
    }
    return rewrite_file(it, block, false);
  }
  // Growing: a following PADDING block may give up the room.
  const uint32_t growth = new_length - old_length;
  if (use_padding && !it->is_last) {
    Neighbour next;
    if (!look_at_next(it, &next)) return false;
    if (next.type == VELL__METADATA_TYPE_PADDING) {
      if (uint64_t{next.length} + kHeaderBytes == growth) {
        block->is_last = next.is_last;
        return write_in_place(it, block);
      }
      if (next.length >= growth) {
        return write_in_place_with_padding(it, block, next.length - growth, next.is_last);
      }
    }
  }
  return rewrite_file(it, block, false);
}

bool VELL__metadata_simple_iterator_insert_block_after(VELL__MetadataSimpleIterator *iterator,
                                                       VELL__MetadataObject *block,
                                                       bool use_padding) {
  Iterator *it = iterator;
  if (!it->is_writable) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  if (block->type == VELL__METADATA_TYPE_STREAMINFO || !VELL__block_codec_is_writable(block)) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  }
  block->is_last = it->is_last;
  if (use_padding && !it->is_last) {
    Neighbour next;
    if (!look_at_next(it, &next)) return false;
    const uint64_t needed = block->length;
    if (next.type == VELL__METADATA_TYPE_PADDING &&
        (next.length == needed || next.length >= needed + kHeaderBytes)) {
      // The block goes where the PADDING block was.
      if (!VELL__metadata_simple_iterator_next(it)) return false;
      if (next.length == needed) {
        block->is_last = next.is_last;
        return write_in_place(it, block);
      }
      return write_in_place_with_padding(
          it, block, static_cast<uint32_t>(next.length - needed - kHeaderBytes), next.is_last);
    }
  }
  return rewrite_file(it, block, true);
}

bool VELL__metadata_simple_iterator_delete_block(VELL__MetadataSimpleIterator *iterator,
                                                 bool use_padding) {
  Iterator *it = iterator;
  if (it->type == VELL__METADATA_TYPE_STREAMINFO) {
    return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  }
  if (!it->is_writable) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  if (!use_padding) return rewrite_file(it, nullptr, false);
  VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (padding == nullptr) return fail(it, VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR);
  padding->length = it->length;
  const bool written = VELL__metadata_simple_iterator_set_block(it, padding, false);
  VELL__metadata_object_delete(padding);
  return written && VELL__metadata_simple_iterator_prev(it);
}
