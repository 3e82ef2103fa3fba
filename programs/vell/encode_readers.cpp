/*
 * Turns one opened audio input into encoder calls, reading raw samples, a chunked WAVE or AIFF
 * container, or an existing native stream. The chunked inputs share one loop that walks chunk ids,
 * lets a parser turn the format chunk into a sample layout, and then hands the audio chunk to
 * PcmAudioRun. Raw input goes straight to PcmAudioRun, which works out the range to encode, sets
 * up the encoder and pumps samples through a shared read buffer. Native input is pulled through a
 * decoder whose callbacks pass each frame on. A FileEncodeContext carries skip, until and the
 * expected total along the way, so skip must be filled in before the audio starts, and a run ends
 * in encode_context_finish or encode_context_abort.
 */
#include "encode_readers.h"

#include <cstring>

#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"
#include "pcm_pack.h"
#include "utils.h"

namespace {

// Bytes per sample in the widest container that is unpacked, 24 bits. It sizes encode_read_buffer,
// so a wider container would need a larger value here as well as support in convert_input_samples.
constexpr uint32_t kMaxContainerBytes = 3;
constexpr uint32_t kSkipPieceSize = 8192;
// The largest step that still fits a signed 32-bit off_t. A longer skip is split: 5000000000 bytes
// become two steps of 2147483647 and one of 705032706.
constexpr uint64_t kLargestSeekStep = 0x7FFFFFFF;
// The size of a minimal WAVE header: 12 bytes of RIFF header, 24 for a 16-byte 'fmt ' chunk with
// its id and size, and 8 for the id and size of 'data'. It is used for the reported input size,
// not for parsing.
constexpr uint32_t kWaveHeaderAllowance = 44;
// The matching AIFF figure: 12 bytes of FORM header, 26 for an 18-byte COMM chunk with its id and
// size, and 16 for the SSND id, size, offset and block size.
constexpr uint32_t kAiffHeaderAllowance = 54;
constexpr uint32_t kWaveFormatPcm = 1;
constexpr uint32_t kWaveFormatExtensible = 0xFFFE;

// Holds one chunk of kEncodeChunkSamples in the widest format, so a read of
// bytes_per_wide_sample() times that count fits. It is shared by the read loop and the carry, and
// the next read overwrites it, so samples must be converted before reading again.
uint8_t encode_read_buffer[kEncodeChunkSamples * VELL__MAX_CHANNELS * kMaxContainerBytes];
uint8_t skip_discard_buffer[kSkipPieceSize];

// Chooses the header allowance, the way an early end of input is reported, and whether the part
// cut off by --until is stepped over after the audio.
enum class InputKind { kRaw, kWave, kAiff };

// How the interleaved samples of a PCM input are laid out.
struct PcmFormat {
  uint32_t channels = 0;
  uint32_t container_bits = 0;  // 8, 16 or 24
  uint32_t shift = 0;           // low bits that must be zero and are dropped
  uint32_t sample_rate = 0;
  bool is_big_endian = false;
  bool is_unsigned = false;
  // The size of one sample across the channels: 16-bit stereo gives 2 * (16 / 8) = 4. The run
  // divides by it, so channels must be at least 1 and container_bits at least 8.
  uint32_t bytes_per_wide_sample() const { return channels * (container_bits / 8); }
};

// ---- small readers --------------------------------------------------------------------------

// Reads count bytes; true with *got_none when nothing at all could be read and eof_ok.
bool read_exact(FILE *file, uint8_t *bytes, size_t count, bool eof_ok, const char *base, bool *got_none) {
  // A read error and a plain end of input look the same here, since ferror is not consulted. With
  // eof_ok, a read that yields nothing counts as success, while a partial read still fails.
  const size_t got = std::fread(bytes, 1, count, file);
  *got_none = got == 0;
  if (got == 0 && eof_ok) return true;
  if (got < count) {
    print_at_level(stderr, 1, "%s: ERROR: unexpected EOF\n", base);
    return false;
  }
  return true;
}

template <size_t Bytes, bool BigEndian, typename T>
bool read_uint(FILE *file, T *value, bool eof_ok, const char *base) {
  uint8_t b[Bytes];
  bool none;
  if (!read_exact(file, b, Bytes, eof_ok, base, &none)) return false;
  // The value is left untouched in this case, so a caller that passes eof_ok must give it a
  // starting value in order to recognise the end.
  if (none && eof_ok) return true;
  T v = 0;
  // Builds the number from its most significant byte down, picking bytes from the other end for
  // little-endian input. The bytes 44 AC read as two little-endian bytes give 0xAC << 8, then
  // 0x44, which is 0xAC44 or 44100. The result does not depend on the byte order of the host.
  for (size_t i = 0; i < Bytes; i++) v |= static_cast<T>(b[BigEndian ? i : Bytes - 1 - i]) << (8 * (Bytes - 1 - i));
  *value = v;
  return true;
}

bool read_uint16_le(FILE *f, uint32_t *v, bool eof_ok, const char *base) { return read_uint<2, false>(f, v, eof_ok, base); }
bool read_uint32_le(FILE *f, uint32_t *v, bool eof_ok, const char *base) { return read_uint<4, false>(f, v, eof_ok, base); }
bool read_uint16_be(FILE *f, uint32_t *v, bool eof_ok, const char *base) { return read_uint<2, true>(f, v, eof_ok, base); }
bool read_uint32_be(FILE *f, uint32_t *v, bool eof_ok, const char *base) { return read_uint<4, true>(f, v, eof_ok, base); }

// The 80-bit extended-precision sample rate of an AIFF COMM chunk, rounded to an integer.
bool read_extended_sample_rate(FILE *file, uint32_t *rate, bool eof_ok, const char *base) {
  uint8_t b[10];
  bool none;
  if (!read_exact(file, b, sizeof b, eof_ok, base, &none)) return false;
  if (none && eof_ok) return true;
  // The first two bytes are the sign bit and a 15-bit exponent with a bias of 16383. Because the
  // bias is removed before the sign is looked at, a negative number is caught by the separate test
  // of the top bit below.
  const int32_t exponent = static_cast<int16_t>(static_cast<uint16_t>(((b[0] << 8) | b[1]) - 16383));
  if ((b[0] & 0x80) != 0 || exponent < 0 || exponent > 63) {
    print_at_level(stderr, 1, "%s: ERROR: invalid floating-point value\n", base);
    return false;
  }
  uint64_t mantissa = 0;
  for (int i = 2; i < 10; i++) mantissa = (mantissa << 8) | b[i];
  // The mantissa has its integer bit at the top, so the integer part is what remains after
  // shifting right by 63 minus the exponent. For 44100 the leading bytes 40 0E give exponent 15,
  // so s is 48, and a mantissa starting with AC44 shifts down to 0xAC44.
  const uint32_t s = 63 - static_cast<uint32_t>(exponent);
  // The highest bit shifted out is added back, which rounds halves up. With s equal to 0 nothing
  // is shifted out, and the test avoids a shift by s - 1, which would wrap to a huge count.
  const uint64_t rounding = s == 0 ? 0 : (mantissa >> (s - 1)) & 1;
  *rate = static_cast<uint32_t>((mantissa >> s) + rounding);
  return true;
}

// Fails as soon as a piece comes back short, so an input that ends inside the skipped range is
// noticed here. The bytes go to a scratch buffer that nothing reads.
bool discard_by_reading(FILE *file, uint64_t count) {
  while (count > 0) {
    const size_t piece = count < kSkipPieceSize ? static_cast<size_t>(count) : kSkipPieceSize;
    if (std::fread(skip_discard_buffer, 1, piece, file) != piece) return false;
    count -= piece;
  }
  return true;
}

// Skips count bytes by seeking where the input allows it, by reading otherwise.
bool skip_input_bytes(FILE *file, uint64_t count) {
  // Standard input is read through without trying to seek, as it is often a pipe.
  if (file == stdin) return discard_by_reading(file, count);
  while (count > 0) {
    const uint64_t step = count < kLargestSeekStep ? count : kLargestSeekStep;
    // Seeking past the end of a regular file succeeds, so on this path a truncated input shows up
    // only at the next read and not as a failed skip.
    if (fseeko(file, static_cast<off_t>(step), SEEK_CUR) == 0) {
      count -= step;
      continue;
    }
    // Where seeking fails, one small piece is read and the seek is tried again for the rest. An
    // input that cannot seek is therefore consumed piece by piece until count reaches zero or the
    // input ends.
    const uint64_t piece = count < kSkipPieceSize ? count : kSkipPieceSize;
    if (!discard_by_reading(file, piece)) return false;
    count -= piece;
  }
  return true;
}

uint32_t count_channel_mask_bits(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

// ---- conversion -----------------------------------------------------------------------------

// Converts wide_samples interleaved samples from the start of encode_read_buffer into the
// channel arrays. False (reported) when a sample has bits set below a declared shift.
bool convert_input_samples(int32_t *const channel_arrays[], uint32_t wide_samples, const PcmFormat &format) {
  // Unpacking comes first and the shift check second, so the check sees sign-adjusted integers
  // whatever the byte order or signedness of the input. The targets are given by the caller, which
  // lets the carry be filled by the same code as the encoder arrays.
  const uint32_t channels = format.channels;
  const uint32_t bytes = format.container_bits == 8 ? 1 : format.container_bits == 16 ? 2 : 3;
  pcm_unpack(channel_arrays, encode_read_buffer, wide_samples, channels, bytes, format.is_big_endian,
             format.is_unsigned);
  const uint32_t shift = format.shift;
  if (shift == 0) return true;
  // With shift 4 the mask is 0xF: a sample of 0x1230 passes and later becomes 0x123, while 0x1234
  // is refused, since dropping its low bits would lose audio.
  const uint32_t low_bits = (1u << shift) - 1;
  for (uint32_t i = 0; i < wide_samples; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      const int32_t sample = channel_arrays[c][i];
      if ((static_cast<uint32_t>(sample) & low_bits) != 0) {
        print_at_level(stderr, 1,
                       "ERROR during read, sample data (channel#%u sample#%u = %d) has non-zero least-significant "
                       "bits\n  WAVE/AIFF header said the last %u bits are not significant and should be zero.\n",
                       c, i, sample, shift);
        return false;
      }
    }
  }
  // Shifting happens in a second pass, after the whole block has been checked. The narrower values
  // match the container_bits - shift width that the encoder is set up with.
  for (uint32_t c = 0; c < channels; c++)
    for (uint32_t i = 0; i < wide_samples; i++) channel_arrays[c][i] >>= shift;
  return true;
}

// ---- the audio of a PCM input ---------------------------------------------------------------

// One PCM input's audio from the current position: --skip, --until and --sector-align, the
// encoder set-up, the read loop and the carry into the next file. run() reports every failure;
// the caller then aborts.
class PcmAudioRun {
 public:
  // The context and options are kept by pointer and reference, so both must outlive the run. The
  // format is copied.
  PcmAudioRun(FileEncodeContext *context, const EncodingOptions &options, InputKind kind, const PcmFormat &format)
      : context_(context), options_(options), kind_(kind), format_(format), b_(format.bytes_per_wide_sample()) {}

