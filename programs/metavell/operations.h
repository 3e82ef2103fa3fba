// The operations of metavell on one file's metadata chain. Each shorthand operation receives the
// file name for its messages, sets *changed when it modified the chain and returns true on
// success; a failed operation may leave the chain partly modified, and it is then not written.
#ifndef METAVELL_OPERATIONS_H
#define METAVELL_OPERATIONS_H

#include <cstdint>

#include "libvell/metadata.h"
#include "options.h"

// Drivers.
bool apply_operations(const EditorOptions *options);
bool run_major_operation(const EditorOptions *options);
bool run_major_operation_on_file(const char *file_name, const EditorOptions *options);
bool run_shorthand_operations(const EditorOptions *options);
bool run_shorthand_operations_on_file(const char *file_name, const EditorOptions *options);
bool run_shorthand_operation(const char *file_name, bool with_filename, VELL__MetadataChain *chain,
                             const EditorOperation *operation, bool *changed, bool utf8_convert);
bool run_album_replay_gain(char *const files[], uint32_t num_files, bool preserve_modtime);
void print_version_line();

// Major operations.
bool list_blocks(const char *file_name, const char *prefix, VELL__MetadataChain *chain,
                 const EditorOptions *options);
bool refuse_append(VELL__MetadataChain *chain, const EditorOptions *options);
bool remove_selected_blocks(VELL__MetadataChain *chain, const EditorOptions *options);
bool remove_all_blocks(VELL__MetadataChain *chain, const EditorOptions *options);
bool block_passes_filter(const EditorOptions *options, const VELL__MetadataObject *block,
                         uint32_t block_number);

// Listing.
void print_block(const char *prefix, const VELL__MetadataObject *block, uint32_t block_number,
                 bool raw, bool hexdump_application);
void print_hex_dump(const char *prefix, const uint8_t *bytes, uint32_t count, const char *indent);

// Shorthand operations.
bool run_streaminfo_operation(const char *file_name, bool with_filename,
                              VELL__MetadataChain *chain, const EditorOperation *operation,
                              bool *changed);
bool run_tag_operation(const char *file_name, bool with_filename, VELL__MetadataChain *chain,
                       const EditorOperation *operation, bool *changed, bool raw);
bool run_cuesheet_operation(const char *file_name, VELL__MetadataChain *chain,
                            const EditorOperation *operation, bool *changed);
bool run_picture_operation(const char *file_name, VELL__MetadataChain *chain,
                           const EditorOperation *operation, bool *changed);
bool add_seekpoints(const char *file_name, VELL__MetadataChain *chain, const char *specification,
                    bool *changed);
// Decodes the file to give every point of the SEEKTABLE block the position of the frame holding
// its sample; points the audio never reaches become placeholders. Sets *changed in any case.
bool fill_seekpoints_by_decoding(const char *file_name, VELL__MetadataObject *block, bool *changed);
bool append_padding_block(const char *file_name, VELL__MetadataChain *chain,
                          uint32_t padding_length, bool *changed);

// A new iterator standing on the chain's first block; out of memory is fatal.
VELL__MetadataIterator *new_chain_iterator(VELL__MetadataChain *chain);

#endif
