// The rules deciding whether a value or a metadata body is acceptable in a native stream, seek
// table sorting, residual partition order limits and the Rice parameter table.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "libvell/format.h"

namespace {

// Masking keeps the top two bits, so exactly 0x80 to 0xBF match. NUL does not, which is what stops
// the sequence scan at a terminator.
inline bool is_continuation(uint8_t b) { return (b & 0xC0u) == 0x80u; }

// Length 1..6 of the strict UTF-8 sequence at s, 0 when there is none. At most available bytes
// (>= 1) are examined, and the examination stops at the first byte that is not a required
// continuation, so neither the end of a counted buffer nor a NUL terminator is ever passed.
uint32_t utf8_sequence_length(const uint8_t *s, size_t available) {
  // Read without consulting available, hence the requirement of at least one byte. A NUL here
  // counts as a one-byte sequence, so the string loop must test for the terminator before calling.
  const uint8_t b0 = s[0];
  if (b0 <= 0x7Fu) return 1;

  uint32_t length;
  // The number of leading one bits gives the length. A stray continuation byte (0x80 to 0xBF),
  // 0xFE and 0xFF match no pattern and yield 0.
  if ((b0 & 0xE0u) == 0xC0u) length = 2;
  else if ((b0 & 0xF0u) == 0xE0u) length = 3;
  else if ((b0 & 0xF8u) == 0xF0u) length = 4;
  else if ((b0 & 0xFCu) == 0xF8u) length = 5;
  else if ((b0 & 0xFEu) == 0xFCu) length = 6;
  else return 0;

  for (uint32_t i = 1; i < length; i++)
    if (i >= available || !is_continuation(s[i])) return 0;

  // Safe to read only after the loop above: length is at least 2 here and s[1] has been checked.
  const uint8_t b1 = s[1];
  // Each length has a smallest value that really needs it; anything below is an over-long form and
  // is refused. For three bytes, E0 9F BF would decode to 0x7FF, which fits in two, so after E0
  // the second byte must be at least 0xA0.
  switch (length) {
    case 2:
      if (b0 == 0xC0u || b0 == 0xC1u) return 0;  // over-long
      break;
    case 3:
      if (b0 == 0xE0u && b1 <= 0x9Fu) return 0;  // over-long
      if (b0 == 0xEDu && b1 >= 0xA0u) return 0;  // surrogates
      if (b0 == 0xEFu && b1 == 0xBFu && (s[2] == 0xBEu || s[2] == 0xBFu)) return 0;  // U+FFFE, U+FFFF
      break;
    case 4:
      // F0 8F BF BF would decode to 0xFFFF, which fits in three bytes.
      if (b0 == 0xF0u && b1 <= 0x8Fu) return 0;
      break;
    case 5:
      if (b0 == 0xF8u && b1 <= 0x87u) return 0;
      break;
    default:
      if (b0 == 0xFCu && b1 <= 0x83u) return 0;
      break;
  }
  return length;
}

// True when [p, end) is a whole number of strict UTF-8 sequences.
bool utf8_span_is_legal(const uint8_t *p, const uint8_t *end) {
  while (p < end) {
    const uint32_t n = utf8_sequence_length(p, static_cast<size_t>(end - p));
    if (n == 0) return false;
    // The sequence was found within the remaining bytes, so p can reach end but not pass it.
    p += n;
  }
  return true;
}

// True when the NUL-terminated text is strict UTF-8.
bool utf8_string_is_legal(const uint8_t *p) {
  while (*p != 0) {
    const uint32_t n = utf8_sequence_length(p, SIZE_MAX);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Accepts 0x20 to 0x7D without '=', which separates name from value; '~' (0x7E) is therefore
// refused.
inline bool is_name_byte(uint8_t b) { return b >= 0x20u && b <= 0x7Du && b != '='; }

// The caller may pass null when only the verdict matters. The texts stored are string literals, so
// they are not to be freed, and on success the caller's pointer is left untouched.
inline void set_violation(const char **violation, const char *text) {
  if (violation != nullptr) *violation = text;
}

constexpr uint64_t kCddaSectorSamples = 588;  // 44100 Hz / 75 sectors per second

}  // namespace

bool VELL__format_sample_rate_is_valid(uint32_t sample_rate) {
  return sample_rate >= 1 && sample_rate <= VELL__MAX_SAMPLE_RATE;
}

bool VELL__format_sample_rate_is_subset(uint32_t sample_rate) {
  // Above 65535 only multiples of 10 qualify: 65540 can pass, 65537 cannot.
  return VELL__format_sample_rate_is_valid(sample_rate) && (sample_rate <= 65535 || sample_rate % 10 == 0);
}

bool VELL__format_seektable_is_legal(const VELL__SeekTable *seek_table) {
  for (uint32_t i = 1; i < seek_table->num_points; i++) {
    const uint64_t n = seek_table->points[i].sample_number;
    // Real points must strictly increase, so duplicates fail, while a placeholder is accepted
    // after any point, including another placeholder.
    if (n != VELL__SEEKPOINT_PLACEHOLDER && n <= seek_table->points[i - 1].sample_number) return false;
  }
  return true;
}

// Sorts the points, drops repeated sample numbers and fills the freed tail with placeholders;
// num_points itself stays as it was. Samples 0, 4096, 4096, 8192 become 0, 4096, 8192,
// placeholder, and 3 is returned. Placeholders already in the table are all kept and count in the
// result.
uint32_t VELL__format_seektable_sort(VELL__SeekTable *seek_table) {
  const uint32_t count = seek_table->num_points;
  if (count == 0) return 0;
  VELL__SeekPoint *points = seek_table->points;
  // std::sort is not stable, so which of several points with the same sample number survives is
  // unspecified.
  std::sort(points, points + count, [](const VELL__SeekPoint &a, const VELL__SeekPoint &b) {
    return a.sample_number < b.sample_number;
  });

  uint32_t last = 0;  // index of the last point kept
  for (uint32_t i = 1; i < count; i++) {
    const uint64_t n = points[i].sample_number;
    // last is always below i, so compacting in place never overwrites a point still to be
    // examined.
    if (n == VELL__SEEKPOINT_PLACEHOLDER || n != points[last].sample_number) points[++last] = points[i];
  }
  for (uint32_t i = last + 1; i < count; i++) points[i] = VELL__SeekPoint{VELL__SEEKPOINT_PLACEHOLDER, 0, 0};
  return last + 1;
}

bool VELL__format_vorbiscomment_entry_name_is_legal(const char *name) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++)
    if (!is_name_byte(*p)) return false;
  return true;
}

