// Builds native streams for tests and benchmarks with the library's bit writer: stream heads
// (ID3v2 prefix, marker, STREAMINFO and any other blocks) and frames with every subframe type,
// residual coding, channel assignment and header form. Residuals come from the library's own
// fixed and LPC residual functions, so a decoder test checks the whole round trip.
#ifndef VELL_TESTS_STREAM_BUILDER_H
#define VELL_TESTS_STREAM_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/bitwriter.h"
#include "libvell/format.h"

namespace vell_test {

using Bytes = std::vector<uint8_t>;

// Integer PCM, one vector per channel, samples right-aligned at bits_per_sample.
struct Audio {
  uint32_t channels = 2;
  uint32_t bits_per_sample = 16;
  uint32_t sample_rate = 44100;
  std::vector<std::vector<int32_t>> samples;
  uint64_t length() const { return samples.empty() ? 0 : samples[0].size(); }
};

struct ResidualSpec {
  uint32_t method = VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE;
  uint32_t partition_order = 0;
  // Partition i is written as raw escaped values when escaped[i] is true.
  std::vector<bool> escaped{};
  // A fixed Rice parameter for every partition; negative picks one from the partition's mean.
  int parameter = -1;
};

struct SubframeSpec {
  VELL__SubframeType type = VELL__SUBFRAME_TYPE_VERBATIM;
  uint32_t order = 0;        // FIXED 0..4, LPC 1..32
  uint32_t precision = 12;   // LPC coefficient bits 1..15
  int shift = 0;             // LPC quantisation shift
  std::vector<int32_t> coeffs{};  // LPC, order entries
  uint32_t wasted_bits = 0;  // the channel's samples must have that many low zero bits
  ResidualSpec residual{};
  // When set, writes the whole subframe (header included) instead: for hostile fields.
  std::function<void(VELL__BitWriter *, uint32_t bps)> raw{};
};

struct FrameSpec {
  uint32_t blocksize = 4096;
  bool variable_blocksize = false;  // the coded number is a sample number
  uint64_t number = 0;              // frame number, or sample number when variable
  VELL__ChannelAssignment assignment = VELL__CHANNEL_ASSIGNMENT_INDEPENDENT;
  // Forced header codes (negative: the writer's choice) and reserved bits (bit 1: the one after
  // the sync code, bit 0: the one after the sample size code). The CRCs stay correct.
  int blocksize_code = -1;
  int rate_code = -1;
  int channel_code = -1;
  int size_code = -1;
  uint32_t reserved_bits = 0;
  bool rate_from_stream_info = false;
  bool size_from_stream_info = false;
  std::vector<SubframeSpec> subframes{};  // one per channel; a shorter list repeats its last entry
  // Bytes to put after the subframes instead of zero padding (non-zero makes bad padding).
  uint32_t padding_value = 0;
};

struct MetadataBlock {
  uint32_t type;
  Bytes body;
  int64_t length_override = -1;  // header length different from the body size
};

struct HeadSpec {
  uint32_t id3_body_bytes = 0;  // > 0: an ID3v2 tag with that many body bytes comes first
  bool stream_info = true;
  VELL__StreamInfo info{};       // when stream_info: written as given
  std::vector<MetadataBlock> blocks;  // after STREAMINFO, in order; the last is flagged
};

// The MD5 signature of the audio (bytes per sample from its bits per sample).
void audio_md5(const Audio &audio, uint8_t digest[16]);
// A STREAMINFO for the audio: fixed block size (min = max = blocksize), its MD5 and length.
VELL__StreamInfo stream_info_for(const Audio &audio, uint32_t min_blocksize, uint32_t max_blocksize);

Bytes stream_info_body(const VELL__StreamInfo &info);
Bytes seek_table_body(const std::vector<VELL__SeekPoint> &points);
Bytes vorbis_comment_body(const std::string &vendor, const std::vector<std::string> &comments);
Bytes picture_body(uint32_t type, const std::string &mime, const std::string &description,
                   uint32_t width, uint32_t height, uint32_t depth, uint32_t colors,
                   const Bytes &data);
struct CueTrack {
  uint64_t offset;
  uint8_t number;
  std::string isrc;
  bool data_track;
  bool pre_emphasis;
  std::vector<std::pair<uint64_t, uint8_t>> indices;
};
Bytes cue_sheet_body(const std::string &catalog, uint64_t lead_in, bool is_cd,
                     const std::vector<CueTrack> &tracks);

// The marker, the blocks and an optional ID3v2 prefix.
Bytes stream_head(const HeadSpec &head);
// One frame coding audio samples first_sample .. first_sample + spec.blocksize - 1.
Bytes frame_bytes(const FrameSpec &spec, const Audio &audio, uint64_t first_sample);

// Frames of the given specs, one after another over the audio from sample 0. Their block sizes
// must add up to the audio's length.
Bytes frames_bytes(const std::vector<FrameSpec> &frames, const Audio &audio);
// A fixed-block-size plan: every frame like spec, numbered 0, 1, ...; the last one short.
std::vector<FrameSpec> fixed_plan(const Audio &audio, const FrameSpec &spec);
// Head with a STREAMINFO for the plan, then the frames.
Bytes encode(const Audio &audio, const std::vector<FrameSpec> &frames, HeadSpec head = {});

// Byte offsets of every frame start in a stream made by encode (for seek tables and damage).
std::vector<size_t> frame_offsets(const Audio &audio, const std::vector<FrameSpec> &frames,
                                  const HeadSpec &head);

// Writes the stream as decoder fuzzing seeds into fuzz-seeds/decoder/ under the working
// directory: once for plain decoding and once for a seek to seek_target (the fuzz target reads a
// mode byte, and for seeks a 24-bit target, before the stream). Streams over 64 KiB are left out.
void write_fuzz_seeds(const std::string &name, const Bytes &stream, uint32_t seek_target);

// Signals.
Audio noise_audio(uint32_t channels, uint32_t bps, uint64_t samples, uint32_t seed);
// A sum of sines with slowly varying amplitude plus a little noise, at the top of bps.
Audio music_audio(uint32_t channels, uint32_t bps, uint64_t samples, uint32_t seed);
// Least-squares LPC coefficients for x, quantised to precision bits; returns the shift.
int quantized_lpc(const int32_t *x, uint32_t n, uint32_t order, uint32_t precision,
                  std::vector<int32_t> *coeffs);

}  // namespace vell_test

#endif
