#include "grabbag/replaygain.h"

#include <locale.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "grabbag/file.h"
#include "libvell/stream_decoder.h"
#include "metadata/metadata_file.h"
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
  // Opened here rather than by the decoder, which would wait for a writer at a FIFO put at the
  // name since the file was last looked at.
  FILE *file = VELL__metadata_open_regular_file(filename, false);
  if (file == nullptr ||
      VELL__stream_decoder_init_FILE(decoder, file, measure_write, measure_metadata, measure_error,
                                     &client) != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    if (file != nullptr) std::fclose(file);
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
// Writing the fields
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char *kMemoryError = "memory allocation error";

// One field to store: "NAME=<value><suffix>" with the value printed with `decimals` digits
// after the point and, with plus, a sign also when it is not negative.
struct Field {
  const char *name;
  double value;
  int decimals;
  bool plus;
  const char *suffix;
};

Field reference_field() {
  return {GRABBAG__REPLAYGAIN_TAG_REFERENCE_LOUDNESS, GRABBAG__REPLAYGAIN_REFERENCE_LOUDNESS, 1, false, " dB"};
}
Field gain_field(const char *name, float gain) { return {name, gain, 2, true, " dB"}; }
Field peak_field(const char *name, float peak) { return {name, peak, 8, false, ""}; }

// Formats the entry into buffer, NUL-terminated; false when it does not fit. The number comes
// out exactly as printf's "%.*f" (or "%+.*f") gives it in the "C" locale, whatever locale the
// process runs in: fixed notation rounded from the exact binary value, '.' as the point. (The
// field widths of the stored formats, 2 and 1, never pad: such a number has at least 3
// characters.)
bool format_entry(const Field &field, char *buffer, size_t size) {
  char *p = buffer;
  char *const end = buffer + size - 1;  // room for the NUL
  const size_t name_length = std::strlen(field.name);
  if (name_length + 2 > size) return false;
  std::memcpy(p, field.name, name_length);
  p += name_length;
  *p++ = '=';
  char number[400];  // the longest double in fixed notation with 8 decimals fits
  const std::to_chars_result r =
      std::to_chars(number, number + sizeof number, field.value, std::chars_format::fixed, field.decimals);
  if (r.ec != std::errc()) return false;
  const size_t number_length = static_cast<size_t>(r.ptr - number);
  const bool sign = field.plus && number[0] != '-';
  const size_t suffix_length = std::strlen(field.suffix);
  if (static_cast<size_t>(end - p) < sign + number_length + suffix_length) return false;
  if (sign) *p++ = '+';
  std::memcpy(p, number, number_length);
  p += number_length;
  std::memcpy(p, field.suffix, suffix_length);
  p += suffix_length;
  *p = '\0';
  return true;
}

// Replaces every entry of each field's name with one new entry. All the names are removed
// before any entry is appended, so the new entries follow the block's other comments in the
// order given.
bool store_fields(VELL__MetadataObject *block, const Field *fields, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (VELL__metadata_object_vorbiscomment_remove_entries_matching(block, fields[i].name) < 0) return false;
  }
  for (size_t i = 0; i < count; i++) {
    char buffer[256];
    if (!format_entry(fields[i], buffer, sizeof buffer)) return false;
    const VELL__VorbisCommentEntry entry = {static_cast<uint32_t>(std::strlen(buffer)),
                                            reinterpret_cast<uint8_t *>(buffer)};
    if (!VELL__metadata_object_vorbiscomment_append_comment(block, entry, true)) return false;
  }
  return true;
}

const char *chain_status_text(VELL__MetadataChain *chain) {
  const VELL__MetadataChainStatus status = VELL__metadata_chain_get_status(chain);
  constexpr size_t kNames = sizeof VELL__MetadataChainStatusNames / sizeof VELL__MetadataChainStatusNames[0];
  return status < kNames ? VELL__MetadataChainStatusNames[status]
                         : VELL__MetadataChainStatusNames[VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR];
}

// Finds the chain's first VORBIS_COMMENT block, appending an empty one after the last block when
// there is none. Null on success.
const char *find_vorbis_comment(VELL__MetadataChain *chain, VELL__MetadataObject **block) {
  VELL__MetadataIterator *iterator = VELL__metadata_iterator_new();
  if (iterator == nullptr) return kMemoryError;
  VELL__metadata_iterator_init(iterator, chain);
  bool found = false;
  do {
    found = VELL__metadata_iterator_get_block_type(iterator) == VELL__METADATA_TYPE_VORBIS_COMMENT;
  } while (!found && VELL__metadata_iterator_next(iterator));
  if (!found) {
    VELL__MetadataObject *tags = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
    // The iterator already stands on the last block. Insertion fails only when memory runs out;
    // the block then stays ours to free.
    if (tags == nullptr || !VELL__metadata_iterator_insert_block_after(iterator, tags)) {
      VELL__metadata_object_delete(tags);
      VELL__metadata_iterator_delete(iterator);
      return kMemoryError;
    }
  }
  *block = VELL__metadata_iterator_get_block(iterator);
  VELL__metadata_iterator_delete(iterator);
  return nullptr;
}

// Writes the chain back to filename. A read-only file is made writable for the write; the
// file's own permission bits are put back afterwards whatever the outcome, so a failed write
// does not leave it writable.
const char *write_chain(VELL__MetadataChain *chain, const char *filename, bool preserve_file_stats) {
  struct stat st;
  const bool have_mode = lstat(filename, &st) == 0 && !S_ISLNK(st.st_mode);
  grabbag__file_change_stats(filename, false);
  VELL__metadata_chain_sort_padding(chain);
  const bool written = VELL__metadata_chain_write(chain, true, preserve_file_stats);
  const char *error = written ? nullptr : chain_status_text(chain);
  if (have_mode) chmod(filename, st.st_mode & 07777);
  return error;
}

