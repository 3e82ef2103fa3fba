// Showing and setting the fields of the STREAMINFO block.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "operations.h"
#include "utils.h"

// Prints or changes one field of the first block. A set operation edits the block inside the chain
// and raises *changed, even when the new value equals the old; writing the file is left to the
// caller. *changed is never cleared, since earlier operations on the same chain may have raised
// it.
bool run_streaminfo_operation(const char *file_name, bool with_filename,
                              VELL__MetadataChain *chain, const EditorOperation *operation,
                              bool *changed) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  VELL__MetadataObject *first = VELL__metadata_iterator_get_block(iterator);
  if (first->type != VELL__METADATA_TYPE_STREAMINFO) {
    // A damaged stream: its first block holds something else, whose body is no STREAMINFO.
    std::fprintf(stderr, "%s: ERROR: VELL stream has no STREAMINFO block\n", file_name);
    VELL__metadata_iterator_delete(iterator);
    return false;
  }
  // A reference into the chain's own block, so the assignments below need no copying back.
  VELL__StreamInfo &info = first->data.stream_info;
  // Used by the numeric set operations alone; the MD5 sum comes from payload.md5.
  const uint64_t value = operation->payload.streaminfo_value;
  // 32-bit fields take the value the option reader limited to their range.
  const auto value32 = static_cast<uint32_t>(value);
  bool result = true;
  if (with_filename) std::printf("%s:", file_name);
  switch (operation->kind) {
    case OPERATION_SHOW_MD5SUM:
      print_hex_bytes(info.md5sum, sizeof info.md5sum);
      break;
    case OPERATION_SHOW_MIN_BLOCKSIZE:
      std::printf("%u\n", info.min_blocksize);
      break;
    case OPERATION_SHOW_MAX_BLOCKSIZE:
      std::printf("%u\n", info.max_blocksize);
      break;
    case OPERATION_SHOW_MIN_FRAMESIZE:
      std::printf("%u\n", info.min_framesize);
      break;
    case OPERATION_SHOW_MAX_FRAMESIZE:
      std::printf("%u\n", info.max_framesize);
      break;
    case OPERATION_SHOW_SAMPLE_RATE:
      std::printf("%u\n", info.sample_rate);
      break;
    case OPERATION_SHOW_CHANNELS:
      std::printf("%u\n", info.channels);
      break;
    case OPERATION_SHOW_BPS:
      std::printf("%u\n", info.bits_per_sample);
      break;
    case OPERATION_SHOW_TOTAL_SAMPLES:
      std::printf("%" PRIu64 "\n", info.total_samples);
      break;
    case OPERATION_SET_MD5SUM:
      std::memcpy(info.md5sum, operation->payload.md5, sizeof info.md5sum);
      *changed = true;
      break;
    case OPERATION_SET_MIN_BLOCKSIZE:
      // Sets this field alone: max_blocksize stays as it is, so changing both takes two
      // operations.
      info.min_blocksize = value32;
      *changed = true;
      break;
    case OPERATION_SET_MAX_BLOCKSIZE:
      info.max_blocksize = value32;
      *changed = true;
      break;
    case OPERATION_SET_MIN_FRAMESIZE:
      info.min_framesize = value32;
      *changed = true;
      break;
    case OPERATION_SET_MAX_FRAMESIZE:
      info.max_framesize = value32;
      *changed = true;
      break;
    case OPERATION_SET_SAMPLE_RATE:
      info.sample_rate = value32;
      *changed = true;
      break;
    case OPERATION_SET_CHANNELS:
      info.channels = value32;
      *changed = true;
      break;
    case OPERATION_SET_BPS:
      info.bits_per_sample = value32;
      *changed = true;
      break;
    case OPERATION_SET_TOTAL_SAMPLES:
      // Takes the full 64-bit value: through value32 a count of 5000000000 would be stored as
      // 705032704. Seek points are added after the set operations, so add_seekpoints works with
      // the number set here, and refuses to run when it is 0.
      info.total_samples = value;
      *changed = true;
      break;
    // Reached only if run_shorthand_operation routes a kind here that has no case above.
    default:
      result = false;
      break;
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}
