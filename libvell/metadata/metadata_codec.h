// The block codec of the editing layers: one metadata block, header and body, read from or
// written to any stream offered as I/O callbacks (item size always 1, so counts are bytes).
#ifndef LIBVELL_METADATA_CODEC_H
#define LIBVELL_METADATA_CODEC_H

#include <cstdint>

#include "libvell/metadata.h"

// Reads a 4-byte block header. False on a short read; the type is returned as stored (0..127).
bool VELL__block_codec_read_header(VELL__CallbackHandle handle, VELL__IOCallback_Read read,
                                   bool *is_last, uint32_t *type, uint32_t *length);

// Fills the body of object, a new object of the header's type whose is_last and length the
// caller has set from the header. On OK exactly length bytes were consumed and all of them are
// in the input (PADDING is skipped with one seek from the current position and the read of its
// last byte). BAD_METADATA when the body does not add up to length: nothing past the block is
// read and no buffer larger than the block is allocated. READ_ERROR on a short read, also when
// the body runs past the end of the input; SEEK_ERROR when skipping PADDING fails,
// MEMORY_ALLOCATION_ERROR.
// On failure the object holds what was filled in so far; the caller deletes it.
VELL__MetadataSimpleIteratorStatus VELL__block_codec_read_body(VELL__CallbackHandle handle,
                                                               VELL__IOCallback_Read read,
                                                               VELL__IOCallback_Seek seek,
                                                               VELL__MetadataObject *object);

// True when object can be written as it stands and reads back as the same block: type 0..126,
// length at most VELL__MAX_METADATA_BLOCK_LENGTH and equal to the bytes the body writes, every
// counted array and buffer present, at most 255 cue sheet tracks.
bool VELL__block_codec_is_writable(const VELL__MetadataObject *object);

// Writes the header: the last flag, the type and the low 24 bits of length. False when the 4
// bytes were not all written.
bool VELL__block_codec_write_header(VELL__CallbackHandle handle, VELL__IOCallback_Write write,
                                    const VELL__MetadataObject *object);

// Writes the body (the object's own vendor string for VORBIS_COMMENT; length zero bytes for
// PADDING, from one fixed buffer). False at the first incomplete write; what was written stays.
bool VELL__block_codec_write_body(VELL__CallbackHandle handle, VELL__IOCallback_Write write,
                                  const VELL__MetadataObject *object);

#endif
