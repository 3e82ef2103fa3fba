/*
 * Checks the bit writer and bit reader against each other and against bytes, states and CRCs
 * worked out in advance. The round-trip test draws random operations from a table, writes them,
 * and reads the stream back through sources that deliver different chunk sizes. The Rice tests
 * feed the same values to the dispatched block routine, the portable one and the single-code one
 * and require equal values, bits and internal counters. The remaining tests cover fixed fields,
 * failing input, buffer growth, number coding and printed dumps. Random generators have fixed
 * seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/bitreader.h"
#include "encoder/bitwriter.h"
#include "common/crc.h"
#include "support/byte_source.h"

namespace {

// ---- helpers ----------------------------------------------------------------------------------

struct Writer {
  VELL__BitWriter *bw = VELL__bitwriter_new();
  Writer() { EXPECT_TRUE(VELL__bitwriter_init(bw)); }
  ~Writer() { VELL__bitwriter_delete(bw); }
  // Pads to a byte boundary and returns every byte written.
  std::vector<uint8_t> bytes() {
    // Padding comes first because get_buffer refuses a stream that ends inside a byte. The bytes
    // are copied out before the release, and the writer can still be asked for its CRC afterwards.
    EXPECT_TRUE(VELL__bitwriter_pad_to_byte(bw));
    const uint8_t *p;
    size_t n;
    EXPECT_TRUE(VELL__bitwriter_get_buffer(bw, &p, &n));
    std::vector<uint8_t> out(p, p + n);
    VELL__bitwriter_release_buffer(bw);
    return out;
  }
};

// Pairs a bit reader with the in-memory source it pulls from. The address of source is handed to
// the reader as callback data, so a Reader has to stay where it was built and source has to live
// as long as br.
struct Reader {
  ByteSource source;
  VELL__BitReader *br = VELL__bitreader_new();
  Reader(std::vector<uint8_t> data, size_t chunk) {
    source.data = std::move(data);
    source.chunk = chunk;
    VELL__processor_info cpu{};
    VELL__processor_info_query(&cpu);
    EXPECT_TRUE(VELL__bitreader_init(br, cpu, byte_source_read, &source));
  }
  ~Reader() { VELL__bitreader_delete(br); }
  uint32_t u32(uint32_t bits) {
    // The preset value exposes a read that reports success without storing a result, which matters
    // for the 0-bit reads expected to give 0.
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(VELL__bitreader_take_raw_uint32(br, &v, bits));
    return v;
  }
};

// Runs a print function on a memory stream and returns its text. open_memstream has filled in text
// and size by the time the stream is closed, so they are read after fclose, and the buffer it
// allocated is freed here.
std::string capture(void (*fn)(const void *, FILE *), const void *object) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  fn(object, out);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Maps even codes to 0, 1, 2 and odd ones to -1, -2, -3: 5 gives 2 with all bits inverted, which
// is -3, and 0xFFFFFFFF gives INT32_MIN.
int32_t unfold(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))); }

// A signed value whose Rice code with parameter k has a unary part of at most max_q.
int32_t rice_value(std::mt19937_64 &rng, uint32_t k, uint32_t max_q) {
  // Largest quotient that still fits 32 bits beside k low bits; at k = 30 it is 3, even if max_q
  // is larger. k has to stay below 32 for the shift to be defined.
  uint32_t q_limit = 0xFFFFFFFFu >> k;
  if (max_q < q_limit) q_limit = max_q;
  uint32_t q = static_cast<uint32_t>(rng() % (uint64_t{q_limit} + 1));
  // Mostly short codes, as in real residuals.
  if (rng() % 4 != 0 && q > 3) q %= 4;
  uint32_t low = k == 0 ? 0 : static_cast<uint32_t>(rng()) & ((1u << k) - 1);
  return unfold((q << k) | low);
}

// ---- round trip of every primitive -------------------------------------------------------------

enum class Kind { kRawU32, kRawI32, kRawU64, kLe32, kUnary, kZeroes, kRice, kRiceBlock,
                  kUtf8_32, kUtf8_64, kBytes, kSkip };

// One operation with the data to write and to expect back. value holds any plain number, signed
// ones sign-extended to 64 bits; block holds Rice values, a single one for kRice.
struct Op {
  explicit Op(Kind k) : kind(k) {}
  Kind kind;
  uint64_t value = 0;
  uint32_t bits = 0;  // field width, unary count, Rice parameter or byte count
  std::vector<int32_t> block;
  std::vector<uint8_t> bytes;
};

// Describes one kind: make draws a random operation within the limits that kind can write and read
// back.
struct KindInfo {
  Kind kind;
  const char *name;
  bool moves_whole_bytes;  // skips or copies words without folding them into the CRC
  Op (*make)(std::mt19937_64 &);
};

// Takes the top bits of a draw. Zero is handled apart because shifting a 64-bit value by 64 is
// undefined.
uint64_t bits_value(std::mt19937_64 &rng, uint32_t bits) {
  return bits == 0 ? 0 : rng() >> (64 - bits);
}

const KindInfo kKinds[] = {
    {Kind::kRawU32, "raw uint32", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kRawU32};
       op.bits = static_cast<uint32_t>(rng() % 33);
       op.value = bits_value(rng, op.bits);
       return op;
     }},
    {Kind::kRawI32, "raw int32", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kRawI32};
       op.bits = static_cast<uint32_t>(rng() % 33);
       int64_t v = 0;
       if (op.bits > 0) {
         // For 5 bits the range is -16..15. Working in 64 bits lets the 32-bit case form 2^31
         // without overflow, and half the draws take an extreme, where sign extension errors show.
         int64_t lo = -(int64_t{1} << (op.bits - 1)), hi = (int64_t{1} << (op.bits - 1)) - 1;
         switch (rng() % 4) {
           case 0: v = lo; break;
           case 1: v = hi; break;
           default: v = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
         }
       }
       op.value = static_cast<uint64_t>(v);
       return op;
     }},
    {Kind::kRawU64, "raw uint64", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kRawU64};
       op.bits = static_cast<uint32_t>(rng() % 65);
       op.value = bits_value(rng, op.bits);
       return op;
     }},
    {Kind::kLe32, "uint32 little-endian", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kLe32};
       op.value = static_cast<uint32_t>(rng());
       return op;
     }},
    {Kind::kUnary, "unary", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kUnary};
       // One draw in three ranges up to 129 zeros, long enough to span several 32-bit words; the
       // others stay below 8.
       op.bits = static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 130 : rng() % 8);
       return op;
     }},
    {Kind::kZeroes, "zero run", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kZeroes};
       op.bits = static_cast<uint32_t>(rng() % 100);
       return op;
     }},
    {Kind::kRice, "rice", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kRice};
       op.bits = static_cast<uint32_t>(rng() % 31);
       op.block.push_back(rice_value(rng, op.bits, 80));
       return op;
     }},
    {Kind::kRiceBlock, "rice block", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kRiceBlock};
       op.bits = static_cast<uint32_t>(rng() % 31);
       size_t n = rng() % 200;
       for (size_t i = 0; i < n; i++) op.block.push_back(rice_value(rng, op.bits, 70));
       // INT32_MIN folds to 0xFFFFFFFF, whose unary part at parameter 26 is 63 zeros; at parameter
       // 0 it would be 4294967295.
       if (op.bits >= 26 && n > 2) op.block[0] = INT32_MIN, op.block[1] = INT32_MAX;
       return op;
     }},
    {Kind::kUtf8_32, "coded uint32", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kUtf8_32};
       // At most 31 bits, since the 32-bit form ends at 0x7FFFFFFF; the 64-bit form below takes up
       // to 36.
       op.value = bits_value(rng, static_cast<uint32_t>(rng() % 32));
       return op;
     }},
    {Kind::kUtf8_64, "coded uint64", false,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kUtf8_64};
       op.value = bits_value(rng, static_cast<uint32_t>(rng() % 37));
       return op;
     }},
    {Kind::kBytes, "byte block", true,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kBytes};
       op.bytes.resize(rng() % 23);
       for (auto &b : op.bytes) b = static_cast<uint8_t>(rng());
       return op;
     }},
    {Kind::kSkip, "skipped bits", true,
     [](std::mt19937_64 &rng) {
       Op op{Kind::kSkip};
       op.bits = static_cast<uint32_t>(rng() % 90);
       return op;
     }},
};

// Writes one operation in the form read_op expects. It returns void because the fatal ASSERT
// macros need that, and callers wrap it in ASSERT_NO_FATAL_FAILURE so that a failure in here also
// stops them.
void write_op(VELL__BitWriter *bw, const Op &op) {
  switch (op.kind) {
    case Kind::kRawU32:
      ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, static_cast<uint32_t>(op.value), op.bits));
      break;
    case Kind::kRawI32:
      ASSERT_TRUE(VELL__bitwriter_append_raw_int32(
          bw, static_cast<int32_t>(static_cast<int64_t>(op.value)), op.bits));
      break;
    case Kind::kRawU64:
      ASSERT_TRUE(VELL__bitwriter_append_raw_uint64(bw, op.value, op.bits));
      break;
    case Kind::kLe32:
      ASSERT_TRUE(VELL__bitwriter_append_uint32_le(bw, static_cast<uint32_t>(op.value)));
      break;
    case Kind::kUnary:
      ASSERT_TRUE(VELL__bitwriter_append_unary(bw, op.bits));
      break;
    case Kind::kZeroes:
      ASSERT_TRUE(VELL__bitwriter_append_zeroes(bw, op.bits));
      break;
    case Kind::kRice:
      ASSERT_TRUE(VELL__bitwriter_append_rice_signed(bw, op.block[0], op.bits));
      break;
    case Kind::kRiceBlock:
      ASSERT_TRUE(VELL__bitwriter_append_rice_signed_block(
          bw, op.block.data(), static_cast<uint32_t>(op.block.size()), op.bits));
      break;
    case Kind::kUtf8_32:
      ASSERT_TRUE(VELL__bitwriter_append_utf8_uint32(bw, static_cast<uint32_t>(op.value)));
      break;
    case Kind::kUtf8_64:
      ASSERT_TRUE(VELL__bitwriter_append_utf8_uint64(bw, op.value));
      break;
    case Kind::kBytes:
      // The padding length depends on what came before; read_op skips the same distance before it
      // reads the bytes.
      ASSERT_TRUE(VELL__bitwriter_pad_to_byte(bw));
      ASSERT_TRUE(VELL__bitwriter_append_bytes(bw, op.bytes.data(),
                                               static_cast<uint32_t>(op.bytes.size())));
      break;
    case Kind::kSkip:
      // Up to 89 bits go out in pieces of at most 32, such as 32, 32 and 25. The pattern is
      // nonzero, so a skip of the wrong length tends to disturb the reads that follow. n is at
      // least 1 here, which keeps the shift below 32.
      for (uint32_t left = op.bits; left > 0;) {
        uint32_t n = left < 32 ? left : 32;
        ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xA5A5A5A5u >> (32 - n), n));
        left -= n;
      }
      break;
  }
}

// Reads one operation back and compares it. Failed reads are fatal, while wrong values are
// recorded as EXPECT failures that the caller has to look for itself.
void read_op(VELL__BitReader *br, const Op &op) {
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  switch (op.kind) {
    case Kind::kRawU32:
      ASSERT_TRUE(VELL__bitreader_take_raw_uint32(br, &u32, op.bits));
      EXPECT_EQ(u32, op.value) << op.bits << " bits";
      break;
    case Kind::kRawI32:
      ASSERT_TRUE(VELL__bitreader_take_raw_int32(br, &i32, op.bits));
      EXPECT_EQ(i32, static_cast<int64_t>(op.value)) << op.bits << " bits";
      break;
    case Kind::kRawU64:
      ASSERT_TRUE(VELL__bitreader_take_raw_uint64(br, &u64, op.bits));
      EXPECT_EQ(u64, op.value) << op.bits << " bits";
      break;
    case Kind::kLe32:
      ASSERT_TRUE(VELL__bitreader_take_uint32_le(br, &u32));
      EXPECT_EQ(u32, op.value);
      break;
    case Kind::kUnary:
      ASSERT_TRUE(VELL__bitreader_take_unary(br, &u32));
      EXPECT_EQ(u32, op.bits);
      break;
    case Kind::kZeroes:
      for (uint32_t left = op.bits; left > 0;) {
        uint32_t n = left < 32 ? left : 32;
        ASSERT_TRUE(VELL__bitreader_take_raw_uint32(br, &u32, n));
        EXPECT_EQ(u32, 0u);
        left -= n;
      }
      break;
    case Kind::kRice:
      ASSERT_TRUE(VELL__bitreader_take_rice_signed(br, &i32, op.bits));
      EXPECT_EQ(i32, op.block[0]) << "parameter " << op.bits;
      break;
    case Kind::kRiceBlock: {
      // One extra element past the block holds a marker, which shows a store beyond the requested
      // count; it is dropped before the comparison.
      std::vector<int32_t> got(op.block.size() + 1, 0x5EED);
      ASSERT_TRUE(VELL__bitreader_take_rice_signed_block(
          br, got.data(), static_cast<uint32_t>(op.block.size()), op.bits));
      EXPECT_EQ(got.back(), 0x5EED) << "wrote past the block";
      got.pop_back();
      EXPECT_EQ(got, op.block) << "parameter " << op.bits;
      break;
    }
    case Kind::kUtf8_32:
      ASSERT_TRUE(VELL__bitreader_take_utf8_uint32(br, &u32, nullptr, nullptr));
      EXPECT_EQ(u32, op.value);
      break;
    case Kind::kUtf8_64:
      ASSERT_TRUE(VELL__bitreader_take_utf8_uint64(br, &u64, nullptr, nullptr));
      EXPECT_EQ(u64, op.value);
      break;
    case Kind::kBytes: {
      if (!VELL__bitreader_is_byte_aligned(br)) {
        ASSERT_TRUE(VELL__bitreader_skip_bits(br, VELL__bitreader_bits_to_byte_boundary(br)));
      }
      std::vector<uint8_t> got(op.bytes.size());
      ASSERT_TRUE(VELL__bitreader_take_bytes(br, got.data(), static_cast<uint32_t>(got.size())));
      EXPECT_EQ(got, op.bytes);
      break;
    }
    case Kind::kSkip:
      ASSERT_TRUE(VELL__bitreader_skip_bits(br, op.bits));
      break;
  }
}

// Random sequences of every primitive (or of those the CRC follows), written, then read back
// through sources of several chunk sizes; one byte per call puts a refill at every edge.
TEST(BitIo, RoundTripEveryPrimitive) {
  for (bool with_byte_moves : {false, true}) {
    std::mt19937_64 rng(with_byte_moves ? 11 : 7);
    std::vector<Op> ops;
    while (ops.size() < 4000) {
      const KindInfo &k = kKinds[rng() % std::size(kKinds)];
      if (k.moves_whole_bytes && !with_byte_moves) continue;
      ops.push_back(k.make(rng));
    }
    Writer w;
    for (const Op &op : ops) ASSERT_NO_FATAL_FAILURE(write_op(w.bw, op));
    std::vector<uint8_t> bytes = w.bytes();
    // The reader's buffer is 2048 words, or 8192 bytes, so this length makes it refill and reuse
    // the buffer more than once.
    ASSERT_GT(bytes.size(), 2 * 8192u) << "the stream must cross the reader's buffer size";
    uint16_t writer_crc = 0;
    ASSERT_TRUE(VELL__bitwriter_crc16(w.bw, &writer_crc));
    EXPECT_EQ(writer_crc, VELL__crc16_compute(bytes.data(), static_cast<uint32_t>(bytes.size())));

    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{1000}, bytes.size()}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + (with_byte_moves ? ", byte moves" : ""));
      Reader r(bytes, chunk);
      VELL__bitreader_crc16_start(r.br, 0);
      for (size_t i = 0; i < ops.size(); i++) {
        const Op &op = ops[i];
        ASSERT_NO_FATAL_FAILURE(read_op(r.br, op))
            << "op " << i << " (" << kKinds[static_cast<int>(op.kind)].name << ")";
        // A wrong value may leave later reads out of step, so the test stops at the first one
        // rather than report thousands.
        if (HasFailure()) return;
      }
      // The stream was padded with zeros up to a byte; once those are read, nothing may remain.
      uint32_t pad = 0;
      if (!VELL__bitreader_is_byte_aligned(r.br)) {
        uint32_t n = VELL__bitreader_bits_to_byte_boundary(r.br);
        ASSERT_TRUE(VELL__bitreader_take_raw_uint32(r.br, &pad, n));
      }
      EXPECT_EQ(pad, 0u);
      EXPECT_EQ(VELL__bitreader_unconsumed_bits(r.br), 0u);
      if (!with_byte_moves) {
        EXPECT_EQ(VELL__bitreader_crc16_value(r.br), writer_crc);
      }
      uint32_t extra;
      EXPECT_FALSE(VELL__bitreader_take_raw_uint32(r.br, &extra, 1)) << "read past the end";
    }
  }
}

// ---- the Rice block paths against value-by-value coding ----------------------------------------

TEST(BitIo, RiceBlockReadEqualsSingleReads) {
  std::mt19937_64 rng(3);
  for (uint32_t k = 0; k <= 31; k++) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{1 << 20}}) {
      SCOPED_TRACE("parameter " + std::to_string(k) + ", chunk " + std::to_string(chunk));
      // 1 to 3 lead bytes, where CRC tracking starts inside the first word, a skew of 0 to 7
      // bits, then blocks of random sizes with some long unary parts.
      uint32_t lead = 1 + static_cast<uint32_t>(rng() % 3);
      uint32_t skew = static_cast<uint32_t>(rng() % 8);
      std::vector<std::vector<int32_t>> blocks(20);
      Writer w;
      ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w.bw, 0xFFFFFF >> (24 - 8 * lead), 8 * lead));
      ASSERT_TRUE(VELL__bitwriter_append_zeroes(w.bw, skew));
      for (auto &b : blocks) {
        b.resize(rng() % 700);
        // About one value in 16 may have a unary part of up to 100, the others at most 3; at high
        // parameters the 32-bit limit in rice_value cuts this further.
        for (auto &v : b) v = rice_value(rng, k, rng() % 16 == 0 ? 100 : 3);
        ASSERT_TRUE(VELL__bitwriter_append_rice_signed_block(w.bw, b.data(),
                                                             static_cast<uint32_t>(b.size()), k));
      }
      std::vector<uint8_t> bytes = w.bytes();
      // The block read as dispatched (with BMI2/LZCNT where present), its portable twin, and
      // value-by-value reads.
      Reader block_reader(bytes, chunk), portable_reader(bytes, chunk), single_reader(bytes, chunk);
      // The three readers must start alike. The CRC starts right after the lead bytes, at a byte
      // boundary and from a nonzero value, and the skew bits read next already belong to the
      // tracked span.
      for (Reader *r : {&block_reader, &portable_reader, &single_reader}) {
        r->u32(8 * lead);
        VELL__bitreader_crc16_start(r->br, 0x1234);
        r->u32(skew);
      }
      for (const auto &b : blocks) {
        const uint32_t n = static_cast<uint32_t>(b.size());
        std::vector<int32_t> from_block(n), from_portable(n), from_singles(n);
        ASSERT_TRUE(VELL__bitreader_take_rice_signed_block(block_reader.br, from_block.data(), n, k));
        ASSERT_TRUE(VELL__bitreader_take_rice_signed_block_portable(portable_reader.br,
                                                                    from_portable.data(), n, k));
        for (auto &v : from_singles) {
          ASSERT_TRUE(VELL__bitreader_take_rice_signed(single_reader.br, &v, k));
        }
        ASSERT_EQ(from_block, b);
        ASSERT_EQ(from_portable, b);
        ASSERT_EQ(from_singles, b);
        // Equal values are not enough: words, partial bytes, read position and the CRC's own
        // progress must agree too, so that block and single reads can follow one another in any
        // order. Checking after each block catches a difference that later reads could even out.
        const VELL__BitReader &y = *single_reader.br;
        for (const VELL__BitReader *x : {block_reader.br, portable_reader.br}) {
          ASSERT_EQ(x->consumed_words, y.consumed_words);
          ASSERT_EQ(x->consumed_bits, y.consumed_bits);
          ASSERT_EQ(x->words, y.words);
          ASSERT_EQ(x->bytes, y.bytes);
          ASSERT_EQ(x->crc16, y.crc16);
          ASSERT_EQ(x->crc16_position, y.crc16_position);
        }
      }
      // The whole tracked span, from the start byte to the last byte boundary.
      while (!VELL__bitreader_is_byte_aligned(block_reader.br)) block_reader.u32(1);
      // Nothing but padding follows the blocks, so the source has been drained by now and total
      // bits minus unread bits give the read position in the stream.
      size_t end = (bytes.size() * 8 - VELL__bitreader_unconsumed_bits(block_reader.br)) / 8;
      size_t start = lead;
      uint16_t expected = VELL__crc16_update_block(bytes.data() + start,
                                                   static_cast<uint32_t>(end - start), 0x1234);
      EXPECT_EQ(VELL__bitreader_crc16_value(block_reader.br), expected);
    }
  }
}

TEST(BitIo, RiceBlockWriteEqualsSingleWrites) {
  std::mt19937_64 rng(5);
  for (uint32_t k = 0; k <= 31; k++) {
    SCOPED_TRACE("parameter " + std::to_string(k));
    // The block writer as dispatched (AVX2 where present), its portable twin, and one code at
    // a time.
    Writer block, portable, singles;
    uint32_t prefix = 1 + static_cast<uint32_t>(rng() % 31);
    for (Writer *w : {&block, &portable, &singles}) {
      ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w->bw, 0x5A5A5A5Au >> (32 - prefix), prefix));
    }
    uint64_t expected_bits = prefix;
    // Blocks of every small size and a few long ones (enough to grow the writer past its first
    // capacity at small parameters), each after a field of 0 to 31 bits so that blocks start at
    // every bit offset, as partitions do after their parameter.
    for (int segment = 0; segment < 40; segment++) {
      const uint32_t field = static_cast<uint32_t>(rng() % 32);
      const uint32_t field_value = static_cast<uint32_t>(rng()) & ((uint64_t{1} << field) - 1);
      size_t size = segment < 20 ? static_cast<size_t>(segment) : static_cast<size_t>(rng() % 700);
      // At parameter 3 a code has at least 4 bits, so 100000 of them need 400000 bits and outgrow
      // the first 8192 words, which hold 262144.
      if (segment == 39) size = k < 4 ? 100000 : 3000;
      std::vector<int32_t> vals(size);
      // Mostly short codes; some runs of unary parts too long to share the fast path.
      const uint32_t long_q = segment % 3 == 0 ? 90 : 3;
      for (auto &v : vals) v = rice_value(rng, k, rng() % 16 == 0 ? long_q : 3);
      // From parameter 26 up the extremes have at most 63 zeros in their unary part. Below that
      // they are left out, also because rice_bits wraps for INT32_MIN at parameter 0.
      if (k >= 26 && size >= 2) vals[0] = INT32_MIN, vals[1] = INT32_MAX;
      for (Writer *w : {&block, &portable, &singles}) {
        ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w->bw, field_value, field));
      }
      expected_bits += field;
      const uint32_t n = static_cast<uint32_t>(vals.size());
      ASSERT_TRUE(VELL__bitwriter_append_rice_signed_block(block.bw, vals.data(), n, k));
      ASSERT_TRUE(VELL__bitwriter_append_rice_signed_block_portable(portable.bw, vals.data(), n, k));
      for (int32_t v : vals) {
        ASSERT_TRUE(VELL__bitwriter_append_rice_signed(singles.bw, v, k));
        // Adds up the predicted code lengths, so rice_bits is checked against what the writers
        // produce.
        expected_bits += VELL__bitwriter_rice_bits(v, k);
      }
      for (Writer *w : {&block, &portable}) {
        ASSERT_EQ(VELL__bitwriter_total_bits(w->bw), expected_bits) << "segment " << segment;
        ASSERT_EQ(w->bw->bits, singles.bw->bits);
        // Just the pending low bits of accum are compared, as what lies above them carries no
        // stream data. With nothing pending the mask would need a shift by 32, which is undefined.
        if (w->bw->bits > 0) {
          uint32_t mask = 0xFFFFFFFFu >> (32 - w->bw->bits);
          ASSERT_EQ(w->bw->accum & mask, singles.bw->accum & mask) << "segment " << segment;
        }
      }
    }
    // The checks in the loop cover lengths and pending bits; the full contents are compared here,
    // after padding.
    const std::vector<uint8_t> expected = singles.bytes();
    EXPECT_EQ(block.bytes(), expected);
    EXPECT_EQ(portable.bytes(), expected);
  }
}

// ---- reader known values -----------------------------------------------------------------------

TEST(BitReader, FieldsAcrossThePartialWord) {
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}}) {
    // Five bytes fill one word and leave one byte in a partial word. The 24-bit field takes the
    // last 20 bits of the word and 4 bits of the fifth byte, and 40 - 36 = 4 bits remain.
    Reader r({0x12, 0x34, 0x56, 0x78, 0x9A}, chunk);
    EXPECT_EQ(r.u32(0), 0u);
    EXPECT_EQ(VELL__bitreader_unconsumed_bits(r.br), 0u) << "a 0-bit read needs no input";
    EXPECT_EQ(r.u32(12), 0x123u);
    EXPECT_EQ(r.u32(0), 0u);
    EXPECT_EQ(r.u32(24), 0x456789u);
    EXPECT_EQ(VELL__bitreader_unconsumed_bits(r.br), 4u);
    EXPECT_EQ(r.br->words, 1u);
    EXPECT_EQ(r.br->bytes, 1u);
    EXPECT_EQ(VELL__bitreader_bits_to_byte_boundary(r.br), 4u);
  }
}

TEST(BitReader, SignedUnaryAndCrc) {
  Reader r({0xF0}, 1);
  int32_t v;
  ASSERT_TRUE(VELL__bitreader_take_raw_int32(r.br, &v, 5));  // 11110
  EXPECT_EQ(v, -2);

  // 40 zero bits and a one bit, then 0xAB: the unary run crosses the partial word at every
  // refill when bytes arrive one at a time.
  for (size_t chunk : {size_t{1}, size_t{6}}) {
    Reader u({0, 0, 0, 0, 0, 0x80, 0xAB}, chunk);
    uint32_t count;
    ASSERT_TRUE(VELL__bitreader_take_unary(u.br, &count));
    EXPECT_EQ(count, 40u);
    // Seven bits of the 0x80 byte are left; the remainder by 8 ignores any whole byte fetched
    // ahead.
    EXPECT_EQ(VELL__bitreader_unconsumed_bits(u.br) % 8, 7u);
    u.u32(7);
    EXPECT_EQ(u.u32(8), 0xABu);
  }

  // The CRC covers the two bytes consumed and not the third, unread one. The writer test gets the
  // same 0x1C for FF F8.
  Reader c({0xFF, 0xF8, 0x00}, 1);
  VELL__bitreader_crc16_start(c.br, 0);
  c.u32(8);
  c.u32(8);
  EXPECT_EQ(VELL__bitreader_crc16_value(c.br), 0x1C);
}

// Each row gives coded bytes, the reader to use, and the value and byte count expected. C2 80 is 2
// shifted left by 6, which is 0x80; after FE the number sits in six groups of 6 bits, so 82
// followed by five 80 bytes is 2 shifted left by 30, or 0x80000000.
TEST(BitReader, CodedNumbers) {
  struct Case {
    std::vector<uint8_t> in;
    bool sample_number;
    uint64_t value;
    uint32_t consumed;  // bytes, all recorded in raw
  };
  // An invalid sequence is not a failed read: the call returns true and stores all ones. No valid
  // number collides, as the 32-bit form ends at 0x7FFFFFFF and the 64-bit form at 0xFFFFFFFFF.
  const uint64_t bad32 = 0xFFFFFFFF, bad64 = 0xFFFFFFFFFFFFFFFF;
  const Case cases[] = {
      {{0x7F}, false, 0x7F, 1},
      {{0xC2, 0x80}, false, 0x80, 2},
      {{0xC0, 0x80}, false, 0, 2},  // over-long forms are accepted
      {{0x80, 0x81}, false, 1, 2},  // bit 6 of the first byte is not examined
      {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, false, 0x7FFFFFFF, 6},
      {{0xFE, 0x80}, false, bad32, 1},
      {{0xFF}, false, bad32, 1},
      {{0xE0, 0xA0, 0x41}, false, bad32, 3},  // third byte is not 10xxxxxx
      {{0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, true, 0xFFFFFFFFF, 7},
      {{0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}, true, 0x80000000, 7},
      {{0xFF, 0x80}, true, bad64, 1},
      {{0xC2, 0xC0}, true, bad64, 2},
  };
  for (const Case &c : cases) {
    Reader r(c.in, 1);
    uint8_t raw[8] = {};
    uint32_t rawlen = 0;
    uint64_t v;
    if (c.sample_number) {
      ASSERT_TRUE(VELL__bitreader_take_utf8_uint64(r.br, &v, raw, &rawlen));
    } else {
      uint32_t v32;
      ASSERT_TRUE(VELL__bitreader_take_utf8_uint32(r.br, &v32, raw, &rawlen));
      v = v32;
    }
    EXPECT_EQ(v, c.value) << std::hex << int{c.in[0]};
    // A rejected sequence is consumed up to and including the byte that broke it, and raw holds
    // those same bytes.
    ASSERT_EQ(rawlen, c.consumed) << std::hex << int{c.in[0]};
    EXPECT_EQ(0, std::memcmp(raw, c.in.data(), rawlen));
    EXPECT_EQ(r.source.position * 8 - VELL__bitreader_unconsumed_bits(r.br), c.consumed * 8);
  }
}

// Covers three ways a read can fail: input that ends inside a field, a reader that was never
// initialised, and a callback that fails once and then recovers.
TEST(BitReader, FailedReadsAndRefills) {
  // Each read kind fails when the input ends inside its field.
  struct Case {
    const char *name;
    std::vector<uint8_t> in;
    bool (*read)(VELL__BitReader *);
  };
  // Each input is too short, such as 16 bits for a 17-bit field or 64 bits for a skip of 70. The
  // truncated number FE 80 makes the call return false, unlike the invalid bytes in the test
  // above.
  const Case cases[] = {
      {"raw uint32", {0xFF, 0xFF},
       [](VELL__BitReader *br) { uint32_t v; return VELL__bitreader_take_raw_uint32(br, &v, 17); }},
      {"raw uint64", {1, 2, 3, 4},
       [](VELL__BitReader *br) { uint64_t v; return VELL__bitreader_take_raw_uint64(br, &v, 40); }},
      {"uint32 le", {1, 2, 3},
       [](VELL__BitReader *br) { uint32_t v; return VELL__bitreader_take_uint32_le(br, &v); }},
      {"unary", {0, 0, 0, 0, 0},
       [](VELL__BitReader *br) { uint32_t v; return VELL__bitreader_take_unary(br, &v); }},
      {"rice block", {0xFF},  // two codes of parameter 3, four asked for
       [](VELL__BitReader *br) {
         int32_t v[4];
         return VELL__bitreader_take_rice_signed_block(br, v, 4, 3);
       }},
      {"bytes", {1, 2, 3, 4, 5, 6, 7, 8},
       [](VELL__BitReader *br) { uint8_t v[9]; return VELL__bitreader_take_bytes(br, v, 9); }},
      {"skip", {1, 2, 3, 4, 5, 6, 7, 8},
       [](VELL__BitReader *br) { return VELL__bitreader_skip_bits(br, 70); }},
      {"coded number", {0xFE, 0x80},
       [](VELL__BitReader *br) {
         uint64_t v;
         return VELL__bitreader_take_utf8_uint64(br, &v, nullptr, nullptr);
       }},
  };
  for (const Case &c : cases) {
    for (size_t chunk : {size_t{1}, size_t{64}}) {
      Reader r(c.in, chunk);
      EXPECT_FALSE(c.read(r.br)) << c.name;
    }
  }
  int32_t none;
  Reader empty({}, 1);
  EXPECT_TRUE(VELL__bitreader_take_rice_signed_block(empty.br, &none, 0, 5));
  EXPECT_EQ(empty.source.calls, 0u) << "an empty block reads nothing";

  // A reader without a buffer has no room to fill: it fails without calling back.
  VELL__BitReader *bare = VELL__bitreader_new();
  uint32_t v;
  EXPECT_FALSE(VELL__bitreader_take_raw_uint32(bare, &v, 1));
  VELL__bitreader_delete(bare);

  // A refill that fails leaves the bytes already held intact for the next one.
  struct Flaky {
    uint8_t data[3] = {0x12, 0x34, 0x56};
    int call = 0;
    size_t pos = 0;
  } flaky;
  auto flaky_read = [](uint8_t buffer[], size_t *bytes, void *cd) {
    auto *f = static_cast<Flaky *>(cd);
    // The first call delivers 0x12, the second fails, and later calls deliver the rest until the
    // data is used up.
    if (f->call++ == 1 || f->pos == 3) return false;
    buffer[0] = f->data[f->pos++];
    *bytes = 1;
    return true;
  };
  VELL__BitReader *br = VELL__bitreader_new();
  ASSERT_TRUE(VELL__bitreader_init(br, VELL__processor_info{}, flaky_read, &flaky));
  // The failed 16-bit read must not consume 0x12: the 24-bit read after it starts there and gets
  // 0x123456.
  EXPECT_FALSE(VELL__bitreader_take_raw_uint32(br, &v, 16));
  ASSERT_TRUE(VELL__bitreader_take_raw_uint32(br, &v, 24));
  EXPECT_EQ(v, 0x123456u);
  VELL__bitreader_delete(br);
}

TEST(BitReader, Print) {
  EXPECT_EQ(capture([](const void *, FILE *f) { VELL__bitreader_print(nullptr, f); }, nullptr),
            "bitreader is NULL\n");
  // Three consumed bits appear as dots followed by the 29 remaining bits of the first word; the
  // fifth byte, 0xC0, is shown as a partial word of 8 digits.
  Reader r({0xA0, 0x00, 0x00, 0x01, 0xC0}, 5);
  r.u32(3);
  std::string text = capture(
      [](const void *p, FILE *f) { VELL__bitreader_print(static_cast<const VELL__BitReader *>(p), f); },
      r.br);
  EXPECT_EQ(text,
            "bitreader: capacity=2048 words=1 bytes=1 consumed: words=0, bits=3\n"
            "00000000: ...00000000000000000000000000001\n"
            "00000001: 11000000\n");
}

// ---- writer known values -----------------------------------------------------------------------

TEST(BitWriter, PackingMostSignificantFirst) {
  Writer w;
  EXPECT_EQ(w.bw->capacity, 8192u);
  EXPECT_EQ(w.bw->words, 0u);
  EXPECT_EQ(w.bw->bits, 0u);
  VELL__BitWriter *bw = w.bw;
  // The first three fields, 1, 01 and 01010, form the byte 0xAA. All twelve together have 152
  // bits: four words and 24 pending bits.
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 1, 1));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 1, 2));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 10, 5));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xF0, 8));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0x2AA, 10));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xF, 4));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xAAAAAAAA, 32));
  ASSERT_TRUE(VELL__bitwriter_append_zeroes(bw, 4));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 3, 2));
  ASSERT_TRUE(VELL__bitwriter_append_zeroes(bw, 8));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint64(bw, 0xAAAAAAAADEADBEEF, 64));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xACE, 12));
  EXPECT_EQ(bw->words, 4u);
  EXPECT_EQ(bw->bits, 24u);
  const uint8_t expected[16] = {0xAA, 0xF0, 0xAA, 0xBE, 0xAA, 0xAA, 0xAA, 0xA8,
                                0x30, 0x0A, 0xAA, 0xAA, 0xAA, 0xAD, 0xEA, 0xDB};
  // Compared as bytes in memory, so completed words must already be stored most significant byte
  // first, whatever the host's order.
  EXPECT_EQ(0, std::memcmp(bw->buffer, expected, 16));
  EXPECT_EQ(bw->accum & 0xFFFFFF, 0xEEFACEu);
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0x3D, 6));
  EXPECT_EQ(bw->accum & 0x3FFFFFFF, 0x3BBEB3BDu);
  EXPECT_EQ(bw->bits, 30u);

  // 33 zero bits on an empty writer: one zero word and one pending bit.
  VELL__bitwriter_clear(bw);
  ASSERT_TRUE(VELL__bitwriter_append_zeroes(bw, 33));
  EXPECT_EQ(bw->words, 1u);
  EXPECT_EQ(bw->bits, 1u);
  EXPECT_EQ(bw->buffer[0], 0u);

  // Unary 40 (a zero run and a one bit); the Rice block 0, -1, 1 at parameter 0 is 1 01 001.
  VELL__bitwriter_clear(bw);
  ASSERT_TRUE(VELL__bitwriter_append_unary(bw, 40));
  EXPECT_EQ(VELL__bitwriter_total_bits(bw), 41u);
  EXPECT_EQ(bw->buffer[0], 0u);
  EXPECT_EQ(bw->accum & 0x1FF, 1u);
  VELL__bitwriter_clear(bw);
  const int32_t vals[] = {0, -1, 1};
  ASSERT_TRUE(VELL__bitwriter_append_rice_signed_block(bw, vals, 3, 0));
  EXPECT_EQ(bw->bits, 6u);
  EXPECT_EQ(bw->accum & 0x3F, 0b101001u);
  // -3 at parameter 2 folds to 5: 0 1 01.
  VELL__bitwriter_clear(bw);
  ASSERT_TRUE(VELL__bitwriter_append_rice_signed(bw, -3, 2));
  EXPECT_EQ(bw->bits, 4u);
  EXPECT_EQ(bw->accum & 0xF, 0b0101u);
  EXPECT_EQ(VELL__bitwriter_rice_bits(-3, 2), 4u);
  EXPECT_EQ(VELL__bitwriter_rice_bits(INT32_MIN, 0), 0u) << "1 + 0xFFFFFFFF wraps in 32 bits";
}

TEST(BitWriter, GrowsWhileBitsArePending) {
  Writer w;
  VELL__BitWriter *bw = w.bw;
  // Four pending bits put each 32-bit write across a word edge: 28 bits complete a word, 4 stay
  // pending. The first word thus becomes 0x5AAAAAAA and the last pending bits are 0xA.
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 5, 4));
  const uint32_t n = bw->capacity;
  for (uint32_t i = 0; i < n; i++) ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xAAAAAAAA, 32));
  EXPECT_EQ(VELL__bitwriter_total_bits(bw), n * 32 + 4);
  EXPECT_EQ(bw->capacity, 9216u);
  const uint8_t head[4] = {0x5A, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(0, std::memcmp(bw->buffer, head, 4));
  EXPECT_EQ(bw->accum & 0xF, 0xAu);
  VELL__bitwriter_clear(bw);
  EXPECT_EQ(bw->capacity, 9216u) << "clear keeps the grown buffer";
}

TEST(BitWriter, CodedNumbers) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // The values sit on both sides of each length boundary: 0x7FF is the last two-byte number and
  // 0x800 the first three-byte one.
  const Case cases[] = {
      {0x00, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {0xFFFFFFFFF, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const Case &c : cases) {
    for (bool wide : {false, true}) {
      // Above 0x7FFFFFFF a number needs seven bytes, which the 64-bit form alone is asked to
      // write; up to there both forms must give the same bytes.
      if (!wide && c.value > 0x7FFFFFFF) continue;
      Writer w;
      ASSERT_TRUE(wide ? VELL__bitwriter_append_utf8_uint64(w.bw, c.value)
                       : VELL__bitwriter_append_utf8_uint32(w.bw, static_cast<uint32_t>(c.value)));
      EXPECT_EQ(VELL__bitwriter_total_bits(w.bw), c.bytes.size() * 8);
      EXPECT_EQ(w.bytes(), c.bytes) << std::hex << c.value << (wide ? " (64)" : " (32)");
    }
  }
}

TEST(BitWriter, BufferAccessAndCrcs) {
  Writer w;
  VELL__BitWriter *bw = w.bw;
  const uint8_t *p;
  size_t n;
  uint8_t crc8;
  uint16_t crc16;
  // Twelve bits end inside a byte, so the buffer and both CRC calls must refuse; four more bits
  // complete FF F8 and all three succeed.
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xFFF, 12));
  EXPECT_FALSE(VELL__bitwriter_get_buffer(bw, &p, &n));
  EXPECT_FALSE(VELL__bitwriter_crc8(bw, &crc8));
  EXPECT_FALSE(VELL__bitwriter_crc16(bw, &crc16));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0x8, 4));
  ASSERT_TRUE(VELL__bitwriter_get_buffer(bw, &p, &n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0xF8);
  VELL__bitwriter_release_buffer(bw);
  EXPECT_EQ(VELL__bitwriter_total_bits(bw), 16u) << "pending bytes are not counted as written";
  ASSERT_TRUE(VELL__bitwriter_crc8(bw, &crc8));
  ASSERT_TRUE(VELL__bitwriter_crc16(bw, &crc16));
  EXPECT_EQ(crc8, 0x31);
  EXPECT_EQ(crc16, 0x1C);

  // Pending bytes just after the first capacity is used up.
  VELL__bitwriter_clear(bw);
  // 8192 words fill the initial buffer exactly, so the pending byte needs room beyond it when the
  // view is built, and the size must be 32769 bytes.
  for (uint32_t i = 0; i < 8192; i++) ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, i, 32));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(bw, 0xAB, 8));
  ASSERT_TRUE(VELL__bitwriter_get_buffer(bw, &p, &n));
  EXPECT_EQ(n, 8192u * 4 + 1);
  EXPECT_EQ(p[n - 1], 0xAB);
  EXPECT_EQ(p[n - 2], 0xFF);  // low byte of 8191
}

// Lengths that reach past 2^32 bits must be seen as too large, not wrap into a small growth
// test. The writer's counts are set as if it held nearly 2^32 words (with a little room left);
// worked out in 64 bits, every append below needs more than fits and refuses before touching
// the buffer, which is null here so that any store would fault.
TEST(BitWriter, HugeLengthsDoNotWrapTheGrowthTest) {
  Writer w;
  // The real buffer and capacity are set aside because the test overwrites them in the writer.
  uint32_t *real = w.bw->buffer;
  const uint32_t real_capacity = w.bw->capacity;
  struct Case {
    const char *name;
    bool (*append)(VELL__BitWriter *);
  };
  const Case cases[] = {
      {"zero run", [](VELL__BitWriter *b) { return VELL__bitwriter_append_zeroes(b, 0x2000); }},
      {"unary", [](VELL__BitWriter *b) { return VELL__bitwriter_append_unary(b, 0x2000); }},
      {"rice", [](VELL__BitWriter *b) { return VELL__bitwriter_append_rice_signed(b, INT32_MIN, 0); }},
      {"rice block", [](VELL__BitWriter *b) {
         const int32_t v[1] = {INT32_MIN};
         return VELL__bitwriter_append_rice_signed_block(b, v, 1, 0);
       }},
  };
  for (const Case &c : cases) {
    w.bw->words = 0xFFFFFF00u;
    w.bw->capacity = 0xFFFFFF10u;
    w.bw->bits = 3;
    w.bw->buffer = nullptr;
    EXPECT_FALSE(c.append(w.bw)) << c.name;
    EXPECT_EQ(w.bw->capacity, 0xFFFFFF10u) << c.name;
    EXPECT_EQ(w.bw->words, 0xFFFFFF00u) << c.name;
  }
  // The real buffer has to be back before the Writer is destroyed, so that delete releases it and
  // not the null pointer.
  w.bw->buffer = real;
  w.bw->capacity = real_capacity;
  VELL__bitwriter_clear(w.bw);
}

TEST(BitWriter, Print) {
  EXPECT_EQ(capture([](const void *, FILE *f) { VELL__bitwriter_print(nullptr, f); }, nullptr),
            "bitwriter is NULL\n");
  Writer w;
  // One full word and three pending bits: the dump prints the word in 32 digits and the pending
  // part in 3.
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w.bw, 0x80000001u, 32));
  ASSERT_TRUE(VELL__bitwriter_append_raw_uint32(w.bw, 0x5, 3));
  std::string text = capture(
      [](const void *p, FILE *f) { VELL__bitwriter_print(static_cast<const VELL__BitWriter *>(p), f); },
      w.bw);
  EXPECT_EQ(text,
            "bitwriter: capacity=8192 words=1 bits=3 total_bits=35\n"
            "00000000: 10000000000000000000000000000001\n"
            "00000001: 101\n");
}

}  // namespace
