// Built by scripts/test against an installed copy of the library through pkg-config: encodes a
// tone into a stream, decodes it with MD5 checking and compares every sample.
#include <cmath>
#include <cstdio>
#include <vector>

#include <libvell/stream_decoder.h>
#include <libvell/stream_encoder.h>

// Gathers the decoded samples over all callback calls, so main can compare the whole signal at
// once.
static std::vector<int32_t> decoded;

static VELL__StreamDecoderWriteStatus on_frame(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                               const int32_t *const buffer[], void *) {
  // Only channel 0 is read because the encoder is set to one channel. Each call appends blocksize
  // samples, so blocks of different lengths still join without gaps.
  decoded.insert(decoded.end(), buffer[0], buffer[0] + frame->header.blocksize);
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
static void on_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "consumer.vell";
  std::vector<int32_t> tone(44100);
  // The cast cuts toward zero and the peak stays within 8000, well inside the 16 bits set below.
  for (size_t i = 0; i < tone.size(); i++) tone[i] = static_cast<int32_t>(8000 * std::sin(i * 0.05));
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  VELL__stream_encoder_set_channels(encoder, 1);
  VELL__stream_encoder_set_bits_per_sample(encoder, 16);
  VELL__stream_encoder_set_sample_rate(encoder, 44100);
  // The chain stops at the first step that fails, while the delete below runs in either case.
  bool ok = VELL__stream_encoder_init_file(encoder, path, nullptr, nullptr) == VELL__STREAM_ENCODER_INIT_STATUS_OK &&
            VELL__stream_encoder_process_interleaved(encoder, tone.data(), static_cast<uint32_t>(tone.size())) &&
            VELL__stream_encoder_finish(encoder);
  VELL__stream_encoder_delete(encoder);
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  VELL__stream_decoder_set_md5_checking(decoder, true);
  // Starting with ok keeps the decoder from opening a file that was not fully encoded. The final
  // comparison covers the length as well as the values.
  ok = ok &&
       VELL__stream_decoder_init_file(decoder, path, on_frame, nullptr, on_error, nullptr) ==
           VELL__STREAM_DECODER_INIT_STATUS_OK &&
       VELL__stream_decoder_process_until_end_of_stream(decoder) && VELL__stream_decoder_finish(decoder) &&
       decoded == tone;
  VELL__stream_decoder_delete(decoder);
  std::printf("%s: %s\n", path, ok ? "round trip exact, MD5 checked" : "FAILED");
  return ok ? 0 : 1;
}
