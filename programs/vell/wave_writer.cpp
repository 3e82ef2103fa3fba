/*
 * Builds a WAVE or AIFF header in memory and writes it to the output in pieces, seeking over the
 * gaps kept for foreign chunks. write_wave_aiff_header settles an unknown count and checks the
 * sizes before any byte goes out. It then collects fields in a HeaderBuilder, which
 * flush_then_skip empties ahead of each gap. The offsets it reports are computed from the bytes
 * still pending, so each must be taken before the flush that follows it. The length, padding and
 * format-choice functions must stay in step with the layout written here.
 */
#include "wave_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "utils.h"

namespace {

// The containers' size fields are 32 bits; this much must stay free below 4 GiB.
constexpr uint64_t kContainerLimit = 0xFFFFFFF4u;

// The header in pieces: bytes to write, then room to leave before the next piece.
struct HeaderBuilder {
  // Holds only what was added since the last flush, not the whole header.
  std::vector<uint8_t> bytes;

  // Copies exactly four characters, without a terminator.
  void text(const char *four) { bytes.insert(bytes.end(), four, four + 4); }
  void le16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void le32(uint32_t v) {
    le16(v & 0xFFFFu);
    le16(v >> 16);
  }
  void be16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  void be32(uint32_t v) {
    be16(v >> 16);
    be16(v & 0xFFFFu);
  }
  // An IEEE 754 extended-precision number (sign 0) holding an integer rate; 0 is ten zeros.
  void extended80(uint32_t rate) {
    if (rate == 0) {
      bytes.insert(bytes.end(), 10, 0);
      return;
    }
    // The shift moves the highest set bit to the top of the mantissa, and the exponent makes up
    // for it. For 44100 (0xAC44) the shift is 16, giving exponent 16398 and mantissa 0xAC440000.
    // __builtin_clz is undefined for 0, hence the early return.
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(rate));
    be16(16383 + 31 - shift);
    be32(rate << shift);
    be32(0);
  }
};

// Writes the pending bytes, then moves forward over room bytes without writing them.
bool flush_then_skip(FILE *file, HeaderBuilder *builder, uint64_t room, const HeaderRequest &request,
                     const char *skip_failure) {
  if (!builder->bytes.empty() &&
      std::fwrite(builder->bytes.data(), 1, builder->bytes.size(), file) != builder->bytes.size()) {
    print_at_level(stderr, 1, "%s: ERROR writing the %s header: %s\n", request.input_basename,
                   container_name(request), std::strerror(errno));
    return false;
  }
  builder->bytes.clear();
  // No seek is tried without room, so a header with no gaps can go to an output that cannot seek.
  if (room == 0) return true;
  if (room > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(room), SEEK_CUR) != 0) {
    print_at_level(stderr, 1, "%s: ERROR: allocating/skipping %s\n", request.input_basename, skip_failure);
    return false;
  }
  return true;
}

bool current_position(FILE *file, int64_t *position) {
  const off_t at = ftello(file);
  if (at < 0) return false;
  *position = static_cast<int64_t>(at);
  return true;
}

}  // namespace

// The eight bytes of SSND fields are even and cannot change the result. For AIFF, 3 data bytes
// with 1 offset byte make 4, so no pad.
bool audio_chunk_pad(const HeaderRequest &r, uint64_t data_size) {
  return ((data_size + (r.is_aiff ? r.room.ssnd_offset_size : 0)) & 1) != 0;
}

// Masks 0, 1 and 3 fit plain PCM, so 24-bit stereo with mask 3 stays plain, while 12 or 20 bits do
// not.
bool wave_header_is_extensible(const HeaderRequest &r) {
  return r.channel_mask == 2 || r.channel_mask > 3 || r.bits_per_sample % 8 != 0 || r.channels > 2;
}

const char *container_name(const HeaderRequest &request) { return request.is_aiff ? "AIFF" : "WAVE"; }

// AIFF: 12 for FORM, 26 for COMM, 16 for the SSND fields. WAVE: 12 for RIFF, 24 or 48 for "fmt ",
// 8 for "data". The sample count plays no part, so a rewritten header has the same length.
uint64_t wave_aiff_header_length(const HeaderRequest &r) {
  const uint64_t room = r.room.before_format + r.room.after_format;
  if (r.is_aiff) return 12 + 26 + 16 + room + r.room.ssnd_offset_size;
  return (wave_header_is_extensible(r) ? 68 : 44) + room;
}

