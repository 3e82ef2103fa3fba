// Importing a picture into a new PICTURE block and exporting a PICTURE block's data.
#include <cstdio>
#include <cstring>

#include "file_streams.h"
#include "grabbag/picture.h"
#include "operations.h"
#include "utils.h"

namespace {

// Turns a picture specification into a PICTURE block at the end of a file's metadata chain, or
// writes the data of an existing PICTURE block to an export stream. run_picture_operation picks
// the direction from the operation's kind. An import parses and checks the block before the chain
// is touched, then inserts it and counts the icon pictures over the whole chain. An export
// searches the chain for the first matching block and hands it to export_picture_to_file. A false
// result means the operation failed.
bool import_picture(const char *file_name, VELL__MetadataObject **new_block,
                    const char *specification, bool *changed) {
  if (specification == nullptr || specification[0] == '\0') {
    std::fprintf(stderr, "%s: ERROR: empty picture specification\n", file_name);
    return false;
  }
  const char *error_text = nullptr;
  VELL__MetadataObject *block = grabbag__picture_parse_specification(specification, &error_text);
  if (block == nullptr) {
    std::fprintf(stderr, "%s: ERROR: while parsing picture specification \"%s\": %s\n", file_name,
                 specification, error_text);
    return false;
  }
  const char *violation = nullptr;
  if (!VELL__format_picture_is_legal(&block->data.picture, &violation)) {
    std::fprintf(stderr, "%s: ERROR: new PICTURE block for \"%s\" is illegal: %s\n", file_name,
                 specification, violation);
    // Until *new_block is set the block belongs to this function, so each refusal after parsing
    // deletes it.
    VELL__metadata_object_delete(block);
    return false;
  }
  // A block whose length does not fit the 24-bit length field could never be written.
  if (block->length > VELL__MAX_METADATA_BLOCK_LENGTH) {
    std::fprintf(stderr,
                 "%s: ERROR: new PICTURE block for \"%s\" would be %u bytes long, larger than the "
                 "largest metadata block (%u bytes)\n",
                 file_name, specification, block->length, VELL__MAX_METADATA_BLOCK_LENGTH);
    VELL__metadata_object_delete(block);
    return false;
  }
  *new_block = block;
  *changed = true;
  // From here the caller owns the block and must insert or delete it.
  return true;
}

// Writes the raw picture bytes alone, without type, MIME type or description. An empty picture
// skips fwrite and goes straight to finish_export_stream.
bool export_picture_to_file(const char *file_name, const VELL__MetadataObject *block,
                            const char *export_name) {
  FILE *output = open_export_stream(file_name, export_name, true);
  if (output == nullptr) return false;
  const VELL__Picture &picture = block->data.picture;
  if (picture.data_length != 0 &&
      std::fwrite(picture.data, 1, picture.data_length, output) != picture.data_length) {
    std::fprintf(stderr, "%s: ERROR: writing PICTURE data to file\n", file_name);
    // The stream may be stdout, which belongs to the whole process and must stay open for later
    // output.
    if (output != stdout) std::fclose(output);
    return false;
  }
  return finish_export_stream(file_name, output, export_name);
}

// Imports the picture and stores it after the last block. A file may hold only one picture
// each of the two icon types.
bool import_picture_into_chain(const char *file_name, VELL__MetadataChain *chain,
                               const char *specification, bool *changed) {
  VELL__MetadataObject *block = nullptr;
  if (!import_picture(file_name, &block, specification, changed)) return false;
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  // Runs to the last block, so that inserting after the current position appends.
  while (VELL__metadata_iterator_next(iterator)) {
  }
  if (!VELL__metadata_iterator_insert_block_after(iterator, block)) {
    print_chain_status_error(chain, "%s: ERROR: adding new PICTURE block to metadata", file_name);
    // A failed insert leaves the block with this function; after a successful one the chain owns
    // it, which is why the later error paths do not delete it.
    VELL__metadata_object_delete(block);
    VELL__metadata_iterator_delete(iterator);
    return false;
  }
  bool result = true;
  uint32_t icons = 0, other_icons = 0;
  // The iterator stands near the end of the chain after the insert, so it is set back to the first
  // block to count pictures that were there before as well as the new one.
  VELL__metadata_iterator_init(iterator, chain);
  do {
    const VELL__MetadataObject *current = VELL__metadata_iterator_get_block(iterator);
    // In a do-while loop, continue jumps to the condition, so the iterator still advances past
    // blocks of other types.
    if (current->type != VELL__METADATA_TYPE_PICTURE) continue;
    // The counter rises only for a matching type, and testing for exactly 2 prints the message
    // once: with three such icons the counts run 1, 2, 3 and only the second reports.
    if (current->data.picture.type == VELL__PICTURE_TYPE_FILE_ICON_32X32 && ++icons == 2) {
      print_chain_status_error(
          chain, "%s: ERROR: VELL stream can only have one 32x32 standard icon (type=1) PICTURE block",
          file_name);
      // The loop goes on so that the other icon type is checked too. The new block stays in the
      // chain, and the false result is what tells the caller of the conflict.
      result = false;
    }
    if (current->data.picture.type == VELL__PICTURE_TYPE_OTHER_FILE_ICON && ++other_icons == 2) {
      print_chain_status_error(
          chain, "%s: ERROR: VELL stream can only have one icon (type=2) PICTURE block", file_name);
      result = false;
    }
  } while (VELL__metadata_iterator_next(iterator));
  VELL__metadata_iterator_delete(iterator);
  return result;
}

// Without a block number the first PICTURE block is taken. With one, the block at that position
// must itself be a PICTURE, otherwise the export fails.
bool export_picture_from_chain(const char *file_name, VELL__MetadataChain *chain,
                               const FilePayload &file) {
  const EditorArgument *filter = file.block_number_filter;
  const bool has_wanted = filter != nullptr && filter->payload.block_number.count != 0;
  // Only the first number of the list counts: for 3,5 block 3 is exported and 5 is ignored.
  const uint32_t wanted = has_wanted ? filter->payload.block_number.block_numbers[0] : 0;
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  const VELL__MetadataObject *picture = nullptr;
  // Positions start at 0 and count blocks of every type. In a chain of STREAMINFO, PADDING,
  // PICTURE the picture is number 2, and asking for 1 ends in the error below.
  uint32_t block_number = 0;
  do {
    const VELL__MetadataObject *block = VELL__metadata_iterator_get_block(iterator);
    if (block->type == VELL__METADATA_TYPE_PICTURE && (!has_wanted || block_number == wanted))
      picture = block;
    block_number++;
  } while (picture == nullptr && VELL__metadata_iterator_next(iterator));
  bool result;
  if (picture == nullptr) {
    if (has_wanted)
      std::fprintf(stderr, "%s: ERROR: VELL file has no PICTURE block at block #%u\n", file_name,
                   wanted);
    else
      std::fprintf(stderr, "%s: ERROR: VELL file has no PICTURE block\n", file_name);
    result = false;
  } else {
    result = export_picture_to_file(file_name, picture, file.file_name);
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}

}  // namespace

// The kind decides which member of the payload union may be read: specification for an import,
// file for an export. An export leaves *changed alone, since it only reads the chain.
bool run_picture_operation(const char *file_name, VELL__MetadataChain *chain,
                           const EditorOperation *operation, bool *changed) {
  switch (operation->kind) {
    case OPERATION_IMPORT_PICTURE_FROM:
      return import_picture_into_chain(file_name, chain, operation->payload.specification, changed);
    case OPERATION_EXPORT_PICTURE_TO:
      return export_picture_from_chain(file_name, chain, operation->payload.file);
    default:
      return false;
  }
}