  // Lead bytes (raw input) come before the rest of the input.
  void set_lead_bytes(const uint8_t *bytes, uint32_t count) {
    // The bytes are not copied: the caller's array must stay valid until the first read or skip
    // has used them up. An input size given to run() counts these bytes too.
    lead_ = bytes;
    lead_count_ = count;
  }

  // data_bytes: the audio bytes from the current position, when size_known; otherwise the
  // reading limit (with --ignore-chunk-sizes) or unused (raw input of unknown size, read to
  // its end).
  bool run(uint64_t data_bytes, bool size_known, uint32_t channel_mask, const ForeignMetadata *foreign_metadata);

  // Tells the callers not to look for a pad byte or further chunks, because the input stopped
  // inside the audio. For raw input of unknown size this is the normal ending.
  bool hit_end_of_input() const { return hit_eof_; }
  // -1 when nothing was left for the next file, otherwise the number of samples now in the carry
  // buffers, including any kept from earlier files.
  int32_t carried_samples() const { return carried_; }
  int32_t appended_zero_samples() const { return appended_; }

 private:
  bool skip_samples(uint64_t skip, bool size_known, uint64_t *data_bytes);
  size_t read_input(uint8_t *buffer, size_t wanted);
  bool feed(int32_t *const arrays[], uint32_t samples);
  bool read_loop(uint64_t data_bytes, bool size_known);
  bool read_carry(uint32_t offset, uint32_t count);
  void report_unexpected_eof() const;

