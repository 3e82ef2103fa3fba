// Picture specifications: "[TYPE]|[MIME-TYPE]|[DESCRIPTION]|[WIDTHxHEIGHTxDEPTH[/COLORS]]|FILE",
// or a bare FILE. A MIME type of "-->" makes FILE a URL that is stored instead of the data.
#ifndef GRABBAG_PICTURE_H
#define GRABBAG_PICTURE_H

#include "libvell/format.h"

// Builds a new PICTURE block from a picture specification text: reads the picture file, guesses a missing
// MIME type from its first bytes and reads missing dimensions from its PNG, JPEG or GIF header.
// Returns the block (owned by the caller, who deletes it and checks its legality) with
// *error_message null, or null with *error_message set to a constant text (never freed). A
// picture whose block would exceed the largest metadata block (2^24 - 1 bytes) is refused, and so
// is a picture file that is not a regular file ("error opening picture file"). When
// spec or error_message is null, returns null and sets nothing.
VELL__MetadataObject *grabbag__picture_parse_specification(const char *spec, const char **error_message);

#endif
