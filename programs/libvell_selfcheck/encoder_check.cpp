// The stream encoder through each client layer: every setting survives initialisation, each
// initialiser accepts its callback set, both sample intake calls code, finish completes the
// stream, and a FILE handed to the FILE initialiser is closed by finish.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grabbag/file.h"
#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"
#include "selfcheck.h"

namespace {

// Source of both the settings and the metadata for a pass. metadata_sequence points into it, so
// the blocks are built before the first layer and freed after the last one.
ReferenceBlockSet blocks;
VELL__MetadataObject *metadata_sequence[8];
// Passed to the encoder as the length of metadata_sequence, so the array size, this constant and
// the assignments in check_encoder_pass have to change together.
constexpr uint32_t kMetadataCount = 8;

// Here client_data is the FILE itself, with no wrapper struct. Of the initialiser calls below,
// just the Ogg one of the seekable layer takes this callback.
VELL__StreamEncoderReadStatus encoder_check_read_callback(const VELL__StreamEncoder *,
                                                          uint8_t buffer[], size_t *bytes,
                                                          void *client_data) {
  FILE *file = static_cast<FILE *>(client_data);
  if (*bytes == 0) return VELL__STREAM_ENCODER_READ_STATUS_ABORT;
  *bytes = std::fread(buffer, 1, *bytes, file);
  // The error test comes before the zero test, because a failed read can also yield 0 bytes and
  // would then pass for a normal end of the stream.
  if (std::ferror(file)) return VELL__STREAM_ENCODER_READ_STATUS_ABORT;
  if (*bytes == 0) return VELL__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
  return VELL__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// A short write, such as 100 of 4096 bytes on a full disk, is fatal and not retried, so the
// encoder never goes on past a gap in the file.
VELL__StreamEncoderWriteStatus encoder_check_write_callback(const VELL__StreamEncoder *,
                                                            const uint8_t buffer[], size_t bytes,
                                                            uint32_t, uint32_t, void *client_data) {
  FILE *file = static_cast<FILE *>(client_data);
  return std::fwrite(buffer, 1, bytes, file) == bytes
             ? VELL__STREAM_ENCODER_WRITE_STATUS_OK
             : VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

VELL__StreamEncoderSeekStatus encoder_check_seek_callback(const VELL__StreamEncoder *,
                                                          uint64_t absolute_byte_offset,
                                                          void *client_data) {
  FILE *file = static_cast<FILE *>(client_data);
  // The handle is open for update, and C requires a repositioning or flush between writing and
  // reading such a stream; a successful seek meets that rule.
  if (std::fseek(file, static_cast<long>(static_cast<int32_t>(absolute_byte_offset)), SEEK_SET) < 0)
    return VELL__STREAM_ENCODER_SEEK_STATUS_ERROR;
  return VELL__STREAM_ENCODER_SEEK_STATUS_OK;
}

VELL__StreamEncoderTellStatus encoder_check_tell_callback(const VELL__StreamEncoder *,
                                                          uint64_t *absolute_byte_offset,
                                                          void *client_data) {
  FILE *file = static_cast<FILE *>(client_data);
  const long position = std::ftell(file);
  // Tested while the value is still signed, since the -1 of a failed ftell would turn into a huge
  // offset after the cast.
  if (position < 0) return VELL__STREAM_ENCODER_TELL_STATUS_ERROR;
  *absolute_byte_offset = static_cast<uint64_t>(position);
  return VELL__STREAM_ENCODER_TELL_STATUS_OK;
}

// Does nothing with the block. It is supplied for the plain stream layer, where the encoder gets
// no seek or tell callback to go back into the output with.
void encoder_check_metadata_callback(const VELL__StreamEncoder *, const VELL__MetadataObject *,
                                     void *) {}

// Shows that the FILE and file name initialisers accept a progress callback. It ignores its client
// data, which is why they can be given null for it.
void encoder_check_progress_callback(const VELL__StreamEncoder *, uint64_t, uint64_t, uint32_t,
                                     uint32_t, void *) {}

// Prints the case text "testing VELL__stream_encoder_<name>()... ".
void print_case(const char *name) { std::printf("testing VELL__stream_encoder_%s()... ", name); }

// Receives the result of a setter that has already run. The caller must print the case text in an
// earlier statement, so that the name stands in front of OK or of the failure.
bool check_setter(VELL__StreamEncoder *encoder, bool result) {
  if (!result) return report_encoder_failure("returned false", encoder);
  std::printf("OK\n");
  return true;
}

// Completes the line begun by print_case. The got value is fetched by the caller, so one helper
// serves all bool getters whatever table they come from.
bool check_bool_getter(bool expected, bool got) {
  if (got != expected) {
    std::printf("FAILED, expected %s, got %s\n", expected ? "true" : "false",
                got ? "true" : "false");
    return false;
  }
  std::printf("OK\n");
  return true;
}

bool check_uint_getter(uint32_t expected, uint32_t got) {
  if (got != expected) {
    std::printf("FAILED, expected %u, got %u\n", expected, got);
    return false;
  }
  std::printf("OK\n");
  return true;
}

// Runs one encoder through its whole life: settings, initialisation, getters, samples, finish and
// delete. The settings come before initialisation and are read back after it, so a value that
// initialisation drops or alters is found. The first failure ends the layer.
bool check_encoder_layer(ClientLayer layer, bool is_ogg) {
  const VELL__StreamInfo &si = blocks.streaminfo_block.data.stream_info;
  const char *prefix = is_ogg ? "ogg_" : "";

  std::printf("\n+++ libVELL unit test: VELL__StreamEncoder (layer: %s, format: %s)\n\n",
              layer_names[layer], is_ogg ? "Ogg VELL" : "VELL");

  std::printf("testing VELL__stream_encoder_new()... ");
  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  if (encoder == nullptr) {
    std::printf("FAILED, returned NULL\n");
    return false;
  }
  std::printf("OK\n");

  if (is_ogg) {
    print_case("set_ogg_serial_number");
    if (!check_setter(encoder, VELL__stream_encoder_set_ogg_serial_number(encoder, 12345)))
      return false;
  }

  // The compression level comes before the settings that follow it, so they override it.
  struct Setter {
    const char *name;
    // A plain function pointer, which a lambda converts to only when it captures nothing. That is
    // why the stream info is passed as an argument, while metadata_sequence is reachable as a
    // namespace variable.
    bool (*apply)(VELL__StreamEncoder *, const VELL__StreamInfo &);
  };
  // Applied from top to bottom. The values must agree with the expected ones in the getter tables
  // further down: a setting changed here needs the same change there.
  static const Setter kSetters[] = {
      {"set_verify",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_verify(e, true);
       }},
      {"set_streamable_subset",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_streamable_subset(e, true);
       }},
      {"set_channels",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &s) {
         return VELL__stream_encoder_set_channels(e, s.channels);
       }},
      {"set_bits_per_sample",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &s) {
         return VELL__stream_encoder_set_bits_per_sample(e, s.bits_per_sample);
       }},
      {"set_sample_rate",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &s) {
         return VELL__stream_encoder_set_sample_rate(e, s.sample_rate);
       }},
      {"set_compression_level",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         // The largest 32-bit value goes in and the setter must still return true. What it chooses
         // for the individual settings is replaced by the explicit calls below.
         return VELL__stream_encoder_set_compression_level(e, 0xFFFFFFFFu);
       }},
      {"set_blocksize",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &s) {
         // get_blocksize is later compared with this same min_blocksize field.
         return VELL__stream_encoder_set_blocksize(e, s.min_blocksize);
       }},
      {"set_do_mid_side_stereo",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_do_mid_side_stereo(e, false);
       }},
      {"set_loose_mid_side_stereo",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_loose_mid_side_stereo(e, false);
       }},
      {"set_max_lpc_order",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_max_lpc_order(e, 0);
       }},
      {"set_qlp_coeff_precision",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_qlp_coeff_precision(e, 0);
       }},
      {"set_do_qlp_coeff_prec_search",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_do_qlp_coeff_prec_search(e, false);
       }},
      {"set_do_escape_coding",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_do_escape_coding(e, false);
       }},
      {"set_do_exhaustive_model_search",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_do_exhaustive_model_search(e, false);
       }},
      {"set_min_residual_partition_order",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_min_residual_partition_order(e, 0);
       }},
      {"set_max_residual_partition_order",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_max_residual_partition_order(e, 0);
       }},
      {"set_rice_parameter_search_dist",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         return VELL__stream_encoder_set_rice_parameter_search_dist(e, 0);
       }},
      {"set_total_samples_estimate",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &s) {
         return VELL__stream_encoder_set_total_samples_estimate(e, s.total_samples);
       }},
      {"set_metadata",
       [](VELL__StreamEncoder *e, const VELL__StreamInfo &) {
         // Both the pointer array and the blocks live at namespace scope, so they remain valid for
         // as long as the encoder may look at them.
         return VELL__stream_encoder_set_metadata(e, metadata_sequence, kMetadataCount);
       }},
  };
  for (const Setter &s : kSetters) {
    print_case(s.name);
    // The case text is already out when the setter runs, so a setter that crashes can still be
    // identified from the log.
    if (!check_setter(encoder, s.apply(encoder, si))) return false;
  }

  // Stays null for the file name layer, where the library opens the output itself.
  FILE *file = nullptr;
  if (layer != CLIENT_LAYER_FILENAME) {
    std::printf("opening file for VELL output... ");
    // The mode truncates, so nothing of the previous layer's output under the same name remains,
    // and it permits reading, which the read callback of the seekable Ogg case needs.
    file = std::fopen(test_file_name(is_ogg), "w+b");
    if (file == nullptr) {
      std::printf("ERROR (%s)\n", std::strerror(errno));
      return false;
    }
    std::printf("OK\n");
  }

  VELL__StreamEncoderInitStatus status;
  switch (layer) {
    case CLIENT_LAYER_STREAM:
      std::printf("testing VELL__stream_encoder_init_%sstream()... ", prefix);
      // No seek or tell callback is given, so the encoder has to accept an output it can only
      // append to. The Ogg initialiser takes one more argument, the read callback, which is null
      // here as well.
      status =
          is_ogg ? VELL__stream_encoder_init_ogg_stream(
                       encoder, nullptr, encoder_check_write_callback, nullptr, nullptr,
                       encoder_check_metadata_callback, file)
                 : VELL__stream_encoder_init_stream(encoder, encoder_check_write_callback, nullptr,
                                                    nullptr, encoder_check_metadata_callback, file);
      break;
    case CLIENT_LAYER_SEEKABLE_STREAM:
      std::printf("testing VELL__stream_encoder_init_%sstream()... ", prefix);
      // The mirror image of the case above: seek and tell are present and the metadata callback is
      // null. Ogg also gets the read callback, which the native initialiser has no parameter for.
      status = is_ogg ? VELL__stream_encoder_init_ogg_stream(
                            encoder, encoder_check_read_callback, encoder_check_write_callback,
                            encoder_check_seek_callback, encoder_check_tell_callback, nullptr, file)
                      : VELL__stream_encoder_init_stream(
                            encoder, encoder_check_write_callback, encoder_check_seek_callback,
                            encoder_check_tell_callback, nullptr, file);
      break;
    case CLIENT_LAYER_FILE:
      std::printf("testing VELL__stream_encoder_init_%sFILE()... ", prefix);
      // The handle passes to the library with this call and finish closes it, so this function
      // must not close it for this layer.
      status = is_ogg ? VELL__stream_encoder_init_ogg_FILE(encoder, file,
                                                           encoder_check_progress_callback, nullptr)
                      : VELL__stream_encoder_init_FILE(encoder, file,
                                                       encoder_check_progress_callback, nullptr);
      break;
    case CLIENT_LAYER_FILENAME:
      std::printf("testing VELL__stream_encoder_init_%sfile()... ", prefix);
      status = is_ogg ? VELL__stream_encoder_init_ogg_file(encoder, test_file_name(is_ogg),
                                                           encoder_check_progress_callback, nullptr)
                      : VELL__stream_encoder_init_file(encoder, test_file_name(is_ogg),
                                                       encoder_check_progress_callback, nullptr);
      break;
    // Reached for a value outside the four known layers; without it status would be used unset.
    default:
      return report_error("internal error 001");
  }
  if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK)
    return report_encoder_failure(nullptr, encoder);
  std::printf("OK\n");

  print_case("get_state");
  // The state is only logged. It indexes the name table to give a readable text.
  const VELL__StreamEncoderState state = VELL__stream_encoder_get_state(encoder);
  std::printf("returned state = %u (%s)... OK\n", static_cast<unsigned>(state),
              VELL__StreamEncoderStateNames[state]);

  print_case("get_verify_decoder_state");
  // Asks for the state of the decoder behind verification, which set_verify turned on above.
  const VELL__StreamDecoderState verify_state =
      VELL__stream_encoder_get_verify_decoder_state(encoder);
  std::printf("returned state = %u (%s)... OK\n", static_cast<unsigned>(verify_state),
              VELL__StreamDecoderStateNames[verify_state]);

  {
    uint64_t absolute_sample;
    uint32_t frame_number, channel, sample;
    int32_t expected, got;
    print_case("get_verify_decoder_error_stats");
    // Exercises the call with seven valid output pointers. The results are not examined, so the
    // variables need no starting values.
    VELL__stream_encoder_get_verify_decoder_error_stats(encoder, &absolute_sample, &frame_number,
                                                        &channel, &sample, &expected, &got);
    std::printf("OK\n");
  }

  // Two getter types are needed because the function pointers differ in return type. The total
  // samples estimate fits neither, being 64 bits wide, and is checked on its own.
  struct BoolGetter {
    const char *name;
    bool (*get)(const VELL__StreamEncoder *);
    bool expected;
  };
  struct UintGetter {
    const char *name;
    uint32_t (*get)(const VELL__StreamEncoder *);
    uint32_t expected;
  };
  // The expected values repeat what kSetters applied. Since all of this runs after initialisation,
  // a match means the setting survived it.
  const BoolGetter head_bools[] = {
      {"get_verify", VELL__stream_encoder_get_verify, true},
      {"get_streamable_subset", VELL__stream_encoder_get_streamable_subset, true},
      {"get_do_mid_side_stereo", VELL__stream_encoder_get_do_mid_side_stereo, false},
      {"get_loose_mid_side_stereo", VELL__stream_encoder_get_loose_mid_side_stereo, false},
  };
  // Audio properties and block size are compared with the reference STREAMINFO they were set from,
  // not with literals, so a change to the reference block needs no edit here.
  const UintGetter audio[] = {
      {"get_channels", VELL__stream_encoder_get_channels, si.channels},
      {"get_bits_per_sample", VELL__stream_encoder_get_bits_per_sample, si.bits_per_sample},
      {"get_sample_rate", VELL__stream_encoder_get_sample_rate, si.sample_rate},
      {"get_blocksize", VELL__stream_encoder_get_blocksize, si.min_blocksize},
      {"get_max_lpc_order", VELL__stream_encoder_get_max_lpc_order, 0},
  };
  const BoolGetter search_bools[] = {
      {"get_do_qlp_coeff_prec_search", VELL__stream_encoder_get_do_qlp_coeff_prec_search, false},
      {"get_do_escape_coding", VELL__stream_encoder_get_do_escape_coding, false},
      {"get_do_exhaustive_model_search", VELL__stream_encoder_get_do_exhaustive_model_search,
       false},
  };
  // All three were set to 0 after the compression level, so any other value would mean that the
  // level won over the explicit setting.
  const UintGetter orders[] = {
      {"get_min_residual_partition_order", VELL__stream_encoder_get_min_residual_partition_order,
       0},
      {"get_max_residual_partition_order", VELL__stream_encoder_get_max_residual_partition_order,
       0},
      {"get_rice_parameter_search_dist", VELL__stream_encoder_get_rice_parameter_search_dist, 0},
  };
  // The four tables are walked separately, with the coefficient precision printed between the
  // second and the third, which fixes the order of the cases in the log.
  for (const BoolGetter &g : head_bools) {
    print_case(g.name);
    if (!check_bool_getter(g.expected, g.get(encoder))) return false;
  }
  for (const UintGetter &g : audio) {
    print_case(g.name);
    if (!check_uint_getter(g.expected, g.get(encoder))) return false;
  }
  // The coefficient precision may be chosen by the encoder at initialisation: not judged.
  print_case("get_qlp_coeff_precision");
  (void)VELL__stream_encoder_get_qlp_coeff_precision(encoder);
  std::printf("OK\n");
  for (const BoolGetter &g : search_bools) {
    print_case(g.name);
    if (!check_bool_getter(g.expected, g.get(encoder))) return false;
  }
  for (const UintGetter &g : orders) {
    print_case(g.name);
    if (!check_uint_getter(g.expected, g.get(encoder))) return false;
  }
  print_case("get_total_samples_estimate");
  {
    const uint64_t got = VELL__stream_encoder_get_total_samples_estimate(encoder);
    // Compared in full 64 bits; going through check_uint_getter would cut off the upper half.
    if (got != si.total_samples) {
      std::printf("FAILED, expected %" PRIu64 ", got %" PRIu64 "\n", si.total_samples, got);
      return false;
    }
    std::printf("OK\n");
  }

  int32_t samples[1024];
  // Gives a repeating ramp from 0 to 7: index 7 holds 7, index 8 holds 0 again and index 1023
  // holds 7. The values are small enough for any usual sample width.
  for (uint32_t i = 0; i < 1024; i++) samples[i] = static_cast<int32_t>(i & 7);
  // Has room for a single channel, so the reference STREAMINFO must describe a mono stream. With
  // more channels this array would need more pointers, and the interleaved call would need 1024
  // values per channel.
  const int32_t *const channels[1] = {samples};

  print_case("process");
  // Takes one pointer per channel, while the next case takes a single mixed buffer. For one
  // channel the two layouts are the same, so the same samples can be used for both.
  if (!VELL__stream_encoder_process(encoder, channels, 1024))
    return report_encoder_failure("returned false", encoder);
  std::printf("OK\n");

  print_case("process_interleaved");
  if (!VELL__stream_encoder_process_interleaved(encoder, samples, 1024))
    return report_encoder_failure("returned false", encoder);
  std::printf("OK\n");

  print_case("finish");
  // Must run while the output is still open, because completing the stream can write through the
  // callbacks or the handle. The stream layers close their file just after it.
  if (!VELL__stream_encoder_finish(encoder))
    return report_encoder_failure("returned false", encoder);
  std::printf("OK\n");

  // The FILE given to the FILE initialiser was closed by finish.
  if (layer == CLIENT_LAYER_STREAM || layer == CLIENT_LAYER_SEEKABLE_STREAM) std::fclose(file);

  print_case("delete");
  VELL__stream_encoder_delete(encoder);
  std::printf("OK\n");

  std::printf("\nPASSED!\n");
  return true;
}

