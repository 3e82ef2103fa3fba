#include "grabbag/replaygain.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <charconv>
#include <cmath>
#include <cstring>

#include "libvell/stream_decoder.h"
#include "replaygain/gain_analysis.h"

namespace {

constexpr uint32_t kSupportedRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Samples are converted for the analysis this many at a time.
constexpr size_t kChunk = 2048;

struct MeasuringState {
  double track_peak = 0.0;
  double album_peak = 0.0;
  float left[kChunk];
  float right[kChunk];
};
MeasuringState g_state;

// |s| without overflow: the magnitude of INT32_MIN is 2^31, which an int32_t cannot hold.
inline uint32_t magnitude(int32_t s) { return s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s); }

// Converts n samples to the analysis's 16-bit float scale and returns the largest magnitude
// among them, combined with `peak`. Multiplying by a power of two in double precision is exact,
// so the result equals shifting up (depths below 16) or dividing (depths above).
uint32_t convert(const int32_t *in, float *out, size_t n, double scale, uint32_t peak) {
  for (size_t i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<double>(in[i]) * scale);
  for (size_t i = 0; i < n; i++) peak = std::max(peak, magnitude(in[i]));
  return peak;
}

}  // namespace

bool grabbag__replaygain_rate_is_supported(uint32_t sample_rate) {
  return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), sample_rate) != std::end(kSupportedRates);
}

bool grabbag__replaygain_begin(uint32_t sample_rate) {
  g_state.track_peak = 0.0;
  g_state.album_peak = 0.0;
  return gain_analysis__begin(static_cast<long>(sample_rate)) == 1;
}

bool grabbag__replaygain_add_samples(const int32_t *const input[], bool is_stereo, uint32_t bits_per_sample,
                                     size_t samples) {
  if (bits_per_sample < 1 || bits_per_sample > 32) return false;
  const double scale = std::ldexp(1.0, 16 - static_cast<int>(bits_per_sample));
  uint32_t peak = 0;
  for (size_t pos = 0; pos < samples; pos += kChunk) {
    const size_t n = std::min(kChunk, samples - pos);
    peak = convert(input[0] + pos, g_state.left, n, scale, peak);
    if (is_stereo) peak = convert(input[1] + pos, g_state.right, n, scale, peak);
    const int ok = is_stereo ? gain_analysis__add_samples(g_state.left, g_state.right, n, 2)
                             : gain_analysis__add_samples(g_state.left, nullptr, n, 1);
    if (ok != 1) return false;
  }
  const double fraction = static_cast<double>(peak) / std::ldexp(1.0, static_cast<int>(bits_per_sample) - 1);
  g_state.track_peak = std::max(g_state.track_peak, fraction);
  g_state.album_peak = std::max(g_state.album_peak, fraction);
  return true;
}

void grabbag__replaygain_track_result(float *gain, float *peak) {
  *gain = gain_analysis__track_gain();
  *peak = static_cast<float>(g_state.track_peak);
  g_state.track_peak = 0.0;
}

