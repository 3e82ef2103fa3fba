#include "decode_backend.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "analyze.h"
#include "foreign_metadata.h"
#include "grabbag/file.h"
#include "grabbag/replaygain.h"
#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"
#include "pcm_pack.h"
#include "replaygain/gain_output.h"
#include "stream_buffers.h"
#include "wave_writer.h"


namespace {

// The largest frame: 65536 samples of 8 channels, at most 4 bytes each.
constexpr size_t kMaxFrameSamples = 65536;
uint8_t decode_output_buffer[kMaxFrameSamples * VELL__MAX_CHANNELS * 4];

struct FileDecodeContext {
  bool is_aiff_output;
  bool is_wave_output;
  bool warnings_as_errors;
  bool decode_through_errors;
  bool channel_map_none;
  ReplayGainApplySpec replay_gain_apply;
  bool replay_gain_active;
  double replay_gain_scale;
  GainOutputDither dither;
  bool dither_pending;  // gain found before the depth was known
  bool got_tags;        // a VORBIS_COMMENT block was read for ReplayGain
  bool test_only;
  bool analysis_mode;
  AnalysisOptions analysis;
  SamplePositionSpec *skip;
  SamplePositionSpec *until;
  const CueRangeSpec *cue;
  const char *input_basename;
  const char *input_name;
  const char *output_name;
  bool to_stdout;
  // The output cannot seek (standard output, a pipe, a socket): its header is written once,
  // from STREAMINFO, and never rewritten.
  bool output_unseekable;
  // The output is a regular file: its header can be fixed up at the end. A device keeps the
  // header it was first given, as standard output does.
  bool output_rewritable;
  // The regular file this run opened as its output, the only thing a failure may remove.
  grabbag__FileIdentity output_identity;
  uint64_t samples_processed;
  uint32_t frame_counter;
  bool abort_flag;
  bool aborting_for_until;
  bool aborting_for_unparseable;
  bool is_big_endian;
  bool is_unsigned;  // raw output; WAVE and AIFF follow from the depth
  bool got_streaminfo;
  bool streaminfo_has_md5;
  bool got_cuesheet;
  uint64_t stream_total_samples;
  uint64_t total_samples_to_write;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t sample_rate;
  uint32_t channel_mask;
  uint64_t last_decode_position;
  VELL__StreamDecoder *decoder;
  FILE *output_file;
  ForeignMetadata *foreign_metadata;
  ForeignRoom room;
  // The header as written: placement, and the sample count it claims.
  bool header_written;
  HeaderPlacement placement;
  uint64_t header_samples;
  // Why the output is not an exact, complete copy of the stream.
  bool stream_errors;
  bool md5_mismatch;
  bool broken_pipe;
};

bool is_container_output(const FileDecodeContext &c) { return c.is_wave_output || c.is_aiff_output; }

// Container samples are whole bytes: depths between byte multiples are shifted up.
uint32_t container_shift(const FileDecodeContext &c) {
  if (!is_container_output(c) || c.bits_per_sample % 8 == 0) return 0;
  return 8 - c.bits_per_sample % 8;
}

// WAVE keeps 8-bit samples unsigned, every other depth signed; AIFF is always signed.
bool output_is_unsigned(const FileDecodeContext &c) {
  if (c.is_wave_output) return c.bits_per_sample + container_shift(c) == 8;
  if (c.is_aiff_output) return false;
  return c.is_unsigned;
}

// ---- messages -----------------------------------------------------------------------------

void report_init_status(const FileDecodeContext &c, const char *message, VELL__StreamDecoderInitStatus status) {
  const int width = static_cast<int>(std::strlen(c.input_basename)) + 1;
  print_at_level(stderr, 1, "\n%s: %s\n", c.input_basename, message);
  print_at_level(stderr, 1, "%*s init status = %s\n", width, "", VELL__StreamDecoderInitStatusNames[status]);
  if (status == VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE)
    print_at_level(stderr, 1,
                   "\nAn error occurred opening the input file; it is likely that it does not exist\n"
                   "or is not readable.\n");
}

void report_decoder_state(const FileDecodeContext &c, const char *message) {
  const int width = static_cast<int>(std::strlen(c.input_basename)) + 1;
  print_at_level(stderr, 1, "\n%s: %s\n", c.input_basename, message);
  print_at_level(stderr, 1, "%*s state = %s\n", width, "",
                 c.decoder != nullptr ? VELL__stream_decoder_get_state_string(c.decoder) : "(no decoder)");
  if (c.aborting_for_unparseable)
    print_at_level(stderr, 1,
                   "\nThis stream holds frames this decoder cannot parse.  It may have been written by\n"
                   "a newer encoder: run\n"
                   "  metavell --show-vendor-tag %s\n"
                   "and compare the version in the vendor string with %s, the version of this\n"
                   "decoder.  If the stream's version is not newer, the file may be damaged, or you\n"
                   "may have found a fault in vell: please report it to the vell developers, with\n"
                   "the file if you can.\n",
                   c.input_name, VELL__library_version_string);
}

void print_decode_progress(const FileDecodeContext &c) {
  if (verbosity < 2) return;
  if (c.total_samples_to_write > 0) {
    const double fraction = static_cast<double>(c.samples_processed) / static_cast<double>(c.total_samples_to_write);
    const uint32_t percent = static_cast<uint32_t>(std::floor(fraction * 100.0 + 0.5));
    std::fprintf(stderr, "\r%s: %s%u%% complete", c.input_basename,
                 c.test_only ? "testing, " : c.analysis_mode ? "analyzing, " : "", percent);
  } else {
    std::fprintf(stderr, "\r%s: %s %u samples", c.input_basename,
                 c.test_only ? "tested" : c.analysis_mode ? "analyzed" : "wrote",
                 static_cast<uint32_t>(c.samples_processed));
  }
}

// ---- positions ----------------------------------------------------------------------------

// Resolves --until against the stream: an absolute sample count, 0 meaning no limit.
bool canonicalize_until(SamplePositionSpec *until, const char *basename, uint32_t sample_rate,
                        const SamplePositionSpec &skip, uint64_t total_samples) {
  position_spec_to_samples(until, sample_rate);
  if (until->is_relative && until->spec_value.samples == 0) {
    until->is_relative = false;
    return true;
  }
  if (total_samples == 0) {
    print_at_level(stderr, 1, "%s: ERROR, cannot use --until when VELL metadata has total sample count of 0\n",
                   basename);
    return false;
  }
  // Sums are taken in a wider type: a sample count given on the command line can be anything.
  __int128 value = until->spec_value.samples;
  if (until->is_relative) {
    value += until->spec_value.samples > 0 ? static_cast<__int128>(skip.spec_value.samples)
                                           : static_cast<__int128>(total_samples);
    until->is_relative = false;
  }
  if (value < 0) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is before beginning of input\n", basename);
    return false;
  }
  if (value <= skip.spec_value.samples) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is before --skip point\n", basename);
    return false;
  }
  if (value > static_cast<__int128>(total_samples)) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is after end of input\n", basename);
    return false;
  }
  until->spec_value.samples = static_cast<int64_t>(value);
  return true;
}

