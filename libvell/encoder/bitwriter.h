// Growable MSB-first bit buffer in which the encoder assembles the stream head and each frame.
#ifndef LIBVELL_BITWRITER_H
#define LIBVELL_BITWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct VELL__BitWriter {
  uint32_t *buffer;   // completed words, stored as stream bytes (most significant byte first)
  uint32_t accum;     // pending bits, right-justified
  uint32_t capacity;  // words allocated
  uint32_t words;     // completed words
  uint32_t bits;      // pending bits in accum (0..31)
};

VELL__BitWriter *VELL__bitwriter_new();
void VELL__bitwriter_delete(VELL__BitWriter *bw);
bool VELL__bitwriter_init(VELL__BitWriter *bw);
void VELL__bitwriter_free(VELL__BitWriter *bw);
void VELL__bitwriter_clear(VELL__BitWriter *bw);
void VELL__bitwriter_print(const VELL__BitWriter *bw, FILE *out);

bool VELL__bitwriter_crc16(VELL__BitWriter *bw, uint16_t *crc);
bool VELL__bitwriter_crc8(VELL__BitWriter *bw, uint8_t *crc);
bool VELL__bitwriter_is_byte_aligned(const VELL__BitWriter *bw);
uint32_t VELL__bitwriter_total_bits(const VELL__BitWriter *bw);
// False unless byte aligned; the bytes stay the writer's until release.
bool VELL__bitwriter_get_buffer(VELL__BitWriter *bw, const uint8_t **buffer, size_t *bytes);
void VELL__bitwriter_release_buffer(VELL__BitWriter *bw);

// Makes room for bits more bits at once, so that a large block written field by field costs
// one resize instead of one per growth step. False when the buffer cannot be grown.
bool VELL__bitwriter_reserve(VELL__BitWriter *bw, uint64_t bits);
bool VELL__bitwriter_append_zeroes(VELL__BitWriter *bw, uint32_t bits);
bool VELL__bitwriter_append_raw_uint32(VELL__BitWriter *bw, uint32_t val, uint32_t bits);
bool VELL__bitwriter_append_raw_int32(VELL__BitWriter *bw, int32_t val, uint32_t bits);
bool VELL__bitwriter_append_raw_uint64(VELL__BitWriter *bw, uint64_t val, uint32_t bits);
bool VELL__bitwriter_append_uint32_le(VELL__BitWriter *bw, uint32_t val);
bool VELL__bitwriter_append_bytes(VELL__BitWriter *bw, const uint8_t vals[], uint32_t count);
bool VELL__bitwriter_append_unary(VELL__BitWriter *bw, uint32_t val);
// Rice parameters are 0..31.
uint32_t VELL__bitwriter_rice_bits(int32_t val, uint32_t parameter);
bool VELL__bitwriter_append_rice_signed(VELL__BitWriter *bw, int32_t val, uint32_t parameter);
bool VELL__bitwriter_append_rice_signed_block(VELL__BitWriter *bw, const int32_t *vals,
                                              uint32_t count, uint32_t parameter);
// The same without the AVX2 kernel the call above chooses at run time (kept for tests).
bool VELL__bitwriter_append_rice_signed_block_portable(VELL__BitWriter *bw, const int32_t *vals,
                                                       uint32_t count, uint32_t parameter);
// Coded numbers: frame numbers below 2^31 (1 to 6 bytes), sample numbers below 2^36 (1 to 7).
bool VELL__bitwriter_append_utf8_uint32(VELL__BitWriter *bw, uint32_t val);
bool VELL__bitwriter_append_utf8_uint64(VELL__BitWriter *bw, uint64_t val);
bool VELL__bitwriter_pad_to_byte(VELL__BitWriter *bw);

#endif
