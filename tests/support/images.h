// Headers of small PNG, GIF and JPEG images built in memory, for the image measuring code.
// Only what the measuring reads is filled in; CRCs and image data are zero.
#ifndef TESTS_SUPPORT_IMAGES_H
#define TESTS_SUPPORT_IMAGES_H

#include <cstdint>
#include <string>

namespace images {

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// A chunk whose length field says `length`; body holds what actually follows (may differ).
inline std::string png_chunk(const char *type, uint32_t length, const std::string &body) {
  return be32(length) + type + body + std::string(4, '\0');
}
inline std::string png_chunk(const char *type, const std::string &body) {
  return png_chunk(type, static_cast<uint32_t>(body.size()), body);
}

inline std::string ihdr(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type) {
  return png_chunk("IHDR", be32(width) + be32(height) +
                               std::string{static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0});
}

// Signature, IHDR, then `before_palette`, a PLTE of `palette` entries (none when 0), IDAT, IEND.
inline std::string png(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type, uint32_t palette = 0,
                       const std::string &before_palette = "") {
  std::string s = kPngSignature + ihdr(width, height, bit_depth, colour_type) + before_palette;
  if (palette > 0) s += png_chunk("PLTE", std::string(3 * palette, '\x10'));
  return s + png_chunk("IDAT", std::string(8, '\0')) + png_chunk("IEND", "");
}

inline std::string gif(uint32_t width, uint32_t height, uint8_t table_bits, const char *version = "GIF89a") {
  return version + le16(width) + le16(height) + std::string{static_cast<char>(0xF0 | table_bits), 0, 0} + ";";
}

inline std::string jpeg_segment(uint8_t marker, const std::string &body) {
  return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<uint32_t>(body.size() + 2)) + body;
}

inline std::string jpeg_frame(uint8_t marker, uint32_t width, uint32_t height, uint8_t components,
                              uint8_t precision = 8) {
  std::string body = std::string{static_cast<char>(precision)} + be16(height) + be16(width) +
                     std::string{static_cast<char>(components)};
  for (uint8_t c = 0; c < components; c++) body += std::string{static_cast<char>(c + 1), 0x11, 0};
  return jpeg_segment(marker, body);
}

inline const std::string kJpegStart("\xFF\xD8", 2);
inline const std::string kJpegApp0 = jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));

inline std::string jpeg(uint32_t width, uint32_t height, uint8_t components, uint8_t marker = 0xC0) {
  return kJpegStart + kJpegApp0 + jpeg_frame(marker, width, height, components) + "\xFF\xD9";
}

}  // namespace images

#endif
