// The text description of one metadata block that --list prints.
#include <cctype>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>

#include "operations.h"
#include "utils.h"

namespace {

// Every line print_block starts carries the file name when one is given.
void line(const char *prefix) {
  if (prefix != nullptr) std::printf("%s:", prefix);
}

// The format brings its own newline; callers that leave it out complete the line with further
// output. The attribute names parameter 2 as the format and 3 as its first value, so the compiler
// can check one against the other. Prefix "a.vell" with "  channels: %u\n" and 2 gives "a.vell:
// channels: 2".
__attribute__((format(printf, 2, 3))) void print_line(const char *prefix, const char *format, ...) {
  line(prefix);
  va_list values;
  va_start(values, format);
  std::vprintf(format, values);
  va_end(values);
}

const char *yes_no(bool value) { return value ? "true" : "false"; }

void print_streaminfo(const char *prefix, const VELL__StreamInfo &info) {
  print_line(prefix, "  minimum blocksize: %u samples\n", info.min_blocksize);
  print_line(prefix, "  maximum blocksize: %u samples\n", info.max_blocksize);
  print_line(prefix, "  minimum framesize: %u bytes\n", info.min_framesize);
  print_line(prefix, "  maximum framesize: %u bytes\n", info.max_framesize);
  print_line(prefix, "  sample_rate: %u Hz\n", info.sample_rate);
  print_line(prefix, "  channels: %u\n", info.channels);
  print_line(prefix, "  bits-per-sample: %u\n", info.bits_per_sample);
  print_line(prefix, "  total samples: %" PRIu64 "\n", info.total_samples);
  // No newline yet, as the digest follows on the same line.
  print_line(prefix, "  MD5 signature: ");
  print_hex_bytes(info.md5sum, sizeof info.md5sum);
}

// Takes the whole block, not just its payload, because the data size is worked out from the block
// length.
void print_application(const char *prefix, const VELL__MetadataObject *block,
                       bool hexdump_application) {
  const VELL__Application &application = block->data.application;
  print_line(prefix, "  application ID: ");
  print_hex_bytes(application.id, sizeof application.id);
  print_line(prefix, "  data contents:\n");
  if (application.data == nullptr) return;
  constexpr uint32_t id_bytes = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
  // The block length includes the ID. With a 4-byte ID, length 20 leaves 16 data bytes; a length
  // below the ID size gives 0, where the plain unsigned subtraction would wrap to a huge count.
  const uint32_t count = block->length > id_bytes ? block->length - id_bytes : 0;
  // The form without a hex dump writes the bytes unchanged, with no prefix and no closing newline.
  if (hexdump_application)
    print_hex_dump(prefix, application.data, count, "    ");
  else
    std::fwrite(application.data, 1, count, stdout);
}

void print_seektable(const char *prefix, const VELL__SeekTable &table) {
  print_line(prefix, "  seek points: %u\n", table.num_points);
  for (uint32_t i = 0; i < table.num_points; i++) {
    const VELL__SeekPoint &point = table.points[i];
    // A placeholder is known by its sample number alone; its other fields are left out of the
    // listing.
    if (point.sample_number == VELL__SEEKPOINT_PLACEHOLDER)
      print_line(prefix, "    point %u: PLACEHOLDER\n", i);
    else
      print_line(prefix,
                 "    point %u: sample_number=%" PRIu64 ", stream_offset=%" PRIu64
                 ", frame_samples=%u\n",
                 i, point.sample_number, point.stream_offset, point.frame_samples);
  }
}

void print_vorbis_comment(const char *prefix, const VELL__VorbisComment &comment, bool raw) {
  print_line(prefix, "  vendor string: ");
  print_comment_entry(nullptr, comment.vendor_string, raw, stdout);
  print_line(prefix, "  comments: %u\n", comment.num_comments);
  for (uint32_t i = 0; i < comment.num_comments; i++) {
    print_line(prefix, "    comment[%u]: ", i);
    print_comment_entry(nullptr, comment.comments[i], raw, stdout);
  }
}

void print_cuesheet(const char *prefix, const VELL__CueSheet &sheet) {
  print_line(prefix, "  media catalog number: %s\n", sheet.media_catalog_number);
  print_line(prefix, "  lead-in: %" PRIu64 "\n", sheet.lead_in);
  print_line(prefix, "  is CD: %s\n", yes_no(sheet.is_cd));
  print_line(prefix, "  number of tracks: %u\n", sheet.num_tracks);
  for (uint32_t i = 0; i < sheet.num_tracks; i++) {
    const VELL__CueSheetTrack &track = sheet.tracks[i];
    // num_tracks is at least 1 inside the loop, so the subtraction cannot wrap.
    const bool is_last = i == sheet.num_tracks - 1;
    // The last entry counts as the lead-out only when it has no index points. With three tracks,
    // track[2] without points is labelled LEAD-OUT and ends there; with one point it is labelled
    // INVALID and its remaining fields are listed too. An earlier track without points is listed
    // like any other.
    const bool is_lead_out = is_last && track.num_indices == 0;
    print_line(prefix, "    track[%u]\n", i);
    print_line(prefix, "      offset: %" PRIu64 "\n", track.offset);
    if (is_last)
      print_line(prefix, "      number: %u (%s)\n", track.number, is_lead_out ? "LEAD-OUT" : "INVALID");
    else
      print_line(prefix, "      number: %u\n", track.number);
    if (is_lead_out) continue;
    print_line(prefix, "      ISRC: %s\n", track.isrc);
    print_line(prefix, "      type: %s\n", track.type == 1 ? "DATA" : "AUDIO");
    print_line(prefix, "      pre-emphasis: %s\n", yes_no(track.pre_emphasis != 0));
    print_line(prefix, "      number of index points: %u\n", track.num_indices);
    for (uint32_t j = 0; j < track.num_indices; j++) {
      print_line(prefix, "        index[%u]\n", j);
      print_line(prefix, "          offset: %" PRIu64 "\n", track.indices[j].offset);
      print_line(prefix, "          number: %u\n", track.indices[j].number);
    }
  }
}

void print_picture(const char *prefix, const VELL__Picture &picture) {
  // The bound is checked before the name table is indexed, so a type beyond the table still prints
  // its number.
  print_line(prefix, "  type: %u (%s)\n", picture.type,
              picture.type < VELL__PICTURE_TYPE_UNDEFINED ? VELL__PictureTypeNames[picture.type]
                                                          : "UNDEFINED");
  print_line(prefix, "  MIME type: %s\n", picture.mime_type);
  print_line(prefix, "  description: %s\n", reinterpret_cast<const char *>(picture.description));
  print_line(prefix, "  width: %u\n", picture.width);
  print_line(prefix, "  height: %u\n", picture.height);
  print_line(prefix, "  depth: %u\n", picture.depth);
  print_line(prefix, "  colors: %u%s\n", picture.colors, picture.colors != 0 ? "" : " (unindexed)");
  print_line(prefix, "  data length: %u\n", picture.data_length);
  print_line(prefix, "  data:\n");
  if (picture.data != nullptr) print_hex_dump(prefix, picture.data, picture.data_length, "    ");
}

}  // namespace

