// What the first bytes of a PNG, JPEG or GIF image tell: its MIME type and its dimensions.
// Every reader stays within the given bytes, whatever lengths the headers claim.
#ifndef GRABBAG_IMAGE_INFO_H
#define GRABBAG_IMAGE_INFO_H

#include <cstdint>

// "image/png", "image/gif" or "image/jpeg" (static texts) from the signature bytes; null when
// none matches.
const char *grabbag__image_guess_mime_type(const uint8_t *data, uint32_t length);

// Reads width, height, colour depth and palette size from the header of an image of the given
// MIME type ("image/png", "image/jpeg" or "image/gif"; any other fails). On success width and
// height are overwritten and depth and colors set (a PNG of unknown colour type keeps *depth);
// false when the header is missing, damaged or truncated, possibly after changing the values.
bool grabbag__image_read_dimensions(const char *mime_type, const uint8_t *data, uint32_t length, uint32_t *width,
                                    uint32_t *height, uint32_t *depth, uint32_t *colors);

#endif
