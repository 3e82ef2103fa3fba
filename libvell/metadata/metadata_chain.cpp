// Metadata chain: every block of a stream held as a list, edited through the chain iterator and
// written back in place or through a temporary file; and the chain iterator.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"
#include "metadata_body.h"
#include "metadata_codec.h"
#include "metadata_file.h"

// Names are found by position, so they must stay in the order of the status values and grow
// together with them: a name put in the middle would shift the ones after it.
const char *const VELL__MetadataChainStatusNames[16] = {
    "VELL__METADATA_CHAIN_STATUS_OK",
    "VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT",
    "VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE",
    "VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE",
    "VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE",
    "VELL__METADATA_CHAIN_STATUS_BAD_METADATA",
    "VELL__METADATA_CHAIN_STATUS_READ_ERROR",
    "VELL__METADATA_CHAIN_STATUS_SEEK_ERROR",
    "VELL__METADATA_CHAIN_STATUS_WRITE_ERROR",
    "VELL__METADATA_CHAIN_STATUS_RENAME_ERROR",
    "VELL__METADATA_CHAIN_STATUS_UNLINK_ERROR",
    "VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR",
    "VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR",
    "VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS",
    "VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH",
    "VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL"};

namespace {
// A node owns its data: delete_node frees the object along with the node, so an object may sit in
// one node at a time.
struct Node {
  VELL__MetadataObject *data;
  Node *prev, *next;
};
}  // namespace

// The offsets and initial_length describe the stream as last read or rewritten, not the list, and
// stay put while blocks are edited. The writers compare the edited list with them to choose
// between overwriting the old region and copying the whole stream.
struct VELL__MetadataChain {
  char *filename;  // null when read through callbacks
  bool is_ogg;
  bool is_read;  // the last read succeeded: only then may the chain be written
  Node *head, *tail;
  // Kept in step by the list primitives; VELL__metadata_chain_sort_padding uses it as its loop
  // bound, so a node linked without counting it would be missed there.
  uint32_t nodes;
  // Holds the latest failure until it is fetched, a write succeeds or a new read clears the chain.
  VELL__MetadataChainStatus status;
  int64_t first_offset;    // of the first block header, just after the marker
  int64_t last_offset;     // just after the last block, where the audio frames begin
  int64_t initial_length;  // total size of the blocks on disk, headers included
  int temp_file_error;     // errno of the last write's failed temporary file creation, or 0
};

// A borrowed position: deleting the iterator leaves the chain alone, and deleting the node it
// stands on by any other route leaves current dangling.
struct VELL__MetadataIterator {
  VELL__MetadataChain *chain;
  Node *current;
};

