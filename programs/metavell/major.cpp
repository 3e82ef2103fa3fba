// The major operations: one of list, append, remove, remove-all, merge-padding and sort-padding,
// applied to every file.
#include <cstdio>
#include <cstring>

#include "operations.h"
#include "utils.h"

namespace {

// The name alone picks the reader, by its last four characters and with case significant: "a.ogg"
// is read as Ogg, "a.OGG" as native. The length test keeps the pointer from moving before the
// start of a shorter name.
bool is_ogg_name(const char *file_name) {
  const size_t length = std::strlen(file_name);
  return length >= 4 && (std::strcmp(file_name + length - 4, ".oga") == 0 ||
                         std::strcmp(file_name + length - 4, ".ogg") == 0);
}

}  // namespace

// The iterator starts on the first block: a do-while loop visits block 0, while a loop that calls
// next first skips it. The caller deletes the iterator. editor_fatal_error must not return, since
// the null pointer would be used right after it.
VELL__MetadataIterator *new_chain_iterator(VELL__MetadataChain *chain) {
  VELL__MetadataIterator *iterator = VELL__metadata_iterator_new();
  if (iterator == nullptr) editor_fatal_error("out of memory allocating iterator");
  VELL__metadata_iterator_init(iterator, chain);
  return iterator;
}

bool run_major_operation(const EditorOptions *options) {
  bool result = true;
  // The call stands before &&, so a file that fails does not keep the later ones from being
  // processed, yet the overall result stays false.
  for (uint32_t i = 0; i < options->num_files; i++)
    result = run_major_operation_on_file(options->files[i], options) && result;
  return result;
}

// The blocks are read into a chain, the operation works on that chain, and one shared write stores
// it. Both return paths delete the chain.
bool run_major_operation_on_file(const char *file_name, const EditorOptions *options) {
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (chain == nullptr) editor_fatal_error("out of memory allocating chain");
  const bool read = is_ogg_name(file_name) ? VELL__metadata_chain_read_ogg(chain, file_name)
                                           : VELL__metadata_chain_read(chain, file_name);
  if (!read) {
    print_chain_status_error(chain, "%s: ERROR: reading metadata", file_name);
    VELL__metadata_chain_delete(chain);
    return false;
  }

  // Only the first operation is looked at, so options must hold at least one.
  const EditorOperationKind kind = options->operations[0].kind;
  bool result;
  switch (kind) {
    case OPERATION_LIST:
      result = list_blocks(file_name, options->with_filename == 1 ? file_name : nullptr, chain,
                           options);
      break;
    case OPERATION_APPEND:
      result = refuse_append(chain, options);
      break;
    case OPERATION_REMOVE:
      result = remove_selected_blocks(chain, options);
      break;
    case OPERATION_REMOVE_ALL:
      result = remove_all_blocks(chain, options);
      break;
    case OPERATION_MERGE_PADDING:
      VELL__metadata_chain_merge_padding(chain);
      result = true;
      break;
    case OPERATION_SORT_PADDING:
      VELL__metadata_chain_sort_padding(chain);
      result = true;
      break;
    default:
      result = false;
      break;
  }

  // Listing and failed operations end without a write, so they leave the file alone. Padding is
  // sorted first because the sort works on the chain, and the write stores the chain as it then
  // stands.
  if (result && kind != OPERATION_LIST) {
    if (options->use_padding) VELL__metadata_chain_sort_padding(chain);
    result = VELL__metadata_chain_write(chain, options->use_padding, options->preserve_modtime);
    if (!result) print_chain_status_error(chain, "%s: ERROR: writing VELL file", file_name);
  }

  VELL__metadata_chain_delete(chain);
  return result;
}

