// CRC-8 and CRC-16 of the native stream, table driven. The tables are generated at compile time
// from the polynomials; the CRC-16 block routine consumes 8 bytes per step through eight derived
// tables, in four interleaved lanes for long blocks, and stays bit-exact with the byte-at-a-time
// definition.
#include "crc.h"

#include <array>

namespace {

constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; bit++) crc = ((crc << 1) ^ ((crc & 0x80u) ? 0x07u : 0u)) & 0xFFu;
    table[i] = static_cast<uint8_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; bit++) crc = ((crc << 1) ^ ((crc & 0x8000u) ? 0x8005u : 0u)) & 0xFFFFu;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// slice[k][x]: the register after feeding byte x into a zero register and then k zero bytes.
// The CRC is linear, so eight input bytes fold into the register as the XOR of eight lookups.
// Held as 32-bit entries: XORs of 16-bit loads would each merge into a partial register.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc16_slices() {
  std::array<std::array<uint32_t, 256>, 8> slice{};
  const std::array<uint16_t, 256> table = make_crc16_table();
  for (uint32_t x = 0; x < 256; x++) slice[0][x] = table[x];
  for (int k = 1; k < 8; k++)
    for (uint32_t x = 0; x < 256; x++) {
      uint32_t prev = slice[k - 1][x];
      slice[k][x] = ((prev << 8) & 0xFFFFu) ^ slice[0][prev >> 8];
    }
  return slice;
}

constexpr std::array<uint8_t, 256> kCrc8 = make_crc8_table();
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc16Slices = make_crc16_slices();
constexpr std::array<uint16_t, 256> kCrc16 = make_crc16_table();

// Long blocks run as four interleaved lanes of kLane bytes, so that four table chains overlap
// instead of one waiting on its own loads. With no initial or final XOR the register is linear:
// the register after lanes A and B is A's register moved past |B| zero bytes, XOR B's register
// from 0. Moving past kLane zero bytes is linear in the 16 register bits too, so it is two
// look-ups: kShift[0][high byte] ^ kShift[1][low byte].
constexpr uint32_t kLane = 256;

constexpr std::array<std::array<uint16_t, 256>, 2> make_crc16_shift() {
  std::array<std::array<uint16_t, 256>, 2> shift{};
  for (uint32_t half = 0; half < 2; half++)
    for (uint32_t x = 0; x < 256; x++) {
      uint32_t crc = half == 0 ? x << 8 : x;
      for (uint32_t i = 0; i < kLane; i++) crc = ((crc << 8) & 0xFFFFu) ^ kCrc16[crc >> 8];
      shift[half][x] = static_cast<uint16_t>(crc);
    }
  return shift;
}

constexpr std::array<std::array<uint16_t, 256>, 2> kShift = make_crc16_shift();

static_assert(kCrc8[1] == 0x07 && kCrc8[2] == 0x0E && kCrc8[3] == 0x09);
static_assert(kCrc16[1] == 0x8005 && kCrc16[2] == 0x800F && kCrc16[3] == 0x000A);

inline uint32_t crc16_byte(uint32_t crc, uint8_t byte) {
  return ((crc << 8) & 0xFFFFu) ^ kCrc16[(crc >> 8) ^ byte];
}

// Eight bytes folded into the register as the XOR of eight look-ups.
inline uint32_t crc16_step8(uint32_t c, const uint8_t *bytes) {
  return kCrc16Slices[7][(c >> 8) ^ bytes[0]] ^ kCrc16Slices[6][(c & 0xFFu) ^ bytes[1]] ^
         kCrc16Slices[5][bytes[2]] ^ kCrc16Slices[4][bytes[3]] ^ kCrc16Slices[3][bytes[4]] ^
         kCrc16Slices[2][bytes[5]] ^ kCrc16Slices[1][bytes[6]] ^ kCrc16Slices[0][bytes[7]];
}

inline uint32_t past_lane(uint32_t c) { return kShift[0][c >> 8] ^ kShift[1][c & 0xFFu]; }

}  // namespace

// The published tables, copied element by element from the generated ones (constant
// initialisation, no code runs at start-up).
#define VELL_CRC_T4(t, n) t[(n)], t[(n) + 1], t[(n) + 2], t[(n) + 3]
#define VELL_CRC_T16(t, n) VELL_CRC_T4(t, n), VELL_CRC_T4(t, (n) + 4), VELL_CRC_T4(t, (n) + 8), VELL_CRC_T4(t, (n) + 12)
#define VELL_CRC_T64(t, n) VELL_CRC_T16(t, n), VELL_CRC_T16(t, (n) + 16), VELL_CRC_T16(t, (n) + 32), VELL_CRC_T16(t, (n) + 48)
#define VELL_CRC_T256(t) VELL_CRC_T64(t, 0), VELL_CRC_T64(t, 64), VELL_CRC_T64(t, 128), VELL_CRC_T64(t, 192)
constinit const uint8_t VELL__Crc8Lookup[256] = {VELL_CRC_T256(kCrc8)};
constinit const uint32_t VELL__Crc16Lookup[256] = {VELL_CRC_T256(kCrc16)};
constinit const uint16_t VELL__Crc16WordSlices[4][256] = {
    {VELL_CRC_T256(kCrc16Slices[0])},
    {VELL_CRC_T256(kCrc16Slices[1])},
    {VELL_CRC_T256(kCrc16Slices[2])},
    {VELL_CRC_T256(kCrc16Slices[3])}};
#undef VELL_CRC_T256
#undef VELL_CRC_T64
#undef VELL_CRC_T16
#undef VELL_CRC_T4

void VELL__crc8_step(uint8_t byte, uint8_t *crc) { *crc = kCrc8[*crc ^ byte]; }

void VELL__crc8_step_block(const uint8_t *bytes, uint32_t count, uint8_t *crc) {
  uint8_t c = *crc;
  for (uint32_t i = 0; i < count; i++) c = kCrc8[c ^ bytes[i]];
  *crc = c;
}

uint8_t VELL__crc8_compute(const uint8_t *bytes, uint32_t count) {
  uint8_t crc = 0;
  VELL__crc8_step_block(bytes, count, &crc);
  return crc;
}

uint16_t VELL__crc16_update_block(const uint8_t *bytes, uint32_t count, uint16_t crc) {
  uint32_t c = crc;
  for (; count >= 4 * kLane; count -= 4 * kLane, bytes += 4 * kLane) {
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    for (uint32_t i = 0; i < kLane; i += 8) {
      c = crc16_step8(c, bytes + i);
      c1 = crc16_step8(c1, bytes + kLane + i);
      c2 = crc16_step8(c2, bytes + 2 * kLane + i);
      c3 = crc16_step8(c3, bytes + 3 * kLane + i);
    }
    c = past_lane(past_lane(past_lane(c) ^ c1) ^ c2) ^ c3;
  }
  for (; count >= 8; count -= 8, bytes += 8) c = crc16_step8(c, bytes);
  for (uint32_t i = 0; i < count; i++) c = crc16_byte(c, bytes[i]);
  return static_cast<uint16_t>(c);
}

uint16_t VELL__crc16_update_block_scalar(const uint8_t *bytes, uint32_t count, uint16_t crc) {
  uint32_t c = crc;
  for (uint32_t i = 0; i < count; i++) c = crc16_byte(c, bytes[i]);
  return static_cast<uint16_t>(c);
}

uint16_t VELL__crc16_compute(const uint8_t *bytes, uint32_t count) {
  return VELL__crc16_update_block(bytes, count, 0);
}