  FileEncodeContext *context_;
  const EncodingOptions &options_;
  InputKind kind_;
  PcmFormat format_;
  // Bytes of one sample across the channels. Conversions between samples and bytes in this class
  // go through it.
  uint32_t b_;
  const uint8_t *lead_ = nullptr;
  uint32_t lead_count_ = 0;
  // Samples accepted by the encoder, with an incoming carry and appended silence included. It
  // supplies the "got" figure in the end-of-input messages.
  uint64_t samples_fed_ = 0;
  // Once set it stays set. It stops later steps from reading on: the trimmed tail is not skipped
  // and no carry is read.
  bool hit_eof_ = false;
  int32_t carried_ = -1;
  int32_t appended_ = -1;
};

// Serves the lead bytes first and tops the request up from the file, so the caller sees one
// continuous input. A result below wanted means the end of the input or a read error, which the
// caller tells apart with ferror.
size_t PcmAudioRun::read_input(uint8_t *buffer, size_t wanted) {
  const size_t from_lead = lead_count_ < wanted ? lead_count_ : wanted;
  if (from_lead > 0) std::memcpy(buffer, lead_, from_lead);
  // Lead bytes are used up by the first read; those beyond the encoded range are dropped.
  lead_count_ = 0;
  if (from_lead == wanted) return from_lead;
  return from_lead + std::fread(buffer + from_lead, 1, wanted - from_lead, context_->input_file);
}

// Samples reach the encoder through here, which keeps samples_fed_ in step with what was accepted.
// A refused block is reported and not counted.
bool PcmAudioRun::feed(int32_t *const arrays[], uint32_t samples) {
  if (!encode_context_process(context_, arrays, samples)) {
    report_encoder_state_error(context_, "ERROR during encoding");
    return false;
  }
  samples_fed_ += samples;
  return true;
}

void PcmAudioRun::report_unexpected_eof() const {
  print_at_level(stderr, 1, "%s: WARNING: unexpected EOF; expected %u samples, got %u samples\n",
                 context_->input_basename, static_cast<uint32_t>(context_->total_samples_to_encode),
                 static_cast<uint32_t>(samples_fed_));
}

bool PcmAudioRun::skip_samples(uint64_t skip, bool size_known, uint64_t *data_bytes) {
  const char *base = context_->input_basename;
  if (skip == 0) return true;
  // The check comes before the multiplication below, which would otherwise wrap to a small byte
  // count and skip to the wrong place.
  if (skip > UINT64_MAX / b_) {
    print_at_level(stderr, 1, "%s: ERROR during read while skipping samples\n", base);
    return false;
  }
  uint64_t bytes = skip * b_;
  // The byte count is lowered where one is in force, and stops at 0 instead of wrapping. Raw input
  // of unknown size has no count to lower.
  if (size_known || options_.ignore_chunk_sizes) *data_bytes = bytes < *data_bytes ? *data_bytes - bytes : 0;
  // The lead bytes have already left the file, so they are used up before the file is moved. With
  // 12 lead bytes and 4 bytes per sample, skipping 2 samples leaves 4 lead bytes; skipping 5 uses
  // all 12 and moves the file by 8.
  if (bytes <= lead_count_) {
    lead_ += bytes;
    lead_count_ -= static_cast<uint32_t>(bytes);
    return true;
  }
  bytes -= lead_count_;
  lead_count_ = 0;
  if (!skip_input_bytes(context_->input_file, bytes)) {
    print_at_level(stderr, 1, "%s: ERROR during read while skipping samples\n", base);
    return false;
  }
  return true;
}

bool PcmAudioRun::read_loop(uint64_t data_bytes, bool size_known) {
  const char *base = context_->input_basename;
  const size_t chunk_bytes = static_cast<size_t>(b_) * kEncodeChunkSamples;
  // True when no byte count limits the reading, so that a read yielding nothing is what ends the
  // loop. data_bytes is not used in that case.
  const bool to_the_end = !size_known && !options_.ignore_chunk_sizes;
  while (to_the_end || data_bytes > 0) {
    // Never asks for more than is left of the audio, since in a container the bytes after it
    // belong to the next chunk or to samples being held back.
    const size_t wanted = !to_the_end && data_bytes < chunk_bytes ? static_cast<size_t>(data_bytes) : chunk_bytes;
    const size_t got = read_input(encode_read_buffer, wanted);
    // A short but non-empty read is encoded as usual; the end is recognised on the following read.
    // A read error is separated from the end of the input, because the first fails the file while
    // the second may be acceptable.
    if (got == 0) {
      if (std::ferror(context_->input_file)) {
        print_at_level(stderr, 1, "%s: ERROR during read\n", base);
        return false;
      }
      hit_eof_ = true;
      if (to_the_end) break;
      // With --ignore-chunk-sizes the end of the file is the expected way to stop, so it is only
      // noted. In the remaining case a size was promised and not met, which is a warning, or a
      // failure when warnings count as errors.
      if (kind_ != InputKind::kRaw && options_.ignore_chunk_sizes) {
        print_at_level(stderr, 1, "%s: INFO: hit EOF with --ignore-chunk-sizes, got %u samples\n", base,
                       static_cast<uint32_t>(samples_fed_));
      } else {
        report_unexpected_eof();
        if (context_->warnings_as_errors) return false;
      }
      break;
    }
    // A chunk is a whole number of samples, so a remainder means the input ended, or its declared
    // size ends, inside one. A 10-byte tail with 4 bytes per sample fails here, after the full
    // chunks before it have been encoded.
    if (got % b_ != 0) {
      print_at_level(stderr, 1, "%s: ERROR: got partial sample\n", base);
      return false;
    }
    const uint32_t wide = static_cast<uint32_t>(got / b_);
    if (!convert_input_samples(encode_channel_pointers, wide, format_)) return false;
    if (!feed(encode_channel_pointers, wide)) return false;
    // got is at most wanted, and wanted is at most data_bytes under a limit, so the count cannot
    // pass below zero.
    if (!to_the_end) data_bytes -= got;
  }
  return true;
}

// Reads count wide samples into the carry buffers from index offset on; the carry then holds
// what was actually read.
bool PcmAudioRun::read_carry(uint32_t offset, uint32_t count) {
  uint32_t &carry_count = *options_.carry_count;
  // Set before anything can fail, so an error leaves the count covering just the samples that were
  // already in the buffers. It grows only after the new ones have been converted.
  carry_count = offset;
  if (count == 0) return true;
  const size_t wanted = static_cast<size_t>(count) * b_;
  const size_t got = read_input(encode_read_buffer, wanted);
  if (got == 0 && std::ferror(context_->input_file)) {
    print_at_level(stderr, 1, "%s: ERROR during read\n", context_->input_basename);
    return false;
  }
  // The end of the input is recorded so that the caller does not expect a pad byte. Unless
  // warnings are errors, the samples that did arrive are kept for the next file.
  if (got < wanted) {
    print_at_level(stderr, 1, "%s: WARNING: unexpected EOF; read %u bytes; expected %u samples, got %u samples\n",
                   context_->input_basename, static_cast<uint32_t>(got),
                   static_cast<uint32_t>(context_->total_samples_to_encode), static_cast<uint32_t>(samples_fed_));
    hit_eof_ = true;
    if (context_->warnings_as_errors) return false;
  }
  // Bytes of an incomplete last sample are dropped by the division.
  const uint32_t whole = static_cast<uint32_t>(got / b_);
  // The carry has two channels, and the pointers start at offset so that new samples follow the
  // ones kept from before.
  int32_t *const targets[2] = {options_.carry_buffers[0] + offset, options_.carry_buffers[1] + offset};
  if (!convert_input_samples(targets, whole, format_)) return false;
  carry_count = offset + whole;
  return true;
}

bool PcmAudioRun::run(uint64_t data_bytes, bool size_known, uint32_t channel_mask,
                      const ForeignMetadata *foreign_metadata) {
  // The order matters here. The skip is applied first, then the end is trimmed, then the sector
  // remainder is split off, and the resulting total is stored before the encoder is set up. Only
  // after set-up can the carry and the input be fed.
  FileEncodeContext *const context = context_;
  const char *base = context->input_basename;
  const EncodingOptions &o = options_;
  uint32_t &carry_count = *o.carry_count;
  const uint64_t skip = context->skip;

  // Samples carried over from the previous file count as the start of this one, so positions are
  // checked against both together. Bytes that do not fill a whole sample are left out by the
  // division.
  const uint64_t total_input_samples = size_known ? data_bytes / b_ + carry_count : 0;
  // A skip equal to the length is refused too, since nothing would be left to encode. A skip of 0
  // passes even for an input with no samples.
  if (size_known && skip > 0 && skip >= total_input_samples) {
    print_at_level(stderr, 1, "%s: ERROR, --skip value is at or after end of input\n", base);
    return false;
  }
  SamplePositionSpec until = o.until;
  if (!resolve_until_position(&until, base, format_.sample_rate, skip, total_input_samples)) return false;
  // Zero stands for no end position, which is how the trimming step further down reads it.
  context->until = static_cast<uint64_t>(until.spec_value.samples);

  if (!skip_samples(skip, size_known, &data_bytes)) return false;

  uint64_t total = size_known ? total_input_samples - skip : 0;
  uint64_t trim = 0;
  // With 1000 samples of 4 bytes and an end position of 900, trim is 100: the byte count drops by
  // 400 and the total by 100. Both must change together, or the encoder would be promised a length
  // that the loop does not deliver.
  if (context->until != 0) {
    trim = total_input_samples - context->until;
    data_bytes -= trim * b_;
    total -= trim;
  }

  // --sector-align: every file but the last hands its last partial sector on to the next one;
  // the last one is filled up with silence.
  uint32_t remainder = 0, carry_offset = 0, carry_from_input = 0;
  // If a sector were 588 samples, a total of 1100 would leave a remainder of 512. In the last file
  // the total is raised by 76 to 1176; in an earlier file it drops to 588 and the 512 samples wait
  // for the next file.
  if (o.sector_align && size_known) {
    remainder = static_cast<uint32_t>(total % kSectorAlignSamples);
    if (o.is_last_file) {
      if (remainder != 0) total += kSectorAlignSamples - remainder;
    } else {
      total -= remainder;
      // A file shorter than what is left over keeps the earlier carry and adds its own samples.
      carry_offset = total == 0 ? carry_count : 0;
      // Of the remainder, only what is not already in the carry has to come from this input. With
      // 100 samples carried and 200 in the file, under a 588-sample sector, the total falls to 0,
      // carry_offset is 100 and 200 are read in after them.
      carry_from_input = remainder - carry_offset;
    }
  }
  context->total_samples_to_encode = total;
  const uint32_t allowance =
      kind_ == InputKind::kWave ? kWaveHeaderAllowance : kind_ == InputKind::kAiff ? kAiffHeaderAllowance : 0;
  // An estimate of the size as an uncompressed file: the samples to be encoded plus a minimal
  // header, not the actual size of the input.
  context->unencoded_size = total * b_ + allowance;
  if (kind_ == InputKind::kRaw ? total == 0 : o.ignore_chunk_sizes)
    print_at_level(stderr, 2, "(No runtime statistics possible; please wait for encoding to finish...)\n");

  // The encoder is told the significant width, not the container width: 20 valid bits in a 24-bit
  // container with shift 4 are encoded as 20 bits, matching the shifted samples.
  if (!encode_context_setup_encoder(context, o, channel_mask, format_.channels,
                                    format_.container_bits - format_.shift, format_.sample_rate, foreign_metadata,
                                    nullptr))
    return false;

  // Earlier samples go in ahead of this file's own. A non-zero carry_offset means they stay in the
  // buffers because this file does not complete a sector, so feeding them here would break the
  // promised total of 0.
  if (o.sector_align && carry_count > 0 && carry_offset == 0) {
    int32_t *const carried[2] = {o.carry_buffers[0], o.carry_buffers[1]};
    if (!feed(carried, carry_count)) return false;
    carry_count = 0;
  }
  // Holds the tail back from the read loop, so that it stops on a sector boundary. With 100
  // carried and 1000 new samples, and a sector of 588, 512 are held back and 488 are read: 100 +
  // 488 = 588.
  data_bytes -= static_cast<uint64_t>(carry_from_input) * b_;

  if (!read_loop(data_bytes, size_known)) return false;

  if (kind_ != InputKind::kRaw && trim > 0 && !hit_eof_ && !skip_input_bytes(context->input_file, trim * b_)) {
    print_at_level(stderr, 1, "%s: ERROR during read while skipping samples\n", base);
    return false;
  }

  if (o.sector_align && size_known) {
    if (o.is_last_file) {
      if (remainder != 0) {
        // Zeros to complete the sector, as already added to the total above. The channel arrays
        // can be reused because the encoder has taken the last block by now.
        const uint32_t zeros = kSectorAlignSamples - remainder;
        for (uint32_t c = 0; c < format_.channels; c++) std::memset(encode_channel_pointers[c], 0, zeros * sizeof(int32_t));
        if (!feed(encode_channel_pointers, zeros)) return false;
        appended_ = static_cast<int32_t>(zeros);
      }
    } else {
      if (!hit_eof_ && !read_carry(carry_offset, carry_from_input)) return false;
      // Left at -1 when the file ended exactly on a sector boundary and no carry remains.
      if (carry_count > 0) carried_ = static_cast<int32_t>(carry_count);
    }
  }
  return true;
}

// ---- WAVE -----------------------------------------------------------------------------------

bool id_is(const uint8_t id[4], const char *text) { return std::memcmp(id, text, 4) == 0; }

bool valid_channel_mask(uint32_t mask) {
  // The speaker layouts accepted for 1 to 6 channels: one mask each for 1, 2 and 3 channels and
  // two each for 4, 5 and 6. The comparison is exact, so the same number of speakers in another
  // arrangement is refused.
  constexpr uint32_t kAssignable[] = {0x1, 0x3, 0x7, 0x33, 0x603, 0x37, 0x607, 0x3F, 0x60F};
  for (uint32_t m : kAssignable)
    if (m == mask) return true;
  return false;
}

// Skips a chunk body of size bytes and its pad byte.
bool skip_chunk_body(FILE *file, uint64_t size) { return skip_input_bytes(file, size + (size & 1)); }

struct WaveFormat {
  PcmFormat pcm;
  // Stays 0 for plain PCM, whose 'fmt ' chunk has no mask.
  uint32_t channel_mask = 0;
  uint32_t bits_per_sample = 0;  // wBitsPerSample, the container width
};

// Called with the chunk id already read. The fields are taken in file order, so a read cannot be
// moved or dropped without misreading those after it. On success the input stands at the next
// chunk id, the format is filled in and context->skip is set for the audio run.
bool parse_wave_fmt(FileEncodeContext *context, const EncodingOptions &o, WaveFormat *out) {
  const char *base = context->input_basename;
  FILE *f = context->input_file;
  uint32_t size, format_tag, channels, sample_rate, ignored, bits;
  if (!read_uint32_le(f, &size, false, base)) return false;
  if (size < 16) {
    print_at_level(stderr, 1, "%s: ERROR: found non-standard 'fmt ' sub-chunk which has length = %u\n", base, size);
    return false;
  }
  if (!read_uint16_le(f, &format_tag, false, base)) return false;
  if (format_tag != kWaveFormatPcm && format_tag != kWaveFormatExtensible) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported format type %u\n", base, format_tag);
    return false;
  }
  if (!read_uint16_le(f, &channels, false, base)) return false;
  if (channels == 0 || channels > VELL__MAX_CHANNELS) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported number of channels %u\n", base, channels);
    return false;
  }
  // The carry buffers hold two channels, and sector alignment is tied to 44100 Hz, 16-bit stereo.
  // The three conditions are checked as each field becomes known.
  if (o.sector_align && channels != 2) {
    print_at_level(stderr, 1, "%s: ERROR: file has %u channels, must be 2 for --sector-align\n", base, channels);
    return false;
  }
  if (!read_uint32_le(f, &sample_rate, false, base)) return false;
  if (!VELL__format_sample_rate_is_valid(sample_rate)) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported sample rate %u\n", base, sample_rate);
    return false;
  }
  if (o.sector_align && sample_rate != 44100) {
    print_at_level(stderr, 1, "%s: ERROR: file's sample rate is %u, must be 44100 for --sector-align\n", base,
                   sample_rate);
    return false;
  }
  // The byte rate and block alignment are read to move past them and then ignored; the sample size
  // is derived from the channel count and bit width instead.
  if (!read_uint32_le(f, &ignored, false, base) || !read_uint16_le(f, &ignored, false, base) ||
      !read_uint16_le(f, &bits, false, base))
    return false;

  uint32_t shift = 0, mask = 0;
  uint64_t left = 0;
  if (format_tag == kWaveFormatPcm) {
    // Plain PCM is meant for 8 and 16 bits, so wider samples bring a warning. 24 bits can still be
    // encoded; 32 passes this test but is refused by the limit of 24 significant bits below.
    if (bits == 24 || bits == 32) {
      print_at_level(stderr, 1, "%s: WARNING: legacy WAVE file has format type %u but bits-per-sample=%u\n", base,
                     format_tag, bits);
      if (context->warnings_as_errors) return false;
    } else if (bits != 8 && bits != 16) {
      print_at_level(stderr, 1, "%s: ERROR: legacy WAVE file has format type %u but bits-per-sample=%u\n", base,
                     format_tag, bits);
      return false;
    }
    if (channels > 2 && !o.channel_map_none) {
      print_at_level(stderr, 1,
                     "%s: ERROR: WAVE has >2 channels but is not WAVE_FORMAT_EXTENSIBLE; cannot assign channels\n",
                     base);
      return false;
    }
    // Only the 16 bytes read so far are used from this form; a longer chunk has its extra bytes
    // skipped at the end.
    left = size - 16;
  } else {
    uint32_t cb_size, valid_bits, sub_format;
    // The extensible form needs the 16 basic bytes, the 2-byte cbSize and the 22 bytes it
    // announces: 16 + 2 + 22 = 40.
    if (size < 40) {
      print_at_level(stderr, 1, "%s: ERROR: invalid WAVEFORMATEXTENSIBLE chunk with size %u\n", base, size);
      return false;
    }
    if (!read_uint16_le(f, &cb_size, false, base)) return false;
    if (cb_size < 22) {
      print_at_level(stderr, 1, "%s: ERROR: invalid WAVEFORMATEXTENSIBLE chunk with cbSize %u\n", base, cb_size);
      return false;
    }
    if (!read_uint16_le(f, &valid_bits, false, base)) return false;
    if (valid_bits > bits) {
      print_at_level(stderr, 1,
                     "%s: ERROR: invalid WAVEFORMATEXTENSIBLE chunk with wValidBitsPerSample (%u) > wBitsPerSample "
                     "(%u)\n",
                     base, valid_bits, bits);
      return false;
    }
    // Only whole-byte containers of up to 3 bytes are read.
    if (bits != 8 && bits != 16 && bits != 24) {
      print_at_level(stderr, 1, "%s: ERROR: unsupported bits-per-sample %u\n", base, bits);
      return false;
    }
    // The valid bits sit at the top of the container, so the difference is the number of low bits
    // that must be zero: 20 valid bits in 24 give a shift of 4.
    shift = bits - valid_bits;
    if (!read_uint32_le(f, &mask, false, base)) return false;
    // A zero mask assigns no speakers, which is filled in for mono and stereo with the accepted
    // mask for that count. With more channels it stays 0 and is refused below, unless
    // --channel-map=none turned the checks off.
    if (mask == 0 && channels == 1) mask = 0x1;
    if (mask == 0 && channels == 2) mask = 0x3;
    if (!o.channel_map_none) {
      const uint32_t assigned = count_channel_mask_bits(mask);
      if (!valid_channel_mask(mask)) {
        print_at_level(stderr, 1, "%s: ERROR: WAVEFORMATEXTENSIBLE chunk with unsupported channel mask=0x%04X\n",
                       base, mask);
        return false;
      }
      // A mask from the table can still disagree with the channel count. Mask 0x3F names 6
      // speakers, so it fails here with 8 channels and in the next test with 5.
      if (assigned < channels) {
        print_at_level(stderr, 1,
                       "%s: ERROR: WAVEFORMATEXTENSIBLE chunk: channel mask 0x%04X has unassigned channels "
                       "(#channels=%u)\n",
                       base, mask, channels);
        return false;
      }
      if (assigned > channels) {
        print_at_level(stderr, 1,
                       "%s: ERROR: WAVEFORMATEXTENSIBLE chunk: channel mask 0x%04X has extra bits for non-existant "
                       "channels (#channels=%u)\n",
                       base, mask, channels);
        return false;
      }
    }
    if (!read_uint16_le(f, &sub_format, false, base)) return false;
    // These are the first two bytes of the 16-byte sub-format identifier, where 1 means PCM. The
    // other 14 are skipped unread with the rest of the body.
    if (sub_format != 1) {
      print_at_level(stderr, 1, "%s: ERROR: unsupported WAVEFORMATEXTENSIBLE chunk with non-PCM format %u\n", base,
                     sub_format);
      return false;
    }
    // Read so far: 16 basic bytes, 2 of cbSize, 2 of valid bits, 4 of mask and 2 of sub-format,
    // together 26. A 40-byte chunk leaves 14.
    left = size - 26;
  }
  // Limits the real precision after unused low bits are taken off. It also catches a valid-bits
  // field of 0, where the shift equals the container width and nothing significant is left.
  const uint32_t significant = bits - shift;
  if (significant < 4 || significant > 24) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported bits-per-sample %u\n", base, significant);
    return false;
  }
  if (o.sector_align && significant != 16) {
    print_at_level(stderr, 1, "%s: ERROR: file has %u bits-per-sample, must be 16 for --sector-align\n", base,
                   significant);
    return false;
  }
  // The rest of the body and, for an odd size, the pad byte that keeps the next id aligned.
  if (!skip_input_bytes(f, left + (size & 1))) {
    print_at_level(stderr, 1, "%s: ERROR during read while skipping over extra 'fmt' data\n", base);
    return false;
  }
  out->pcm.channels = channels;
  out->pcm.container_bits = bits;
  out->pcm.shift = shift;
  out->pcm.sample_rate = sample_rate;
  out->pcm.is_big_endian = false;
  // WAVE stores samples of up to 8 bits as unsigned and wider ones as signed.
  out->pcm.is_unsigned = bits <= 8;
  out->channel_mask = mask;
  out->bits_per_sample = bits;

  // Works on a copy because the options are shared and constant. A skip given as a time can be
  // turned into samples only now that the rate is known, and PcmAudioRun::run takes the result
  // from the context.
  SamplePositionSpec skip = o.skip;
  position_spec_to_samples(&skip, sample_rate);
  context->skip = static_cast<uint64_t>(skip.spec_value.samples);
  return true;
}