// The chain's view of an open stream.
constexpr VELL__MetadataChainCallbacks kFileCallbacks = {VELL__file_read, VELL__file_write, VELL__file_seek,
                                                         VELL__file_tell, VELL__file_eof,  nullptr};

const char *status_name(VELL__MetadataChainStatus status) { return VELL__MetadataChainStatusNames[status]; }

// The whole stream with the new metadata, written into a temporary file and then copied back
// over file through its descriptor, never through a name. Room for the new length is reserved
// before a byte of file is overwritten, so that a full disk leaves the stream as it was.
const char *write_through_temporary(VELL__MetadataChain *chain, FILE *file) {
  FILE *temp = std::tmpfile();
  if (temp == nullptr) return status_name(VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
  const char *error = nullptr;
  if (!VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, true, file, kFileCallbacks, temp,
                                                              kFileCallbacks)) {
    error = chain_status_text(chain);
  } else {
    const int fd = fileno(file);
    struct stat before;
    const off_t length = std::fflush(temp) == 0 ? ftello(temp) : -1;
    VELL__MetadataSimpleIteratorStatus copy_status;
    if (length < 0 || std::fflush(file) != 0 || fstat(fd, &before) != 0) {
      error = status_name(VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
    } else if (length > before.st_size && posix_fallocate(fd, 0, length) != 0) {
      // Whatever the reservation may have added goes again; the stream itself is untouched.
      const int ignored = ftruncate(fd, before.st_size);
      (void)ignored;
      error = status_name(VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
    } else if (fseeko(temp, 0, SEEK_SET) != 0 || fseeko(file, 0, SEEK_SET) != 0) {
      error = status_name(VELL__METADATA_CHAIN_STATUS_SEEK_ERROR);
    } else if (!VELL__metadata_copy_to_end_file(temp, file, &copy_status) || std::fflush(file) != 0 ||
               ftruncate(fd, length) != 0) {
      error = status_name(VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
    }
  }
  std::fclose(temp);
  return error;
}

const char *tag_open_file(FILE *file, const Field *fields, size_t count, bool preserve_file_stats) {
  struct stat before;
  const bool keep_times = preserve_file_stats && fstat(fileno(file), &before) == 0;
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (chain == nullptr) return kMemoryError;
  const char *error;
  if (!VELL__metadata_chain_read_with_callbacks(chain, file, kFileCallbacks)) {
    error = chain_status_text(chain);
  } else {
    VELL__MetadataObject *block = nullptr;
    error = find_vorbis_comment(chain, &block);
    if (error == nullptr && !store_fields(block, fields, count)) error = kMemoryError;
    if (error == nullptr) {
      VELL__metadata_chain_sort_padding(chain);
      if (VELL__metadata_chain_check_if_tempfile_needed(chain, true))
        error = write_through_temporary(chain, file);
      else if (!VELL__metadata_chain_write_with_callbacks(chain, true, file, kFileCallbacks))
        error = chain_status_text(chain);
      else if (std::fflush(file) != 0)
        error = status_name(VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
    }
  }
  VELL__metadata_chain_delete(chain);
  if (keep_times) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    futimens(fileno(file), times);
  }
  return error;
}

const char *tag_file(const char *filename, const Field *fields, size_t count, bool preserve_file_stats) {
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (chain == nullptr) return kMemoryError;
  const char *error;
  if (!VELL__metadata_chain_read(chain, filename)) {
    error = chain_status_text(chain);
  } else {
    VELL__MetadataObject *block = nullptr;
    error = find_vorbis_comment(chain, &block);
    if (error == nullptr) {
      error = store_fields(block, fields, count) ? write_chain(chain, filename, preserve_file_stats) : kMemoryError;
    }
  }
  VELL__metadata_chain_delete(chain);
  return error;
}

}  // namespace

const char *grabbag__replaygain_tag_file(const char *filename, float album_gain, float album_peak, float track_gain,
                                         float track_peak, bool preserve_file_stats) {
  const Field fields[] = {reference_field(), gain_field(GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN, track_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK, track_peak),
                          gain_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN, album_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK, album_peak)};
  return tag_file(filename, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_file_reference(const char *filename, bool preserve_file_stats) {
  const Field fields[] = {reference_field()};
  return tag_file(filename, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_file_album(const char *filename, float album_gain, float album_peak,
                                               bool preserve_file_stats) {
  const Field fields[] = {gain_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN, album_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK, album_peak)};
  return tag_file(filename, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_file_track(const char *filename, float track_gain, float track_peak,
                                               bool preserve_file_stats) {
  const Field fields[] = {gain_field(GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN, track_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK, track_peak)};
  return tag_file(filename, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_open_file_reference(FILE *file, bool preserve_file_stats) {
  const Field fields[] = {reference_field()};
  return tag_open_file(file, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_open_file_album(FILE *file, float album_gain, float album_peak,
                                                    bool preserve_file_stats) {
  const Field fields[] = {gain_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_GAIN, album_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_ALBUM_PEAK, album_peak)};
  return tag_open_file(file, fields, std::size(fields), preserve_file_stats);
}

const char *grabbag__replaygain_tag_open_file_track(FILE *file, float track_gain, float track_peak,
                                                    bool preserve_file_stats) {
  const Field fields[] = {gain_field(GRABBAG__REPLAYGAIN_TAG_TRACK_GAIN, track_gain),
                          peak_field(GRABBAG__REPLAYGAIN_TAG_TRACK_PEAK, track_peak)};
  return tag_open_file(file, fields, std::size(fields), preserve_file_stats);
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
