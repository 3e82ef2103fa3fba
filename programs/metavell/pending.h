// Library and utility interfaces metavell calls that are not part of the build yet. Each is
// declared here with the signature it will have; pending.cpp holds placeholders that fail.
#ifndef METAVELL_PENDING_H
#define METAVELL_PENDING_H

#include <cstdint>
#include <cstdio>

#include "libvell/metadata.h"

// ---- metadata chain and iterator --------------------------------------------------------------

enum VELL__MetadataChainStatus : uint32_t {
  VELL__METADATA_CHAIN_STATUS_OK = 0,
  VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT,
  VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE,
  VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE,
  VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE,
  VELL__METADATA_CHAIN_STATUS_BAD_METADATA,
  VELL__METADATA_CHAIN_STATUS_READ_ERROR,
  VELL__METADATA_CHAIN_STATUS_SEEK_ERROR,
  VELL__METADATA_CHAIN_STATUS_WRITE_ERROR,
  VELL__METADATA_CHAIN_STATUS_RENAME_ERROR,
  VELL__METADATA_CHAIN_STATUS_UNLINK_ERROR,
  VELL__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR,
  VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR,
  VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS,
  VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH,
  VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL
};
extern const char *const VELL__MetadataChainStatusNames[16];

struct VELL__MetadataChain;
struct VELL__MetadataIterator;

VELL__MetadataChain *VELL__metadata_chain_new();
void VELL__metadata_chain_delete(VELL__MetadataChain *chain);
VELL__MetadataChainStatus VELL__metadata_chain_get_status(VELL__MetadataChain *chain);
bool VELL__metadata_chain_read(VELL__MetadataChain *chain, const char *filename);
bool VELL__metadata_chain_read_ogg(VELL__MetadataChain *chain, const char *filename);
bool VELL__metadata_chain_write(VELL__MetadataChain *chain, bool use_padding,
                                bool preserve_file_stats);
void VELL__metadata_chain_merge_padding(VELL__MetadataChain *chain);
void VELL__metadata_chain_sort_padding(VELL__MetadataChain *chain);

VELL__MetadataIterator *VELL__metadata_iterator_new();
void VELL__metadata_iterator_delete(VELL__MetadataIterator *iterator);
void VELL__metadata_iterator_init(VELL__MetadataIterator *iterator, VELL__MetadataChain *chain);
bool VELL__metadata_iterator_next(VELL__MetadataIterator *iterator);
bool VELL__metadata_iterator_prev(VELL__MetadataIterator *iterator);
VELL__MetadataObject *VELL__metadata_iterator_get_block(VELL__MetadataIterator *iterator);
bool VELL__metadata_iterator_delete_block(VELL__MetadataIterator *iterator,
                                          bool replace_with_padding);
bool VELL__metadata_iterator_insert_block_after(VELL__MetadataIterator *iterator,
                                                VELL__MetadataObject *block);

// ---- one-call getter --------------------------------------------------------------------------

bool VELL__metadata_get_streaminfo(const char *filename, VELL__MetadataObject *streaminfo);

// ---- ReplayGain measuring and tagging ---------------------------------------------------------

bool grabbag__replaygain_rate_is_supported(uint32_t sample_rate);
bool grabbag__replaygain_begin(uint32_t sample_rate);
void grabbag__replaygain_album_result(float *gain, float *peak);
const char *grabbag__replaygain_measure_file(const char *filename, float *title_gain,
                                             float *title_peak);
const char *grabbag__replaygain_tag_file(const char *filename, float album_gain, float album_peak,
                                         float title_gain, float title_peak,
                                         bool preserve_file_stats);

#endif