bool VELL__format_vorbiscomment_entry_value_is_legal(const uint8_t *value, uint32_t length) {
  // This length is a marker for NUL-terminated text, not a byte count.
  if (length == 0xFFFFFFFFu) return utf8_string_is_legal(value);
  return utf8_span_is_legal(value, value + length);
}

bool VELL__format_vorbiscomment_entry_is_legal(const uint8_t *entry, uint32_t length) {
  const uint8_t *end = entry + length;
  const uint8_t *p = entry;
  for (; p < end && *p != '='; p++)
    if (!is_name_byte(*p)) return false;
  // An empty entry ends here too, since p starts equal to end.
  if (p == end) return false;  // no '='
  return utf8_span_is_legal(p + 1, end);
}

bool VELL__format_cuesheet_is_legal(const VELL__CueSheet *cue_sheet, bool check_cd_da_subset,
                                    const char **violation) {
  if (check_cd_da_subset) {
    // 88200 samples, which is exactly 150 sectors of 588.
    if (cue_sheet->lead_in < 2 * 44100) {
      set_violation(violation, "CD-DA cue sheet must have a lead-in length of at least 2 seconds");
      return false;
    }
    if (cue_sheet->lead_in % kCddaSectorSamples != 0) {
      set_violation(violation, "CD-DA cue sheet lead-in length must be evenly divisible by 588 samples");
      return false;
    }
  }
  if (cue_sheet->num_tracks == 0) {
    set_violation(violation, "cue sheet must have at least one track (the lead-out)");
    return false;
  }
  // Indexing the last track relies on the zero-track check above; otherwise num_tracks - 1 would
  // wrap.
  if (check_cd_da_subset && cue_sheet->tracks[cue_sheet->num_tracks - 1].number != VELL__CUESHEET_LEAD_OUT_NUMBER) {
    set_violation(violation, "CD-DA cue sheet must have a lead-out track number 170 (0xAA)");
    return false;
  }

  for (uint32_t i = 0; i < cue_sheet->num_tracks; i++) {
    const VELL__CueSheetTrack &track = cue_sheet->tracks[i];
    const bool is_lead_out = i == cue_sheet->num_tracks - 1;
    if (track.number == 0) {
      set_violation(violation, "cue sheet may not have a track number 0");
      return false;
    }
    if (check_cd_da_subset) {
      if (!((track.number >= 1 && track.number <= 99) || track.number == VELL__CUESHEET_LEAD_OUT_NUMBER)) {
        set_violation(violation, "CD-DA cue sheet track number must be 1-99 or 170");
        return false;
      }
      if (track.offset % kCddaSectorSamples != 0) {
        set_violation(violation, is_lead_out ? "CD-DA cue sheet lead-out offset must be evenly divisible by 588 samples"
                                             : "CD-DA cue sheet track offset must be evenly divisible by 588 samples");
        return false;
      }
    }
    // The last track is treated as the lead-out whatever its number, and it alone may have no
    // index points.
    if (!is_lead_out) {
      if (track.num_indices == 0) {
        set_violation(violation, "cue sheet track must have at least one index point");
        return false;
      }
      if (track.indices[0].number > 1) {
        set_violation(violation, "cue sheet track's first index number must be 0 or 1");
        return false;
      }
    }
    // Runs for the lead-out as well, so any indices it does have must obey the same rules.
    for (uint32_t j = 0; j < track.num_indices; j++) {
      if (check_cd_da_subset && track.indices[j].offset % kCddaSectorSamples != 0) {
        set_violation(violation, "CD-DA cue sheet track index offset must be evenly divisible by 588 samples");
        return false;
      }
      // Adding in 32 bits means 255 followed by 0 does not pass as an increase by 1.
      if (j > 0 && uint32_t{track.indices[j].number} != uint32_t{track.indices[j - 1].number} + 1) {
        set_violation(violation, "cue sheet track index numbers must increase by 1");
        return false;
      }
    }
  }
  return true;
}

