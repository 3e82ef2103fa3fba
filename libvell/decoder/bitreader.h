// MSB-first bit reader over 32-bit words, filled through its owner's read function, with a
// running CRC-16 of the bytes consumed. The decoder's alone.
#ifndef LIBVELL_BITREADER_H
#define LIBVELL_BITREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "alloc.h"

// Fills buffer with up to *bytes bytes; stores the count received in *bytes. False = failed.
typedef bool (*VELL__BitReaderReadCallback)(uint8_t buffer[], size_t *bytes, void *client_data);

struct VELL__BitReader {
  uint32_t *buffer;
  uint32_t capacity;        // words
  uint32_t words;           // complete words held
  uint32_t bytes;           // bytes (0..3) in the partial word after them
  uint32_t consumed_words;  // index of the word being read
  uint32_t consumed_bits;   // bits consumed of that word (0..31)
  uint32_t crc16;
  uint32_t crc16_position;  // bit position in the current word already folded into crc16
  VELL__BitReaderReadCallback read_callback;
  void *client_data;
  VELL__processor_info cpu_info;
};

VELL__BitReader *VELL__bitreader_new();
void VELL__bitreader_delete(VELL__BitReader *br);
bool VELL__bitreader_init(VELL__BitReader *br, VELL__processor_info cpu,
                          VELL__BitReaderReadCallback read_callback, void *client_data);
void VELL__bitreader_free(VELL__BitReader *br);
bool VELL__bitreader_clear(VELL__BitReader *br);
void VELL__bitreader_print(const VELL__BitReader *br, FILE *out);

void VELL__bitreader_crc16_start(VELL__BitReader *br, uint16_t seed);
uint16_t VELL__bitreader_crc16_value(VELL__BitReader *br);

bool VELL__bitreader_is_byte_aligned(const VELL__BitReader *br);
uint32_t VELL__bitreader_bits_to_byte_boundary(const VELL__BitReader *br);
uint32_t VELL__bitreader_unconsumed_bits(const VELL__BitReader *br);

bool VELL__bitreader_take_raw_uint32(VELL__BitReader *br, uint32_t *val, uint32_t bits);
bool VELL__bitreader_take_raw_int32(VELL__BitReader *br, int32_t *val, uint32_t bits);
bool VELL__bitreader_take_raw_uint64(VELL__BitReader *br, uint64_t *val, uint32_t bits);
bool VELL__bitreader_take_uint32_le(VELL__BitReader *br, uint32_t *val);
bool VELL__bitreader_skip_bits(VELL__BitReader *br, uint32_t bits);
bool VELL__bitreader_skip_bytes(VELL__BitReader *br, uint32_t count);
bool VELL__bitreader_take_bytes(VELL__BitReader *br, uint8_t *val, uint32_t count);
bool VELL__bitreader_take_unary(VELL__BitReader *br, uint32_t *val);
bool VELL__bitreader_take_rice_signed(VELL__BitReader *br, int32_t *val, uint32_t parameter);
// Rice parameters are 0..31 here and in the single-value read.
bool VELL__bitreader_take_rice_signed_block(VELL__BitReader *br, int32_t vals[], uint32_t count,
                                            uint32_t parameter);
// The same without processor-specific instructions: what the block read uses on processors
// without BMI2 and LZCNT, callable anywhere so that the two can be compared.
bool VELL__bitreader_take_rice_signed_block_portable(VELL__BitReader *br, int32_t vals[],
                                                     uint32_t count, uint32_t parameter);
// Coded numbers; an invalid code gives all ones and true. Bytes read are appended to raw
// (when given) at raw[*rawlen], incrementing *rawlen.
bool VELL__bitreader_take_utf8_uint32(VELL__BitReader *br, uint32_t *val, uint8_t *raw,
                                      uint32_t *rawlen);
bool VELL__bitreader_take_utf8_uint64(VELL__BitReader *br, uint64_t *val, uint8_t *raw,
                                      uint32_t *rawlen);

#endif
