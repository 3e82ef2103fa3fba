#include "grabbag/seektable.h"

#include <cstdlib>
#include <cstring>

#include "libvell/metadata.h"

namespace {

// Reads an optionally signed decimal number at s. False for a leading '-' (no sample number is
// negative), for no digits, and for a value that does not fit 64 bits; *end is where it stopped.
bool read_sample_number(const char *s, uint64_t *value, const char **end) {
  *end = s;
  if (*s == '-') return false;
  uint64_t v = 0;
  const char *p = s;
  for (; *p >= '0' && *p <= '9'; p++) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *end = p;
  *value = v;
  return p != s;
}

// atoi of the leading count, without its undefined overflow: clamped to 0..UINT32_MAX.
uint32_t leading_count(const char *s) {
  const long long n = std::strtoll(s, nullptr, 10);
  if (n <= 0) return 0;
  return n > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(n);
}

// The most points one SEEKTABLE block can hold; a template never needs more, and a request for
// more (a huge count, or a length read from a damaged header) is refused before it is allocated.
constexpr uint64_t kSeekTableBlockCapacity = VELL__MAX_METADATA_BLOCK_LENGTH / VELL__STREAM_METADATA_SEEKPOINT_LENGTH;

bool room_for(const VELL__MetadataObject *t, uint64_t count) {
  return count <= kSeekTableBlockCapacity - t->data.seek_table.num_points;
}

// One point every `seconds` seconds over the total (> 0). The spacing in samples is computed in
// double precision and truncated; below one sample (or not a number) it adds nothing, and beyond
// 64 bits it is wider than any total, which leaves the point at 0 alone.
bool append_points_every(VELL__MetadataObject *t, double seconds, uint32_t sample_rate, uint64_t total) {
  const double spacing_d = static_cast<double>(sample_rate) * seconds;
  if (!(spacing_d >= 1.0)) return true;
  if (spacing_d >= 18446744073709551616.0) return VELL__metadata_object_seekpoint_template_append_point(t, 0);
  const uint64_t spacing = static_cast<uint64_t>(spacing_d);
  if (!room_for(t, (total - 1) / spacing + 1)) return false;
  if (spacing <= UINT32_MAX)
    return VELL__metadata_object_seekpoint_template_append_spaced_points_by_samples(t, static_cast<uint32_t>(spacing),
                                                                                     total);
  for (uint64_t s = 0;; s += spacing) {
    if (!VELL__metadata_object_seekpoint_template_append_point(t, s)) return false;
    if (total - s <= spacing) return true;
  }
}

}  // namespace

bool grabbag__seektable_parse_specification(const char *spec, bool only_placeholders,
                                            uint64_t total_samples_to_encode, uint32_t sample_rate,
                                            VELL__MetadataObject *seektable_template,
                                            bool *spec_has_real_points) {
  if (spec_has_real_points != nullptr) *spec_has_real_points = false;
  const auto asks_for_real_points = [&] {
    if (spec_has_real_points != nullptr) *spec_has_real_points = true;
  };

  for (const char *item = spec;; ) {
    const char *semi = std::strchr(item, ';');
    if (semi == nullptr) break;
    const char *next = semi + 1;
    if (semi == item) {
      item = next;
      continue;
    }
    const char last = semi[-1];
    if (semi - item == 1 && item[0] == 'X') {
      if (!room_for(seektable_template, 1) ||
          !VELL__metadata_object_seekpoint_template_append_placeholders(seektable_template, 1))
        return false;
    } else if (last == 'x') {
      if (total_samples_to_encode > 0) {
        asks_for_real_points();
        if (!only_placeholders) {
          // More points than samples only repeat sample numbers that the sort removes again.
          uint64_t n = leading_count(item);
          if (n > total_samples_to_encode) n = total_samples_to_encode;
          if (!room_for(seektable_template, n)) return false;
          if (n > 0 && !VELL__metadata_object_seekpoint_template_append_spaced_points(
                           seektable_template, static_cast<uint32_t>(n), total_samples_to_encode))
            return false;
        }
      }
    } else if (last == 's') {
      if (total_samples_to_encode > 0) {
        asks_for_real_points();
        if (!only_placeholders) {
          const double seconds = std::atof(item);
          if (seconds > 0.0 &&
              !append_points_every(seektable_template, seconds, sample_rate, total_samples_to_encode))
            return false;
        }
      }
    } else {
      asks_for_real_points();
      if (!only_placeholders) {
        uint64_t n = 0;
        const char *end = nullptr;
        const bool number = read_sample_number(item, &n, &end);
        // "12abc" keeps its leading 12; "0abc" is not taken for sample 0.
        const bool wanted = number && (n > 0 || end == semi) && n != VELL__SEEKPOINT_PLACEHOLDER;
        if (wanted && (total_samples_to_encode == 0 || n < total_samples_to_encode) &&
            (!room_for(seektable_template, 1) ||
             !VELL__metadata_object_seekpoint_template_append_point(seektable_template, n)))
          return false;
      }
    }
    item = next;
  }
  return VELL__metadata_object_seekpoint_template_sort(seektable_template, /*compact=*/true);
}
