// Serialises metadata blocks, frame headers and subframes with their residual into the encoder's
// bit writer. It makes no compression choices: it writes what the records say.
#ifndef LIBVELL_FRAMING_H
#define LIBVELL_FRAMING_H

#include <cstdint>

#include "bitwriter.h"
#include "libvell/format.h"

// Every writer returns true on success and false as soon as the bit writer refuses an append;
// whatever was appended stays in the writer. They also return false, before appending anything,
// for a record that cannot be written as a decodable stream (a field value too wide for its
// field, a length that disagrees with the contents, a null array where values are due).

// One metadata block: header and body. A VORBIS_COMMENT is written with the library's vendor
// string in place of its own, its header length adjusted to match. The block's length must
// equal its contents' size (that of the library's vendor for a VORBIS_COMMENT once written).
bool VELL__framing_write_metadata_block(const VELL__MetadataObject *block, VELL__BitWriter *bw);

// A frame header ending with its CRC-8. The bit writer must be empty: the CRC covers all of it.
bool VELL__framing_write_frame_header(const VELL__FrameHeader *header, VELL__BitWriter *bw);

// Subframes; bits_per_sample is the subframe's (after the wasted bits are removed).
bool VELL__framing_write_constant_subframe(const VELL__ConstantSubframe *subframe,
                                           uint32_t bits_per_sample, uint32_t wasted_bits,
                                           VELL__BitWriter *bw);
bool VELL__framing_write_verbatim_subframe(const VELL__VerbatimSubframe *subframe, uint32_t samples,
                                           uint32_t bits_per_sample, uint32_t wasted_bits,
                                           VELL__BitWriter *bw);
// residual_samples is the block size minus the predictor order.
bool VELL__framing_write_fixed_subframe(const VELL__FixedSubframe *subframe,
                                        uint32_t residual_samples, uint32_t bits_per_sample,
                                        uint32_t wasted_bits, VELL__BitWriter *bw);
bool VELL__framing_write_lpc_subframe(const VELL__LPCSubframe *subframe, uint32_t residual_samples,
                                      uint32_t bits_per_sample, uint32_t wasted_bits,
                                      VELL__BitWriter *bw);

#endif
