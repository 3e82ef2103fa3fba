/*
 * Recognises PNG, GIF and JPEG data by signature and pulls the picture's dimensions out of its
 * header without decoding any pixels. The dimension reader picks a format reader by MIME type
 * alone, and that reader tests the signature again, so data whose type is mislabelled fails. PNG
 * and JPEG are walked chunk by chunk or segment by segment, while GIF fields sit at fixed offsets.
 * No state is kept between calls.
 */
#include "grabbag/image_info.h"

#include <cstring>

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be16(const uint8_t *p) { return uint32_t{p[0]} << 8 | p[1]; }
// The bytes are widened before shifting because a top byte of 0x80 or more shifted by 24 would
// overflow a signed int.
uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t le16(const uint8_t *p) { return uint32_t{p[1]} << 8 | p[0]; }

bool is_png(const uint8_t *data, uint32_t length) {
  return length >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

bool is_gif(const uint8_t *data, uint32_t length) {
  return length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool is_jpeg(const uint8_t *data, uint32_t length) { return length >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

// A chunk is its 4-byte length, 4-byte type, body and 4-byte CRC. Every length is compared with
// the bytes left by subtraction, so a length near 2^32 cannot wrap past a fit test.
bool read_png(const uint8_t *data, uint32_t length, uint32_t *width, uint32_t *height, uint32_t *depth,
              uint32_t *colors) {
  // A matching signature also proves length >= 8, so the first length - pos below cannot wrap.
  if (!is_png(data, length)) return false;
  bool need_palette = false;
  uint32_t pos = sizeof kPngSignature;
  while (length - pos > 12) {
    const uint32_t left = length - pos;
    const uint8_t *chunk = data + pos;
    const uint32_t chunk_length = be32(chunk);
    if (std::memcmp(chunk + 4, "IHDR", 4) == 0 && chunk_length == 13) {
      if (left < 25) return false;
      const uint8_t *body = chunk + 8;
      *width = be32(body);
      *height = be32(body + 4);
      const uint32_t bit_depth = body[8];
      switch (body[9]) {
        // Palette entries are 8-bit RGB, hence 24 whatever the index width. The colour count needs
        // the later PLTE chunk, at 3 bytes an entry: 768 bytes give 256 colours.
        case 3: *depth = 24; need_palette = true; break;
        case 0: *depth = bit_depth; break;
        case 2: *depth = bit_depth * 3; break;
        case 4: *depth = bit_depth * 2; break;
        case 6: *depth = bit_depth * 4; break;
        default: break;
      }
      if (!need_palette) {
        *colors = 0;
        return true;
      }
    } else if (need_palette && std::memcmp(chunk + 4, "PLTE", 4) == 0) {
      *colors = chunk_length / 3;
      return true;
    } else if (chunk_length > left - 12) {
      return false;
    }
    // left > 12 and chunk_length <= left - 12 here (an IHDR of length 13 needs 25 bytes).
    pos += chunk_length + 12;
  }
  return false;
}

// The gaps in the range are deliberate: C4, C8 and CC are not frame headers (C4 holds Huffman
// tables, CC arithmetic coding conditioning).
bool is_start_of_frame(uint8_t marker) {
  switch (marker) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

bool read_jpeg(const uint8_t *data, uint32_t length, uint32_t *width, uint32_t *height, uint32_t *depth,
               uint32_t *colors) {
  if (!is_jpeg(data, length)) return false;
  uint32_t pos = 2;
  // Each round skips to an FF and past any run of them, since fill bytes may precede a marker; the
  // byte after the run is the marker code.
  for (;;) {
    while (pos < length && data[pos] != 0xFF) pos++;
    while (pos < length && data[pos] == 0xFF) pos++;
    if (pos >= length) return false;
    const uint8_t marker = data[pos++];
    // Start of scan or end of image: a frame header has to come earlier, so the search has failed.
    if (marker == 0xDA || marker == 0xD9) return false;
    const uint32_t left = length - pos;
    if (left < 2) return false;
    const uint8_t *segment = data + pos;
    const uint32_t segment_length = be16(segment);
    if (is_start_of_frame(marker)) {
      // The length counts its own two bytes; 8 reaches the component count at offset 7. Three
      // components of 8 bits make a depth of 24.
      if (segment_length < 8 || segment_length > left) return false;
      *height = be16(segment + 3);
      *width = be16(segment + 5);
      *depth = uint32_t{segment[2]} * segment[7];
      *colors = 0;
      return true;
    }
    // A length under 2 could not cover its own field, and 0 would not advance pos at all.
    if (segment_length < 2 || segment_length > left) return false;
    pos += segment_length;
  }
}

bool read_gif(const uint8_t *data, uint32_t length, uint32_t *width, uint32_t *height, uint32_t *depth,
              uint32_t *colors) {
  // The low three bits of byte 10 give the global colour table size: 7 means 2^8 = 256 colours.
  if (length < 14 || !is_gif(data, length)) return false;
  *width = le16(data + 6);
  *height = le16(data + 8);
  *depth = 24;
  *colors = 1u << ((data[10] & 7u) + 1);
  return true;
}

}  // namespace

const char *grabbag__image_guess_mime_type(const uint8_t *data, uint32_t length) {
  if (is_png(data, length)) return "image/png";
  if (is_gif(data, length)) return "image/gif";
  if (is_jpeg(data, length)) return "image/jpeg";
  return nullptr;
}

bool grabbag__image_read_dimensions(const char *mime_type, const uint8_t *data, uint32_t length, uint32_t *width,
                                    uint32_t *height, uint32_t *depth, uint32_t *colors) {
  // The match is exact and case-sensitive, and mime_type must not be null.
  if (std::strcmp(mime_type, "image/png") == 0) return read_png(data, length, width, height, depth, colors);
  if (std::strcmp(mime_type, "image/jpeg") == 0) return read_jpeg(data, length, width, height, depth, colors);
  if (std::strcmp(mime_type, "image/gif") == 0) return read_gif(data, length, width, height, depth, colors);
  return false;
}