namespace {

using Chain = VELL__MetadataChain;
using Status = VELL__MetadataChainStatus;
using FileStatus = VELL__MetadataSimpleIteratorStatus;

// Sizes are reckoned in int64_t because differences between the old and the new total can be
// negative and because several large blocks may add up to more than 32 bits hold.
constexpr int64_t kHeaderBytes = VELL__STREAM_METADATA_HEADER_LENGTH;
constexpr int64_t kMaxBlockLength = VELL__MAX_METADATA_BLOCK_LENGTH;

// Returns false so that a caller can record the status and leave in one statement.
bool fail(Chain *chain, Status status) {
  chain->status = status;
  return false;
}

// A status of the codec or the file support, carried over where the chain has the same value.
Status chain_status(FileStatus status) {
  // The cast relies on both enums giving the same numbers up to MEMORY_ALLOCATION_ERROR. A value
  // above it has no counterpart at the same number and becomes INTERNAL_ERROR, so the two enums
  // have to be changed together.
  return status <= VELL__METADATA_SIMPLE_ITERATOR_STATUS_MEMORY_ALLOCATION_ERROR
             ? static_cast<Status>(status)
             : VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR;
}

bool fail(Chain *chain, FileStatus status) { return fail(chain, chain_status(status)); }

// Null is accepted so that the tail of an empty list and the successor of the last node can be
// tested directly.
bool is_padding(const Node *node) {
  return node != nullptr && node->data->type == VELL__METADATA_TYPE_PADDING;
}

// ---- list primitives (the tail alone has is_last set) ---------------------------------------

void append_node(Chain *chain, Node *node) {
  node->prev = chain->tail;
  node->next = nullptr;
  node->data->is_last = true;
  // The old tail gives up its last flag as the new one takes it; two flagged blocks would make a
  // reader stop at the first of them.
  if (chain->tail != nullptr) {
    chain->tail->data->is_last = false;
    chain->tail->next = node;
  } else {
    chain->head = node;
  }
  chain->tail = node;
  chain->nodes++;
}

// Unlinks without freeing, so that a node can be linked in again elsewhere. The node keeps its old
// links and flag, which the function that links it next overwrites.
void remove_node(Chain *chain, Node *node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  else chain->head = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  else chain->tail = node->prev;
  // If the tail was taken out, its predecessor is now the final block and must carry the flag; in
  // the other cases this sets a flag that is already set.
  if (chain->tail != nullptr) chain->tail->data->is_last = true;
  chain->nodes--;
}

void delete_node(Chain *chain, Node *node) {
  remove_node(chain, node);
  VELL__metadata_object_delete(node->data);
  std::free(node);
}

// The new node has at behind it and so can't be the last block; the tail and its flag stay as they
// are.
void insert_before(Chain *chain, Node *at, Node *node) {
  node->data->is_last = false;
  node->prev = at->prev;
  node->next = at;
  if (at->prev != nullptr) at->prev->next = node;
  else chain->head = node;
  at->prev = node;
  chain->nodes++;
}

void insert_after(Chain *chain, Node *at, Node *node) {
  at->data->is_last = false;
  node->prev = at;
  node->next = at->next;
  if (at->next != nullptr) at->next->prev = node;
  else chain->tail = node;
  at->next = node;
  // Checked after the links are set: chain->tail equals node exactly when at was the tail before.
  node->data->is_last = node == chain->tail;
  chain->nodes++;
}

// Takes over the object only on success. When null comes back, the object still belongs to the
// caller, who must free it or hand it back.
Node *new_node(VELL__MetadataObject *data) {
  auto *node = static_cast<Node *>(guarded_calloc(1, sizeof(Node)));
  if (node != nullptr) node->data = data;
  return node;
}

// The size the list would take on disk now, one header plus the body for each block. It trusts the
// length fields, which the writers check against the bodies before any output.
int64_t current_total(const Chain *chain) {
  int64_t total = 0;
  for (const Node *node = chain->head; node != nullptr; node = node->next) {
    total += kHeaderBytes + node->data->length;
  }
  return total;
}

// Brings the chain back to the state of a new one, keeping the chain object itself. Nodes are
// freed here, so an iterator set up earlier must be initialised again.
void clear(Chain *chain) {
  while (chain->head != nullptr) delete_node(chain, chain->head);
  std::free(chain->filename);
  *chain = Chain{};
}

// ---- reading --------------------------------------------------------------------------------

bool read_blocks(Chain *chain, VELL__CallbackHandle handle, VELL__IOCallback_Read read,
                 VELL__IOCallback_Seek seek, VELL__IOCallback_Tell tell) {
  const FileStatus located =
      VELL__metadata_locate_status(VELL__metadata_locate_first_block(handle, read, seek));
  if (located != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK) return fail(chain, located);
  // Measured before any header is read, since the position moves on with each block.
  chain->first_offset = tell(handle);
  if (chain->first_offset < 0) return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_ERROR);
  // The loop ends after the block that carries the last flag. If the input runs out before such a
  // block, the next header can't be read and the result is READ_ERROR.
  for (bool is_last = false; !is_last;) {
    uint32_t type, length;
    if (!VELL__block_codec_read_header(handle, read, &is_last, &type, &length)) {
      return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_ERROR);
    }
    // Refused before an object is made, so that the cast to the type enum below sees valid codes
    // only.
    if (type > VELL__MAX_METADATA_TYPE_CODE) {
      return fail(chain, VELL__METADATA_CHAIN_STATUS_BAD_METADATA);
    }
    VELL__MetadataObject *block = VELL__metadata_object_new(static_cast<VELL__MetadataType>(type));
    Node *node = block == nullptr ? nullptr : new_node(block);
    if (node == nullptr) {
      VELL__metadata_object_delete(block);
      return fail(chain, VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR);
    }
    // Both fields must be set before the body is read: the codec takes object->length as the limit
    // for everything it reads.
    block->is_last = is_last;
    block->length = length;
    const FileStatus body = VELL__block_codec_read_body(handle, read, seek, block);
    // The block is not in the list yet, so it and its node are freed here. Blocks appended earlier
    // stay in the chain, but is_read remains false and the chain can't be written.
    if (body != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK) {
      VELL__metadata_object_delete(block);
      std::free(node);
      return fail(chain, body);
    }
    append_node(chain, node);
  }
  // The body reader has consumed exactly the declared length of the last block, so the position is
  // now that of the first audio frame.
  chain->last_offset = tell(handle);
  if (chain->last_offset < 0) return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_ERROR);
  chain->initial_length = current_total(chain);
  chain->is_read = true;
  return true;
}