// The bytes of the data chunk read up to the end of the file, whatever its header says.
uint64_t unlimited_data_bytes(uint32_t bytes_per_wide_sample) { return (uint64_t{1} << 32) - bytes_per_wide_sample; }

// The "data" sub-chunk: its audio, then its pad byte. *ended: the input ended inside it.
bool encode_wave_data(FileEncodeContext *context, const EncodingOptions &o, const WaveFormat &format,
                      const ForeignMetadata *foreign_metadata, PcmAudioRun *run) {
  const char *base = context->input_basename;
  const uint32_t b = format.pcm.bytes_per_wide_sample();
  uint32_t size;
  if (!read_uint32_le(context->input_file, &size, false, base)) return false;
  uint64_t data_bytes = size;
  if (o.ignore_chunk_sizes) {
    // The size field is still read, since it stands between the id and the audio, but its value is
    // dropped. A size of 0 is therefore accepted with this option and refused without it.
    data_bytes = unlimited_data_bytes(b);
  } else if (size == 0) {
    print_at_level(stderr, 1, "%s: ERROR: 'data' subchunk has size of 0\n", base);
    return false;
  }
  if (!run->run(data_bytes, !o.ignore_chunk_sizes, format.channel_mask, foreign_metadata)) return false;
  // run() works on its own copy, so data_bytes still holds the full chunk length and its parity
  // tells whether a pad byte follows. After an early end of input there is none to read; otherwise
  // a missing one fails the file.
  if ((data_bytes & 1) != 0 && !run->hit_end_of_input()) {
    uint8_t pad;
    if (std::fread(&pad, 1, 1, context->input_file) != 1) {
      print_at_level(stderr, 1, "%s: ERROR during read of data pad byte\n", base);
      return false;
    }
  }
  return true;
}

