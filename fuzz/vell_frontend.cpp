// Command-line values and stream tags as vell's front end reads them: positions, cue ranges,
// numbers, the channel-mask tag and tag entries. Nothing may crash, overflow or leak, and the
// parsers must agree with their own contracts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvell/metadata.h"
#include "utils.h"

namespace {

const VELL__CueSheet &fixed_cue_sheet() {
  static VELL__CueSheetIndex t1[] = {{0, 0}, {588, 1}};
  static VELL__CueSheetIndex t2[] = {{0, 1}};
  static VELL__CueSheetTrack tracks[3] = {};
  static VELL__CueSheet sheet{};
  tracks[0].offset = 0, tracks[0].number = 1, tracks[0].num_indices = 2, tracks[0].indices = t1;
  tracks[1].offset = 44100, tracks[1].number = 2, tracks[1].num_indices = 1, tracks[1].indices = t2;
  tracks[2].offset = 88200, tracks[2].number = 170;
  sheet.num_tracks = 3;
  sheet.tracks = tracks;
  return sheet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *s = text.c_str();  // stops at the first NUL, as a command-line argument would
  verbosity = 0;

  SamplePositionSpec position{};
  if (parse_position_spec(s, &position)) {
    if (!position.value_is_samples && !std::isfinite(position.spec_value.seconds)) std::abort();
    position_spec_to_samples(&position, 655350);
    if (!position.value_is_samples) std::abort();
  }

  CueRangeSpec cue{};
  if (parse_cue_range_spec(s, &cue)) {
    SamplePositionSpec skip{}, until{};
    cue_range_to_positions(&cue, &fixed_cue_sheet(), 132300, &skip, &until);
    if (skip.is_relative || until.is_relative || skip.spec_value.samples < 0 || until.spec_value.samples < 0)
      std::abort();
  }

  const char *end = nullptr;
  parse_int64_decimal(s, &end);
  if (end < s || end > s + std::strlen(s)) std::abort();
  int32_t value = 0;
  parse_decimal_int32(s, &value);

  VELL__MetadataObject *tags = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  if (tags == nullptr) return 0;
  const char *error = nullptr;
  const uint32_t before = tags->data.vorbis_comment.num_comments;
  const bool added = add_tag_entry(tags, s, false, size > 0 && (data[0] & 1), &error);
  if (added != (error == nullptr)) std::abort();
  if (tags->data.vorbis_comment.num_comments != before + (added ? 1u : 0u)) std::abort();

  // The same text as a mask entry read back from a stream.
  const std::string entry = std::string(kChannelMaskTagName) + "=" + text;
  VELL__VorbisCommentEntry e{static_cast<uint32_t>(entry.size()),
                             reinterpret_cast<uint8_t *>(const_cast<char *>(entry.data()))};
  if (VELL__metadata_object_vorbiscomment_append_comment(tags, e, true)) {
    uint32_t mask = 0;
    load_channel_mask_tag(tags, &mask);
  }
  if (store_channel_mask_tag(tags, value >= 0 ? static_cast<uint32_t>(value) : 0)) {
    uint32_t mask = 1;
    if (!load_channel_mask_tag(tags, &mask) || mask != (value >= 0 ? static_cast<uint32_t>(value) : 0))
      std::abort();
  }
  VELL__metadata_object_delete(tags);
  return 0;
}
