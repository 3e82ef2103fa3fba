/*
 * Turns a description of a stream into its exact bytes, so that a test can choose header codes,
 * subframe types, partitions and padding, including values that disagree with the audio. encode
 * joins the head from stream_head to the frames from frames_bytes, which moves through the samples
 * by each frame's blocksize. Each frame gets a bit writer of its own, because its checksums are
 * taken from what that writer holds. A failed bit writer call ends the process. The audio makers
 * repeat their samples for the same seed, and quantized_lpc finds coefficients that an LPC
 * subframe can use.
 */
#include "support/stream_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/bitmath.h"
#include "common/fixed.h"
#include "common/lpc.h"
#include "common/md5.h"

namespace vell_test {

namespace {

// Unlike assert, this also stops builds with NDEBUG, so no test goes on with a half-written
// stream.
void require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "stream builder: %s failed\n", what);
    std::abort();
  }
}

// Owns its bit writer until destruction; copying is deleted because two owners would delete the
// same one twice.
struct Writer {
  VELL__BitWriter *bw;
  Writer() : bw(VELL__bitwriter_new()) { require(bw && VELL__bitwriter_init(bw), "bit writer init"); }
  ~Writer() { VELL__bitwriter_delete(bw); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  void u(uint32_t value, uint32_t bits) {
    require(VELL__bitwriter_append_raw_uint32(bw, value, bits), "raw append");
  }
  void s(int32_t value, uint32_t bits) {
    require(VELL__bitwriter_append_raw_int32(bw, value, bits), "signed append");
  }
  // Copies the content out before releasing the buffer, since the pointer belongs to the bit
  // writer.
  Bytes bytes() {
    const uint8_t *buffer;
    size_t count;
    require(VELL__bitwriter_get_buffer(bw, &buffer, &count), "get buffer");
    Bytes out(buffer, buffer + count);
    VELL__bitwriter_release_buffer(bw);
    return out;
  }
};

// Most significant byte first: 0x1234 in 2 bytes gives 0x12, 0x34. Bits above the given width are
// dropped.
void put_be(Bytes *out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Fills exactly size bytes: longer text is cut, shorter text is followed by zeros, and text that
// fills the field has no terminator.
void put_text(Bytes *out, const std::string &text, size_t size) {
  for (size_t i = 0; i < size; i++) out->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Estimates the parameter as the floor of log2 of the mean folded value. Folding maps 0, -1, 1, -2
// to 0, 1, 2, 3, so 5, -6, 4, -3 become 10, 11, 8, 5, with mean 8 and parameter 3.
uint32_t rice_parameter_for(const int32_t *values, uint32_t count, uint32_t method) {
  if (count == 0) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t v = static_cast<uint32_t>(values[i]);
    sum += (v << 1) ^ (values[i] < 0 ? 0xFFFFFFFFu : 0u);
  }
  uint64_t mean = sum / count;
  uint32_t k = mean > 0 ? VELL__floor_log2_64(mean) : 0;
  // A parameter equal to the escape value would announce raw values instead, so the estimate stops
  // one below it.
  uint32_t limit = method == 0 ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER - 1
                               : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER - 1;
  return k > limit ? limit : k;
}

// Splits the residual into 2^o partitions. The first is shorter by order, because the warm-up
// samples have no residual: blocksize 4096, order 2 and o 3 give 510 values, then seven times 512.
// The blocksize must be a multiple of 2^o, or the last values go unwritten, and blocksize >> o
// must not be below order, or the first count wraps.
void write_residual(Writer &w, const ResidualSpec &spec, const int32_t *residual, uint32_t blocksize,
                    uint32_t order) {
  const uint32_t o = spec.partition_order;
  const uint32_t plen = spec.method == 0 ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_PARAMETER_LEN
                                         : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_PARAMETER_LEN;
  const uint32_t escape = spec.method == 0 ? VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER
                                           : VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER;
  w.u(spec.method, VELL__ENTROPY_CODING_METHOD_TYPE_LEN);
  w.u(o, VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ORDER_LEN);
  uint32_t at = 0;
  for (uint32_t p = 0; p < (1u << o); p++) {
    uint32_t count = o == 0 ? blocksize - order : (p == 0 ? (blocksize >> o) - order : blocksize >> o);
    const int32_t *values = residual + at;
    at += count;
    // The escaped list may be shorter than the number of partitions; those past its end are Rice
    // coded.
    if (p < spec.escaped.size() && spec.escaped[p]) {
      uint32_t width = 0;
      for (uint32_t i = 0; i < count; i++) {
        uint32_t bits = VELL__signed_bit_width_32(values[i]);
        if (bits > width) width = bits;
      }
      // A partition whose widest value needs all 32 bits falls through to Rice coding even when it
      // is marked as escaped.
      if (width <= 31) {
        w.u(escape, plen);
        w.u(width, VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_RAW_LEN);
        for (uint32_t i = 0; i < count; i++) w.s(values[i], width);
        continue;
      }
    }
    // A parameter of zero or more serves all partitions unchanged; a negative one has each
    // partition estimate its own.
    uint32_t k = spec.parameter >= 0 ? static_cast<uint32_t>(spec.parameter)
                                     : rice_parameter_for(values, count, spec.method);
    w.u(k, plen);
    require(VELL__bitwriter_append_rice_signed_block(w.bw, values, count, k), "rice block");
  }
}

void write_subframe(Writer &w, const SubframeSpec &spec, const int32_t *x, uint32_t n, uint32_t bps) {
  // The callback writes the entire subframe, its type byte included. The bps it receives already
  // counts the extra bit of a side channel.
  if (spec.raw) {
    spec.raw(w.bw, bps);
    return;
  }
  const uint32_t wasted = spec.wasted_bits;
  std::vector<int32_t> sig(n), residual(n);
  // The low bits are dropped without a check, so the decoded audio matches only if every sample
  // has at least this many trailing zero bits.
  for (uint32_t i = 0; i < n; i++) sig[i] = x[i] >> wasted;
  const uint32_t b = bps - wasted;
  // Type and order sit one bit up, leaving bit 0 for the wasted-bits flag. Fixed order 2 adds 4;
  // LPC order 8 is stored as 7 and adds 14, so an LPC order must be at least 1.
  uint32_t type_byte = 0;
  switch (spec.type) {
    case VELL__SUBFRAME_TYPE_CONSTANT: type_byte = VELL__SUBFRAME_TYPE_CONSTANT_BYTE_ALIGNED_MASK; break;
    case VELL__SUBFRAME_TYPE_VERBATIM: type_byte = VELL__SUBFRAME_TYPE_VERBATIM_BYTE_ALIGNED_MASK; break;
    case VELL__SUBFRAME_TYPE_FIXED: type_byte = VELL__SUBFRAME_TYPE_FIXED_BYTE_ALIGNED_MASK | (spec.order << 1); break;
    case VELL__SUBFRAME_TYPE_LPC: type_byte = VELL__SUBFRAME_TYPE_LPC_BYTE_ALIGNED_MASK | ((spec.order - 1) << 1); break;
  }
  w.u(type_byte | (wasted > 0 ? 1u : 0u), 8);
  // The flag already says that at least one bit is wasted, so the unary count is one less: 3
  // wasted bits are written as 2.
  if (wasted > 0) require(VELL__bitwriter_append_unary(w.bw, wasted - 1), "unary");
  switch (spec.type) {
    // Only the first sample is stored, so the block must hold one value throughout to decode to
    // the same audio.
    case VELL__SUBFRAME_TYPE_CONSTANT:
      w.s(sig[0], b);
      break;
    case VELL__SUBFRAME_TYPE_VERBATIM:
      for (uint32_t i = 0; i < n; i++) w.s(sig[i], b);
      break;
    case VELL__SUBFRAME_TYPE_FIXED:
      for (uint32_t i = 0; i < spec.order; i++) w.s(sig[i], b);
      // The pointer starts after the warm-up samples, because the predictor reads back over the
      // order samples before it.
      VELL__fixed_residual(sig.data() + spec.order, static_cast<int>(n - spec.order), spec.order,
                           residual.data());
      write_residual(w, spec.residual, residual.data(), n, spec.order);
      break;
    case VELL__SUBFRAME_TYPE_LPC: {
      for (uint32_t i = 0; i < spec.order; i++) w.s(sig[i], b);
      w.u(spec.precision - 1, VELL__SUBFRAME_LPC_QLP_COEFF_PRECISION_LEN);
      w.s(spec.shift, VELL__SUBFRAME_LPC_QLP_SHIFT_LEN);
      for (uint32_t j = 0; j < spec.order; j++) w.s(spec.coeffs[j], spec.precision);
      const int count = static_cast<int>(n - spec.order);
      // The predictor's sum can outgrow 32 bits: a 24-bit sample times a 12-bit coefficient alone
      // reaches 2^34 in size. Wide cases therefore take the 64-bit version.
      if (VELL__lpc_needs_64bit(b, spec.precision, spec.order))
        VELL__lpc_residual_64(sig.data() + spec.order, count, spec.coeffs.data(), spec.order,
                              spec.shift, residual.data());
      else
        VELL__lpc_residual_32(sig.data() + spec.order, count, spec.coeffs.data(), spec.order,
                              spec.shift, residual.data());
      write_residual(w, spec.residual, residual.data(), n, spec.order);
      break;
    }
  }
}

}  // namespace

// Samples are hashed in whole bytes, so the width is rounded up: 12-bit audio counts as 2 bytes
// per sample and 20-bit audio as 3.
void audio_md5(const Audio &audio, uint8_t digest[16]) {
  VELL__MD5Context context;
  VELL__md5_init(&context);
  std::vector<const int32_t *> channels;
  for (const auto &c : audio.samples) channels.push_back(c.data());
  require(VELL__md5_accumulate(&context, channels.data(), audio.channels,
                               static_cast<uint32_t>(audio.length()), (audio.bits_per_sample + 7) / 8),
          "md5");
  VELL__md5_final(digest, &context);
}

// The minimum and maximum frame sizes stay zero, since the audio alone cannot tell them.
VELL__StreamInfo stream_info_for(const Audio &audio, uint32_t min_blocksize, uint32_t max_blocksize) {
  VELL__StreamInfo info{};
  info.min_blocksize = min_blocksize;
  info.max_blocksize = max_blocksize;
  info.sample_rate = audio.sample_rate;
  info.channels = audio.channels;
  info.bits_per_sample = audio.bits_per_sample;
  info.total_samples = audio.length();
  audio_md5(audio, info.md5sum);
  return info;
}

Bytes stream_info_body(const VELL__StreamInfo &info) {
  // The fields before the digest take 16 + 16 + 24 + 24 + 20 + 3 + 5 + 36 = 144 bits, so the
  // digest starts on a byte boundary and the body is 34 bytes long.
  Writer w;
  w.u(info.min_blocksize, 16);
  w.u(info.max_blocksize, 16);
  w.u(info.min_framesize, 24);
  w.u(info.max_framesize, 24);
  w.u(info.sample_rate, 20);
  // Channels and sample width are stored less one, which lets 8 channels fit in 3 bits and a width
  // of 32 in 5.
  w.u(info.channels - 1, 3);
  w.u(info.bits_per_sample - 1, 5);
  require(VELL__bitwriter_append_raw_uint64(w.bw, info.total_samples, 36), "total samples");
  require(VELL__bitwriter_append_bytes(w.bw, info.md5sum, 16), "md5");
  return w.bytes();
}

// Each point takes 18 bytes. Points are written in the order given, with no sorting and no removal
// of duplicates.
Bytes seek_table_body(const std::vector<VELL__SeekPoint> &points) {
  Bytes out;
  for (const auto &p : points) {
    put_be(&out, p.sample_number, 8);
    put_be(&out, p.stream_offset, 8);
    put_be(&out, p.frame_samples, 2);
  }
  return out;
}

Bytes vorbis_comment_body(const std::string &vendor, const std::vector<std::string> &comments) {
  // Sized up front and filled in place.
  size_t size = 8 + vendor.size();
  // The 8 above covers the vendor length and the comment count, and each comment adds 4 for its
  // own length. The total must match what is written below, because the two lambdas do not check
  // bounds.
  for (const auto &c : comments) size += 4 + c.size();
  Bytes out(size);
  size_t at = 0;
  // Lengths here are little-endian, unlike the numbers in the other block bodies: 300 becomes 2C
  // 01 00 00.
  auto le32 = [&](size_t v) {
    for (int i = 0; i < 4; i++) out[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto text = [&](const std::string &t) {
    if (!t.empty()) std::memcpy(out.data() + at, t.data(), t.size());
    at += t.size();
  };
  le32(vendor.size());
  text(vendor);
  le32(comments.size());
  for (const auto &c : comments) {
    le32(c.size());
    text(c);
  }
  return out;
}

// The lengths come from the strings and the data, but the dimensions, depth and colors are written
// as given, whether or not they agree with the image.
Bytes picture_body(uint32_t type, const std::string &mime, const std::string &description,
                   uint32_t width, uint32_t height, uint32_t depth, uint32_t colors,
                   const Bytes &data) {
  Bytes out;
  put_be(&out, type, 4);
  put_be(&out, mime.size(), 4);
  out.insert(out.end(), mime.begin(), mime.end());
  put_be(&out, description.size(), 4);
  out.insert(out.end(), description.begin(), description.end());
  for (uint32_t v : {width, height, depth, colors}) put_be(&out, v, 4);
  put_be(&out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The fixed part takes 128 + 8 + 1 + 258 + 1 = 396 bytes, each track 36 more and each index 12.
// Track and index counts are one byte wide, so a count of 256 would be stored as 0.
Bytes cue_sheet_body(const std::string &catalog, uint64_t lead_in, bool is_cd,
                     const std::vector<CueTrack> &tracks) {
  Bytes out;
  put_text(&out, catalog, 128);
  put_be(&out, lead_in, 8);
  out.push_back(is_cd ? 0x80 : 0x00);
  out.insert(out.end(), 258, 0);
  out.push_back(static_cast<uint8_t>(tracks.size()));
  for (const auto &t : tracks) {
    put_be(&out, t.offset, 8);
    out.push_back(t.number);
    put_text(&out, t.isrc, 12);
    // Bit 7 marks a data track and bit 6 pre-emphasis; the other bits and the 13 bytes after them
    // stay zero.
    out.push_back(static_cast<uint8_t>((t.data_track ? 0x80 : 0) | (t.pre_emphasis ? 0x40 : 0)));
    out.insert(out.end(), 13, 0);
    out.push_back(static_cast<uint8_t>(t.indices.size()));
    for (const auto &[offset, number] : t.indices) {
      put_be(&out, offset, 8);
      out.push_back(number);
      out.insert(out.end(), 3, 0);
    }
  }
  return out;
}

Bytes stream_head(const HeadSpec &head) {
  Bytes out;
  if (head.id3_body_bytes > 0) {
    for (uint8_t b : {'I', 'D', '3', '\x04', '\0', '\0'}) out.push_back(b);
    // The size is stored as four groups of 7 bits, highest first, so that no byte has its top bit
    // set: 300 becomes 00 00 02 2C. It must stay below 2^28.
    for (int i = 3; i >= 0; i--) out.push_back(static_cast<uint8_t>((head.id3_body_bytes >> (7 * i)) & 0x7F));
    // A tag body that looks like stream data: the skip must go by the size alone.
    const uint8_t pattern[] = {0xFF, 0xF8, 'v', 'E', 'l', 'L', 0x00, 0x55};
    for (uint32_t i = 0; i < head.id3_body_bytes; i++) out.push_back(pattern[i % sizeof(pattern)]);
  }
  std::vector<MetadataBlock> blocks;
  if (head.stream_info)
    blocks.push_back({VELL__METADATA_TYPE_STREAMINFO, stream_info_body(head.info), -1});
  // The caller's blocks follow the generated STREAMINFO in their own order. With stream_info off
  // they stand alone, so a stream can begin with any block type.
  blocks.insert(blocks.end(), head.blocks.begin(), head.blocks.end());
  if (blocks.empty()) return out;  // frames follow directly
  out.insert(out.end(), VELL__stream_marker, VELL__stream_marker + 4);
  for (size_t i = 0; i < blocks.size(); i++) {
    const auto &b = blocks[i];
    // An override changes only the length the header claims; the whole body is still written after
    // it.
    uint32_t length = b.length_override >= 0 ? static_cast<uint32_t>(b.length_override)
                                             : static_cast<uint32_t>(b.body.size());
    // One word holds the last-block flag in bit 31, the type from bit 24 and the length below
    // that. A final block of type 4 with 40 bytes gives 0x84000028. A length of 2^24 or more would
    // spill into the type.
    put_be(&out, (i + 1 == blocks.size() ? 0x80000000u : 0u) | (b.type << 24) | length, 4);
    out.insert(out.end(), b.body.begin(), b.body.end());
  }
  return out;
}

// The audio must hold blocksize samples from first_sample on in every channel, and at least two
// channels for a stereo assignment; neither is checked here.
Bytes frame_bytes(const FrameSpec &spec, const Audio &audio, uint64_t first_sample) {
  Writer w;
  const uint32_t n = spec.blocksize;
  // For each of the four codes below, a value of zero or more in the spec is written as it stands,
  // even if it contradicts the audio.
  const uint32_t bs_code = spec.blocksize_code >= 0 ? static_cast<uint32_t>(spec.blocksize_code)
                                                    : VELL__format_blocksize_code(n);
  const uint32_t rate_code = spec.rate_code >= 0 ? static_cast<uint32_t>(spec.rate_code)
                             : spec.rate_from_stream_info ? 0
                                                          : VELL__format_sample_rate_code(audio.sample_rate);
  // Independent channels are coded as their count less one, so plain stereo is 1; the stereo
  // assignments count on from 7 by their enum value.
  const uint32_t ch_code = spec.channel_code >= 0 ? static_cast<uint32_t>(spec.channel_code)
                           : spec.assignment == VELL__CHANNEL_ASSIGNMENT_INDEPENDENT
                               ? audio.channels - 1
                               : 7 + static_cast<uint32_t>(spec.assignment);
  const uint32_t size_code = spec.size_code >= 0 ? static_cast<uint32_t>(spec.size_code)
                             : spec.size_from_stream_info ? 0
                                                          : VELL__format_sample_size_code(audio.bits_per_sample);
  w.u(VELL__FRAME_HEADER_SYNC, VELL__FRAME_HEADER_SYNC_LEN);
  // Bit 1 of reserved_bits goes right behind the sync code and bit 0 closes the fixed part of the
  // header, so each can be set alone.
  w.u((spec.reserved_bits >> 1) & 1, 1);
  w.u(spec.variable_blocksize ? 1 : 0, 1);
  w.u(bs_code, 4);
  w.u(rate_code, 4);
  w.u(ch_code, 4);
  w.u(size_code, 3);
  w.u(spec.reserved_bits & 1, 1);
  // The blocking flag decides what the number means: the first sample's position with variable
  // blocks, the frame's index with fixed ones. fixed_plan numbers its frames to match.
  if (spec.variable_blocksize)
    require(VELL__bitwriter_append_utf8_uint64(w.bw, spec.number), "sample number");
  else
    require(VELL__bitwriter_append_utf8_uint32(w.bw, static_cast<uint32_t>(spec.number)), "frame number");
  // The extra fields depend on the code written, overridden or not, so the header keeps the layout
  // its codes announce. Code 6 stores a block of 200 as 199 in one byte.
  if (bs_code == 6) w.u(n - 1, 8);
  if (bs_code == 7) w.u(n - 1, 16);
  // The three rate codes differ in unit: kHz, Hz and tens of Hz. For 44100 they store 44, 44100
  // and 4410, so code 12 loses the remainder.
  if (rate_code == 12) w.u(audio.sample_rate / 1000, 8);
  if (rate_code == 13) w.u(audio.sample_rate, 16);
  if (rate_code == 14) w.u(audio.sample_rate / 10, 16);
  uint8_t crc8;
  // Must be taken after the optional fields and before its own byte is added, so that it covers
  // the whole header and nothing more.
  require(VELL__bitwriter_crc8(w.bw, &crc8), "crc8");
  w.u(crc8, 8);

  // The coded channels: stereo decorrelation in wrapping 32-bit arithmetic.
  std::vector<std::vector<int32_t>> coded(audio.channels, std::vector<int32_t>(n));
  for (uint32_t c = 0; c < audio.channels; c++)
    for (uint32_t i = 0; i < n; i++) coded[c][i] = audio.samples[c][first_sample + i];
  if (spec.assignment != VELL__CHANNEL_ASSIGNMENT_INDEPENDENT) {
    for (uint32_t i = 0; i < n; i++) {
      int64_t l = coded[0][i], r = coded[1][i];
      // A side value needs one bit more than its samples, so with 32-bit audio it can wrap: 2^31 -
      // 1 less -1 is stored as -2^31. Unsigned subtraction keeps that defined.
      int32_t side = static_cast<int32_t>(static_cast<uint32_t>(l) - static_cast<uint32_t>(r));
      switch (spec.assignment) {
        case VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE: coded[1][i] = side; break;
        case VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE: coded[0][i] = side; break;
        case VELL__CHANNEL_ASSIGNMENT_MID_SIDE:
          // The shift drops the sum's lowest bit, but the side has the same parity and restores
          // it: 5 and 2 give mid 3 and side 3, and 2 * 3 + 1 is the sum 7.
          coded[0][i] = static_cast<int32_t>((l + r) >> 1);
          coded[1][i] = side;
          break;
        default: break;
      }
    }
  }
  for (uint32_t c = 0; c < audio.channels; c++) {
    uint32_t bps = audio.bits_per_sample;
    // The side channel is written one bit wider: in 16-bit audio 32767 - (-32768) = 65535 needs 17
    // signed bits.
    if ((c == 1 && (spec.assignment == VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE ||
                    spec.assignment == VELL__CHANNEL_ASSIGNMENT_MID_SIDE)) ||
        (c == 0 && spec.assignment == VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE))
      bps++;
    // Channels beyond the list reuse its last entry, so one entry can serve them all. The list
    // must not be empty, or size() - 1 wraps.
    const SubframeSpec &sub = spec.subframes[c < spec.subframes.size() ? c : spec.subframes.size() - 1];
    write_subframe(w, sub, coded[c].data(), n, bps);
  }
  // Fills up to a byte boundary: 3 bits over need 5 more, and the outer remainder turns 8 into 0
  // when none are over. A nonzero padding_value puts set bits there.
  uint32_t pad = (8 - VELL__bitwriter_total_bits(w.bw) % 8) % 8;
  if (pad > 0) w.u(spec.padding_value & ((1u << pad) - 1), pad);
  uint16_t crc16;
  // Taken with the padding in place and before its own 16 bits, so it covers the frame from the
  // sync code on, CRC-8 included.
  require(VELL__bitwriter_crc16(w.bw, &crc16), "crc16");
  w.u(crc16, 16);
  return w.bytes();
}

// Repeats spec over the whole audio and shortens the last block: 10000 samples at 4096 give 4096,
// 4096 and 1808, numbered 0, 1, 2, or 0, 4096, 8192 with variable blocks. A blocksize of 0 would
// loop without end.
std::vector<FrameSpec> fixed_plan(const Audio &audio, const FrameSpec &spec) {
  std::vector<FrameSpec> plan;
  uint64_t at = 0;
  for (uint32_t f = 0; at < audio.length(); f++) {
    FrameSpec frame = spec;
    frame.blocksize = static_cast<uint32_t>(std::min<uint64_t>(spec.blocksize, audio.length() - at));
    frame.number = spec.variable_blocksize ? at : f;
    plan.push_back(frame);
    at += frame.blocksize;
  }
  return plan;
}

// The position advances by blocksize and ignores each frame's number, so a frame with a wrong
// number still codes the samples that come next.
Bytes frames_bytes(const std::vector<FrameSpec> &frames, const Audio &audio) {
  Bytes out;
  uint64_t at = 0;
  for (const auto &f : frames) {
    Bytes b = frame_bytes(f, audio, at);
    out.insert(out.end(), b.begin(), b.end());
    at += f.blocksize;
  }
  return out;
}

namespace {

HeadSpec complete_head(const Audio &audio, const std::vector<FrameSpec> &frames, HeadSpec head) {
  // A sample rate of 0 marks the info as not filled in; with another rate the caller's info is
  // kept untouched.
  if (head.stream_info && head.info.sample_rate == 0) {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    bool fixed = !frames.empty() && !frames[0].variable_blocksize;
    for (size_t i = 0; i < frames.size(); i++) {
      // The last frame of a fixed-size stream may be short; it does not count.
      if (fixed && i + 1 == frames.size() && frames.size() > 1) continue;
      lo = std::min(lo, frames[i].blocksize);
      hi = std::max(hi, frames[i].blocksize);
    }
    if (frames.empty()) lo = hi = 4096;
    // With fixed blocks both bounds are the same: 4096, 4096, 1808 gives 4096 twice, while
    // variable blocks of those sizes give 1808 and 4096.
    head.info = stream_info_for(audio, fixed ? hi : lo, hi);
  }
  return head;
}

}  // namespace

Bytes encode(const Audio &audio, const std::vector<FrameSpec> &frames, HeadSpec head) {
  Bytes out = stream_head(complete_head(audio, frames, head));
  Bytes body = frames_bytes(frames, audio);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Builds the head and every frame again just to measure them, so it needs the same arguments as
// encode. A head of 86 bytes and frames of 500 and 480 give 86 and 586.
std::vector<size_t> frame_offsets(const Audio &audio, const std::vector<FrameSpec> &frames,
                                  const HeadSpec &head) {
  std::vector<size_t> offsets;
  size_t at = stream_head(complete_head(audio, frames, head)).size();
  uint64_t sample = 0;
  for (const auto &f : frames) {
    offsets.push_back(at);
    at += frame_bytes(f, audio, sample).size();
    sample += f.blocksize;
  }
  return offsets;
}

// The folder is relative to the working directory, and failures to create or write are ignored, so
// they do not disturb the calling test.
void write_fuzz_seeds(const std::string &name, const Bytes &stream, uint32_t seek_target) {
  if (stream.size() > 65536) return;  // large inputs slow the fuzzer more than they teach it
  std::filesystem::path dir = "fuzz-seeds/decoder";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto write = [&](const std::string &file, const Bytes &prefix) {
    std::ofstream out(dir / file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
  };
  write(name + ".decode", Bytes{0});
  // The seek target is cut to 24 bits, high byte first: 70000 becomes 01 11 70.
  write(name + ".seek", Bytes{2, static_cast<uint8_t>(seek_target >> 16), static_cast<uint8_t>(seek_target >> 8),
                              static_cast<uint8_t>(seek_target)});
}

namespace {

struct Random {
  uint64_t state;
  // The added 1 keeps seed 0 from giving state 0, which the shifts and XORs in next() would never
  // leave.
  explicit Random(uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // The top 53 bits over 2^53 fit a double exactly and stay below 1.
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

}  // namespace

Audio noise_audio(uint32_t channels, uint32_t bps, uint64_t samples, uint32_t seed) {
  Audio audio;
  audio.channels = channels;
  audio.bits_per_sample = bps;
  audio.samples.assign(channels, std::vector<int32_t>(samples));
  Random rng(seed);
  for (auto &c : audio.samples)
    for (auto &s : c) {
      // The top bps bits are used: for 16 bits they give 0 to 65535, and taking off 32768 moves
      // that to -32768 to 32767. bps must be 1 to 32.
      uint64_t r = rng.next();
      // Uniform over the signed bps-bit range.
      s = static_cast<int32_t>(static_cast<int64_t>(r >> (64 - bps)) - (int64_t{1} << (bps - 1)));
    }
  return audio;
}

Audio music_audio(uint32_t channels, uint32_t bps, uint64_t samples, uint32_t seed) {
  Audio audio;
  audio.channels = channels;
  audio.bits_per_sample = bps;
  audio.samples.assign(channels, std::vector<int32_t>(samples));
  Random rng(seed);
  const double full = std::ldexp(1.0, static_cast<int>(bps) - 1) - 1;
  const double freqs[4] = {220.0, 329.6, 440.0 * 1.26, 880.0 * 0.75};
  for (uint32_t c = 0; c < channels; c++) {
    for (uint64_t i = 0; i < samples; i++) {
      double t = static_cast<double>(i) / audio.sample_rate;
      double v = 0;
      for (int k = 0; k < 4; k++) {
        double amplitude = 0.5 + 0.5 * std::sin(2 * M_PI * (0.07 + 0.05 * k) * t + c);
        // Four partials of at most 0.2 and noise of at most 0.001 stay within 0.801 of full scale,
        // so no clamping is needed. Raising these factors could overflow the sample width.
        v += 0.2 * amplitude * std::sin(2 * M_PI * freqs[k] * t + 0.3 * c * k);
      }
      v += 0.002 * (rng.uniform() - 0.5);
      audio.samples[c][i] = static_cast<int32_t>(std::lrint(v * full));
    }
  }
  return audio;
}

// Returns the shift that goes with the coefficients: a prediction is their weighted sum of the
// past samples, newest first, shifted right by it.
int quantized_lpc(const int32_t *x, uint32_t n, uint32_t order, uint32_t precision,
                  std::vector<int32_t> *coeffs) {
  // Normal equations of the least-squares predictor, solved by Gaussian elimination.
  std::vector<double> a(order * order, 0.0), b(order, 0.0), c(order, 0.0);
  for (uint32_t i = order; i < n; i++)
    for (uint32_t j = 0; j < order; j++) {
      double xj = x[i - 1 - j];
      b[j] += xj * x[i];
      for (uint32_t k = 0; k < order; k++) a[j * order + k] += xj * x[i - 1 - k];
    }
  // The small addition to the diagonal keeps the system solvable when samples are silent or
  // exactly predictable. Pure silence then ends with zero coefficients and shift 0.
  for (uint32_t j = 0; j < order; j++) a[j * order + j] += 1e-9 + 1e-9 * a[j * order + j];
  for (uint32_t p = 0; p < order; p++) {
    double pivot = a[p * order + p];
    if (std::fabs(pivot) < 1e-30) continue;
    for (uint32_t r = p + 1; r < order; r++) {
      double f = a[r * order + p] / pivot;
      for (uint32_t k = p; k < order; k++) a[r * order + k] -= f * a[p * order + k];
      b[r] -= f * b[p];
    }
  }
  // Solves from the last row up, since each row needs the results after it. A vanishing pivot,
  // skipped above, gives coefficient 0 here.
  for (uint32_t p = order; p-- > 0;) {
    double sum = b[p];
    for (uint32_t k = p + 1; k < order; k++) sum -= a[p * order + k] * c[k];
    c[p] = std::fabs(a[p * order + p]) < 1e-30 ? 0.0 : sum / a[p * order + p];
  }
  double max = 0;
  for (double v : c) max = std::max(max, std::fabs(v));
  int shift = 0;
  const double limit = std::ldexp(1.0, static_cast<int>(precision) - 1) - 1;
  if (max > 0) {
    int exponent;
    std::frexp(max, &exponent);  // max < 2^exponent
    // Picks the largest shift that keeps the biggest coefficient within precision bits: 1.8 has
    // exponent 1, so precision 12 gives shift 10 and 1.8 becomes 1843, below 2047. The result is
    // then held to 0 to 15.
    shift = static_cast<int>(precision) - 1 - exponent;
    if (shift > 15) shift = 15;
    if (shift < 0) shift = 0;
  }
  coeffs->assign(order, 0);
  for (uint32_t j = 0; j < order; j++) {
    double q = std::nearbyint(std::ldexp(c[j], shift));
    // Rounding can still pass the limit: 0.9999 at precision 12 and shift 11 rounds to 2048 and is
    // brought back to 2047. Coefficients too large even for shift 0 are cut here as well.
    q = std::min(limit, std::max(-limit - 1, q));
    (*coeffs)[j] = static_cast<int32_t>(q);
  }
  return shift;
}

}  // namespace vell_test