// ---- padding rules ----------------------------------------------------------------------------

// How a write with use_padding turns a size change into padding, worked out without changing
// anything so that check_if_tempfile_needed and the writes decide alike. No PADDING block is
// made longer than a block header can hold; a rule that would need that does not apply.
struct PaddingPlan {
  // At most one of these is applied per write, and each one but NONE brings the total back to
  // initial_length.
  enum Kind { NONE, GROW_TAIL, APPEND, DELETE_TAIL, SHRINK_TAIL } kind = NONE;
  int64_t amount = 0;  // bytes the tail grows or shrinks by, or the new block's length
  int64_t total = 0;   // the metadata's total size afterwards
};

// Worked example with 1000 bytes on disk and 4-byte headers. Edited down to 900 with a PADDING
// tail of 50, the tail grows to 150; without such a tail, a block of 96 bytes plus header is
// appended. Edited up to 1030 with a tail of 50, the tail shrinks to 20; at 1054 the tail and its
// header go altogether. At 1052 neither rule fits, since 50 is less than 52 and 54 is not 52, and
// the total stays 1052.
PaddingPlan plan_padding(const Chain *chain, bool use_padding) {
  PaddingPlan plan;
  const int64_t current = current_total(chain), initial = chain->initial_length;
  plan.total = current;
  if (!use_padding) return plan;
  // -1 stands for a tail that is not PADDING, because 0 is a valid length: an empty PADDING block
  // can still grow, or be deleted to win its header's bytes.
  const int64_t tail_length =
      is_padding(chain->tail) ? int64_t{chain->tail->data->length} : int64_t{-1};
  if (current < initial && tail_length >= 0 && tail_length + (initial - current) <= kMaxBlockLength) {
    plan = {PaddingPlan::GROW_TAIL, initial - current, initial};
  } else if (initial >= current + kHeaderBytes &&
             initial - current - kHeaderBytes <= kMaxBlockLength) {
    // The new block needs room for its own header, so savings smaller than a header can't be
    // padded this way. Savings of exactly one header give a PADDING block of length 0.
    plan = {PaddingPlan::APPEND, initial - current - kHeaderBytes, initial};
  } else if (current > initial && tail_length >= 0) {
    const int64_t excess = current - initial;
    // Deletion is tried first but matches one exact size only, because removing the block frees
    // its header too; any other excess has to come out of the tail's body.
    if (tail_length + kHeaderBytes == excess) plan = {PaddingPlan::DELETE_TAIL, excess, initial};
    else if (tail_length >= excess) plan = {PaddingPlan::SHRINK_TAIL, excess, initial};
  }
  return plan;
}

// Must get a plan made from the same, unchanged list: the tail is used here without checking that
// it is still the PADDING block the plan saw.
bool apply_padding(Chain *chain, const PaddingPlan &plan) {
  switch (plan.kind) {
    case PaddingPlan::NONE:
      return true;
    case PaddingPlan::GROW_TAIL:
      // The cast loses nothing, since plan_padding chose this rule only when the grown length
      // stays within the largest block length.
      chain->tail->data->length += static_cast<uint32_t>(plan.amount);
      return true;
    case PaddingPlan::SHRINK_TAIL:
      chain->tail->data->length -= static_cast<uint32_t>(plan.amount);
      return true;
    case PaddingPlan::DELETE_TAIL:
      delete_node(chain, chain->tail);
      return true;
    case PaddingPlan::APPEND: {
      VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
      Node *node = padding == nullptr ? nullptr : new_node(padding);
      // Nothing has been linked yet, so a failed allocation leaves the list as the caller edited
      // it.
      if (node == nullptr) {
        VELL__metadata_object_delete(padding);
        return fail(chain, VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR);
      }
      padding->length = static_cast<uint32_t>(plan.amount);
      append_node(chain, node);
      return true;
    }
  }
  return true;
}

// True when total bytes of metadata exactly fill the region the blocks were read from.
bool fits_in_place(const Chain *chain, int64_t total) {
  // The second condition compares the summed block sizes with the span that tell reported. If they
  // differed, writing the same total could stop short of the audio frames or run into them.
  return total == chain->initial_length &&
         chain->initial_length == chain->last_offset - chain->first_offset;
}

// ---- writing --------------------------------------------------------------------------------