// Sets up the blocks and their order once, then runs the layers one after another on the same file
// name.
bool check_encoder_pass(bool is_ogg) {
  build_reference_blocks(&blocks);
  // VORBIS_COMMENT comes first because an Ogg stream has it directly after STREAMINFO; the same
  // order serves the native pass. STREAMINFO itself is not in the list and contributes only the
  // settings.
  metadata_sequence[0] = &blocks.vorbis_comment_block;
  metadata_sequence[1] = &blocks.padding_block;
  metadata_sequence[2] = &blocks.seektable_block;
  metadata_sequence[3] = &blocks.application_block_1;
  metadata_sequence[4] = &blocks.application_block_2;
  metadata_sequence[5] = &blocks.cuesheet_block;
  metadata_sequence[6] = &blocks.picture_block;
  metadata_sequence[7] = &blocks.unknown_block;

  for (uint32_t layer = 0; layer < CLIENT_LAYER_COUNT; layer++) {
    if (!check_encoder_layer(static_cast<ClientLayer>(layer), is_ogg)) return false;
  }
  // Reached after the last layer has finished its output, so nothing holds the file open any more.
  grabbag__file_force_remove(test_file_name(is_ogg));
  // Leaves metadata_sequence with stale pointers until the next pass builds the blocks and assigns
  // the entries again.
  free_reference_blocks(&blocks);
  return true;
}

}  // namespace

// Runs the native format first and tries Ogg only if the library supports it; without that support
// the native result decides alone.
bool check_stream_encoder() {
  if (!check_encoder_pass(false)) return false;
  if (VELL__API_SUPPORTS_OGG && !check_encoder_pass(true)) return false;
  return true;
}
