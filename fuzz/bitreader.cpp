// Stream bytes reach the bit reader unchecked. Input: a script length byte, a chunk size byte,
// the script (one byte per read: kind and width or parameter), then the stream. Three readers
// follow the script over the same stream, fed chunk bytes per call: the dispatched Rice block
// read, its portable twin and value-by-value reads must agree on values, position and CRC, and
// nothing may read out of bounds or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/bitreader.h"

namespace {

struct Source {
  const uint8_t *data;
  size_t size, position, chunk;
};

bool source_read(uint8_t buffer[], size_t *bytes, void *client_data) {
  auto *s = static_cast<Source *>(client_data);
  size_t n = s->size - s->position;
  if (n == 0) return false;
  if (n > s->chunk) n = s->chunk;
  if (n > *bytes) n = *bytes;
  std::memcpy(buffer, s->data + s->position, n);
  s->position += n;
  *bytes = n;
  return true;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t script_len = data[0] % 64;
  const size_t chunk = 1 + data[1] % 32;
  if (size < 2 + script_len) return 0;
  const uint8_t *script = data + 2;
  Source sources[3];
  VELL__BitReader *readers[3];
  for (int i = 0; i < 3; i++) {
    sources[i] = {script + script_len, size - 2 - script_len, 0, chunk};
    readers[i] = VELL__bitreader_new();
    if (readers[i] == nullptr ||
        !VELL__bitreader_init(readers[i], VELL__processor_info{}, source_read, &sources[i])) {
      std::abort();
    }
  }
  VELL__BitReader *const block = readers[0], *const portable = readers[1], *const single = readers[2];
  std::vector<int32_t> a(512), b(512), c(512);
  for (size_t step = 0; step < script_len; step++) {
    const uint32_t op = script[step] % 8, arg = script[step] / 8;  // arg 0..31
    bool ok[3] = {true, true, true};
    if (op == 0) {
      // A Rice block with parameter arg, of 8 * (arg + 1) values.
      const uint32_t n = 8 * (arg + 1);
      ok[0] = VELL__bitreader_take_rice_signed_block(block, a.data(), n, arg);
      ok[1] = VELL__bitreader_take_rice_signed_block_portable(portable, b.data(), n, arg);
      for (uint32_t i = 0; i < n && ok[2]; i++) ok[2] = VELL__bitreader_take_rice_signed(single, &c[i], arg);
      check(ok[0] == ok[1] && ok[1] == ok[2]);
      if (!ok[0]) break;
      check(std::memcmp(a.data(), c.data(), n * 4) == 0 && std::memcmp(b.data(), c.data(), n * 4) == 0);
    } else {
      for (int i = 0; i < 3; i++) {
        VELL__BitReader *br = readers[i];
        uint32_t u32;
        uint64_t u64;
        int32_t i32;
        uint8_t raw[8], bytes[32];
        uint32_t rawlen = 0;
        switch (op) {
          case 1: ok[i] = VELL__bitreader_take_raw_uint32(br, &u32, arg + 1); break;
          case 2: ok[i] = VELL__bitreader_take_raw_int32(br, &i32, arg); break;
          case 3: ok[i] = VELL__bitreader_take_raw_uint64(br, &u64, 2 * arg + 1); break;
          case 4: ok[i] = VELL__bitreader_take_unary(br, &u32); break;
          case 5: ok[i] = VELL__bitreader_take_utf8_uint64(br, &u64, raw, &rawlen); break;
          case 6: ok[i] = VELL__bitreader_take_utf8_uint32(br, &u32, raw, &rawlen); break;
          default:
            if (!VELL__bitreader_is_byte_aligned(br)) {
              ok[i] = VELL__bitreader_skip_bits(br, VELL__bitreader_bits_to_byte_boundary(br));
            }
            if (ok[i]) ok[i] = VELL__bitreader_take_bytes(br, bytes, arg);
            if (ok[i]) VELL__bitreader_crc16_start(br, 0);
            break;
        }
      }
      check(ok[0] == ok[1] && ok[1] == ok[2]);
      if (!ok[0]) break;
    }
    for (VELL__BitReader *x : {block, portable}) {
      check(x->consumed_words == single->consumed_words && x->consumed_bits == single->consumed_bits &&
            x->crc16 == single->crc16 && x->crc16_position == single->crc16_position);
    }
  }
  for (VELL__BitReader *br : readers) VELL__bitreader_delete(br);
  return 0;
}