// ---- AIFF -----------------------------------------------------------------------------------

struct AiffFormat {
  PcmFormat pcm;
  // The frame count from COMM, kept so that the SSND chunk can be checked against it.
  uint32_t sample_frames = 0;
};

bool parse_aiff_comm(FileEncodeContext *context, const EncodingOptions &o, bool is_aifc, AiffFormat *out) {
  const char *base = context->input_basename;
  FILE *f = context->input_file;
  const char *kind = is_aifc ? "AIFF-C" : "AIFF";
  // The fields read below take 2 + 4 + 2 + 10 = 18 bytes, and AIFF-C adds a 4-byte compression
  // type. This is also the amount already consumed when the rest of the chunk is skipped.
  const uint32_t minimum = is_aifc ? 22 : 18;
  uint32_t size, channels, frames, bits, rate;
  if (!read_uint32_be(f, &size, false, base)) return false;
  if (size < minimum) {
    print_at_level(stderr, 1, "%s: ERROR: non-standard %s 'COMM' chunk has length = %u\n", base, kind, size);
    return false;
  }
  // A longer plain AIFF chunk is tolerated with a warning and its extra bytes are skipped. In
  // AIFF-C a longer chunk is normal, because a compression name follows the type.
  if (!is_aifc && size != 18) {
    print_at_level(stderr, 1, "%s: WARNING: non-standard %s 'COMM' chunk has length = %u, expected %u\n", base, kind,
                   size, 18u);
    if (context->warnings_as_errors) return false;
  }
  if (!read_uint16_be(f, &channels, false, base)) return false;
  if (channels == 0 || channels > VELL__MAX_CHANNELS) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported number channels %u\n", base, channels);
    return false;
  }
  if (channels > 2 && !o.channel_map_none) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported number channels %u for AIFF\n", base, channels);
    return false;
  }
  if (o.sector_align && channels != 2) {
    print_at_level(stderr, 1, "%s: ERROR: file has %u channels, must be 2 for --sector-align\n", base, channels);
    return false;
  }
  if (!read_uint32_be(f, &frames, false, base)) return false;
  if (!read_uint16_be(f, &bits, false, base)) return false;
  if (bits < 4 || bits > 24) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported bits-per-sample %u\n", base, bits);
    return false;
  }
  if (o.sector_align && bits != 16) {
    print_at_level(stderr, 1, "%s: ERROR: file has %u bits-per-sample, must be 16 for --sector-align\n", base, bits);
    return false;
  }
  // AIFF keeps samples left-justified in whole bytes. 12 bits give a shift of 4 and a 16-bit
  // container, 20 bits a shift of 4 and a 24-bit one, and 16 bits need no shift.
  const uint32_t shift = bits % 8 == 0 ? 0 : 8 - bits % 8;
  if (!read_extended_sample_rate(f, &rate, false, base)) return false;
  if (!VELL__format_sample_rate_is_valid(rate)) {
    print_at_level(stderr, 1, "%s: ERROR: unsupported sample rate %u\n", base, rate);
    return false;
  }
  if (o.sector_align && rate != 44100) {
    print_at_level(stderr, 1, "%s: ERROR: file's sample rate is %u, must be 44100 for --sector-align\n", base, rate);
    return false;
  }
  bool big_endian = true;
  if (is_aifc) {
    uint32_t compression;
    if (!read_uint32_be(f, &compression, false, base)) return false;
    // This type marks uncompressed samples with the low byte first, so it changes only the byte
    // order. The other accepted type keeps the big-endian default, and anything else is refused.
    if (compression == 0x736F7774u) {  // "sowt"
      big_endian = false;
    } else if (compression != 0x4E4F4E45u) {  // "NONE"
      print_at_level(stderr, 1, "%s: ERROR: can't handle AIFF-C compression type \"%c%c%c%c\"\n", base,
                     static_cast<char>(compression >> 24), static_cast<char>((compression >> 16) & 0xFF),
                     static_cast<char>((compression >> 8) & 0xFF), static_cast<char>(compression & 0xFF));
      return false;
    }
  }
  // Computed in 64 bits so that a size near the 32-bit limit cannot wrap. An odd size adds its pad
  // byte: an AIFF-C chunk of 23 bytes leaves 23 + 1 - 22 = 2.
  const uint64_t rest = uint64_t{size} + (size & 1) - minimum;
  if (!skip_input_bytes(f, rest)) {
    print_at_level(stderr, 1, "%s: ERROR during read while skipping over extra COMM data\n", base);
    return false;
  }
  out->pcm.channels = channels;
  out->pcm.container_bits = bits + shift;
  out->pcm.shift = shift;
  out->pcm.sample_rate = rate;
  out->pcm.is_big_endian = big_endian;
  out->pcm.is_unsigned = false;
  out->sample_frames = frames;

  SamplePositionSpec skip = o.skip;
  position_spec_to_samples(&skip, rate);
  context->skip = static_cast<uint64_t>(skip.spec_value.samples);
  return true;
}

