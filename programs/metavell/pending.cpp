// Placeholders for library and utility routines that are not part of the build yet. Every one
// fails, so that the program builds and reports failure instead of editing anything.
#include <cstdio>

#include "operations.h"
#include "pending.h"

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

struct VELL__MetadataChain {
  VELL__MetadataChainStatus status;
};
struct VELL__MetadataIterator {
  int unused;
};

VELL__MetadataChain *VELL__metadata_chain_new() { return new VELL__MetadataChain{}; }
void VELL__metadata_chain_delete(VELL__MetadataChain *chain) { delete chain; }
VELL__MetadataChainStatus VELL__metadata_chain_get_status(VELL__MetadataChain *chain) {
  const VELL__MetadataChainStatus status = chain->status;
  chain->status = VELL__METADATA_CHAIN_STATUS_OK;
  return status;
}
bool VELL__metadata_chain_read(VELL__MetadataChain *chain, const char *) {
  chain->status = VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR;
  return false;
}
bool VELL__metadata_chain_read_ogg(VELL__MetadataChain *chain, const char *) {
  chain->status = VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR;
  return false;
}
bool VELL__metadata_chain_write(VELL__MetadataChain *chain, bool, bool) {
  chain->status = VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR;
  return false;
}
void VELL__metadata_chain_merge_padding(VELL__MetadataChain *) {}
void VELL__metadata_chain_sort_padding(VELL__MetadataChain *) {}

VELL__MetadataIterator *VELL__metadata_iterator_new() { return new VELL__MetadataIterator{}; }
void VELL__metadata_iterator_delete(VELL__MetadataIterator *iterator) { delete iterator; }
void VELL__metadata_iterator_init(VELL__MetadataIterator *, VELL__MetadataChain *) {}
bool VELL__metadata_iterator_next(VELL__MetadataIterator *) { return false; }
bool VELL__metadata_iterator_prev(VELL__MetadataIterator *) { return false; }
VELL__MetadataObject *VELL__metadata_iterator_get_block(VELL__MetadataIterator *) { return nullptr; }
bool VELL__metadata_iterator_delete_block(VELL__MetadataIterator *, bool) { return false; }
bool VELL__metadata_iterator_insert_block_after(VELL__MetadataIterator *, VELL__MetadataObject *) {
  return false;
}

bool VELL__metadata_get_streaminfo(const char *, VELL__MetadataObject *) { return false; }

bool grabbag__replaygain_rate_is_supported(uint32_t) { return false; }
bool grabbag__replaygain_begin(uint32_t) { return false; }
void grabbag__replaygain_album_result(float *gain, float *peak) { *gain = *peak = 0.0f; }
const char *grabbag__replaygain_measure_file(const char *, float *, float *) {
  return "not available in this build";
}
const char *grabbag__replaygain_tag_file(const char *, float, float, float, float, bool) {
  return "not available in this build";
}