void grabbag__replaygain_album_result(float *gain, float *peak) {
  *gain = gain_analysis__album_gain();
  *peak = static_cast<float>(g_state.album_peak);
  g_state.album_peak = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Measuring a native file
// ---------------------------------------------------------------------------------------------

namespace {

// What STREAMINFO promised, and whether anything went wrong since.
struct MeasureClient {
  uint32_t channels = 0;
  uint32_t bits_per_sample = 0;
  uint32_t sample_rate = 0;
  bool error = false;
};

void measure_metadata(const VELL__StreamDecoder *, const VELL__MetadataObject *metadata, void *client_data) {
  auto *client = static_cast<MeasureClient *>(client_data);
  if (metadata->type != VELL__METADATA_TYPE_STREAMINFO) return;
  const VELL__StreamInfo &info = metadata->data.stream_info;
  client->channels = info.channels;
  client->bits_per_sample = info.bits_per_sample;
  client->sample_rate = info.sample_rate;
  if ((client->channels != 1 && client->channels != 2) || !grabbag__replaygain_rate_is_supported(client->sample_rate))
    client->error = true;
}

VELL__StreamDecoderWriteStatus measure_write(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                             const int32_t *const buffer[], void *client_data) {
  auto *client = static_cast<MeasureClient *>(client_data);
  const VELL__FrameHeader &h = frame->header;
  if (client->error || (h.channels != 1 && h.channels != 2) || h.channels != client->channels ||
      h.bits_per_sample != client->bits_per_sample || h.sample_rate != client->sample_rate) {
    client->error = true;
  } else {
    client->error = !grabbag__replaygain_add_samples(buffer, h.channels == 2, h.bits_per_sample, h.blocksize);
  }
  return client->error ? VELL__STREAM_DECODER_WRITE_STATUS_ABORT : VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Damage means the measured audio is not the file's audio: the result would be wrong.
void measure_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *client_data) {
  static_cast<MeasureClient *>(client_data)->error = true;
}

}  // namespace

const char *grabbag__replaygain_measure_file(const char *filename, float *gain, float *peak) {
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) return "memory allocation error";
  VELL__stream_decoder_set_md5_checking(decoder, false);
  VELL__stream_decoder_set_metadata_ignore_all(decoder);
  VELL__stream_decoder_set_metadata_respond(decoder, VELL__METADATA_TYPE_STREAMINFO);
  MeasureClient client;
  if (VELL__stream_decoder_init_file(decoder, filename, measure_write, measure_metadata, measure_error, &client) !=
      VELL__STREAM_DECODER_INIT_STATUS_OK) {
    VELL__stream_decoder_delete(decoder);
    return "initializing decoder";
  }
  const bool decoded = VELL__stream_decoder_process_until_end_of_stream(decoder);
  VELL__stream_decoder_delete(decoder);
  if (!decoded || client.error) return "decoding file";
  grabbag__replaygain_track_result(gain, peak);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading the fields back
// ---------------------------------------------------------------------------------------------

namespace {

// The "C" locale, for reading numbers with a '.' decimal point whatever the process's locale.
// Created once and kept for the life of the process; null only when it cannot be made.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Reads the number after the first '=' of an entry (at most 31 characters of it are looked
// at). False, *value untouched, when there is no '=' or no number.
bool parse_value(const VELL__VorbisCommentEntry &entry, double *value) {
  const locale_t locale = c_locale();
  if (locale == static_cast<locale_t>(0) || entry.entry == nullptr) return false;
  const auto *text = reinterpret_cast<const char *>(entry.entry);
  const auto *eq = static_cast<const char *>(std::memchr(text, '=', entry.length));
  if (eq == nullptr) return false;
  char buffer[32];
  const size_t n = std::min<size_t>(sizeof buffer - 1, entry.length - static_cast<size_t>(eq + 1 - text));
  std::memcpy(buffer, eq + 1, n);
  buffer[n] = '\0';
  char *end;
  const double v = strtod_l(buffer, &end, locale);
  if (end == buffer) return false;
  *value = v;
  return true;
}

bool parse_field(const VELL__MetadataObject *block, const char *name, double *value) {
  const int i = VELL__metadata_object_vorbiscomment_find_entry_from(block, 0, name);
  return i >= 0 && parse_value(block->data.vorbis_comment.comments[i], value);
}

}  // namespace

bool grabbag__replaygain_read_tags(const VELL__MetadataObject *block, bool album_mode, bool strict, double *reference,
                                   double *gain, double *peak) {
  *reference = GRABBAG__REPLAYGAIN_REFERENCE_LOUDNESS;
  parse_field(block, GRABBAG__REPLAYGAIN_TAG_REFERENCE_LOUDNESS, reference);
  const char *gain_name = album_mode ? GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN : GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN;
  const char *peak_name = album_mode ? GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK : GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK;
  if (parse_field(block, gain_name, gain) && parse_field(block, peak_name, peak)) return true;
  return !strict && grabbag__replaygain_read_tags(block, !album_mode, true, reference, gain, peak);
}

double grabbag__replaygain_playback_scale(double peak, double gain, double preamp, bool prevent_clipping) {
  float scale = static_cast<float>(std::pow(10.0, (gain + preamp) * 0.05));
  if (prevent_clipping && peak > 0.0) {
    const float limit = static_cast<float>(1.0 / peak);
    if (limit < scale) scale = limit;
  }
  return static_cast<double>(scale);
}