uint64_t skip_samples(const FileDecodeContext &c) {
  return c.skip->value_is_samples && c.skip->spec_value.samples > 0 ? static_cast<uint64_t>(c.skip->spec_value.samples)
                                                                      : 0;
}

uint64_t until_samples(const FileDecodeContext &c) {
  return !c.until->is_relative && c.until->value_is_samples && c.until->spec_value.samples > 0
             ? static_cast<uint64_t>(c.until->spec_value.samples)
             : 0;
}

// ---- the container header -----------------------------------------------------------------

HeaderRequest header_request(const FileDecodeContext &c) {
  HeaderRequest r{};
  r.is_aiff = c.is_aiff_output;
  r.bits_per_sample = c.bits_per_sample;
  r.channels = c.channels;
  r.sample_rate = c.sample_rate;
  r.channel_mask = c.channel_mask;
  r.room = c.room;
  r.unseekable = c.output_unseekable;
  r.rewritable = c.output_rewritable;
  r.warnings_as_errors = c.warnings_as_errors;
  r.input_basename = c.input_basename;
  return r;
}

void apply_default_channel_mask(FileDecodeContext &c) {
  if (c.channel_map_none || c.channel_mask != 0) return;
  static constexpr uint32_t kDefaultMasks[7] = {0, 0x1, 0x3, 0x7, 0x33, 0x607, 0x60F};
  if (c.channels < 7) c.channel_mask = kDefaultMasks[c.channels];
}

// Writes the header once the format is known: before the first sample.
bool write_header_once(FileDecodeContext &c) {
  if (c.header_written) return true;
  apply_default_channel_mask(c);
  if (!write_wave_aiff_header(c.output_file, header_request(c), c.total_samples_to_write, &c.placement)) {
    c.abort_flag = true;
    return false;
  }
  c.header_written = true;
  c.header_samples = c.total_samples_to_write;
  return true;
}

// Bytes of audio in the output so far.
uint64_t data_bytes_written(const FileDecodeContext &c) {
  return c.samples_processed * c.channels * ((c.bits_per_sample + container_shift(c) + 7) / 8);
}