bool encode_aiff_ssnd(FileEncodeContext *context, const EncodingOptions &o, const AiffFormat &format,
                      const ForeignMetadata *foreign_metadata, PcmAudioRun *run) {
  const char *base = context->input_basename;
  FILE *f = context->input_file;
  const uint32_t b = format.pcm.bytes_per_wide_sample();
  uint32_t size, offset, block_size;
  if (!read_uint32_be(f, &size, false, base)) return false;
  // Taken from the whole chunk size rather than the audio length, since an odd offset would give
  // the two different parities.
  const bool pad_due = (size & 1) != 0;
  if (!read_uint32_be(f, &offset, false, base) || !read_uint32_be(f, &block_size, false, base)) return false;
  // A non-zero block size would mean block-aligned audio data, which the sample reader does not
  // handle.
  if (block_size != 0) {
    print_at_level(stderr, 1, "%s: ERROR: block size is %u; must be 0\n", base, block_size);
    return false;
  }
  // The chunk holds the two 4-byte fields, the offset bytes, then the samples.
  uint64_t data_bytes = 0;
  if (o.ignore_chunk_sizes) {
    data_bytes = unlimited_data_bytes(b);
  } else if (size < 8 || size - 8 < offset ||
             uint64_t{format.sample_frames} * b != uint64_t{size} - 8 - offset) {
    print_at_level(stderr, 1, "%s: ERROR: SSND chunk size inconsistent with sample frame count\n", base);
    return false;
  } else {
    data_bytes = uint64_t{size} - 8 - offset;
  }
  // Done before the run so that the audio starts at the current position, which is where --skip is
  // counted from.
  if (!skip_input_bytes(f, offset)) {
    print_at_level(stderr, 1, "%s: ERROR: skipping offset in SSND chunk\n", base);
    return false;
  }
  if (!run->run(data_bytes, !o.ignore_chunk_sizes, 0, foreign_metadata)) return false;
  if (pad_due && !run->hit_end_of_input()) {
    uint8_t pad;
    if (std::fread(&pad, 1, 1, f) != 1) {
      print_at_level(stderr, 1, "%s: ERROR during read of SSND pad byte\n", base);
      return false;
    }
  }
  return true;
}

// Reads a 4-byte chunk id. *at_end: the input ended cleanly before it.
bool read_chunk_id(FILE *file, uint8_t id[4], bool *at_end, const char *base, const char *partial_message) {
  const size_t got = std::fread(id, 1, 4, file);
  *at_end = got == 0 && !std::ferror(file);
  // Ending between two chunks is the normal way out of the chunk loop. One to three bytes, or a
  // read error, is reported with the caller's message.
  if (*at_end) return true;
  if (got < 4) {
    print_at_level(stderr, 1, partial_message, base);
    return false;
  }
  return true;
}

// ---- native ---------------------------------------------------------------------------------