bool list_blocks(const char *file_name, const char *prefix, VELL__MetadataChain *chain,
                 const EditorOptions *options) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  uint32_t block_number = 0;
  bool result = true;
  do {
    const VELL__MetadataObject *block = VELL__metadata_iterator_get_block(iterator);
    if (block == nullptr) {
      // Named whether or not lines carry the file name: this is a diagnostic.
      std::fprintf(stderr, "%s: ERROR: couldn't get block from chain\n", file_name);
      result = false;
      break;
    }
    if (block_passes_filter(options, block, block_number))
      print_block(prefix, block, block_number, !options->utf8_convert,
                  options->application_data_format == 1);
    // Blocks that were filtered out are counted too, so a number shown is the position in the
    // chain: if only the third block passes, it is printed as #2.
    block_number++;
  } while (VELL__metadata_iterator_next(iterator));
  VELL__metadata_iterator_delete(iterator);
  return result;
}

bool refuse_append(VELL__MetadataChain *, const EditorOptions *) {
  std::fprintf(stderr, "ERROR: --append not implemented yet\n");
  return false;
}

bool remove_selected_blocks(VELL__MetadataChain *chain, const EditorOptions *options) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  uint32_t block_number = 0;
  bool result = true;
  // Block 0, STREAMINFO, is stepped over and never removed. Deleting leaves the iterator on the
  // block before; with padding the block has become PADDING in place and is stepped over too,
  // so every block is examined once, numbered as in the file.
  while (result && VELL__metadata_iterator_next(iterator)) {
    // Raised before the test, so the first block examined is number 1, in step with list_blocks.
    block_number++;
    if (block_passes_filter(options, VELL__metadata_iterator_get_block(iterator), block_number)) {
      result = VELL__metadata_iterator_delete_block(iterator, options->use_padding) && result;
      if (options->use_padding) result = VELL__metadata_iterator_next(iterator) && result;
    }
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}

// The loop steps on before the first deletion, so the first block is never a candidate. No filter
// is consulted.
bool remove_all_blocks(VELL__MetadataChain *chain, const EditorOptions *options) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  bool result = true;
  while (result && VELL__metadata_iterator_next(iterator)) {
    result = VELL__metadata_iterator_delete_block(iterator, options->use_padding) && result;
    if (options->use_padding) result = VELL__metadata_iterator_next(iterator) && result;
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}

// A block must pass both the number and the type test; within each, one matching entry is enough.
// With numbers 1 and 2 and type PADDING, a PADDING block at 2 passes and one at 3 does not.
bool block_passes_filter(const EditorOptions *options, const VELL__MetadataObject *block,
                         uint32_t block_number) {
  bool matches_number = false;
  bool matches_type = false;
  bool has_number_list = false;
  for (uint32_t i = 0; i < options->num_arguments; i++) {
    const EditorArgument &argument = options->arguments[i];
    switch (argument.kind) {
      case ARGUMENT_BLOCK_TYPE:
      case ARGUMENT_EXCEPT_BLOCK_TYPE:
        for (uint32_t j = 0; j < argument.payload.block_type.count; j++) {
          const BlockTypeFilterEntry &entry = argument.payload.block_type.block_types[j];
          if (entry.type != block->type) continue;
          // An entry with an application ID matches only blocks with the same ID bytes; without
          // one it matches every APPLICATION block.
          if (entry.type == VELL__METADATA_TYPE_APPLICATION && entry.has_application_id) {
            if (std::memcmp(entry.application_id, block->data.application.id,
                            VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8) == 0)
              matches_type = true;
          } else {
            matches_type = true;
          }
        }
        break;
      case ARGUMENT_BLOCK_NUMBER:
        has_number_list = true;
        for (uint32_t j = 0; j < argument.payload.block_number.count; j++)
          if (argument.payload.block_number.block_numbers[j] == block_number) matches_number = true;
        break;
      default:
        break;
    }
  }
  // Without a number list all numbers pass; a list with no entries still counts as a list and lets
  // nothing through.
  if (!has_number_list) matches_number = true;
  // Up to here, wanted and excepted types have both set matches_type. With PADDING excepted, a
  // PADDING block arrives with true and is turned to false, while other types become true. The
  // inversion applies only when has_block_type is unset; with neither flag every type passes.
  if (!options->has_block_type) {
    if (options->has_except_block_type)
      matches_type = !matches_type;
    else
      matches_type = true;
  }
  return matches_number && matches_type;
}
