// Appending a PADDING block of a given length.
#include "operations.h"
#include "utils.h"

// Walks an iterator to the last block of the chain and inserts a new PADDING block of
// padding_length there, setting *changed only once the insert has succeeded.
bool append_padding_block(const char *file_name, VELL__MetadataChain *chain,
                          uint32_t padding_length, bool *changed) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  while (VELL__metadata_iterator_next(iterator)) {
  }
  VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (padding == nullptr) editor_fatal_error("out of memory allocating PADDING block");
  padding->length = padding_length;
  bool result = true;
  if (VELL__metadata_iterator_insert_block_after(iterator, padding)) {
    *changed = true;
  } else {
    print_chain_status_error(chain, "%s: ERROR: adding new PADDING block to metadata", file_name);
    // The chain has not taken the block when the insert fails, so it must be freed here.
    VELL__metadata_object_delete(padding);
    result = false;
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}
