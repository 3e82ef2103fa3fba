// The WAVE (plain PCM or WAVEFORMATEXTENSIBLE) and AIFF headers vell writes in front of decoded
// samples, with room left for kept foreign chunks, and the rewrite of that header once the
// real sample count is known.
#ifndef VELL_PROGRAM_WAVE_WRITER_H
#define VELL_PROGRAM_WAVE_WRITER_H

#include <cstdint>
#include <cstdio>

// Bytes of room the header writer leaves for foreign chunks restored later; all 0 without them.
struct ForeignRoom {
  uint64_t before_format;     // chunks between the RIFF/FORM header and "fmt "/"COMM"
  uint64_t after_format;      // chunks between the format chunk and "data"/"SSND"
  uint64_t after_audio;       // chunks after the audio data and its pad byte
  uint32_t ssnd_offset_size;  // AIFF: bytes between the SSND fields and the first sample
};

struct HeaderRequest {
  bool is_aiff;  // else WAVE
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t sample_rate;
  uint32_t channel_mask;
  ForeignRoom room;
  // Standard output or another output that cannot seek: the header is written once, never
  // rewritten, and no room is left in it.
  bool unseekable;
  // A regular file: a header written before the sample count is known is rewritten at the end.
  // Any other output (standard output, a pipe, a device) keeps the header as first written.
  bool rewritable;
  bool warnings_as_errors;
  const char *input_basename;  // prefix of the messages
};

struct HeaderPlacement {
  bool needs_fixup;           // written with a sample count of 0 to a real file
  int64_t foreign_offsets[3]; // after the form type, after the format chunk, after the audio
  uint64_t audio_offset;      // bytes in front of the first sample
};

// True when the audio chunk holding data_size bytes of samples needs a pad byte after them: its
// size is odd (for AIFF the SSND offset bytes count too).
bool audio_chunk_pad(const HeaderRequest &request, uint64_t data_size);
// True when the WAVE header for these values is WAVEFORMATEXTENSIBLE rather than plain PCM.
bool wave_header_is_extensible(const HeaderRequest &request);
// Bytes in front of the first sample, room included.
uint64_t wave_aiff_header_length(const HeaderRequest &request);

// Writes the header for total_samples samples per channel at the file's current position
// (its start). A count of 0 means unknown: on an output that is not rewritable a warning (an
// error with warnings_as_errors), on a regular file placement->needs_fixup. False, reported, when the audio
// would not fit the container's 32-bit sizes or a write or position move fails; nothing is
// written after the first failure.
bool write_wave_aiff_header(FILE *file, const HeaderRequest &request, uint64_t total_samples,
                            HeaderPlacement *placement);

// The container's name for messages: "WAVE" or "AIFF".
const char *container_name(const HeaderRequest &request);

#endif