bool write_wave_aiff_header(FILE *file, const HeaderRequest &r, uint64_t total_samples, HeaderPlacement *placement) {
  const char *kind = container_name(r);
  const uint64_t bytes_per_sample = (r.bits_per_sample + 7) / 8;
  const uint64_t foreign_size = r.room.before_format + r.room.after_format + r.room.after_audio;

  placement->needs_fixup = false;
  if (total_samples == 0) {
    if (!r.rewritable) {
      print_at_level(stderr, 1, "%s: WARNING, don't have accurate sample count available for %s header.\n",
                     r.input_basename, kind);
      print_at_level(stderr, 1, "             Generated %s file will have a data chunk size of 0.  Try\n", kind);
      print_at_level(stderr, 1, "             decoding directly to a file instead.\n");
      if (r.warnings_as_errors) return false;
    } else {
      placement->needs_fixup = true;
    }
  }

  // Checked in 64 bits before anything is written, the count being as large as it comes.
  const bool fits = total_samples <= kContainerLimit && foreign_size <= kContainerLimit;
  // The count is capped before multiplying because the product could wrap: 2^62 samples at 4 bytes
  // each would come out as 0 and seem to fit.
  const uint64_t data_size = fits ? total_samples * r.channels * bytes_per_sample : 0;
  if (!fits || foreign_size + data_size + 60 >= kContainerLimit) {
    print_at_level(stderr, 1, "%s: ERROR: stream is too big to fit in a single %s file\n", r.input_basename, kind);
    return false;
  }
  // The pad byte completes the audio chunk: for AIFF that chunk also holds the offset bytes.
  const uint32_t padded_data_size =
      static_cast<uint32_t>(data_size + (audio_chunk_pad(r, data_size) ? 1 : 0));
  const uint32_t foreign32 = static_cast<uint32_t>(foreign_size);
  const uint32_t data32 = static_cast<uint32_t>(data_size);

  // An output that cannot seek has no positions; nothing is restored into it.
  int64_t start = 0;
  if (!r.unseekable && !current_position(file, &start)) {
    print_at_level(stderr, 1, "%s: ERROR: can't find the position of the %s header in the output: %s\n",
                   r.input_basename, kind, std::strerror(errno));
    return false;
  }
  HeaderBuilder h;
  if (!r.is_aiff) {
    const bool extensible = wave_header_is_extensible(r);
    h.text("RIFF");
    // The size leaves out the 8 bytes of "RIFF" and itself. 100 samples of 16-bit stereo give 400
    // + 36 = 436, in a file of 444 bytes.
    h.le32(foreign32 + padded_data_size + (extensible ? 60 : 36));
    h.text("WAVE");
    placement->foreign_offsets[0] = start + 12;
    if (!flush_then_skip(file, &h, r.room.before_format, r, "foreign metadata before \"fmt \"")) return false;
    h.text("fmt ");
    h.le32(extensible ? 40 : 16);
    h.le16(extensible ? 0xFFFE : 1);
    h.le16(r.channels);
    h.le32(r.sample_rate);
    h.le32(static_cast<uint32_t>(r.sample_rate * r.channels * bytes_per_sample));
    h.le16(static_cast<uint32_t>(bytes_per_sample * r.channels));
    // This is the container width; 12-bit samples show 16 here and 12 in the extension's own field
    // below.
    h.le16(static_cast<uint32_t>(bytes_per_sample * 8));
    if (extensible) {
      static constexpr uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      // Size of the extension that follows: 2 + 4 + 16 bytes.
      h.le16(22);
      h.le16(r.bits_per_sample);
      h.le32(r.channel_mask);
      h.bytes.insert(h.bytes.end(), kPcmSubformat, kPcmSubformat + 16);
    }
    // Must come before the flush, while the builder still holds the format chunk. With 100 bytes
    // of room before it, plain PCM gives start + 12 + 100 + 24.
    placement->foreign_offsets[1] =
        placement->foreign_offsets[0] + static_cast<int64_t>(r.room.before_format + h.bytes.size());
    if (!flush_then_skip(file, &h, r.room.after_format, r, "foreign metadata after \"fmt \"")) return false;
    h.text("data");
    // The chunk size leaves out the pad byte, which only the RIFF size counts.
    h.le32(data32);
    if (!flush_then_skip(file, &h, 0, r, "")) return false;
  } else {
    h.text("FORM");
    // 46 is 4 for "AIFF", 26 for COMM and 16 for the SSND fields.
    h.be32(foreign32 + padded_data_size + r.room.ssnd_offset_size + 46);
    h.text("AIFF");
    placement->foreign_offsets[0] = start + 12;
    if (!flush_then_skip(file, &h, r.room.before_format, r, "foreign metadata before \"COMM\"")) return false;
    h.text("COMM");
    h.be32(18);
    h.be16(r.channels);
    h.be32(static_cast<uint32_t>(total_samples));
    h.be16(r.bits_per_sample);
    h.extended80(r.sample_rate);
    placement->foreign_offsets[1] =
        placement->foreign_offsets[0] + static_cast<int64_t>(r.room.before_format + h.bytes.size());
    if (!flush_then_skip(file, &h, r.room.after_format, r, "foreign metadata after \"COMM\"")) return false;
    h.text("SSND");
    h.be32(data32 + r.room.ssnd_offset_size + 8);
    h.be32(r.room.ssnd_offset_size);
    h.be32(0);
    if (!flush_then_skip(file, &h, r.room.ssnd_offset_size, r, "\"SSND\" offset")) return false;
  }
  placement->audio_offset = wave_aiff_header_length(r);
  // Counts from the start of the file and lies past the pad byte, unlike audio_offset, which
  // counts from the header. It is right only for the count passed in.
  placement->foreign_offsets[2] = start + static_cast<int64_t>(placement->audio_offset + padded_data_size);
  return true;
}