// Prints the fields common to all blocks, then picks the printer for the type. raw reaches only
// the comment entries and hexdump_application only the application data; a type without a printer
// of its own is dumped in hex over its full length. block_number is the caller's count.
void print_block(const char *prefix, const VELL__MetadataObject *block, uint32_t block_number,
                 bool raw, bool hexdump_application) {
  print_line(prefix, "METADATA block #%u\n", block_number);
  print_line(prefix, "  type: %u (%s)\n", block->type,
              block->type < VELL__METADATA_TYPE_UNDEFINED ? VELL__MetadataTypeNames[block->type]
                                                          : "UNKNOWN");
  print_line(prefix, "  is last: %s\n", yes_no(block->is_last));
  print_line(prefix, "  length: %u\n", block->length);

  switch (block->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      print_streaminfo(prefix, block->data.stream_info);
      break;
    case VELL__METADATA_TYPE_PADDING:
      break;
    case VELL__METADATA_TYPE_APPLICATION:
      print_application(prefix, block, hexdump_application);
      break;
    case VELL__METADATA_TYPE_SEEKTABLE:
      print_seektable(prefix, block->data.seek_table);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      print_vorbis_comment(prefix, block->data.vorbis_comment, raw);
      break;
    case VELL__METADATA_TYPE_CUESHEET:
      print_cuesheet(prefix, block->data.cue_sheet);
      break;
    case VELL__METADATA_TYPE_PICTURE:
      print_picture(prefix, block->data.picture);
      break;
    default:
      print_line(prefix, "  data contents:\n");
      if (block->data.unknown.data != nullptr)
        print_hex_dump(prefix, block->data.unknown.data, block->length, "    ");
      break;
  }
}

// Each row covers 16 bytes, and a count of 0 prints nothing. offset has 64 bits because a 32-bit
// one would wrap from FFFFFFF0 to 0 in a dump that reaches the last row of the 32-bit range, and
// the loop would never end.
void print_hex_dump(const char *prefix, const uint8_t *bytes, uint32_t count, const char *indent) {
  for (uint64_t offset = 0; offset < count; offset += 16) {
    uint8_t values[16];
    char shown[16];
    // A short last row is filled up to 16 places: for 20 bytes the second row shows 4 bytes, then
    // twelve 00 and twelve blanks. A stored zero byte differs from the filling by its dot in the
    // text column.
    for (uint32_t i = 0; i < 16; i++) {
      const bool present = i < count - offset;  // offset < count
      values[i] = present ? bytes[offset + i] : 0;
      // The values are unsigned, as isprint needs: a negative argument other than EOF is
      // undefined. Which bytes count as printable follows the locale set in main.
      shown[i] = !present ? ' ' : std::isprint(values[i]) ? static_cast<char>(values[i]) : '.';
    }
    // offset stays below the 32-bit count, so the cast loses nothing.
    std::printf(
        "%s%s%s%08X: %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
        "%02X %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c\n",
        prefix != nullptr ? prefix : "", prefix != nullptr ? ":" : "", indent, static_cast<uint32_t>(offset), values[0],
        values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8],
        values[9], values[10], values[11], values[12], values[13], values[14], values[15],
        shown[0], shown[1], shown[2], shown[3], shown[4], shown[5], shown[6], shown[7], shown[8],
        shown[9], shown[10], shown[11], shown[12], shown[13], shown[14], shown[15]);
  }
}
