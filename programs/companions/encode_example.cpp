// encode_example: the smallest complete use of the stream encoder. Reads a canonical 16-bit
// stereo PCM WAVE file (44-byte header, nothing else) and writes a native stream with
// verification, compression level 5, two tags and a 1234-byte PADDING block.
//
// Exit status 1 for usage errors, an unreadable input, a refused header, an encoder that cannot
// be created and an output that cannot be created or written, whose partial stream is then
// removed; 0 otherwise, the outcome of the encoding being reported in text.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvell/metadata.h"
#include "libvell/stream_encoder.h"
#include "partial_output.h"

namespace {

constexpr unsigned kReadFrames = 1024;  // sample frames per read
constexpr unsigned kChannels = 2;
constexpr unsigned kBitsPerSample = 16;

uint8_t buffer[kReadFrames * kChannels * (kBitsPerSample / 8)];  // WAVE header, then PCM
int32_t pcm[kReadFrames * kChannels];
uint32_t total_samples = 0;  // sample frames, from the header; printed by the progress line

uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The only header form taken: RIFF, a 16-byte PCM fmt chunk of 2 channels at 16 bits, then data.
bool header_is_canonical(const uint8_t *h) {
  static constexpr uint8_t kFmt[16] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       0x10, 0, 0, 0, 0x01, 0, 0x02, 0};
  static constexpr uint8_t kTail[8] = {0x04, 0, 0x10, 0, 'd', 'a', 't', 'a'};
  return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, kFmt, 16) == 0 &&
         std::memcmp(h + 32, kTail, 8) == 0;
}

void progress_callback(const VELL__StreamEncoder *, uint64_t bytes_written,
                       uint64_t samples_written, uint32_t frames_written,
                       uint32_t total_frames_estimate, void *) {
  std::fprintf(stderr, "wrote %" PRIu64 " bytes, %" PRIu64 "/%u samples, %u/%u frames\n",
               bytes_written, samples_written, total_samples, frames_written,
               total_frames_estimate);
}

// Appends NAME=VALUE to the comment block, which takes the entry over.
bool append_tag(VELL__MetadataObject *comments, const char *name, const char *value) {
  VELL__VorbisCommentEntry entry;
  if (!VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value))
    return false;
  if (!VELL__metadata_object_vorbiscomment_append_comment(comments, entry, /*copy=*/false)) {
    std::free(entry.entry);
    return false;
  }
  return true;
}

// A write, seek or tell of the output failed: what stands in the file is not a whole stream.
bool is_output_error(VELL__StreamEncoderState state) {
  return state == VELL__STREAM_ENCODER_CLIENT_ERROR || state == VELL__STREAM_ENCODER_IO_ERROR;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s infile.wav outfile.vell\n", argv[0]);
    return 1;
  }

  FILE *fin = std::fopen(argv[1], "rb");
  if (!fin) {
    std::fprintf(stderr, "ERROR: opening %s for input\n", argv[1]);
    return 1;
  }

  if (std::fread(buffer, 1, 44, fin) != 44 || !header_is_canonical(buffer)) {
    std::fprintf(stderr,
                 "ERROR: invalid/unsupported WAVE file, only 16bps stereo WAVE in canonical "
                 "form allowed\n");
    std::fclose(fin);
    return 1;
  }
  const uint32_t sample_rate = le32(buffer + 24);
  total_samples = le32(buffer + 40) >> 2;

  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  if (!encoder) {
    std::fprintf(stderr, "ERROR: allocating encoder\n");
    std::fclose(fin);
    return 1;
  }

  bool ok = true;
  ok &= VELL__stream_encoder_set_verify(encoder, true);
  ok &= VELL__stream_encoder_set_compression_level(encoder, 5);
  ok &= VELL__stream_encoder_set_channels(encoder, kChannels);
  ok &= VELL__stream_encoder_set_bits_per_sample(encoder, kBitsPerSample);
  ok &= VELL__stream_encoder_set_sample_rate(encoder, sample_rate);
  ok &= VELL__stream_encoder_set_total_samples_estimate(encoder, total_samples);

  VELL__MetadataObject *metadata[2] = {nullptr, nullptr};
  if (ok) {
    if ((metadata[0] = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT)) == nullptr ||
        (metadata[1] = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING)) == nullptr ||
        !append_tag(metadata[0], "ARTIST", "Some Artist") ||
        !append_tag(metadata[0], "YEAR", "1984")) {
      std::fprintf(stderr, "ERROR: out of memory or tag error\n");
      ok = false;
    } else {
      metadata[1]->length = 1234;
      ok = VELL__stream_encoder_set_metadata(encoder, metadata, 2);
    }
  }

  // The output is opened here, as the encoder would open it by name, so that the file this run
  // created is known by its identity; the encoder owns it once initialised and closes it at
  // finish. A null FILE (the output cannot be created) is refused by the initialisation with
  // the same status as a name the encoder cannot open.
  OutputIdentity output;
  bool output_failed = false;
  if (ok) {
    FILE *fout = std::fopen(argv[2], "w+b");
    output = output_identity_of(fout);
    const VELL__StreamEncoderInitStatus init =
        VELL__stream_encoder_init_FILE(encoder, fout, progress_callback, nullptr);
    if (init != VELL__STREAM_ENCODER_INIT_STATUS_OK) {
      std::fprintf(stderr, "ERROR: initializing encoder: %s\n",
                   VELL__StreamEncoderInitStatusNames[init]);
      if (fout) std::fclose(fout);
      output_failed = true;  // at most a part of the head was written
      ok = false;
    }
  }

  uint32_t left = total_samples;
  while (ok && left > 0) {
    const uint32_t need = left < kReadFrames ? left : kReadFrames;
    if (std::fread(buffer, kChannels * (kBitsPerSample / 8), need, fin) != need) {
      std::fprintf(stderr, "ERROR: reading from WAVE file\n");
      ok = false;
    } else {
      for (uint32_t i = 0; i < need * kChannels; i++) {
        const uint16_t u = static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
        pcm[i] = static_cast<int16_t>(u);
      }
      ok = VELL__stream_encoder_process_interleaved(encoder, pcm, need);
    }
    left -= need;
  }

  // A write error during the frames leaves its state only until finish, which may reset it.
  if (is_output_error(VELL__stream_encoder_get_state(encoder))) output_failed = true;
  ok &= VELL__stream_encoder_finish(encoder);
  const VELL__StreamEncoderState state = VELL__stream_encoder_get_state(encoder);
  if (is_output_error(state)) output_failed = true;
  std::fprintf(stderr, "encoding: %s\n", ok ? "succeeded" : "FAILED");
  std::fprintf(stderr, "   state: %s\n", VELL__StreamEncoderStateNames[state]);
  if (output_failed) remove_partial_output(argv[2], output);

  VELL__metadata_object_delete(metadata[0]);
  VELL__metadata_object_delete(metadata[1]);
  VELL__stream_encoder_delete(encoder);
  std::fclose(fin);
  return output_failed ? 1 : 0;
}