bool VELL__format_picture_is_legal(const VELL__Picture *picture, const char **violation) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(picture->mime_type); *p != 0; p++)
    if (*p < 0x20u || *p > 0x7Eu) {
      set_violation(violation, "MIME type string must contain only printable ASCII characters (0x20-0x7e)");
      return false;
    }
  if (!utf8_string_is_legal(picture->description)) {
    set_violation(violation, "description string must be valid UTF-8");
    return false;
  }
  return true;
}

uint32_t VELL__format_utf8_sequence_length(const uint8_t *utf8) { return utf8_sequence_length(utf8, SIZE_MAX); }

// Counts how often blocksize halves evenly, up to the format's maximum: 192 = 64 * 3 gives 6 if
// the maximum allows it. Zero stays even for ever, so only the cap ends the loop and the maximum
// is returned.
uint32_t VELL__format_partition_order_from_blocksize(uint32_t blocksize) {
  uint32_t order = 0;
  while ((blocksize & 1u) == 0 && order < VELL__MAX_RICE_PARTITION_ORDER) {
    blocksize >>= 1;
    order++;
  }
  return order;
}

// Lowers the order until a partition holds more samples than the predictor order, because the
// first partition also covers the warm-up samples. With limit 8, blocksize 4096 and predictor
// order 32, partitions of 16 and 32 samples are too small and 64 is enough, giving order 6. Order
// 0 is returned even when the whole block is no longer than the predictor order.
uint32_t VELL__format_partition_order_limited(uint32_t limit, uint32_t blocksize, uint32_t predictor_order) {
  // Orders of 32 and more leave no sample in any partition (and shifting by them would be
  // undefined), so the search starts at 31 at most.
  uint32_t order = limit < 31 ? limit : 31;
  while (order > 0 && (blocksize >> order) <= predictor_order) order--;
  return order;
}

uint32_t VELL__format_partition_order_limit(uint32_t blocksize, uint32_t predictor_order) {
  return VELL__format_partition_order_limited(VELL__format_partition_order_from_blocksize(blocksize), blocksize,
                                              predictor_order);
}

// Must run before the first ensure or clear, as both hand the stored pointers to the allocator.
void VELL__rice_partition_table_init(VELL__RicePartitionTable *table) {
  table->parameter = nullptr;
  table->raw_bits = nullptr;
  table->capacity_order = 0;
}

void VELL__rice_partition_table_clear(VELL__RicePartitionTable *table) {
  std::free(table->parameter);
  std::free(table->raw_bits);
  // Resetting the pointers makes a second clear harmless and lets the table be grown again.
  VELL__rice_partition_table_init(table);
}

// Makes room for 2^order entries in both arrays. On failure capacity_order keeps its old value, so
// the table still describes what both arrays can hold and can be retried or cleared.
bool VELL__rice_partition_table_ensure(VELL__RicePartitionTable *table, uint32_t order) {
  // A fresh table has capacity order 0 but no arrays yet: it still needs its one entry each.
  if (table->capacity_order >= order && table->parameter != nullptr && table->raw_bits != nullptr) return true;
  // Shifting a 32-bit 1 by 32 or more is undefined. Orders 30 and 31 pass this test but fail in
  // the allocation, since 2^30 entries of 4 bytes already overflow 32 bits.
  if (order >= 32) return false;
  const uint32_t entries = 1u << order;
  void *parameter = guarded_realloc_product(table->parameter, entries, sizeof(uint32_t));
  if (parameter == nullptr) return false;
  // The parameter array may have moved: keep the new block even if raw_bits cannot follow.
  table->parameter = static_cast<uint32_t *>(parameter);
  void *raw_bits = guarded_realloc_product(table->raw_bits, entries, sizeof(uint32_t));
  if (raw_bits == nullptr) return false;
  table->raw_bits = static_cast<uint32_t *>(raw_bits);
  // Clears the whole array, earlier entries included; added parameter entries stay uninitialised.
  // The early return above clears nothing, so callers cannot count on zeros after every call.
  std::memset(table->raw_bits, 0, sizeof(uint32_t) * size_t{entries});
  // Raised only once both arrays have grown, since the early return trusts it for both.
  table->capacity_order = order;
  return true;
}