// The checks every write makes before it touches anything: a chain read successfully, holding
// blocks that will read back as they are.
bool may_write(Chain *chain) {
  // is_read also rules out a chain whose read broke off part way: its list holds only the first
  // blocks, and writing it would drop the rest.
  if (!chain->is_read || chain->head == nullptr) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
  }
  for (const Node *node = chain->head; node != nullptr; node = node->next) {
    if (!VELL__block_codec_is_writable(node->data)) {
      return fail(chain, VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
    }
  }
  return true;
}

// Applies the padding rules and puts the last flags where the list says (a caller may have
// changed them through a block it holds): only the tail is last. The blocks are checked once
// more, so that nothing the rules did can reach the file unchecked.
bool prepare_blocks(Chain *chain, const PaddingPlan &plan) {
  // The padding stays applied even if the output fails later. A repeated write then finds the
  // total equal to initial_length and plans no further padding.
  if (!apply_padding(chain, plan)) return false;
  for (Node *node = chain->head; node != nullptr; node = node->next) {
    node->data->is_last = node->next == nullptr;
    if (!VELL__block_codec_is_writable(node->data)) {
      return fail(chain, VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
    }
  }
  return true;
}

// Writes at the current position of handle, so the caller seeks first. Headers take their length
// and flag from the objects, which prepare_blocks must have put right beforehand.
bool write_blocks(const Chain *chain, VELL__CallbackHandle handle, VELL__IOCallback_Write write) {
  for (const Node *node = chain->head; node != nullptr; node = node->next) {
    if (!VELL__block_codec_write_header(handle, write, node->data) ||
        !VELL__block_codec_write_body(handle, write, node->data)) {
      return false;
    }
  }
  return true;
}

// For the routes that copy the stream. The bytes before the first block are copied unchanged, so
// first_offset stays valid and only the end of the blocks moves; a write in place changes neither.
void written_whole(Chain *chain, int64_t total) {
  chain->initial_length = total;
  chain->last_offset = chain->first_offset + total;
}

// Overwrites just the region of the blocks, which needs no shifting of audio because fits_in_place
// has confirmed the same total size.
bool rewrite_in_place(Chain *chain) {
  FILE *file = VELL__metadata_open_regular_file(chain->filename, true);
  if (file == nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
  if (VELL__file_seek(file, chain->first_offset, SEEK_SET) != 0) {
    std::fclose(file);
    return fail(chain, VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
  }
  // fflush hands the buffered bytes to the system and fsync waits for them to reach the device;
  // both are part of success, as a full disk may show up only here.
  bool written = write_blocks(chain, file, VELL__file_write) && std::fflush(file) == 0 &&
                 fsync(fileno(file)) == 0;
  // fclose can report a write error of its own, so its result counts as well, and the file is
  // closed whether or not the blocks went out.
  if (std::fclose(file) != 0) written = false;
  return written || fail(chain, VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
}

// The temporary file comes first, so that a folder or file system that cannot take it is told
// as such (its errno kept for the caller). The file is then opened for update although it is
// only read: a file the caller may not write is not replaced either, whatever the size of the
// edit, and the file is held from here to the rename.
bool rewrite_file_through_temp_file(Chain *chain, const char *target, int64_t total) {
  FILE *temp = nullptr;
  char *tempname = nullptr;
  FileStatus status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  if (!VELL__metadata_open_temp_file(target, &temp, &tempname, &status)) {
    // errno is read at once, before another call can change it, and only for a failed creation;
    // other failures leave temp_file_error at 0.
    if (status == VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE) {
      chain->temp_file_error = errno;
    }
    return fail(chain, status);
  }
  FILE *in = VELL__metadata_open_regular_file(target, true);
  if (in == nullptr) {
    // Decided before the temporary file is discarded, because the clean-up may change errno.
    const Status refused = VELL__metadata_update_refused(errno)
                               ? VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE
                               : VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE;
    VELL__metadata_discard_temp_file(&temp, &tempname);
    return fail(chain, refused);
  }
  // The new file is put together from three pieces in order: the bytes before the first block, the
  // edited blocks, and everything from last_offset to the end. Each step runs only if the one
  // before succeeded, so status keeps the first failure.
  bool ok = VELL__metadata_copy_byte_count_file(in, temp, static_cast<uint64_t>(chain->first_offset),
                                                &status);
  if (ok && !write_blocks(chain, temp, VELL__file_write)) {
    ok = false;
    status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR;
  }
  // The old blocks are skipped here: the input stands at first_offset after the first copy, and
  // the audio begins at last_offset.
  if (ok && VELL__file_seek(in, chain->last_offset, SEEK_SET) != 0) {
    ok = false;
    status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_SEEK_ERROR;
  }
  ok = ok && VELL__metadata_copy_to_end_file(in, temp, &status);
  if (!ok) VELL__metadata_discard_temp_file(&temp, &tempname);
  // Only the file opened is replaced: a FIFO, device or other file put at its name since is
  // left alone.
  ok = ok && VELL__metadata_finish_temp_file(target, in, &temp, &tempname, &status);
  // The close must not hide the errno of an earlier failure from whoever looks at it after this
  // returns.
  const int error = errno;
  std::fclose(in);
  errno = error;
  if (!ok) return fail(chain, status);
  // Done only once the new file is in place; after a failure the offsets must go on describing the
  // old one.
  written_whole(chain, total);
  return true;
}

// The new file is made beside the file the name leads to and takes its place, so that a link
// to it stays a link.
bool rewrite_through_temp_file(Chain *chain, int64_t total) {
  char *target = nullptr;
  FileStatus status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  // target is a separate string, freed below on success and failure alike; chain->filename keeps
  // the name the caller gave.
  if (!VELL__metadata_resolve_links(chain->filename, &target, &status)) return fail(chain, status);
  const bool written = rewrite_file_through_temp_file(chain, target, total);
  std::free(target);
  return written;
}

}  // namespace

// ---- chain ------------------------------------------------------------------------------------

VELL__MetadataChain *VELL__metadata_chain_new() {
  // Null on allocation failure. Otherwise the chain starts empty with is_read false, so it has to
  // be read before it can be written.
  auto *chain = static_cast<Chain *>(guarded_calloc(1, sizeof(Chain)));
  if (chain != nullptr) *chain = Chain{};
  return chain;
}

// Frees the blocks too, including those handed over through an iterator; pointers got from
// VELL__metadata_iterator_get_block end here.
void VELL__metadata_chain_delete(VELL__MetadataChain *chain) {
  if (chain == nullptr) return;
  clear(chain);
  std::free(chain);
}

// Fetching the status resets it to OK, so a caller who needs it twice must keep the returned
// value.
VELL__MetadataChainStatus VELL__metadata_chain_get_status(VELL__MetadataChain *chain) {
  const Status status = chain->status;
  chain->status = VELL__METADATA_CHAIN_STATUS_OK;
  return status;
}

namespace {

// The Ogg path hands the stream to the decoder's Ogg initialiser, which this library does not
// support: the read always ends in INTERNAL_ERROR once the decoder has been released.
struct OggSource {
  VELL__CallbackHandle handle;
  VELL__IOCallback_Read read;
};

VELL__StreamDecoderReadStatus ogg_read(const VELL__StreamDecoder *, uint8_t buffer[],
                                       size_t *bytes, void *client_data) {
  // *bytes comes in as the room in the buffer and goes out as the number of bytes delivered.
  const auto *source = static_cast<const OggSource *>(client_data);
  *bytes = source->read(buffer, 1, *bytes, source->handle);
  return *bytes == 0 ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderWriteStatus ogg_write(const VELL__StreamDecoder *, const VELL__Frame *,
                                         const int32_t *const[], void *) {
  // Only metadata is wanted, so the first audio frame ends the decoding.
  return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void ogg_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {}

bool read_ogg(Chain *chain, VELL__CallbackHandle handle, VELL__IOCallback_Read read) {
  // Set before anything can fail, so that after an Ogg read the write functions refuse the chain
  // with INTERNAL_ERROR at their first check.
  chain->is_ogg = true;
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR);
  OggSource source{handle, read};
  VELL__stream_decoder_set_metadata_respond_all(decoder);
  const VELL__StreamDecoderInitStatus init = VELL__stream_decoder_init_ogg_stream(
      decoder, ogg_read, nullptr, nullptr, nullptr, nullptr, ogg_write, nullptr, ogg_error,
      &source);
  // source lives on this stack frame and the decoder was given its address, so the decoder has to
  // go before the function returns.
  VELL__stream_decoder_delete(decoder);
  (void)init;
  return fail(chain, VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
}

}  // namespace

namespace {

// The name and callback entry points of the native and the Ogg reader differ only in the
// reader they end in.
bool read_named(Chain *chain, const char *filename, bool ogg) {
  // The old contents are dropped first, so a failed read leaves no blocks of the previous stream
  // behind.
  clear(chain);
  // A non-null filename is also the mark by which the write functions tell a chain read by name
  // from one read through callbacks.
  chain->filename = VELL__metadata_copy_text(filename);
  if (chain->filename == nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR);
  FILE *file = VELL__metadata_open_regular_file(filename, false);
  if (file == nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
  const bool read = ogg ? read_ogg(chain, file, VELL__file_read)
                        : read_blocks(chain, file, VELL__file_read, VELL__file_seek, VELL__file_tell);
  std::fclose(file);
  return read;
}

bool read_through_callbacks(Chain *chain, VELL__CallbackHandle handle,
                            const VELL__MetadataChainCallbacks &callbacks, bool ogg) {
  // filename stays null after this, which ties the chain to the callback writers.
  clear(chain);
  if (callbacks.read == nullptr || callbacks.seek == nullptr || callbacks.tell == nullptr) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS);
  }
  // The search for the first block starts at the beginning wherever the caller left the handle.
  // The handle is not closed here; it remains the caller's.
  if (callbacks.seek(handle, 0, SEEK_SET) != 0) return fail(chain, VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
  return ogg ? read_ogg(chain, handle, callbacks.read)
             : read_blocks(chain, handle, callbacks.read, callbacks.seek, callbacks.tell);
}

}  // namespace

bool VELL__metadata_chain_read(VELL__MetadataChain *chain, const char *filename) {
  return read_named(chain, filename, false);
}

bool VELL__metadata_chain_read_with_callbacks(VELL__MetadataChain *chain,
                                              VELL__CallbackHandle handle,
                                              VELL__MetadataChainCallbacks callbacks) {
  return read_through_callbacks(chain, handle, callbacks, false);
}

bool VELL__metadata_chain_read_ogg(VELL__MetadataChain *chain, const char *filename) {
  return read_named(chain, filename, true);
}

bool VELL__metadata_chain_read_ogg_with_callbacks(VELL__MetadataChain *chain,
                                                  VELL__CallbackHandle handle,
                                                  VELL__MetadataChainCallbacks callbacks) {
  return read_through_callbacks(chain, handle, callbacks, true);
}

// Meaningful after VELL__metadata_chain_write, which sets it to 0 at the start. The callback
// writers don't touch it, and a new read clears it.
int VELL__metadata_chain_get_temp_file_error(const VELL__MetadataChain *chain) {
  return chain->temp_file_error;
}

// Ask with the same use_padding value as the write to come. The answer holds until the list is
// edited, and with callbacks it decides which of the two write functions will be accepted.
bool VELL__metadata_chain_check_if_tempfile_needed(VELL__MetadataChain *chain, bool use_padding) {
  return !fits_in_place(chain, plan_padding(chain, use_padding).total);
}

bool VELL__metadata_chain_write(VELL__MetadataChain *chain, bool use_padding,
                                bool preserve_file_stats) {
  chain->temp_file_error = 0;
  if (chain->is_ogg) return fail(chain, VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  if (chain->filename == nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);
  // All blocks are checked before the padding is applied and before a file is opened, so a refused
  // chain leaves both list and file unchanged.
  if (!may_write(chain)) return false;
  const PaddingPlan plan = plan_padding(chain, use_padding);
  if (!prepare_blocks(chain, plan)) return false;
  struct stat stats;
  // Taken before the write, which changes the times and may put a new file at the name. If the
  // capture fails, the write still goes ahead and nothing is restored.
  const bool has_stats =
      preserve_file_stats && VELL__metadata_capture_file_stats(chain->filename, &stats);
  // plan.total is used rather than a new sum; it already counts the padding that prepare_blocks
  // has applied.
  const bool written = fits_in_place(chain, plan.total)
                           ? rewrite_in_place(chain)
                           : rewrite_through_temp_file(chain, plan.total);
  if (!written) return false;
  if (has_stats) VELL__metadata_restore_file_stats(chain->filename, &stats);
  chain->status = VELL__METADATA_CHAIN_STATUS_OK;
  return true;
}

bool VELL__metadata_chain_write_with_callbacks(VELL__MetadataChain *chain, bool use_padding,
                                               VELL__CallbackHandle handle,
                                               VELL__MetadataChainCallbacks callbacks) {
  if (chain->is_ogg) return fail(chain, VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  if (chain->filename != nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);
  if (callbacks.write == nullptr || callbacks.seek == nullptr) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS);
  }
  if (!may_write(chain)) return false;
  const PaddingPlan plan = plan_padding(chain, use_padding);
  // Tested on the plan alone, before prepare_blocks, so a call to the wrong function leaves the
  // list untouched and the caller can go on to the variant with a temporary file.
  if (!fits_in_place(chain, plan.total)) return fail(chain, VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL);
  if (!prepare_blocks(chain, plan)) return false;
  // handle must refer to the stream the chain was read from, since first_offset is a position in
  // that stream.
  if (callbacks.seek(handle, chain->first_offset, SEEK_SET) != 0) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
  }
  if (!write_blocks(chain, handle, callbacks.write)) return fail(chain, VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
  chain->status = VELL__METADATA_CHAIN_STATUS_OK;
  return true;
}

// Copies the whole stream with the edited blocks to temp_handle, starting at its current position,
// and leaves the source unchanged. Putting the copy in the original's place is up to the caller.
bool VELL__metadata_chain_write_with_callbacks_and_tempfile(
    VELL__MetadataChain *chain, bool use_padding, VELL__CallbackHandle handle,
    VELL__MetadataChainCallbacks callbacks, VELL__CallbackHandle temp_handle,
    VELL__MetadataChainCallbacks temp_callbacks) {
  if (chain->is_ogg) return fail(chain, VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  if (chain->filename != nullptr) return fail(chain, VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);
  if (callbacks.read == nullptr || callbacks.seek == nullptr || callbacks.eof == nullptr ||
      temp_callbacks.write == nullptr) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS);
  }
  if (!may_write(chain)) return false;
  const PaddingPlan plan = plan_padding(chain, use_padding);
  // The mirror image of the check in VELL__metadata_chain_write_with_callbacks: an edit that fits
  // the old region is refused here.
  if (fits_in_place(chain, plan.total)) return fail(chain, VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL);
  if (!prepare_blocks(chain, plan)) return false;
  if (callbacks.seek(handle, 0, SEEK_SET) != 0) return fail(chain, VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
  FileStatus status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  if (!VELL__metadata_copy_byte_count(handle, callbacks.read, temp_handle, temp_callbacks.write,
                                      static_cast<uint64_t>(chain->first_offset), &status)) {
    return fail(chain, status);
  }
  if (!write_blocks(chain, temp_handle, temp_callbacks.write)) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
  }
  if (callbacks.seek(handle, chain->last_offset, SEEK_SET) != 0) {
    return fail(chain, VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
  }
  if (!VELL__metadata_copy_to_end(handle, callbacks.read, callbacks.eof, temp_handle,
                                  temp_callbacks.write, &status)) {
    return fail(chain, status);
  }
  // From here the chain describes the copy, so a further write through callbacks has to be given
  // the new stream.
  written_whole(chain, plan.total);
  chain->status = VELL__METADATA_CHAIN_STATUS_OK;
  return true;
}

// Joins neighbouring PADDING blocks without changing the total size: the header that disappears
// becomes part of the body. Lengths 10, 20 and 30 become 34 and 30, then 68, and 72 bytes with
// headers remain 72.
void VELL__metadata_chain_merge_padding(VELL__MetadataChain *chain) {
  for (Node *node = chain->head; node != nullptr;) {
    Node *next = node->next;
    // The sum is made in 64 bits and must fit one block; two paddings too large to join stay
    // separate.
    if (is_padding(node) && is_padding(next) &&
        int64_t{node->data->length} + kHeaderBytes + next->data->length <= kMaxBlockLength) {
      node->data->length += static_cast<uint32_t>(kHeaderBytes) + next->data->length;
      // node does not advance after a join, so the enlarged block is tried against its new
      // neighbour next.
      delete_node(chain, next);
    } else {
      node = next;
    }
  }
}

// Moves PADDING blocks behind all others; both groups keep their own order. The merge at the end
// frees nodes, so initialise iterators again afterwards.
void VELL__metadata_chain_sort_padding(VELL__MetadataChain *chain) {
  Node *node = chain->head;
  // Counts the nodes there were at the start: moved blocks land at the end, and a loop that ran
  // until null would keep meeting them again.
  for (uint32_t i = chain->nodes; i > 0; i--) {
    // Fetched before the move, because append_node sets node->next to null.
    Node *next = node->next;
    if (is_padding(node)) {
      remove_node(chain, node);
      append_node(chain, node);
    }
    node = next;
  }
  VELL__metadata_chain_merge_padding(chain);
}

// ---- iterator ---------------------------------------------------------------------------------

VELL__MetadataIterator *VELL__metadata_iterator_new() {
  return static_cast<VELL__MetadataIterator *>(guarded_calloc(1, sizeof(VELL__MetadataIterator)));
}

void VELL__metadata_iterator_delete(VELL__MetadataIterator *iterator) { std::free(iterator); }

// Stands on the first block at once, so a loop handles the current block before it calls next. On
// an empty chain current is null, and the moves and edits return false.
void VELL__metadata_iterator_init(VELL__MetadataIterator *iterator, VELL__MetadataChain *chain) {
  iterator->chain = chain;
  iterator->current = chain->head;
}

// At the last block it returns false and stays there, so current remains usable after the loop.
bool VELL__metadata_iterator_next(VELL__MetadataIterator *iterator) {
  if (iterator->current == nullptr || iterator->current->next == nullptr) return false;
  iterator->current = iterator->current->next;
  return true;
}

bool VELL__metadata_iterator_prev(VELL__MetadataIterator *iterator) {
  if (iterator->current == nullptr || iterator->current->prev == nullptr) return false;
  iterator->current = iterator->current->prev;
  return true;
}

// On an empty chain (never read, or its read failed before the first block) there is no current
// block: the getters answer with a type no block carries and with null.
VELL__MetadataType VELL__metadata_iterator_get_block_type(const VELL__MetadataIterator *iterator) {
  if (iterator->current == nullptr)
    return static_cast<VELL__MetadataType>(VELL__MAX_METADATA_TYPE_CODE + 1);
  return iterator->current->data->type;
}

// The block still belongs to the chain and must not be deleted by the caller. Changes made through
// it are seen by the next write, which checks the block again.
VELL__MetadataObject *VELL__metadata_iterator_get_block(VELL__MetadataIterator *iterator) {
  return iterator->current == nullptr ? nullptr : iterator->current->data;
}

// On true the chain owns block and the old one is deleted; on false the caller still owns it and
// the chain is unchanged.
bool VELL__metadata_iterator_set_block(VELL__MetadataIterator *iterator,
                                       VELL__MetadataObject *block) {
  Node *current = iterator->current;
  // Replacing a block by itself must not delete the object it is about to keep.
  if (current != nullptr && current->data == block) return true;
  // The first block can't be replaced and no STREAMINFO can be brought in, so a STREAMINFO at the
  // head stays there and no second one is added.
  if (block->type == VELL__METADATA_TYPE_STREAMINFO || current == nullptr ||
      current->prev == nullptr) {
    return false;
  }
  // Allocated before the old block is deleted, so that running out of memory costs nothing.
  Node *node = new_node(block);
  if (node == nullptr) return false;
  Node *previous = current->prev;
  delete_node(iterator->chain, current);
  // Linked behind the predecessor, which exists because the head was refused above. If the tail
  // was replaced, this also takes back the last flag that the deletion gave to the predecessor.
  insert_after(iterator->chain, previous, node);
  iterator->current = node;
  return true;
}

// The iterator steps back to the predecessor in both modes, so a loop that then calls next goes on
// without skipping a block. The first block can't be deleted.
bool VELL__metadata_iterator_delete_block(VELL__MetadataIterator *iterator,
                                          bool replace_with_padding) {
  Node *current = iterator->current;
  if (current == nullptr || current->prev == nullptr) return false;
  iterator->current = current->prev;
  if (replace_with_padding) {
    VELL__MetadataObject *block = current->data;
    VELL__metadata_object_delete_data(block);
    // The old body has been freed, so its pointers are wiped before the type changes. length is
    // not reset: the padding takes over the size of the block it replaces, which keeps the total
    // the same.
    std::memset(&block->data, 0, sizeof block->data);
    block->type = VELL__METADATA_TYPE_PADDING;
  } else {
    delete_node(iterator->chain, current);
  }
  return true;
}

// Nothing may go before the first block, so the iterator must stand on a later one. On success it
// moves to the new block, which the chain then owns.
bool VELL__metadata_iterator_insert_block_before(VELL__MetadataIterator *iterator,
                                                 VELL__MetadataObject *block) {
  Node *current = iterator->current;
  if (block->type == VELL__METADATA_TYPE_STREAMINFO || current == nullptr ||
      current->prev == nullptr) {
    return false;
  }
  Node *node = new_node(block);
  if (node == nullptr) return false;
  insert_before(iterator->chain, current, node);
  iterator->current = node;
  return true;
}

// Allowed on the first block too, unlike insertion before. Because the iterator moves to the new
// block, repeated calls insert blocks in the order given.
bool VELL__metadata_iterator_insert_block_after(VELL__MetadataIterator *iterator,
                                                VELL__MetadataObject *block) {
  Node *current = iterator->current;
  if (block->type == VELL__METADATA_TYPE_STREAMINFO || current == nullptr) return false;
  Node *node = new_node(block);
  if (node == nullptr) return false;
  insert_after(iterator->chain, current, node);
  iterator->current = node;
  return true;
}