VELL__StreamDecoderReadStatus native_read_callback(const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes,
                                                   void *client_data) {
  // Returns the lead bytes before reading the file, possibly over several calls, so the decoder
  // sees the stream from its first byte even when the input cannot seek. When they fill the
  // request, *bytes is already correct and is left alone.
  auto *n = static_cast<NativeInputClientData *>(client_data);
  if (n->has_fatal_error) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  const size_t from_lead = n->lead_count < *bytes ? n->lead_count : *bytes;
  if (from_lead > 0) std::memcpy(buffer, n->lead_bytes, from_lead);
  n->lead_bytes += from_lead;
  n->lead_count -= static_cast<uint32_t>(from_lead);
  if (from_lead == *bytes) return VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
  FILE *input = n->context->input_file;
  const size_t got = std::fread(buffer + from_lead, 1, *bytes - from_lead, input);
  *bytes = from_lead + got;
  if (std::ferror(input)) return VELL__STREAM_DECODER_READ_STATUS_ABORT;
  // The end of the stream is reported only when nothing was delivered; a short read hands over its
  // bytes and continues.
  return *bytes == 0 ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM : VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderSeekStatus native_seek_callback(const VELL__StreamDecoder *, uint64_t absolute_byte_offset,
                                                   void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  if (absolute_byte_offset > static_cast<uint64_t>(INT64_MAX) ||
      fseeko(n->context->input_file, static_cast<off_t>(absolute_byte_offset), SEEK_SET) != 0)
    return VELL__STREAM_DECODER_SEEK_STATUS_ERROR;
  // The lead bytes were the input's first bytes; after a seek they are behind us.
  n->lead_count = 0;
  return VELL__STREAM_DECODER_SEEK_STATUS_OK;
}

VELL__StreamDecoderTellStatus native_tell_callback(const VELL__StreamDecoder *, uint64_t *absolute_byte_offset,
                                                   void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  const off_t position = ftello(n->context->input_file);
  // The file is ahead of the decoder by the lead bytes not yet passed on. Right after 12 bytes
  // were read for type detection the file position is 12 and the decoder's is 0.
  if (position < 0 || static_cast<uint64_t>(position) < n->lead_count) return VELL__STREAM_DECODER_TELL_STATUS_ERROR;
  *absolute_byte_offset = static_cast<uint64_t>(position) - n->lead_count;
  return VELL__STREAM_DECODER_TELL_STATUS_OK;
}

VELL__StreamDecoderLengthStatus native_length_callback(const VELL__StreamDecoder *, uint64_t *stream_length,
                                                       void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  // An unknown size is kept as 0 and answered with an error instead of a false length.
  if (n->input_size <= 0) return VELL__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *stream_length = static_cast<uint64_t>(n->input_size);
  return VELL__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool native_eof_callback(const VELL__StreamDecoder *, void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  // Reaching the end of the file is not enough while lead bytes remain, as with a very short
  // input.
  return n->lead_count == 0 && std::feof(n->context->input_file);
}

VELL__StreamDecoderWriteStatus native_write_callback(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                                     const int32_t *const buffer[], void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  FileEncodeContext *context = n->context;
  if (n->has_fatal_error) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  // The encoder takes one array per channel of the stream's format; a frame of another shape
  // cannot be handed on.
  if (frame->header.channels != context->channels || frame->header.bits_per_sample > context->bits_per_sample) {
    print_at_level(stderr, 1, "%s: ERROR: VELL input has a frame that does not match its STREAMINFO\n",
                   context->input_basename);
    n->has_fatal_error = true;
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const uint64_t blocksize = frame->header.blocksize;
  // The last frame is cut to what is still wanted, which is how --until takes effect: with 1000
  // samples left, a block of 4096 passes on 1000. Frames after that contribute nothing and are
  // accepted without error.
  const uint32_t samples = static_cast<uint32_t>(blocksize < n->samples_left ? blocksize : n->samples_left);
  if (samples == 0) return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  if (!encode_context_process(context, buffer, samples)) {
    report_encoder_state_error(context, "ERROR during encoding");
    n->has_fatal_error = true;
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  n->samples_left -= samples;
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void native_metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *block, void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  if (n->has_fatal_error) return;
  // The array of kept blocks has a fixed length. Exceeding it is fatal instead of silently losing
  // metadata, and since this callback cannot return a status, the flag carries the failure to
  // reencode_native.
  if (n->num_blocks >= kMaxNativeInputBlocks) {
    n->has_fatal_error = true;
    return;
  }
  // The clone is owned by the client data until delete_native_blocks frees it. It allows the block
  // to be used after this callback has returned.
  VELL__MetadataObject *copy = VELL__metadata_object_clone(block);
  if (copy == nullptr) {
    n->has_fatal_error = true;
    return;
  }
  n->blocks[n->num_blocks++] = copy;
}

void native_error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status, void *client_data) {
  auto *n = static_cast<NativeInputClientData *>(client_data);
  print_at_level(stderr, 1, "%s: ERROR got %s while decoding VELL input\n", n->context->input_basename,
                 VELL__StreamDecoderErrorStatusNames[status]);
  // With decode_through_errors the message is printed and decoding goes on; otherwise the flag
  // stops the other callbacks and the decode loop.
  if (!n->context->decode_through_errors) n->has_fatal_error = true;
}

void delete_native_blocks(NativeInputClientData *n) {
  for (uint32_t i = 0; i < n->num_blocks; i++) VELL__metadata_object_delete(n->blocks[i]);
  n->num_blocks = 0;
}

// Decodes the native input and feeds it to the encoder; false when reported (the caller
// aborts).
bool reencode_native(FileEncodeContext *context, const EncodingOptions &o, bool is_ogg, NativeInputClientData *n,
                     VELL__StreamDecoder *decoder) {
  const char *base = context->input_basename;
  // The settings are made before the decoder is initialised. Asking for every metadata block is
  // needed because the blocks are collected for the new file.
  if (!VELL__stream_decoder_set_md5_checking(decoder, false) || !VELL__stream_decoder_set_metadata_respond_all(decoder)) {
    print_at_level(stderr, 1, "%s: ERROR: setting up decoder for VELL input\n", base);
    return false;
  }
  // One call serves both stream kinds, which relies on the two functions having the same
  // signature.
  const auto init = is_ogg ? VELL__stream_decoder_init_ogg_stream : VELL__stream_decoder_init_stream;
  if (init(decoder, native_read_callback, native_seek_callback, native_tell_callback, native_length_callback,
           native_eof_callback, native_write_callback, native_metadata_callback, native_error_callback,
           n) != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    print_at_level(stderr, 1,
                   is_ogg ? "%s: ERROR: initializing decoder for Ogg VELL input, state = %s\n"
                          : "%s: ERROR: initializing decoder for VELL input, state = %s\n",
                   base, VELL__stream_decoder_get_state_string(decoder));
    return false;
  }
  if (!VELL__stream_decoder_process_until_end_of_metadata(decoder) || n->has_fatal_error) {
    if (n->has_fatal_error)
      print_at_level(stderr, 1,
                     "%s: ERROR: out of memory or too many metadata blocks while reading metadata in VELL input\n",
                     base);
    else
      print_at_level(stderr, 1, "%s: ERROR: reading metadata in VELL input, state = %s\n", base,
                     VELL__stream_decoder_get_state_string(decoder));
    return false;
  }
  if (n->num_blocks == 0) {
    print_at_level(stderr, 1, "%s: ERROR: reading metadata in VELL input, got no metadata blocks\n", base);
    return false;
  }
  // STREAMINFO has to come first because the code below takes the rate, channels, width and length
  // from block 0 without searching for it.
  if (n->blocks[0]->type != VELL__METADATA_TYPE_STREAMINFO) {
    print_at_level(stderr, 1, "%s: ERROR: reading metadata in VELL input, first metadata block is not STREAMINFO\n",
                   base);
    return false;
  }
  const VELL__StreamInfo &info = n->blocks[0]->data.stream_info;
  // Zero means the length is not known. The range checks, the total given to the encoder and the
  // countdown in the decode loop depend on it.
  if (info.total_samples == 0) {
    print_at_level(stderr, 1, "%s: ERROR: VELL input has STREAMINFO with unknown total samples which is not supported\n",
                   base);
    return false;
  }

  SamplePositionSpec skip_spec = o.skip;
  position_spec_to_samples(&skip_spec, info.sample_rate);
  const uint64_t skip = static_cast<uint64_t>(skip_spec.spec_value.samples);
  context->skip = skip;
  if (skip > 0 && skip >= info.total_samples) {
    print_at_level(stderr, 1, "%s: ERROR, --skip value is at or after end of input\n", base);
    return false;
  }
  SamplePositionSpec until = o.until;
  if (!resolve_until_position(&until, base, info.sample_rate, skip, info.total_samples)) return false;
  context->until = static_cast<uint64_t>(until.spec_value.samples);
  // This works out as until minus skip when an end is set. With 1000 samples, skip 100 and until
  // 900, 900 minus the 100 cut off at the end gives 800.
  context->total_samples_to_encode = info.total_samples - skip;
  if (context->until != 0) context->total_samples_to_encode -= info.total_samples - context->until;
  context->unencoded_size = static_cast<uint64_t>(n->input_size);

  if (!encode_context_setup_encoder(context, o, 0, info.channels, info.bits_per_sample, info.sample_rate, nullptr, n))
    return false;

  // Set before the seek, so that samples which the seek itself may pass to the write callback are
  // counted and not dropped against a count of 0.
  n->samples_left = context->total_samples_to_encode;
  if (skip > 0 && !VELL__stream_decoder_seek_absolute(decoder, skip)) {
    print_at_level(stderr, 1, "%s: ERROR while skipping samples, VELL decoder state = %s\n", base,
                   VELL__stream_decoder_get_state_string(decoder));
    return false;
  }
  // Stops as soon as the wanted samples have been passed on, so the rest of the stream is not
  // decoded. The countdown happens in the write callback, not here.
  while (!n->has_fatal_error && n->samples_left > 0) {
    const VELL__StreamDecoderState state = VELL__stream_decoder_get_state(decoder);
    // Checked before decoding further, since the count still being above 0 means the stream fell
    // short. What was encoded so far is kept unless warnings are errors.
    if (state == VELL__STREAM_DECODER_END_OF_STREAM) {
      // The stream ended before the samples its STREAMINFO announced.
      print_at_level(stderr, 1, "%s: WARNING: unexpected EOF; expected %u samples, got %u samples\n", base,
                     static_cast<uint32_t>(context->total_samples_to_encode),
                     static_cast<uint32_t>(context->total_samples_to_encode - n->samples_left));
      if (context->warnings_as_errors) return false;
      break;
    }
    // Running out of input inside a frame also ends in END_OF_STREAM, reported above.
    if (state == VELL__STREAM_DECODER_ABORTED ||
        (!VELL__stream_decoder_process_single(decoder) &&
         VELL__stream_decoder_get_state(decoder) != VELL__STREAM_DECODER_END_OF_STREAM)) {
      print_at_level(stderr, 1, "%s: ERROR: while decoding VELL input, state = %s\n", base,
                     VELL__stream_decoder_get_state_string(decoder));
      return false;
    }
  }
  // A callback may have raised the flag even though the decoder call itself succeeded, so leaving
  // the loop is not yet a success.
  if (n->has_fatal_error) {
    print_at_level(stderr, 1, "%s: ERROR: while decoding VELL input, state = %s\n", base,
                   VELL__stream_decoder_get_state_string(decoder));
    return false;
  }
  return true;
}

}  // namespace

int encode_from_raw(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                    const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options,
                    const RawFormatOptions &raw_format) {
  // Raw input has no header, so the layout comes wholly from the options. No shift is set, which
  // means samples use their full container width.
  FileEncodeContext context;
  if (!encode_context_init(&context, options.verify, options.warnings_as_errors, options.decode_through_errors,
                           input_file, input_name, output_name))
    return 1;
  PcmFormat format;
  format.channels = static_cast<uint32_t>(raw_format.channels);
  format.container_bits = static_cast<uint32_t>(raw_format.bits_per_sample);
  format.sample_rate = static_cast<uint32_t>(raw_format.sample_rate);
  format.is_big_endian = raw_format.is_big_endian != 0;
  format.is_unsigned = raw_format.is_unsigned != 0;
  SamplePositionSpec skip = options.skip;
  position_spec_to_samples(&skip, format.sample_rate);
  context.skip = static_cast<uint64_t>(skip.spec_value.samples);

  PcmAudioRun run(&context, options, InputKind::kRaw, format);
  run.set_lead_bytes(lead_bytes, lead_count);
  // A negative size means unknown, as with standard input when no size was given. The byte count
  // is then passed as 0 and has no meaning.
  const bool size_known = input_size >= 0;
  if (!run.run(size_known ? static_cast<uint64_t>(input_size) : 0, size_known, 0, nullptr))
    return encode_context_abort(&context);
  return encode_context_finish(&context, run.carried_samples(), run.appended_zero_samples(), nullptr);
}

namespace {

// What differs between the chunk walks of WAVE and AIFF input.
struct ChunkWalk {
  InputKind kind;
  const char *format_id, *audio_id;
  bool big_endian;
  const char *partial_id_message;
  const char *audio_before_format_message;
  const char *extra_format_warning, *extra_audio_warning;
  // Separate functions because the two formats word and print the warning differently; both need
  // the id, which is not a terminated string.
  void (*warn_unknown)(const char *base, const uint8_t id[4]);
  const char *skip_failure_message;
  bool skip_failure_always_shown;  // printed whatever the verbosity
  const char *missing_format_message, *missing_audio_message;
  // Collects the chunks to keep before the walk begins. On failure it gives the reason through its
  // last argument.
  bool (*scan)(ForeignMetadata *, const char *, const char **);
};

void warn_unknown_wave_chunk(const char *base, const uint8_t id[4]) {
  print_at_level(stderr, 1, "%s: WARNING: skipping unknown sub-chunk '%c%c%c%c' (use --keep-foreign-metadata to keep)\n",
                 base, id[0], id[1], id[2], id[3]);
}

void warn_unknown_aiff_chunk(const char *base, const uint8_t id[4]) {
  // The fifth byte ends the text for %s. An id containing a zero byte is therefore printed only up
  // to it, while the WAVE version prints four characters in any case.
  const char text[5] = {static_cast<char>(id[0]), static_cast<char>(id[1]), static_cast<char>(id[2]),
                        static_cast<char>(id[3]), '\0'};
  print_at_level(stderr, 1, "%s: WARNING: skipping unknown chunk '%s' (use --keep-foreign-metadata to keep)\n", base,
                 text);
}

// The values are matched to the members of ChunkWalk by position, so a member added or moved there
// needs the same change in both tables.
const ChunkWalk kWaveWalk = {
    InputKind::kWave,
    "fmt ",
    "data",
    false,
    "%s: ERROR: unexpected EOF\n",
    "%s: ERROR: got 'data' sub-chunk before 'fmt' sub-chunk\n",
    "%s: WARNING: skipping extra 'fmt ' sub-chunk (use --keep-foreign-metadata to keep)\n",
    "%s: WARNING: skipping extra 'data' sub-chunk (use --keep-foreign-metadata to keep)\n",
    warn_unknown_wave_chunk,
    "%s: ERROR during read while skipping over unsupported sub-chunk\n",
    false,
    "%s: ERROR: no 'fmt ' sub-chunk in WAVE file\n",
    "%s: ERROR: no 'data' sub-chunk in WAVE file\n",
    foreign_metadata_scan_wave,
};

const ChunkWalk kAiffWalk = {
    InputKind::kAiff,
    "COMM",
    "SSND",
    true,
    "%s: ERROR: incomplete chunk identifier\n",
    "%s: ERROR: got 'SSND' chunk before 'COMM' chunk\n",
    "%s: WARNING: skipping extra 'COMM' chunk (use --keep-foreign-metadata to keep)\n",
    "%s: WARNING: skipping extra 'SSND' chunk (use --keep-foreign-metadata to keep)\n",
    warn_unknown_aiff_chunk,
    "%s: ERROR during read while skipping over unknown chunk\n",
    true,
    "%s: ERROR: missing COMM chunk\n",
    "%s: ERROR: missing SSND chunk\n",
    foreign_metadata_scan_aiff,
};

// The chunk loop of a WAVE or AIFF input: the format chunk, then the audio chunk, every other
// chunk skipped (or kept as foreign metadata), until the end of the input. Both chunks must be
// there. parse_format(context, &format) and encode_audio(context, format, run) report their own
// failures.
template <typename Format, typename ParseFormat, typename EncodeAudio>
int encode_chunked_input(FILE *input_file, const char *input_name, const char *output_name,
                         const EncodingOptions &options, ForeignMetadata *foreign_metadata, const ChunkWalk &walk,
                         ParseFormat parse_format, EncodeAudio encode_audio) {
  FileEncodeContext context;
  if (!encode_context_init(&context, options.verify, options.warnings_as_errors, options.decode_through_errors,
                           input_file, input_name, output_name))
    return 1;
  const char *base = context.input_basename;
  const char *error = nullptr;
  // The scan is given the input by name and runs before any chunk is parsed, so a failure ends the
  // file before any audio is encoded.
  if (foreign_metadata != nullptr && !walk.scan(foreign_metadata, input_name, &error)) {
    print_at_level(stderr, 1, "%s: ERROR reading foreign metadata: %s\n", base, error);
    return encode_context_abort(&context);
  }
  Format format;
  bool got_format = false, got_audio = false;
  // -1 means there is nothing to tell about sector alignment; the audio run replaces it where
  // samples were carried or zeros added.
  int32_t carried = -1, appended = -1;
  for (;;) {
    uint8_t id[4];
    bool at_end;
    // The 12 lead bytes that identified the file are its RIFF or FORM header and were consumed by
    // type detection, so the first read here lands on a chunk id. Each branch below must leave the
    // input at the next id, pad byte included.
    if (!read_chunk_id(input_file, id, &at_end, base, walk.partial_id_message)) return encode_context_abort(&context);
    if (at_end) break;
    const bool is_format = id_is(id, walk.format_id), is_audio = id_is(id, walk.audio_id);
    if (is_format && !got_format) {
      if (!parse_format(&context, &format)) return encode_context_abort(&context);
      got_format = true;
    } else if (is_audio && got_format && !got_audio) {
      // The run lives only for this chunk, so its results are copied out before the block ends.
      PcmAudioRun run(&context, options, walk.kind, format.pcm);
      if (!encode_audio(&context, format, &run)) return encode_context_abort(&context);
      got_audio = true;
      carried = run.carried_samples();
      appended = run.appended_zero_samples();
      // The input stopped inside the audio, so no further chunk can follow. Whatever came before
      // is still finished as a valid result.
      if (run.hit_end_of_input()) break;
    } else if (is_audio && !got_format) {
      print_at_level(stderr, 1, walk.audio_before_format_message, base);
      return encode_context_abort(&context);
    } else {
      // Reached for unknown chunks and for a second format or audio chunk: the first of each kind
      // is used and later ones are passed over. The warning is left out when foreign metadata is
      // being kept.
      if (foreign_metadata == nullptr) {
        if (is_format)
          print_at_level(stderr, 1, walk.extra_format_warning, base);
        else if (is_audio)
          print_at_level(stderr, 1, walk.extra_audio_warning, base);
        else
          walk.warn_unknown(base, id);
        if (options.warnings_as_errors) return encode_context_abort(&context);
      }
      uint32_t size;
      // WAVE stores chunk sizes with the low byte first and AIFF with the high byte first, so the
      // reader is chosen from the table.
      if (!(walk.big_endian ? read_uint32_be : read_uint32_le)(input_file, &size, false, base))
        return encode_context_abort(&context);
      if (!skip_chunk_body(input_file, size)) {
        if (walk.skip_failure_always_shown)
          std::fprintf(stderr, walk.skip_failure_message, base);
        else
          print_at_level(stderr, 1, walk.skip_failure_message, base);
        return encode_context_abort(&context);
      }
    }
  }
  // When both chunks are missing, the format chunk is the one named.
  if (!got_format || !got_audio) {
    print_at_level(stderr, 1, got_format ? walk.missing_audio_message : walk.missing_format_message, base);
    return encode_context_abort(&context);
  }
  return encode_context_finish(&context, carried, appended, foreign_metadata);
}

}  // namespace

// The unnamed parameters are the input size and the lead bytes. They are not needed because the
// audio length comes from the chunk header and the lead bytes held only the file header.
int encode_from_wave(FILE *input_file, int64_t, const char *input_name, const char *output_name, const uint8_t *,
                     uint32_t, const EncodingOptions &options, ForeignMetadata *foreign_metadata) {
  return encode_chunked_input<WaveFormat>(
      input_file, input_name, output_name, options, foreign_metadata, kWaveWalk,
      [&options](FileEncodeContext *context, WaveFormat *format) { return parse_wave_fmt(context, options, format); },
      [&options, foreign_metadata](FileEncodeContext *context, const WaveFormat &format, PcmAudioRun *run) {
        return encode_wave_data(context, options, format, foreign_metadata, run);
      });
}

int encode_from_aiff(FILE *input_file, int64_t, const char *input_name, const char *output_name, const uint8_t *,
                     uint32_t, const EncodingOptions &options, ForeignMetadata *foreign_metadata, bool is_aifc) {
  // The lambdas bind the options and the AIFF-C flag so that the shared loop can call either
  // format's functions with the same arguments. They hold references, which is fine because the
  // loop finishes before this function returns.
  return encode_chunked_input<AiffFormat>(
      input_file, input_name, output_name, options, foreign_metadata, kAiffWalk,
      [&options, is_aifc](FileEncodeContext *context, AiffFormat *format) {
        return parse_aiff_comm(context, options, is_aifc, format);
      },
      [&options, foreign_metadata](FileEncodeContext *context, const AiffFormat &format, PcmAudioRun *run) {
        return encode_aiff_ssnd(context, options, format, foreign_metadata, run);
      });
}

int encode_from_native(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                       const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options, bool is_ogg) {
  FileEncodeContext context;
  if (!encode_context_init(&context, options.verify, options.warnings_as_errors, options.decode_through_errors,
                           input_file, input_name, output_name))
    return 1;
  NativeInputClientData client{};
  client.context = &context;
  // An unknown size of -1 becomes 0, the value the length callback treats as not available.
  client.input_size = input_size > 0 ? input_size : 0;
  client.lead_bytes = lead_bytes;
  client.lead_count = lead_count;

  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR: creating decoder for VELL input\n", context.input_basename);
    return encode_context_abort(&context);
  }
  const bool ok = reencode_native(&context, options, is_ogg, &client, decoder);
  // The decoder is no longer needed once its samples have been encoded. The cloned blocks do not
  // belong to it and stay valid.
  VELL__stream_decoder_delete(decoder);
  // The encoder holds the kept blocks until it is finished: they go last.
  const int result = ok ? encode_context_finish(&context, -1, -1, nullptr) : encode_context_abort(&context);
  delete_native_blocks(&client);
  return result;
}