// Rewrites the header with the count of samples actually written, through the output still
// open from the decode (the name is never opened again). The header must keep its size:
// anything else would overwrite audio. What is written reaches the file when it is closed.
bool fix_up_output_header(FileDecodeContext &c) {
  const HeaderRequest request = header_request(c);
  const char *kind = container_name(request);
  if (wave_aiff_header_length(request) != c.placement.audio_offset) {
    print_at_level(stderr, 1, "%s: ERROR: the %s header of %s would change size; it was not rewritten\n",
                   c.input_basename, kind, c.output_name);
    return false;
  }
  // Going back flushes the audio still buffered: a failure there is a failed write of the file,
  // as is one of the header's own writes (the header writer tells its other failures).
  HeaderPlacement placement{};
  const bool returned = fseeko(c.output_file, 0, SEEK_SET) == 0;
  if (returned && write_wave_aiff_header(c.output_file, request, c.samples_processed, &placement)) return true;
  if (!returned || std::ferror(c.output_file))
    print_at_level(stderr, 1, "ERROR, couldn't write file %s while fixing up %s chunk size: %s\n", c.output_name, kind,
                   std::strerror(errno));
  return false;
}

// ---- packing ------------------------------------------------------------------------------

// Packs samples per channel into decode_output_buffer; 0 for a width that cannot be written.
size_t pack_frame(FileDecodeContext &c, const int32_t *const buffer[], uint32_t samples) {
  const uint32_t shift = container_shift(c);
  const uint32_t width = c.bits_per_sample + shift;
  const bool is_unsigned = output_is_unsigned(c);
  const uint32_t channels = c.channels;
  uint8_t *out = decode_output_buffer;
  if (c.replay_gain_active) {
    return gain_output__render(out, !c.is_big_endian, is_unsigned, buffer, samples, channels, c.bits_per_sample,
                               width, c.replay_gain_scale, c.replay_gain_apply.limiter == LIMITER_HARD,
                               c.replay_gain_apply.noise_shaping != 0, &c.dither);
  }
  if (width != 8 && width != 16 && width != 24) return 0;
  const uint32_t bytes = width / 8;
  return pcm_pack(out, buffer, samples, channels, bytes, c.is_big_endian, shift, pcm_pack_flip(bytes, is_unsigned));
}

// ---- decoder callbacks --------------------------------------------------------------------

// Checks one format value of a frame against the stream's; false when they differ.
bool check_frame_value(FileDecodeContext &c, uint32_t *stored, uint32_t in_frame, const char *what) {
  if (*stored == 0) {
    *stored = in_frame;
    return true;
  }
  if (*stored == in_frame) return true;
  if (c.got_streaminfo)
    print_at_level(stderr, 1, "%s: ERROR, %s is %u in frame but %u in STREAMINFO\n", c.input_basename, what, in_frame,
                   *stored);
  else
    print_at_level(stderr, 1, "%s: ERROR, %s is %u in this frame but %u in previous frames\n", c.input_basename, what,
                   in_frame, *stored);
  return false;
}

// A write into the output failed with error: the decode stops. A reader that closed standard
// output has all it wanted, which is not an error of the decode.
void output_write_failed(FileDecodeContext &c, int error) {
  c.abort_flag = true;
  if (c.to_stdout && error == EPIPE) {
    c.broken_pipe = true;
    c.aborting_for_until = true;
    std::clearerr(c.output_file);
  } else {
    print_at_level(stderr, 1, "%s: ERROR writing output file %s: %s\n", c.input_basename, c.output_name,
                   std::strerror(error));
  }
}

bool write_output(FileDecodeContext &c, const uint8_t *bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, c.output_file) == count) return true;
  output_write_failed(c, errno);
  return false;
}

