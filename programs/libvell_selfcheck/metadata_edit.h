// What the metadata editing checks share: the in-memory model of the test file's metadata, the
// test file generator and the routine that decodes the file and compares it with the model.
#ifndef LIBVELL_SELFCHECK_METADATA_EDIT_H
#define LIBVELL_SELFCHECK_METADATA_EDIT_H

#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"

// The expected metadata of the test file, in file order. The list owns its blocks. After every
// insertion and replacement, and after every deletion that leaves it non-empty, only its last
// block is flagged last.
struct ExpectedBlockList {
  static constexpr unsigned kCapacity = 64;
  VELL__MetadataObject *blocks[kCapacity];
  unsigned num_blocks;
};
extern ExpectedBlockList our_metadata;

// With copy the block is cloned first (a failed clone is reported). A position past the end
// means the end; later blocks move up one place.
bool expected_list_insert(VELL__MetadataObject *block, unsigned position, bool copy);
// Deletes the block at position; later blocks move down.
void expected_list_delete(unsigned position);
// Puts block (cloned with copy) in place of the block at position, which is deleted.
bool expected_list_replace(VELL__MetadataObject *block, unsigned position, bool copy);
// Deletes every block, then removes the file.
bool expected_list_clear_and_remove(const char *file_name);

// Writes the test file (STREAMINFO, VORBIS_COMMENT, with include_extras a CUESHEET and a PICTURE,
// then a PADDING of 1234 bytes) and fills the expected list with its blocks.
bool generate_test_file(bool include_extras, bool is_ogg);

// Decodes the whole test file with every metadata block delivered to metadata_callback, whose
// client data is the decoding's failure flag; passes when no callback failed and as many blocks
// arrived as the expected list holds.
bool decode_and_check_file(bool is_ogg, VELL__StreamDecoderMetadataCallback metadata_callback);
// Compares each delivered block with the expected list, in order.
void compare_metadata_callback(const VELL__StreamDecoder *decoder,
                               const VELL__MetadataObject *metadata, void *client_data);

// Clears (read_only) or restores the owner's write permission of the file.
bool change_file_stats(const char *file_name, bool read_only);

// Zero bytes for APPLICATION data.
constexpr uint32_t kZeroDataSize = 2048;
extern uint8_t zero_data[kZeroDataSize];

// The chain checks: by file name or through callbacks, and the refusal of mismatched writes.
bool check_level2(bool filename_based, bool is_ogg);
bool check_level2_mismatched_calls(bool is_ogg);

#endif
