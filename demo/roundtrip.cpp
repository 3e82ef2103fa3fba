// Round-trips a generated, music-like sample through the library at level 5 and reports the
// compression ratio, the speed and whether the audio and its MD5 came back unchanged.
// With --write-wave FILE [SECONDS] it only writes the same kind of sample as a 16-bit stereo WAVE
// file (for the round trip through the vell program and the program benchmarks) and prints its
// length in seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"
#include "support/encoder_harness.h"
#include "support/signal.h"

namespace {

// The two paths share these constants and the same generator. With --write-wave as first argument,
// main interleaves the generated channels, and write_wave builds the complete file in memory
// before opening the path. Otherwise main encodes the interleaved samples into a memory sink in
// blocks, deletes the encoder, decodes the sink's bytes and compares the result with the
// per-channel signal it started from. The exit code is 0 only when that comparison and the
// decoder's own finish both succeed, so a script can rely on it.
constexpr uint32_t kRate = 44100, kSeconds = 30, kChannels = 2, kBits = 16, kLevel = 5;

// Appends the low bytes of value, least significant first, whatever the host's byte order: 44100
// (0xAC44) in 4 bytes becomes 44 AC 00 00. bytes must stay at 4 or below, since a shift by 32 or
// more is undefined for uint32_t.
void put_le(std::vector<uint8_t> &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A plain PCM WAVE file of the interleaved 16-bit samples.
bool write_wave(const char *path, const std::vector<int32_t> &interleaved) {
  // Two bytes per sample: 30 seconds give 2,646,000 samples and 5,292,000 bytes. The longest
  // length main accepts, 3600 seconds, gives 635,040,000, which still fits the 32-bit size fields.
  const uint32_t data_size = static_cast<uint32_t>(interleaved.size() * 2);
  std::vector<uint8_t> file;
  const auto text = [&](const char *four) { file.insert(file.end(), four, four + 4); };
  text("RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make the 36.
  put_le(file, 36 + data_size, 4);
  text("WAVE");
  text("fmt ");
  put_le(file, 16, 4);
  put_le(file, 1, 2);
  put_le(file, kChannels, 2);
  put_le(file, kRate, 4);
  // Bytes per second, 176400 here; the next field is the bytes of one sample across both channels,
  // 4.
  put_le(file, kRate * kChannels * 2, 4);
  put_le(file, kChannels * 2, 2);
  put_le(file, kBits, 2);
  text("data");
  put_le(file, data_size, 4);
  // The cast keeps the two's complement pattern, so -2 is stored as FE FF.
  for (int32_t v : interleaved) put_le(file, static_cast<uint32_t>(v), 2);
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  const bool written = fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose stands first so that the file is closed even after a short write, and a failure while
  // flushing its buffer also counts.
  return fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "--write-wave") == 0) {
    // An optional length in seconds, for the benchmarks' longer samples.
    const long seconds = argc == 4 ? strtol(argv[3], nullptr, 10) : long{kSeconds};
    // strtol gives 0 for text without leading digits, so such an argument is refused here too.
    if (seconds < 1 || seconds > 3600) {
      fprintf(stderr, "ERROR: the length must be 1 to 3600 seconds\n");
      return 1;
    }
    const auto signal = vell_test::make_signal(vell_test::Signal::Music, kChannels,
                                               kRate * static_cast<uint32_t>(seconds), kBits, kRate);
    if (!write_wave(argv[2], vell_test::interleave(signal))) {
      fprintf(stderr, "ERROR: cannot write %s\n", argv[2]);
      return 1;
    }
    printf("%ld\n", seconds);
    return 0;
  }
  const auto signal = vell_test::make_signal(vell_test::Signal::Music, kChannels, kRate * kSeconds, kBits, kRate);
  const std::vector<int32_t> interleaved = vell_test::interleave(signal);

  VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
  if (!encoder) {
    fprintf(stderr, "ERROR: out of memory\n");
    return 1;
  }
  vell_test::MemorySink sink;
  VELL__stream_encoder_set_channels(encoder, kChannels);
  VELL__stream_encoder_set_bits_per_sample(encoder, kBits);
  VELL__stream_encoder_set_sample_rate(encoder, kRate);
  VELL__stream_encoder_set_compression_level(encoder, kLevel);
  const auto t0 = std::chrono::steady_clock::now();
  // The clock already runs, so the encoding time includes initialisation as well as the finish
  // call.
  bool ok = VELL__stream_encoder_init_stream(encoder, vell_test::sink_write, vell_test::sink_seek,
                                             vell_test::sink_tell, nullptr,
                                             &sink) == VELL__STREAM_ENCODER_INIT_STATUS_OK;
  const uint32_t frames = kRate * kSeconds;
  // at and n count samples per channel, hence the factor kChannels in the pointer. The 1,323,000
  // frames take 323 calls, the last with 4088. A failed call ends the loop.
  for (uint32_t at = 0; ok && at < frames; at += 4096) {
    const uint32_t n = frames - at < 4096 ? frames - at : 4096;
    ok = VELL__stream_encoder_process_interleaved(encoder, interleaved.data() + size_t{at} * kChannels, n);
  }
  // finish comes before && so that it runs even when an earlier step failed; the other order would
  // skip it.
  ok = VELL__stream_encoder_finish(encoder) && ok;
  const auto t1 = std::chrono::steady_clock::now();
  if (!ok) {
    // The state text is fetched while the encoder still exists, before the delete.
    fprintf(stderr, "ERROR: encoding failed: %s\n", VELL__stream_encoder_get_state_string(encoder));
    VELL__stream_encoder_delete(encoder);
    return 1;
  }
  VELL__stream_encoder_delete(encoder);

  const vell_test::Decoded decoded = vell_test::decode(sink.bytes);
  const auto t2 = std::chrono::steady_clock::now();
  // Compares whole containers, so a missing or extra sample fails as well as a changed one.
  const bool samples_match = decoded.samples == signal;
  const double encode_s = std::chrono::duration<double>(t1 - t0).count();
  const double decode_s = std::chrono::duration<double>(t2 - t1).count();
  // 5,292,000 bytes; a printed ratio below 1 means the stream is smaller than the PCM.
  const double input_bytes = double(frames) * kChannels * (kBits / 8);

  printf("vell demo: %u s of %u-bit stereo %u Hz music-like audio at level %u\n", kSeconds, kBits, kRate, kLevel);
  printf("  %.0f bytes of PCM -> %zu bytes of stream, ratio %.3f\n", input_bytes, sink.bytes.size(),
         double(sink.bytes.size()) / input_bytes);
  printf("  encoding %.0fx real time, decoding %.0fx real time (one core)\n", kSeconds / encode_s,
         kSeconds / decode_s);
  printf("  MD5 matched: %s\n", decoded.finished ? "yes" : "NO");
  printf("  every sample matched: %s\n", samples_match ? "yes" : "NO");
  return decoded.finished && samples_match ? 0 : 1;
}
