// CRC-8 (polynomial 0x07) guarding frame headers and CRC-16 (polynomial 0x8005) guarding whole
// frames; both start at 0, most significant bit first, no reflection, no final XOR.
#ifndef LIBVELL_CRC_H
#define LIBVELL_CRC_H

#include <cstddef>
#include <cstdint>

extern const uint8_t VELL__Crc8Lookup[256];
extern const uint32_t VELL__Crc16Lookup[256];
// Entry x of table n: the CRC-16 register after byte x and then n zero bytes from 0.
extern const uint16_t VELL__Crc16WordSlices[4][256];

// One table update of crc with byte.
void VELL__crc8_step(uint8_t byte, uint8_t *crc);
// Table updates of crc over count bytes.
void VELL__crc8_step_block(const uint8_t *bytes, uint32_t count, uint8_t *crc);
// CRC-8 of the bytes from 0.
uint8_t VELL__crc8_compute(const uint8_t *bytes, uint32_t count);
// CRC-16 of the bytes from 0.
uint16_t VELL__crc16_compute(const uint8_t *bytes, uint32_t count);
// CRC-16 of the bytes continued from crc (the bit reader folds words through this).
uint16_t VELL__crc16_update_block(const uint8_t *bytes, uint32_t count, uint16_t crc);
// The same, one byte at a time: the definition the 8-byte fast path above is checked against.
uint16_t VELL__crc16_update_block_scalar(const uint8_t *bytes, uint32_t count, uint16_t crc);

// One CRC-16 byte update.
inline uint32_t VELL__crc16_update_byte(uint32_t crc, uint32_t byte) {
  return ((crc << 8) & 0xFFFFu) ^ VELL__Crc16Lookup[(crc >> 8) ^ byte];
}

// CRC-16 continued over the four bytes of word, most significant byte first (the bit reader's
// fold of a fully read word: four independent look-ups instead of a chain of four).
inline uint32_t VELL__crc16_update_word(uint32_t crc, uint32_t word) {
  const uint32_t x = word ^ (crc << 16);
  return VELL__Crc16WordSlices[3][x >> 24] ^ VELL__Crc16WordSlices[2][(x >> 16) & 0xFFu] ^
         VELL__Crc16WordSlices[1][(x >> 8) & 0xFFu] ^ VELL__Crc16WordSlices[0][x & 0xFFu];
}

#endif
