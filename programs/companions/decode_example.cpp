// decode_example: the smallest complete use of the stream decoder. Decodes a native stream of
// 16-bit stereo audio with MD5 checking into a canonical 44-byte-header PCM WAVE file.
//
// Exit status 1 for usage errors, an output that cannot be created, a decoder that cannot be
// created and an output that cannot be written (a write or its close), whose partial WAVE is
// then removed; 0 otherwise, the outcome of the decoding being reported in text.

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "libvell/stream_decoder.h"
#include "partial_output.h"

namespace {

uint64_t total_samples = 0;
uint32_t sample_rate = 0;
uint32_t channels = 0;
uint32_t bits_per_sample = 0;

bool put_le16(FILE *f, uint32_t x) {
  return std::fputc(static_cast<int>(x & 0xFF), f) != EOF &&
         std::fputc(static_cast<int>(x >> 8 & 0xFF), f) != EOF;
}

bool put_le32(FILE *f, uint32_t x) { return put_le16(f, x & 0xFFFF) && put_le16(f, x >> 16); }

bool put_text(FILE *f, const char *text) { return std::fputs(text, f) != EOF; }

// The data size keeps only its low 32 bits, as the field holds no more.
bool write_wave_header(FILE *f) {
  const uint32_t bytes = bits_per_sample / 8;
  const uint32_t data_size = static_cast<uint32_t>(total_samples * channels * bytes);
  return put_text(f, "RIFF") && put_le32(f, data_size + 36) && put_text(f, "WAVEfmt ") &&
         put_le32(f, 16) && put_le16(f, 1) && put_le16(f, channels) &&
         put_le32(f, sample_rate) && put_le32(f, sample_rate * channels * bytes) &&
         put_le16(f, bytes * channels) && put_le16(f, bits_per_sample) && put_text(f, "data") &&
         put_le32(f, data_size);
}

VELL__StreamDecoderWriteStatus write_callback(const VELL__StreamDecoder *,
                                              const VELL__Frame *frame,
                                              const int32_t *const buffer[], void *client_data) {
  FILE *f = static_cast<FILE *>(client_data);
  if (total_samples == 0) {
    std::fprintf(stderr,
                 "ERROR: this example only works for VELL files that have a total_samples count "
                 "in STREAMINFO\n");
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // The frame itself must match too: a damaged frame could carry fewer channels than
  // STREAMINFO promises, and buffer[1] would then not exist.
  if (channels != 2 || bits_per_sample != 16 || frame->header.channels != 2 ||
      frame->header.bits_per_sample != 16) {
    std::fprintf(stderr, "ERROR: this example only supports 16bit stereo streams\n");
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (frame->header.number.sample_number == 0 && !write_wave_header(f)) {
    std::fprintf(stderr, "ERROR: write error\n");
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (uint32_t i = 0; i < frame->header.blocksize; i++) {
    if (!put_le16(f, static_cast<uint32_t>(buffer[0][i]) & 0xFFFF) ||
        !put_le16(f, static_cast<uint32_t>(buffer[1][i]) & 0xFFFF)) {
      std::fprintf(stderr, "ERROR: write error\n");
      return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *metadata,
                       void *) {
  if (metadata->type != VELL__METADATA_TYPE_STREAMINFO) return;
  total_samples = metadata->data.stream_info.total_samples;
  sample_rate = metadata->data.stream_info.sample_rate;
  channels = metadata->data.stream_info.channels;
  bits_per_sample = metadata->data.stream_info.bits_per_sample;
  std::fprintf(stderr, "sample rate    : %u Hz\n", sample_rate);
  std::fprintf(stderr, "channels       : %u\n", channels);
  std::fprintf(stderr, "bits per sample: %u\n", bits_per_sample);
  std::fprintf(stderr, "total samples  : %" PRIu64 "\n", total_samples);
}

void error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status, void *) {
  std::fprintf(stderr, "Got error callback: %s\n", VELL__StreamDecoderErrorStatusNames[status]);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s infile.vell outfile.wav\n", argv[0]);
    return 1;
  }

  // A reader of a pipe that leaves early must end the run with a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  FILE *fout = std::fopen(argv[2], "wb");
  if (!fout) {
    std::fprintf(stderr, "ERROR: opening %s for output\n", argv[2]);
    return 1;
  }
  const OutputIdentity output = output_identity_of(fout);

  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (!decoder) {
    std::fprintf(stderr, "ERROR: allocating decoder\n");
    std::fclose(fout);
    return 1;
  }
  VELL__stream_decoder_set_md5_checking(decoder, true);

  const VELL__StreamDecoderInitStatus init = VELL__stream_decoder_init_file(
      decoder, argv[1], write_callback, metadata_callback, error_callback, fout);
  bool ok = init == VELL__STREAM_DECODER_INIT_STATUS_OK;
  bool output_failed = false;
  if (!ok) {
    std::fprintf(stderr, "ERROR: initializing decoder: %s\n",
                 VELL__StreamDecoderInitStatusNames[init]);
    std::fclose(fout);
  } else {
    ok = VELL__stream_decoder_process_until_end_of_stream(decoder);
    const char *state = VELL__stream_decoder_get_state_string(decoder);
    // The MD5 comparison happens only at finish: a mismatch means the audio is not the
    // original, so it must not be reported as success.
    const bool md5_ok = VELL__stream_decoder_finish(decoder);
    if (ok && !md5_ok) {
      std::fprintf(stderr, "ERROR: MD5 signature mismatch\n");
      ok = false;
    }
    // A failed write was reported where it happened; the bytes still buffered reach the file
    // only at the close, which can fail as well.
    const bool write_failed = std::ferror(fout) != 0;
    const bool close_failed = std::fclose(fout) != 0;
    if (close_failed && !write_failed) std::fprintf(stderr, "ERROR: write error\n");
    if (write_failed || close_failed) {
      output_failed = true;
      ok = false;
    }
    std::fprintf(stderr, "decoding: %s\n", ok ? "succeeded" : "FAILED");
    std::fprintf(stderr, "   state: %s\n", state);
  }

  VELL__stream_decoder_delete(decoder);
  if (output_failed) remove_partial_output(argv[2], output);
  return output_failed ? 1 : 0;
}
