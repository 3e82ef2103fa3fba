// The writer of the fixed test stream that the decoder and metadata editing groups read.
#include <sys/stat.h>

#include <cstdio>

#include "libvell/stream_encoder.h"
#include "selfcheck.h"

namespace {

// client_data is the address of the caller's FILE pointer, not the FILE itself, hence the double
// indirection. A short fwrite is reported to the encoder as a fatal error.
VELL__StreamEncoderWriteStatus test_stream_write_callback(const VELL__StreamEncoder *,
                                                          const uint8_t buffer[], size_t bytes,
                                                          uint32_t, uint32_t, void *client_data) {
  FILE *file = *static_cast<FILE **>(client_data);
  return std::fwrite(buffer, 1, bytes, file) == bytes
             ? VELL__STREAM_ENCODER_WRITE_STATUS_OK
             : VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

void test_stream_metadata_callback(const VELL__StreamEncoder *, const VELL__MetadataObject *,
                                   void *) {}

}  // namespace

// A header numbers its frame either by frame or by sample, and number_type says which member of
// number to read, so the other is left alone. Zero means the start of the stream in both forms; a
// sample number of 4096 gives false.
bool is_first_frame(const VELL__Frame *frame) {
  const VELL__FrameHeader &h = frame->header;
  return (h.number_type == VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER && h.number.frame_number == 0) ||
         (h.number_type == VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER && h.number.sample_number == 0);
}

// The audio format comes from streaminfo, the amount of audio from samples alone. Neither
// streaminfo nor the blocks in metadata are released here. size_out may be null and is set only on
// success.
bool write_test_stream(bool is_ogg, const char *file_name, uint32_t *size_out, uint32_t samples,
                       const VELL__MetadataObject *streaminfo, VELL__MetadataObject **metadata,
                       uint32_t num_blocks) {
  FILE *file = std::fopen(file_name, "wb");
  if (file == nullptr) return false;
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  if (encoder == nullptr) {
    std::fclose(file);
    return false;
  }
  // Shared exit once both the encoder and the file exist. The encoder goes first because it may
  // hold the address of file for its callbacks; bytes already written stay on disk.
  auto fail = [&]() {
    VELL__stream_encoder_delete(encoder);
    std::fclose(file);
    return false;
  };

  const VELL__StreamInfo &si = streaminfo->data.stream_info;
  VELL__stream_encoder_set_ogg_serial_number(encoder, 12345);
  VELL__stream_encoder_set_verify(encoder, true);
  VELL__stream_encoder_set_streamable_subset(encoder, true);
  VELL__stream_encoder_set_do_mid_side_stereo(encoder, false);
  VELL__stream_encoder_set_loose_mid_side_stereo(encoder, false);
  VELL__stream_encoder_set_channels(encoder, si.channels);
  VELL__stream_encoder_set_bits_per_sample(encoder, si.bits_per_sample);
  VELL__stream_encoder_set_sample_rate(encoder, si.sample_rate);
  VELL__stream_encoder_set_blocksize(encoder, si.min_blocksize);
  VELL__stream_encoder_set_max_lpc_order(encoder, 0);
  VELL__stream_encoder_set_qlp_coeff_precision(encoder, 0);
  VELL__stream_encoder_set_do_qlp_coeff_prec_search(encoder, false);
  VELL__stream_encoder_set_do_escape_coding(encoder, false);
  VELL__stream_encoder_set_do_exhaustive_model_search(encoder, false);
  VELL__stream_encoder_set_min_residual_partition_order(encoder, 0);
  VELL__stream_encoder_set_max_residual_partition_order(encoder, 0);
  VELL__stream_encoder_set_rice_parameter_search_dist(encoder, 0);
  VELL__stream_encoder_set_total_samples_estimate(encoder, si.total_samples);
  VELL__stream_encoder_set_metadata(encoder, metadata, num_blocks);

  const VELL__StreamEncoderInitStatus status =
      is_ogg ? VELL__stream_encoder_init_ogg_stream(encoder, nullptr, test_stream_write_callback,
                                                    nullptr, nullptr, test_stream_metadata_callback,
                                                    &file)
             : VELL__stream_encoder_init_stream(encoder, test_stream_write_callback, nullptr,
                                                nullptr, test_stream_metadata_callback, &file);
  if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK) return fail();

  constexpr uint32_t kChunk = 1024;
  int32_t chunk[kChunk];
  for (uint32_t i = 0; i < kChunk; i++) chunk[i] = static_cast<int32_t>(i & 7);
  // For 2500 samples the passes take 1024, 1024 and 452. n never exceeds remaining, so the
  // unsigned subtraction ends exactly at zero; with no samples the loop is skipped and the encoder
  // is still finished.
  for (uint32_t remaining = samples; remaining > 0;) {
    const uint32_t n = remaining < kChunk ? remaining : kChunk;
    if (!VELL__stream_encoder_process_interleaved(encoder, chunk, n)) return fail();
    remaining -= n;
  }

  // Finishing comes before fclose because the encoder can still write through file, and fclose
  // comes before stat because stdio may hold the last bytes in its buffer until then.
  VELL__stream_encoder_finish(encoder);
  std::fclose(file);
  VELL__stream_encoder_delete(encoder);

  if (size_out != nullptr) {
    struct stat st;
    if (stat(file_name, &st) != 0) return false;
    *size_out = static_cast<uint32_t>(st.st_size);
  }
  return true;
}
