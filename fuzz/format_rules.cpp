// Comment entries, values and seek tables as they arrive from a stream: the checks must stay
// inside the counted bytes, agree with each other, and a sorted seek table must be legal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvell/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFu) return 0;
  const uint32_t n = static_cast<uint32_t>(size);

  // Exactly sized copies, so a read past the end is caught.
  std::vector<uint8_t> exact(data, data + size);
  const bool value_legal = VELL__format_vorbiscomment_entry_value_is_legal(exact.data(), n);
  const bool entry_legal = VELL__format_vorbiscomment_entry_is_legal(exact.data(), n);

  const void *nul = std::memchr(data, 0, size);
  if (nul == nullptr) {
    std::vector<uint8_t> terminated(data, data + size);
    terminated.push_back(0);
    if (VELL__format_vorbiscomment_entry_value_is_legal(terminated.data(), 0xFFFFFFFFu) != value_legal) std::abort();
    VELL__format_utf8_sequence_length(terminated.data());

    // An entry is legal exactly when it splits at its first '=' into a legal name and value.
    const uint8_t *eq = static_cast<const uint8_t *>(std::memchr(data, '=', size));
    bool split_legal = false;
    if (eq != nullptr) {
      const size_t k = static_cast<size_t>(eq - data);
      std::vector<char> name(data, data + k);
      name.push_back(0);
      split_legal = VELL__format_vorbiscomment_entry_name_is_legal(name.data()) &&
                    VELL__format_vorbiscomment_entry_value_is_legal(exact.data() + k + 1,
                                                                    static_cast<uint32_t>(size - k - 1));
    }
    if (split_legal != entry_legal) std::abort();

    VELL__Picture picture{};
    picture.mime_type = reinterpret_cast<char *>(terminated.data());
    picture.description = terminated.data();
    VELL__format_picture_is_legal(&picture, nullptr);
  }

  // Seek points of 8-byte sample numbers; sorting makes any table legal.
  std::vector<VELL__SeekPoint> points(size / 8);
  for (size_t i = 0; i < points.size(); i++) {
    uint64_t s = 0;
    std::memcpy(&s, data + 8 * i, 8);
    if ((s & 0xF0) == 0xF0) s = VELL__SEEKPOINT_PLACEHOLDER;
    points[i] = {s & (s == VELL__SEEKPOINT_PLACEHOLDER ? ~0ull : 0xFFFull), i, 0};
  }
  VELL__SeekTable table{static_cast<uint32_t>(points.size()), points.empty() ? nullptr : points.data()};
  const uint32_t kept = VELL__format_seektable_sort(&table);
  if (kept > table.num_points || !VELL__format_seektable_is_legal(&table)) std::abort();
  return 0;
}
