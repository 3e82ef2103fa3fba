// Adding seek points: the requested sample numbers are placed in the SEEKTABLE, then the whole
// file is decoded to find the frame that holds each of them (seekpoint_fill.cpp).
#include <cstdio>

#include "grabbag/seektable.h"
#include "operations.h"
#include "utils.h"


bool add_seekpoints(const char *file_name, VELL__MetadataChain *chain, const char *specification,
                    bool *changed) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  VELL__MetadataObject *block = nullptr;
  uint32_t sample_rate = 0;
  uint64_t total_samples = 0;
  do {
    VELL__MetadataObject *current = VELL__metadata_iterator_get_block(iterator);
    if (current->type == VELL__METADATA_TYPE_STREAMINFO) {
      sample_rate = current->data.stream_info.sample_rate;
      total_samples = current->data.stream_info.total_samples;
    } else if (current->type == VELL__METADATA_TYPE_SEEKTABLE) {
      block = current;
    }
  } while (block == nullptr && VELL__metadata_iterator_next(iterator));

  bool result = true;
  if (total_samples == 0) {
    std::fprintf(stderr,
                 "%s: ERROR: cannot add seekpoints because STREAMINFO block does not specify "
                 "total_samples\n",
                 file_name);
    result = false;
  }
  if (result && block == nullptr) {
    block = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
    if (block == nullptr) editor_fatal_error("out of memory allocating SEEKTABLE block");
    // Directly after STREAMINFO.
    VELL__metadata_iterator_init(iterator, chain);
    if (!VELL__metadata_iterator_insert_block_after(iterator, block)) {
      print_chain_status_error(chain, "%s: ERROR: adding new SEEKTABLE block to metadata",
                               file_name);
      VELL__metadata_object_delete(block);
      result = false;
    }
  }
  if (result && !grabbag__seektable_parse_specification(specification != nullptr ? specification : "",
                                                        false, total_samples, sample_rate, block,
                                                        nullptr)) {
    std::fprintf(stderr, "%s: ERROR (internal) preparing seektable with seekpoints\n", file_name);
    result = false;
  }
  // The table's length is a 24-bit field: a table that does not fit could never be written,
  // and there is no need to decode the file to find that out.
  if (result && block->length > VELL__MAX_METADATA_BLOCK_LENGTH) {
    std::fprintf(stderr,
                 "%s: ERROR: %u seek points would make the SEEKTABLE block larger than the "
                 "largest metadata block (%u bytes)\n",
                 file_name, block->data.seek_table.num_points, VELL__MAX_METADATA_BLOCK_LENGTH);
    result = false;
  }
  if (result) {
    result = fill_seekpoints_by_decoding(file_name, block, changed);
    if (result) VELL__format_seektable_sort(&block->data.seek_table);
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}
