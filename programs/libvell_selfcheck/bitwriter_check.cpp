// Drives the bit writer directly and reads its fields: MSB-first packing into 32-bit words,
// pending bits right-aligned in the accumulator, the coded numbers of frame headers, and growth
// past the initial capacity while bits are pending.
#include <cstdio>
#include <cstring>

#include "encoder/bitwriter.h"
#include "selfcheck.h"

namespace {

// Takes a VELL__BitWriter through its whole life and judges it by its words, bits, accum, capacity
// and buffer fields. check_bit_writer runs four create_round calls and keeps the writer from the
// last one. That one writer then serves the raw appends, the coded numbers and the growth step, so
// a stage either builds on the bits left by the one before or clears them first. Once the writer
// is kept, the first failed check dumps its state and ends the run with false.
const uint8_t kRawPattern[16] = {0xAA, 0xF0, 0xAA, 0xBE, 0xAA, 0xAA, 0xAA, 0xA8,
                                 0x30, 0x0A, 0xAA, 0xAA, 0xAA, 0xAD, 0xEA, 0xDB};

// Complete words count 32 bits each and the pending bits come on top: 4 words and 24 pending bits
// give 152.
uint32_t total_bits(const VELL__BitWriter *bw) { return bw->words * 32 + bw->bits; }

// Gives the words in memory order, so a byte comparison passes only if each complete word is
// stored with its most significant byte first, whatever the byte order of the machine.
const uint8_t *buffer_bytes(const VELL__BitWriter *bw) {
  return reinterpret_cast<const uint8_t *>(bw->buffer);
}

// The result is always false, so a failing check can print its message and leave through this call
// in one statement.
bool fail_with_dump(VELL__BitWriter *bw) {
  VELL__bitwriter_print(bw, stdout);
  return false;
}

// Checks the raw-bit steps: four complete words holding the pattern and `pending_bits` pending
// bits whose low bits equal `pending`.
bool check_raw_state(VELL__BitWriter *bw, uint32_t pending_bits, uint32_t pending) {
  // The word count comes before the memcmp because that reads 16 bytes, exactly four complete
  // words.
  if (bw->words != 4) {
    std::printf("FAILED byte count %u != %u\n", bw->words, 4u);
    return fail_with_dump(bw);
  }
  if (bw->bits != pending_bits) {
    std::printf("FAILED bit count %u != %u\n", bw->bits, pending_bits);
    return fail_with_dump(bw);
  }
  if (std::memcmp(buffer_bytes(bw), kRawPattern, sizeof kRawPattern) != 0) {
    std::printf("FAILED pattern match (buffer)\n");
    return fail_with_dump(bw);
  }
  // For 24 pending bits the mask is 0xFFFFFF. Bits of accum above the pending ones are dropped, so
  // the check does not depend on what they hold.
  const uint32_t mask = (1u << pending_bits) - 1u;  // pending_bits is below 32
  if ((bw->accum & mask) != pending) {
    std::printf("FAILED pattern match (bw->accum=%08X != %08X)\n", bw->accum & mask, pending);
    return fail_with_dump(bw);
  }
  std::printf("OK\n");
  VELL__bitwriter_print(bw, stdout);
  return true;
}

// The bytes written so far, taken as the check reads them: the first 4 from `buffer` when
// there are at least 4, the rest from the low bits of `accum`.
bool written_bytes_are(const VELL__BitWriter *bw, const uint8_t *expected, uint32_t count) {
  // Works for counts up to 7, which is at most one complete word: 7 bytes are split into 4 from
  // the buffer and 3 from accum, while 3 bytes all come from accum.
  uint32_t from_buffer = count >= 4 ? 4 : 0;
  if (from_buffer > 0 && std::memcmp(buffer_bytes(bw), expected, from_buffer) != 0) return false;
  const uint32_t in_accum = count - from_buffer;
  for (uint32_t i = 0; i < in_accum; i++) {
    // The last byte sits in the lowest 8 bits, so with 3 bytes in accum the shifts are 16, 8 and
    // 0.
    const uint32_t shift = 8 * (in_accum - 1 - i);
    if (((bw->accum >> shift) & 0xFFu) != expected[from_buffer + i]) return false;
  }
  return true;
}

// Only the first `count` entries of `bytes` are compared; shorter rows leave the rest zero.
struct CodedNumberCase {
  const char *text32;  // null for the values only the 64-bit form can hold
  const char *text64;
  uint64_t value;
  uint32_t count;
  uint8_t bytes[7];
};

// Each encoded length from 1 to 7 bytes has two rows, its smallest and its largest value, so a
// wrong length boundary shows up. For example, 0x80 splits into 00010 and 000000, which gives 0xC2
// 0x80, while 0x7F still fits in one byte.
const CodedNumberCase kCodedNumbers[] = {
    {"testing utf8_uint32(0x00000000)... ", "testing utf8_uint64(0x0000000000000000)... ",
     0x00000000, 1, {0x00}},
    {"testing utf8_uint32(0x0000007F)... ", "testing utf8_uint64(0x000000000000007F)... ",
     0x0000007F, 1, {0x7F}},
    {"testing utf8_uint32(0x00000080)... ", "testing utf8_uint64(0x0000000000000080)... ",
     0x00000080, 2, {0xC2, 0x80}},
    {"testing utf8_uint32(0x000007FF)... ", "testing utf8_uint64(0x00000000000007FF)... ",
     0x000007FF, 2, {0xDF, 0xBF}},
    {"testing utf8_uint32(0x00000800)... ", "testing utf8_uint64(0x0000000000000800)... ",
     0x00000800, 3, {0xE0, 0xA0, 0x80}},
    {"testing utf8_uint32(0x0000FFFF)... ", "testing utf8_uint64(0x000000000000FFFF)... ",
     0x0000FFFF, 3, {0xEF, 0xBF, 0xBF}},
    {"testing utf8_uint32(0x00010000)... ", "testing utf8_uint64(0x0000000000010000)... ",
     0x00010000, 4, {0xF0, 0x90, 0x80, 0x80}},
    {"testing utf8_uint32(0x001FFFFF)... ", "testing utf8_uint64(0x00000000001FFFFF)... ",
     0x001FFFFF, 4, {0xF7, 0xBF, 0xBF, 0xBF}},
    {"testing utf8_uint32(0x00200000)... ", "testing utf8_uint64(0x0000000000200000)... ",
     0x00200000, 5, {0xF8, 0x88, 0x80, 0x80, 0x80}},
    {"testing utf8_uint32(0x03FFFFFF)... ", "testing utf8_uint64(0x0000000003FFFFFF)... ",
     0x03FFFFFF, 5, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
    {"testing utf8_uint32(0x04000000)... ", "testing utf8_uint64(0x0000000004000000)... ",
     0x04000000, 6, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
    {"testing utf8_uint32(0x7FFFFFFF)... ", "testing utf8_uint64(0x000000007FFFFFFF)... ",
     0x7FFFFFFF, 6, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    {nullptr, "testing utf8_uint64(0x0000000080000000)... ", 0x0000000080000000ull, 7,
     {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {nullptr, "testing utf8_uint64(0x0000000FFFFFFFFF)... ", 0x0000000FFFFFFFFFull, 7,
     {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
};

// Runs the whole table through one of the two append functions; `wide` selects the 64-bit one.
// Without it, rows lacking a 32-bit text are skipped, so the cast of `value` below never loses
// bits.
bool check_coded_numbers(VELL__BitWriter *bw, bool wide) {
  for (const CodedNumberCase &c : kCodedNumbers) {
    const char *text = wide ? c.text64 : c.text32;
    if (text == nullptr) continue;
    std::printf("%s", text);
    // Each case must start from an empty writer, because the total and the byte positions are
    // counted from the first bit.
    VELL__bitwriter_clear(bw);
    if (wide)
      VELL__bitwriter_append_utf8_uint64(bw, c.value);
    else
      VELL__bitwriter_append_utf8_uint32(bw, static_cast<uint32_t>(c.value));
    const bool ok = total_bits(bw) == c.count * 8 && written_bytes_are(bw, c.bytes, c.count);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    if (!ok) return fail_with_dump(bw);
  }
  return true;
}

// One create/delete round: new, then `steps` of init and clear, then delete unless kept.
bool create_round(VELL__BitWriter **out, int steps, bool keep) {
  std::printf("testing new... ");
  VELL__BitWriter *bw = VELL__bitwriter_new();
  if (bw == nullptr) {
    std::printf("FAILED, returned NULL\n");
    return false;
  }
  std::printf("OK\n");
  if (steps >= 1) {
    std::printf("testing init... ");
    const bool ok = VELL__bitwriter_init(bw);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    if (!ok) return false;
  }
  if (steps >= 2) {
    std::printf("testing clear... ");
    VELL__bitwriter_clear(bw);
    std::printf("OK\n");
  }
  if (keep) {
    *out = bw;
  } else {
    std::printf("testing delete... ");
    VELL__bitwriter_delete(bw);
    std::printf("OK\n");
  }
  return true;
}

}  // namespace

bool check_bit_writer() {
  std::printf("\n+++ libVELL unit test: bitwriter\n\n");

  VELL__BitWriter *bw = nullptr;
  // The rounds delete a writer in each state, bare, initialised and cleared, before the last round
  // hands over the one used below.
  if (!create_round(&bw, 0, false) || !create_round(&bw, 1, false) ||
      !create_round(&bw, 2, false) || !create_round(&bw, 2, true))
    return false;

  std::printf("capacity = %u\n", bw->capacity);

  std::printf("testing zeroes, raw_uint32*... ");
  // The widths add up to 152 bits, 4 words and 24 pending. The first three appends give 1, 01 and
  // 01010, together 0xAA, the first pattern byte. Later ones cross word boundaries: 30 bits are
  // pending when the 32-bit value arrives, so its top 2 bits finish the first word. The && chain
  // stops at the first append that fails.
  const bool appended =
      VELL__bitwriter_append_raw_uint32(bw, 0x1, 1) &&
      VELL__bitwriter_append_raw_uint32(bw, 0x1, 2) &&
      VELL__bitwriter_append_raw_uint32(bw, 0xa, 5) &&
      VELL__bitwriter_append_raw_uint32(bw, 0xf0, 8) &&
      VELL__bitwriter_append_raw_uint32(bw, 0x2aa, 10) &&
      VELL__bitwriter_append_raw_uint32(bw, 0xf, 4) &&
      VELL__bitwriter_append_raw_uint32(bw, 0xaaaaaaaa, 32) &&
      VELL__bitwriter_append_zeroes(bw, 4) && VELL__bitwriter_append_raw_uint32(bw, 0x3, 2) &&
      VELL__bitwriter_append_zeroes(bw, 8) &&
      VELL__bitwriter_append_raw_uint64(bw, 0xaaaaaaaadeadbeefull, 64) &&
      VELL__bitwriter_append_raw_uint32(bw, 0xace, 12);
  if (!appended) {
    std::printf("FAILED\n");
    return fail_with_dump(bw);
  }
  // The low 12 bits of the 64-bit value, 0xEEF, followed by the 12 bits of 0xACE.
  uint32_t pending = 0xEEFACE;
  if (!check_raw_state(bw, 24, pending)) return false;

  std::printf("testing raw_uint32 some more... ");
  // Six more bits make 30 pending, still short of a word, so the four complete words must stay as
  // they were.
  if (!VELL__bitwriter_append_raw_uint32(bw, 0x3d, 6)) {
    std::printf("FAILED\n");
    return fail_with_dump(bw);
  }
  pending = (pending << 6) | 0x3d;
  if (!check_raw_state(bw, 30, pending)) return false;

  if (!check_coded_numbers(bw, false) || !check_coded_numbers(bw, true)) return false;

  std::printf("testing grow... ");
  // Removes the last coded number, since the expected total counts from an empty writer.
  VELL__bitwriter_clear(bw);
  VELL__bitwriter_append_raw_uint32(bw, 0x5, 4);
  // Read before the loop because capacity may change while the words are appended.
  const uint32_t n = bw->capacity;
  for (uint32_t i = 0; i < n; i++) VELL__bitwriter_append_raw_uint32(bw, 0xaaaaaaaa, 32);
  const uint8_t grown_head[4] = {0x5A, 0xAA, 0xAA, 0xAA};
  // The leading 4 bits shift every word by one hex digit: 0x5 followed by 0xAAAAAAAA starts with
  // 5A AA AA AA and leaves the last 0xA pending.
  const bool grown = total_bits(bw) == n * 32 + 4 &&
                     std::memcmp(buffer_bytes(bw), grown_head, sizeof grown_head) == 0 &&
                     (bw->accum & 0xFu) == 0xAu;
  std::printf("%s\n", grown ? "OK" : "FAILED");
  if (!grown) return fail_with_dump(bw);
  std::printf("capacity = %u\n", bw->capacity);

  std::printf("testing free... ");
  // Free comes before delete, as delete ends the life of the writer object itself.
  VELL__bitwriter_free(bw);
  std::printf("OK\n");
  std::printf("testing delete... ");
  VELL__bitwriter_delete(bw);
  std::printf("OK\n");

  std::printf("\nPASSED!\n");
  return true;
}
