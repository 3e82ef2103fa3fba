// The text description of one metadata block that --list prints.
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "operations.h"
#include "utils.h"

namespace {

// Every line print_block starts carries the file name when one is given.
void line(const char *prefix) {
  if (prefix != nullptr) std::printf("%s:", prefix);
}

const char *yes_no(bool value) { return value ? "true" : "false"; }

void print_streaminfo(const char *prefix, const VELL__StreamInfo &info) {
  line(prefix);
  std::printf("  minimum blocksize: %u samples\n", info.min_blocksize);
  line(prefix);
  std::printf("  maximum blocksize: %u samples\n", info.max_blocksize);
  line(prefix);
  std::printf("  minimum framesize: %u bytes\n", info.min_framesize);
  line(prefix);
  std::printf("  maximum framesize: %u bytes\n", info.max_framesize);
  line(prefix);
  std::printf("  sample_rate: %u Hz\n", info.sample_rate);
  line(prefix);
  std::printf("  channels: %u\n", info.channels);
  line(prefix);
  std::printf("  bits-per-sample: %u\n", info.bits_per_sample);
  line(prefix);
  std::printf("  total samples: %" PRIu64 "\n", info.total_samples);
  line(prefix);
  std::printf("  MD5 signature: ");
  for (uint8_t byte : info.md5sum) std::printf("%02x", byte);
  std::printf("\n");
}

void print_application(const char *prefix, const VELL__MetadataObject *block,
                       bool hexdump_application) {
  const VELL__Application &application = block->data.application;
  line(prefix);
  std::printf("  application ID: ");
  for (uint8_t byte : application.id) std::printf("%02x", byte);
  std::printf("\n");
  line(prefix);
  std::printf("  data contents:\n");
  if (application.data == nullptr) return;
  constexpr uint32_t id_bytes = VELL__STREAM_METADATA_APPLICATION_ID_LEN / 8;
  const uint32_t count = block->length > id_bytes ? block->length - id_bytes : 0;
  if (hexdump_application)
    print_hex_dump(prefix, application.data, count, "    ");
  else
    std::fwrite(application.data, 1, count, stdout);
}

void print_seektable(const char *prefix, const VELL__SeekTable &table) {
  line(prefix);
  std::printf("  seek points: %u\n", table.num_points);
  for (uint32_t i = 0; i < table.num_points; i++) {
    const VELL__SeekPoint &point = table.points[i];
    line(prefix);
    if (point.sample_number == VELL__SEEKPOINT_PLACEHOLDER)
      std::printf("    point %u: PLACEHOLDER\n", i);
    else
      std::printf("    point %u: sample_number=%" PRIu64 ", stream_offset=%" PRIu64
                  ", frame_samples=%u\n",
                  i, point.sample_number, point.stream_offset, point.frame_samples);
  }
}

void print_vorbis_comment(const char *prefix, const VELL__VorbisComment &comment, bool raw) {
  line(prefix);
  std::printf("  vendor string: ");
  print_comment_entry(nullptr, comment.vendor_string, raw, stdout);
  line(prefix);
  std::printf("  comments: %u\n", comment.num_comments);
  for (uint32_t i = 0; i < comment.num_comments; i++) {
    line(prefix);
    std::printf("    comment[%u]: ", i);
    print_comment_entry(nullptr, comment.comments[i], raw, stdout);
  }
}

void print_cuesheet(const char *prefix, const VELL__CueSheet &sheet) {
  line(prefix);
  std::printf("  media catalog number: %s\n", sheet.media_catalog_number);
  line(prefix);
  std::printf("  lead-in: %" PRIu64 "\n", sheet.lead_in);
  line(prefix);
  std::printf("  is CD: %s\n", yes_no(sheet.is_cd));
  line(prefix);
  std::printf("  number of tracks: %u\n", sheet.num_tracks);
  for (uint32_t i = 0; i < sheet.num_tracks; i++) {
    const VELL__CueSheetTrack &track = sheet.tracks[i];
    const bool is_last = i == sheet.num_tracks - 1;
    const bool is_lead_out = is_last && track.num_indices == 0;
    line(prefix);
    std::printf("    track[%u]\n", i);
    line(prefix);
    std::printf("      offset: %" PRIu64 "\n", track.offset);
    line(prefix);
    if (is_last)
      std::printf("      number: %u (%s)\n", track.number, is_lead_out ? "LEAD-OUT" : "INVALID");
    else
      std::printf("      number: %u\n", track.number);
    if (is_lead_out) continue;
    line(prefix);
    std::printf("      ISRC: %s\n", track.isrc);
    line(prefix);
    std::printf("      type: %s\n", track.type == 1 ? "DATA" : "AUDIO");
    line(prefix);
    std::printf("      pre-emphasis: %s\n", yes_no(track.pre_emphasis != 0));
    line(prefix);
    std::printf("      number of index points: %u\n", track.num_indices);
    for (uint32_t j = 0; j < track.num_indices; j++) {
      line(prefix);
      std::printf("        index[%u]\n", j);
      line(prefix);
      std::printf("          offset: %" PRIu64 "\n", track.indices[j].offset);
      line(prefix);
      std::printf("          number: %u\n", track.indices[j].number);
    }
  }
}

void print_picture(const char *prefix, const VELL__Picture &picture) {
  line(prefix);
  std::printf("  type: %u (%s)\n", picture.type,
              picture.type < VELL__PICTURE_TYPE_UNDEFINED ? VELL__PictureTypeNames[picture.type]
                                                          : "UNDEFINED");
  line(prefix);
  std::printf("  MIME type: %s\n", picture.mime_type);
  line(prefix);
  std::printf("  description: %s\n", reinterpret_cast<const char *>(picture.description));
  line(prefix);
  std::printf("  width: %u\n", picture.width);
  line(prefix);
  std::printf("  height: %u\n", picture.height);
  line(prefix);
  std::printf("  depth: %u\n", picture.depth);
  line(prefix);
  std::printf("  colors: %u%s\n", picture.colors, picture.colors != 0 ? "" : " (unindexed)");
  line(prefix);
  std::printf("  data length: %u\n", picture.data_length);
  line(prefix);
  std::printf("  data:\n");
  if (picture.data != nullptr) print_hex_dump(prefix, picture.data, picture.data_length, "    ");
}

}  // namespace

void print_block(const char *prefix, const VELL__MetadataObject *block, uint32_t block_number,
                 bool raw, bool hexdump_application) {
  line(prefix);
  std::printf("METADATA block #%u\n", block_number);
  line(prefix);
  std::printf("  type: %u (%s)\n", block->type,
              block->type < VELL__METADATA_TYPE_UNDEFINED ? VELL__MetadataTypeNames[block->type]
                                                          : "UNKNOWN");
  line(prefix);
  std::printf("  is last: %s\n", yes_no(block->is_last));
  line(prefix);
  std::printf("  length: %u\n", block->length);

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
      line(prefix);
      std::printf("  data contents:\n");
      if (block->data.unknown.data != nullptr)
        print_hex_dump(prefix, block->data.unknown.data, block->length, "    ");
      break;
  }
}

void print_hex_dump(const char *prefix, const uint8_t *bytes, uint32_t count, const char *indent) {
  for (uint64_t offset = 0; offset < count; offset += 16) {
    uint8_t values[16];
    char shown[16];
    for (uint32_t i = 0; i < 16; i++) {
      const bool present = i < count - offset;  // offset < count
      values[i] = present ? bytes[offset + i] : 0;
      shown[i] = !present ? ' ' : std::isprint(values[i]) ? static_cast<char>(values[i]) : '.';
    }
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
