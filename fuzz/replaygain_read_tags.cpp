// ReplayGain values come from the comments of any file a user plays: any entries must read
// without fault, and whatever values they give must make a playback scale.
#include <cstdint>

#include "grabbag/replaygain.h"
#include "libvell/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  if (block == nullptr) return 0;
  // One entry per line; lines that are not legal entries are left out.
  size_t start = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i == size || data[i] == '\n') {
      const VELL__VorbisCommentEntry entry = {static_cast<uint32_t>(i - start), const_cast<uint8_t *>(data + start)};
      if (entry.length > 0) VELL__metadata_object_vorbiscomment_append_comment(block, entry, true);
      start = i + 1;
    }
  }
  for (int mode = 0; mode < 4; mode++) {
    double reference = 0.0, gain = 0.0, peak = 0.0;
    if (grabbag__replaygain_read_tags(block, mode & 1, mode & 2, &reference, &gain, &peak)) {
      (void)grabbag__replaygain_playback_scale(peak, gain, reference - 89.0, mode & 1);
    }
  }
  VELL__metadata_object_delete(block);
  return 0;
}