VELL__StreamDecoderWriteStatus decode_write_callback(const VELL__StreamDecoder *decoder, const VELL__Frame *frame,
                                                     const int32_t *const buffer[], void *client_data) {
  auto &c = *static_cast<FileDecodeContext *>(client_data);
  if (c.abort_flag) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;

  const VELL__FrameHeader &header = frame->header;
  const bool bits_ok = check_frame_value(c, &c.bits_per_sample, header.bits_per_sample, "bits-per-sample");
  const bool channels_ok = check_frame_value(c, &c.channels, header.channels, "channels");
  const bool rate_ok = check_frame_value(c, &c.sample_rate, header.sample_rate, "sample rate");
  if (!bits_ok || !channels_ok || !rate_ok) {
    c.stream_errors = true;
    if (!c.decode_through_errors) {
      c.abort_flag = true;
      return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A frame of another depth or channel count does not fit the output's layout: leaving it
    // out keeps every other frame readable.
    if (!bits_ok || !channels_ok) return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  if (c.until->is_relative) {
    if (c.until->spec_value.samples != 0) {
      print_at_level(stderr, 1,
                     "%s: ERROR, cannot use --until because the total sample count was not found in the metadata\n",
                     c.input_basename);
      c.abort_flag = true;
      return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    c.until->is_relative = false;
  }
  // Without STREAMINFO the first frame tells the rate for an --until given in time.
  position_spec_to_samples(c.until, c.sample_rate);
  if (c.dither_pending) {
    gain_output__init_dither(&c.dither, c.bits_per_sample, static_cast<int>(c.replay_gain_apply.noise_shaping));
    c.dither_pending = false;
  }

  uint32_t samples = header.blocksize;
  if (const uint64_t until = until_samples(c); until > 0) {
    const uint64_t passed = skip_samples(c) + c.samples_processed;
    if (passed >= until) {
      c.abort_flag = true;
      c.aborting_for_until = true;
      return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (until - passed < samples) samples = static_cast<uint32_t>(until - passed);
  }

  uint64_t frame_bytes = 0;
  if (c.analysis_mode) {
    uint64_t position;
    if (VELL__stream_decoder_get_byte_offset(decoder, &position) && position >= c.last_decode_position) {
      frame_bytes = position - c.last_decode_position;
      c.last_decode_position = position;
    }
  }

  if (samples == 0) return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  c.samples_processed += samples;
  c.frame_counter++;
  if (c.frame_counter % 64 == 0) print_decode_progress(c);
  if (c.analysis_mode) {
    analysis_add_frame(frame, c.frame_counter - 1, c.last_decode_position - frame_bytes, frame_bytes, c.analysis,
                       c.output_file);
    // A buffer of text lost to a failed write is a failed file, even when later writes succeed.
    if (std::ferror(c.output_file)) {
      output_write_failed(c, errno);
      return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  if (c.test_only) return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;

  if (is_container_output(c) && !write_header_once(c)) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  const size_t bytes = pack_frame(c, buffer, samples);
  if (bytes == 0) {
    print_at_level(stderr, 1, "%s: ERROR: samples of %u bits cannot be written in this format\n", c.input_basename,
                   c.bits_per_sample);
    c.abort_flag = true;
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (!write_output(c, decode_output_buffer, bytes)) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void take_streaminfo(FileDecodeContext &c, const VELL__StreamInfo &info) {
  c.got_streaminfo = true;
  c.streaminfo_has_md5 = false;
  for (uint8_t byte : info.md5sum) c.streaminfo_has_md5 = c.streaminfo_has_md5 || byte != 0;
  c.bits_per_sample = info.bits_per_sample;
  c.channels = info.channels;
  c.sample_rate = info.sample_rate;
  c.stream_total_samples = info.total_samples;

  position_spec_to_samples(c.skip, c.sample_rate);
  const uint64_t skip = skip_samples(c);
  if (info.total_samples > 0 && skip >= info.total_samples) {
    print_at_level(stderr, 1, "%s: ERROR trying to --skip more samples than in stream\n", c.input_basename);
    c.abort_flag = true;
    return;
  }
  if (info.total_samples == 0 && skip > 0) {
    print_at_level(stderr, 1, "%s: ERROR, can't --skip when VELL metadata has total sample count of 0\n",
                   c.input_basename);
    c.abort_flag = true;
    return;
  }
  c.total_samples_to_write = info.total_samples - skip;
  if (!canonicalize_until(c.until, c.input_basename, c.sample_rate, *c.skip, info.total_samples)) {
    c.abort_flag = true;
    return;
  }
  if (const uint64_t until = until_samples(c); until > 0) c.total_samples_to_write -= info.total_samples - until;
  if (c.bits_per_sample < 4 || c.bits_per_sample > 24) {
    print_at_level(stderr, 1, "%s: ERROR: bits per sample is %u, must be 4-24\n", c.input_basename, c.bits_per_sample);
    c.abort_flag = true;
  }
}

void take_cuesheet(FileDecodeContext &c, const VELL__CueSheet &cuesheet) {
  c.got_cuesheet = true;
  if (c.total_samples_to_write == 0) {
    print_at_level(stderr, 1, "%s: ERROR can't use --cue when VELL metadata has total sample count of 0\n",
                   c.input_basename);
    c.abort_flag = true;
    return;
  }
  cue_range_to_positions(c.cue, &cuesheet, c.stream_total_samples, c.skip, c.until);
  // A damaged cue sheet can point past the audio or name a range backwards.
  if (static_cast<uint64_t>(c.until->spec_value.samples) > c.stream_total_samples)
    c.until->spec_value.samples = static_cast<int64_t>(c.stream_total_samples);
  if (c.skip->spec_value.samples >= c.until->spec_value.samples) {
    print_at_level(stderr, 1, "%s: ERROR, --cue range does not select any samples\n", c.input_basename);
    c.abort_flag = true;
    return;
  }
  c.total_samples_to_write =
      static_cast<uint64_t>(c.until->spec_value.samples) - static_cast<uint64_t>(c.skip->spec_value.samples);
}

void warn_missing_gain_tags(FileDecodeContext &c) {
  const bool album = c.replay_gain_apply.use_album_gain;
  print_at_level(stderr, 1, "%s: WARNING: can't get %s (or even %s) ReplayGain tags\n", c.input_basename,
                 album ? "album" : "track", album ? "track" : "album");
  if (c.warnings_as_errors) c.abort_flag = true;
}

void take_vorbis_comment(FileDecodeContext &c, const VELL__MetadataObject *block) {
  if (c.replay_gain_apply.apply) {
    const ReplayGainApplySpec &rg = c.replay_gain_apply;
    double reference, gain, peak;
    c.got_tags = true;
    c.replay_gain_active =
        grabbag__replaygain_read_tags(block, rg.use_album_gain, /*strict=*/false, &reference, &gain, &peak);
    if (!c.replay_gain_active) {
      warn_missing_gain_tags(c);
    } else {
      static constexpr const char *kShapingNames[4] = {"no", "low", "medium", "high"};
      static constexpr const char *kLimiterNames[3] = {"no", "peak", "hard"};
      c.replay_gain_scale = grabbag__replaygain_playback_scale(peak, gain, rg.preamp_db, rg.limiter == LIMITER_PEAK);
      if (c.bits_per_sample != 0)
        gain_output__init_dither(&c.dither, c.bits_per_sample, static_cast<int>(rg.noise_shaping));
      else
        c.dither_pending = true;
      print_at_level(stderr, 1,
                     "%s: INFO: applying %s ReplayGain (gain=%0.2fdB+preamp=%0.1fdB, %s noise shaping, %s limiting) "
                     "to output\n",
                     c.input_basename, rg.use_album_gain ? "album" : "track", gain, rg.preamp_db,
                     kShapingNames[rg.noise_shaping & 3], kLimiterNames[rg.limiter <= 2 ? static_cast<uint32_t>(rg.limiter) : 0u]);
      print_at_level(stderr, 1, "%s: WARNING: applying ReplayGain is not lossless\n", c.input_basename);
    }
  }
  load_channel_mask_tag(block, &c.channel_mask);
}

void decode_metadata_callback(const VELL__StreamDecoder *decoder, const VELL__MetadataObject *block,
                              void *client_data) {
  auto &c = *static_cast<FileDecodeContext *>(client_data);
  if (c.analysis_mode) {
    uint64_t position;
    if (VELL__stream_decoder_get_byte_offset(decoder, &position)) c.last_decode_position = position;
  }
  switch (block->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      take_streaminfo(c, block->data.stream_info);
      break;
    case VELL__METADATA_TYPE_CUESHEET:
      if (c.cue != nullptr) take_cuesheet(c, block->data.cue_sheet);
      break;
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      take_vorbis_comment(c, block);
      break;
    default:
      break;
  }
}

void decode_error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status, void *client_data) {
  auto &c = *static_cast<FileDecodeContext *>(client_data);
  print_at_level(stderr, 1, "%s: *** Got error code %d:%s\n", c.input_basename, static_cast<int>(status),
                 VELL__StreamDecoderErrorStatusNames[status]);
  c.stream_errors = true;
  if (!c.decode_through_errors) {
    c.abort_flag = true;
    if (status == VELL__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM) c.aborting_for_unparseable = true;
  }
}

// ---- the run ------------------------------------------------------------------------------

// Closes the output (standard output is only flushed); false when something written into it
// did not reach it: a write that failed earlier (its error state) or the last buffered bytes.
// A failed file is removed.
bool decode_context_close_output(FileDecodeContext &c, bool remove_it) {
  if (c.output_file == nullptr) return true;
  bool ok;
  if (c.output_file == stdout) {
    ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!ok && c.broken_pipe) {
      std::clearerr(stdout);
      ok = true;
    }
  } else {
    const bool clean = !std::ferror(c.output_file);
    ok = std::fclose(c.output_file) == 0 && clean;
  }
  if (!ok && !remove_it)
    print_at_level(stderr, 1, "%s: ERROR writing output file %s: %s\n", c.input_basename, c.output_name,
                   std::strerror(errno));
  if (remove_it || !ok) grabbag__file_remove_if_same(c.output_name, &c.output_identity);
  c.output_file = nullptr;
  return ok;
}

int decode_context_abort(FileDecodeContext &c) {
  if (c.decoder != nullptr) {
    VELL__stream_decoder_finish(c.decoder);
    VELL__stream_decoder_delete(c.decoder);
    c.decoder = nullptr;
  }
  if (c.analysis_mode) analysis_end(c.analysis);
  decode_context_close_output(c, /*remove_it=*/true);
  return 1;
}

void report_unseekable_for_kept_chunks(const FileDecodeContext &c) {
  print_at_level(stderr, 1, "%s: ERROR: --keep-foreign-metadata needs an output that is a seekable file; %s cannot seek\n",
                 c.input_basename, c.output_name);
}

// Opens (creates or truncates) the output, once the input has been opened and its metadata read:
// a decode that fails before that leaves an existing output as it was.
bool decode_context_open_output(FileDecodeContext &c) {
  if (c.test_only) return true;
  if (c.to_stdout) {
    // Unbuffered, so that a reader closing the pipe leaves nothing pending behind.
    static bool stdout_configured = false;
    if (!stdout_configured) std::setvbuf(stdout, nullptr, _IONBF, 0);
    stdout_configured = true;
    c.output_file = grabbag__file_make_stdout_binary();
  } else {
    c.output_file = std::fopen(c.output_name, "wb");
    if (c.output_file == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR: can't open output file %s: %s\n", c.input_basename, c.output_name,
                     std::strerror(errno));
      return false;
    }
    c.output_identity = grabbag__file_identity_of(c.output_file);
    use_large_stream_buffer(c.output_file, StreamRole::kDecodeOutput);
  }
  c.output_unseekable = c.to_stdout || lseek(fileno(c.output_file), 0, SEEK_CUR) < 0;
  c.output_rewritable = !c.output_unseekable && c.output_identity.is_regular_file;
  // A pipe put at the name since it was looked at.
  if (c.output_unseekable && c.foreign_metadata != nullptr) {
    report_unseekable_for_kept_chunks(c);
    return false;
  }
  return true;
}

bool decode_context_init(FileDecodeContext &c, bool is_aiff, bool is_wave, const char *input_name,
                         const char *output_name, bool analysis_mode, const AnalysisOptions &analysis,
                         DecodingOptions &options, ForeignMetadata *foreign_metadata, bool is_big_endian,
                         bool is_unsigned) {
  c = FileDecodeContext{};
  c.is_aiff_output = is_aiff;
  c.is_wave_output = is_wave;
  c.warnings_as_errors = options.warnings_as_errors;
  c.decode_through_errors = options.decode_through_errors;
  c.channel_map_none = options.channel_map_none;
  c.replay_gain_apply = options.replay_gain_apply;
  c.replay_gain_scale = 1.0;
  c.test_only = output_name == nullptr;
  c.analysis_mode = analysis_mode;
  c.analysis = analysis;
  c.skip = &options.skip;
  c.until = &options.until;
  c.cue = options.has_cue ? &options.cue : nullptr;
  c.input_basename = grabbag__file_last_component(input_name);
  c.input_name = input_name;
  c.output_name = output_name;
  c.to_stdout = output_name != nullptr && std::strcmp(output_name, "-") == 0;
  c.is_big_endian = is_wave ? false : is_aiff ? true : is_big_endian;
  c.is_unsigned = is_unsigned;
  c.foreign_metadata = foreign_metadata;

  // Kept chunks go back into the finished file by seeking in it: refused before anything is
  // opened, let alone written, rather than after the whole decode.
  if (!c.test_only && !c.to_stdout && foreign_metadata != nullptr && !output_name_can_seek(output_name)) {
    report_unseekable_for_kept_chunks(c);
    return false;
  }
  if (c.analysis_mode)
    analysis_begin(c.analysis, option_values.force,
                   std::strcmp(input_name, "-") == 0 ? nullptr : input_name);
  return true;
}

ForeignRoom room_for(const ForeignMetadata &fm) {
  ForeignRoom room{};
  for (uint32_t i = 1; i < fm.num_chunks; i++) {
    if (i == fm.format_chunk_index || i == fm.audio_chunk_index) continue;
    const uint64_t size = fm.chunks[i].size;
    if (i < fm.format_chunk_index)
      room.before_format += size;
    else if (i < fm.audio_chunk_index)
      room.after_format += size;
    else
      room.after_audio += size;
  }
  room.ssnd_offset_size = fm.ssnd_offset_size;
  return room;
}

bool decode_context_start(FileDecodeContext &c) {
  if (!c.test_only && !c.analysis_mode && is_container_output(c) && c.foreign_metadata != nullptr) {
    const char *error = "";
    if (!foreign_metadata_load_from_native(c.foreign_metadata, c.input_name, &error)) {
      print_at_level(stderr, 1, "%s: ERROR reading foreign metadata: %s\n", c.input_basename, error);
      return false;
    }
    c.room = room_for(*c.foreign_metadata);
  }

  c.decoder = VELL__stream_decoder_new();
  if (c.decoder == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR creating the decoder instance\n", c.input_basename);
    return false;
  }
  VELL__stream_decoder_set_md5_checking(c.decoder, true);
  if (c.cue != nullptr) VELL__stream_decoder_set_metadata_respond(c.decoder, VELL__METADATA_TYPE_CUESHEET);
  // The tag block carries the ReplayGain values and the channel mask a WAVE header records.
  if (c.replay_gain_apply.apply || (c.is_wave_output && !c.channel_map_none))
    VELL__stream_decoder_set_metadata_respond(c.decoder, VELL__METADATA_TYPE_VORBIS_COMMENT);

  // The input is opened here rather than by the decoder so that it gets a large buffer; the
  // decoder takes it over and closes it when finished.
  const bool from_stdin = std::strcmp(c.input_name, "-") == 0;
  FILE *input = from_stdin ? stdin : std::fopen(c.input_name, "rb");
  if (input == nullptr) {
    report_init_status(c, "ERROR initializing decoder", VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE);
    return false;
  }
  use_large_stream_buffer(input, from_stdin ? StreamRole::kStandardInput : StreamRole::kDecodeInput);
  const VELL__StreamDecoderInitStatus status = VELL__stream_decoder_init_FILE(
      c.decoder, input, decode_write_callback, decode_metadata_callback, decode_error_callback, &c);
  if (status != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    if (input != stdin) std::fclose(input);
    report_init_status(c, "ERROR initializing decoder", status);
    return false;
  }
  return true;
}

bool decoder_in_error_state(const FileDecodeContext &c) {
  return VELL__stream_decoder_get_state(c.decoder) > VELL__STREAM_DECODER_END_OF_STREAM;
}

bool writes_container(const FileDecodeContext &c) {
  return !c.test_only && !c.analysis_mode && is_container_output(c);
}

bool decode_context_run(FileDecodeContext &c) {
  if (!VELL__stream_decoder_process_until_end_of_metadata(c.decoder)) {
    print_at_level(stderr, 2, "\n");
    report_decoder_state(c, "ERROR while decoding metadata");
    return false;
  }
  if (decoder_in_error_state(c)) {
    print_at_level(stderr, 2, "\n");
    report_decoder_state(c, "ERROR during metadata decoding");
    if (!c.decode_through_errors) return false;
  }
  // A stream without any tag block has no gain to apply either.
  if (c.replay_gain_apply.apply && !c.got_tags) warn_missing_gain_tags(c);
  if (c.abort_flag) return false;
  // The first frame follows the last block, delivered or not.
  if (c.analysis_mode) {
    uint64_t position;
    if (VELL__stream_decoder_get_byte_offset(c.decoder, &position)) c.last_decode_position = position;
  }
  if (c.cue != nullptr && !c.got_cuesheet) {
    print_at_level(stderr, 1, "%s: ERROR, can't use --cue when the stream has no CUESHEET block\n", c.input_basename);
    return false;
  }
  const bool skip_given = c.skip->value_is_samples ? c.skip->spec_value.samples != 0 : c.skip->spec_value.seconds != 0;
  if (!c.got_streaminfo && skip_given) {
    print_at_level(stderr, 1, "%s: ERROR, can't --skip when VELL metadata has total sample count of 0\n",
                   c.input_basename);
    return false;
  }
  if (!decode_context_open_output(c)) return false;

  // Without STREAMINFO the first frame tells the format; the header waits for it.
  if (writes_container(c) && c.bits_per_sample != 0 && c.channels != 0 && c.sample_rate != 0 &&
      !write_header_once(c))
    return false;

  if (const uint64_t skip = skip_samples(c); skip > 0 && !VELL__stream_decoder_seek_absolute(c.decoder, skip)) {
    report_decoder_state(c, "ERROR seeking while skipping bytes");
    return false;
  }

  if (!VELL__stream_decoder_process_until_end_of_stream(c.decoder) && !c.aborting_for_until) {
    print_at_level(stderr, 2, "\n");
    report_decoder_state(c, "ERROR while decoding data");
    if (!c.decode_through_errors) return false;
  }
  if ((c.abort_flag && !c.aborting_for_until && !c.decode_through_errors) ||
      (decoder_in_error_state(c) && !c.aborting_for_until)) {
    print_at_level(stderr, 2, "\n");
    report_decoder_state(c, "ERROR during decoding");
    return false;
  }

  if (writes_container(c) && !c.broken_pipe) {
    if (!write_header_once(c)) return false;  // a stream without any frame
    if (audio_chunk_pad(header_request(c), data_bytes_written(c))) {
      static const uint8_t zero = 0;
      if (std::fwrite(&zero, 1, 1, c.output_file) != 1) {
        report_decoder_state(c, c.is_wave_output ? "ERROR writing pad byte to WAVE data chunk"
                                                 : "ERROR writing pad byte to AIFF SSND chunk");
        return false;
      }
    }
  }
  return true;
}

// An output whose header is never rewritten (standard output, a pipe, a device) keeps a count
// that may not be the one written: told, and an error under -w.
bool header_count_is_accepted(const FileDecodeContext &c) {
  if (c.output_rewritable || c.header_samples == c.samples_processed || c.header_samples == 0 || c.broken_pipe)
    return true;
  const std::string where = c.to_stdout ? std::string("on standard output") : std::string("of ") + c.output_name;
  print_at_level(stderr, 1, "%s: WARNING: the %s header %s does not match the samples written\n", c.input_basename,
                 c.is_wave_output ? "WAVE" : "AIFF", where.c_str());
  return !c.warnings_as_errors;
}

// The container's steps after the audio, through the open output: the header of a regular file
// fixed up, then the kept chunks put back. False when reported.
bool finish_container(FileDecodeContext &c) {
  const bool count_differs = c.header_samples != c.samples_processed;
  if (c.output_rewritable && (c.placement.needs_fixup || count_differs || !c.got_streaminfo) &&
      !fix_up_output_header(c))
    return false;
  if (c.foreign_metadata == nullptr) return true;
  const char *error = "";
  if (foreign_metadata_restore_into_stream(c.foreign_metadata, c.input_name, c.output_file,
                                           c.placement.foreign_offsets[0], c.placement.foreign_offsets[1],
                                           c.placement.foreign_offsets[2], &error))
    return true;
  print_at_level(stderr, 1, "ERROR updating foreign metadata from %s to %s: %s\n", c.input_name, c.output_name, error);
  return false;
}

int decode_context_finish(FileDecodeContext &c, DecodeOutcome *outcome) {
  bool ok = true;
  c.md5_mismatch = !VELL__stream_decoder_finish(c.decoder) && !c.aborting_for_until;
  print_decode_progress(c);
  VELL__stream_decoder_delete(c.decoder);
  c.decoder = nullptr;
  if (c.analysis_mode) analysis_end(c.analysis);

  if (c.md5_mismatch) {
    print_at_level(stderr, 1, "\r%s: ERROR, MD5 signature mismatch\n", c.input_basename);
    if (!c.decode_through_errors) ok = false;
  } else {
    if (!c.got_streaminfo) {
      print_at_level(stderr, 1, "\r%s: WARNING, cannot check MD5 signature since there was no STREAMINFO\n",
                     c.input_basename);
      if (c.warnings_as_errors) ok = false;
    } else if (!c.streaminfo_has_md5) {
      print_at_level(stderr, 1, "\r%s: WARNING, cannot check MD5 signature since it was unset in the STREAMINFO\n",
                     c.input_basename);
      if (c.warnings_as_errors) ok = false;
    }
  }
  // Every step that writes into the file comes before its close, which writes what is still
  // buffered: the file is done only once all of it is there.
  if (ok && writes_container(c) && !header_count_is_accepted(c)) ok = false;
  bool written = true;
  if (ok && writes_container(c)) written = finish_container(c);
  written = decode_context_close_output(c, !ok || !written) && written;
  // Nothing reaches the output by its name again; still, a name that no longer leads to what was
  // written means the user does not have the output.
  if (ok && written && !c.to_stdout && !c.test_only && c.output_identity.is_regular_file &&
      !output_is_still_written_file(c.input_basename, c.output_name, &c.output_identity))
    written = false;
  if (!c.md5_mismatch && written)
    print_at_level(stderr, 2, "\r%s: %s         \n", c.input_basename,
                   c.test_only ? "ok           " : c.analysis_mode ? "done           " : "done");
  if (!written) ok = false;

  if (c.stream_errors)
    outcome->not_exact_reason = "errors were found in the stream";
  else if (c.md5_mismatch)
    outcome->not_exact_reason = "the decoded audio does not match the stream's MD5 signature";
  else if (c.broken_pipe)
    outcome->not_exact_reason = "the output was closed before the end of the stream";
  else if (skip_samples(c) > 0 || until_samples(c) > 0 || c.cue != nullptr)
    outcome->not_exact_reason = "only part of the stream was decoded";
  else if (c.replay_gain_active)
    outcome->not_exact_reason = "ReplayGain was applied to the samples";
  return ok ? 0 : 1;
}

int decode_file(bool is_aiff, bool is_wave, const char *input_name, const char *output_name, bool analysis_mode,
                const AnalysisOptions &analysis, DecodingOptions &options, ForeignMetadata *foreign_metadata,
                bool is_big_endian, bool is_unsigned, DecodeOutcome *outcome) {
  outcome->not_exact_reason = "the stream could not be decoded";
  FileDecodeContext context;
  if (!decode_context_init(context, is_aiff, is_wave, input_name, output_name, analysis_mode, analysis, options,
                           foreign_metadata, is_big_endian, is_unsigned))
    return 1;
  if (!decode_context_start(context) || !decode_context_run(context)) return decode_context_abort(context);
  outcome->not_exact_reason = nullptr;
  outcome->output_identity = context.output_identity;
  return decode_context_finish(context, outcome);
}

}  // namespace

int decode_to_wave(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                   DecodingOptions options, ForeignMetadata *foreign_metadata, DecodeOutcome *outcome) {
  return decode_file(false, true, input_name, output_name, analysis_mode, analysis, options, foreign_metadata, false,
                     false, outcome);
}

int decode_to_aiff(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                   DecodingOptions options, ForeignMetadata *foreign_metadata, DecodeOutcome *outcome) {
  return decode_file(true, false, input_name, output_name, analysis_mode, analysis, options, foreign_metadata, true,
                     false, outcome);
}

int decode_to_raw(const char *input_name, const char *output_name, bool analysis_mode, AnalysisOptions analysis,
                  DecodingOptions options, bool is_big_endian, bool is_unsigned, DecodeOutcome *outcome) {
  return decode_file(false, false, input_name, output_name, analysis_mode, analysis, options, nullptr, is_big_endian,
                     is_unsigned, outcome);
}
