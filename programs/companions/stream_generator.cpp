// stream_generator: writes the reference input files used to check the encoder and decoder
// into the current directory: headerless PCM edge patterns, two-tone sines of 8, 16 and 24
// bits, noise, two WAVE files with unusual chunk layouts and a matrix of small AIFF, WAVE and
// raw files for 1 to 8 channels and 4 to 24 bits. Takes no arguments and prints nothing; exits 1
// at the first file that cannot be created or written completely.
//
// Each file is assembled in memory and written in one go; the write and the close are both
// checked, so a full disk or a failing device is never taken for success.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

using Bytes = std::vector<uint8_t>;

// Samples are handled as unsigned so that negative values are stored in two's complement
// without shifting or converting anything signed. The store_ writers fill a buffer sized in
// advance (the bulk of the audio) and return the next position; the put_ writers append.
uint8_t *store_le(uint8_t *p, uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++) *p++ = static_cast<uint8_t>(value >> (8 * i));
  return p;
}

uint8_t *store_be(uint8_t *p, uint32_t value, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;) *p++ = static_cast<uint8_t>(value >> (8 * i));
  return p;
}

void put_le(Bytes &out, uint32_t value, unsigned bytes) {
  const size_t at = out.size();
  out.resize(at + bytes);
  store_le(out.data() + at, value, bytes);
}

void put_be(Bytes &out, uint32_t value, unsigned bytes) {
  const size_t at = out.size();
  out.resize(at + bytes);
  store_be(out.data() + at, value, bytes);
}

void put_le16(Bytes &out, int32_t v) { put_le(out, static_cast<uint32_t>(v), 2); }
void put_le32(Bytes &out, uint32_t v) { put_le(out, v, 4); }
void put_be16(Bytes &out, uint32_t v) { put_be(out, v, 2); }
void put_be32(Bytes &out, uint32_t v) { put_be(out, v, 4); }

void put_text(Bytes &out, const char *text) {
  while (*text) out.push_back(static_cast<uint8_t>(*text++));
}

// Writes the whole file or ends the program with status 1; files already written stay.
void write_file(const char *name, const Bytes &data) {
  FILE *f = std::fopen(name, "wb");
  if (!f) std::exit(1);
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::exit(1);
}

// (int) truncation toward zero, as a double-to-int conversion does.
int32_t tone_sample(double sum, double full_scale) {
  return static_cast<int32_t>(sum * full_scale + 0.5);
}

void edge_patterns() {
  Bytes b;
  put_le16(b, -32768);
  write_file("test01.raw", b);

  b.clear();
  put_le16(b, -32768);
  put_le16(b, 32767);
  write_file("test02.raw", b);

  b.clear();
  for (int32_t v : {-25, 0, 25, 50, 100}) put_le16(b, v);
  write_file("test03.raw", b);

  b.clear();
  for (int32_t v : {-25, 500, 0, 400, 25, 300, 50, 200, 100, 100}) put_le16(b, v);
  write_file("test04.raw", b);
}

// Full-scale deflections: signs of each pattern, repeated 100 times.
constexpr const char *kPatterns[7] = {"+-", "++-", "+--", "+-+-", "+--+", "+-++-", "+--+-"};

void full_scale_deflections() {
  struct Depth {
    const char *prefix;
    unsigned bytes;
    int32_t plus, minus;
  };
  constexpr Depth depths[3] = {
      {"fsd8", 1, 127, -128}, {"fsd16", 2, 32767, -32768}, {"fsd24", 3, 8388607, -8388608}};
  for (const Depth &d : depths) {
    for (unsigned k = 0; k < 7; k++) {
      Bytes b;
      for (int rep = 0; rep < 100; rep++)
        for (const char *s = kPatterns[k]; *s; s++)
          put_le(b, static_cast<uint32_t>(*s == '+' ? d.plus : d.minus), d.bytes);
      char name[32];
      std::snprintf(name, sizeof name, "%s-%02u.raw", d.prefix, k + 1);
      write_file(name, b);
    }
  }
}

void wasted_bits() {
  Bytes b;
  for (int32_t i = 0; i < 1000; i++) {
    put_le16(b, (i % 2000) * 4);
    put_le16(b, (i % 1000) * 8);
  }
  write_file("wbps16-01.raw", b);
}

struct ToneRow {
  const char *id;
  double rate, f1, a1, f2, a2;
  double m;  // frequency multiplier of the right channel; 0 for mono rows
};

constexpr ToneRow kToneRows[15] = {
    {"00", 48000, 441, 0.5, 441, 0.49, 0},       {"01", 96000, 441, 0.61, 661.5, 0.37, 0},
    {"02", 44100, 441, 0.5, 882, 0.49, 0},       {"03", 44100, 441, 0.5, 4410, 0.49, 0},
    {"04", 44100, 8820, 0.7, 4410, 0.29, 0},     {"10", 48000, 441, 0.5, 441, 0.49, 1},
    {"11", 48000, 441, 0.61, 661.5, 0.37, 1},    {"12", 96000, 441, 0.5, 882, 0.49, 1},
    {"13", 44100, 441, 0.5, 4410, 0.49, 1},      {"14", 44100, 8820, 0.7, 4410, 0.29, 1},
    {"15", 44100, 441, 0.5, 441, 0.49, 0.5},     {"16", 44100, 441, 0.61, 661.5, 0.37, 2},
    {"17", 44100, 441, 0.5, 882, 0.49, 0.7},     {"18", 44100, 441, 0.5, 4410, 0.49, 1.3},
    {"19", 44100, 8820, 0.7, 4410, 0.29, 0.1},
};

void sines() {
  constexpr unsigned kFrames = 200000;
  for (unsigned bytes = 1; bytes <= 3; bytes++) {
    const double full_scale = bytes == 1 ? 127.0 : bytes == 2 ? 32767.0 : 8388607.0;
    for (const ToneRow &row : kToneRows) {
      const bool stereo = row.m != 0;
      const double d1 = kTwoPi / (row.rate / row.f1);
      const double d2 = kTwoPi / (row.rate / row.f2);
      double t1 = 0, t2 = 0;
      Bytes b(size_t{kFrames} * bytes * (stereo ? 2 : 1));
      uint8_t *p = b.data();
      for (unsigned i = 0; i < kFrames; i++) {
        const int32_t left = tone_sample(row.a1 * std::sin(t1) + row.a2 * std::sin(t2), full_scale);
        p = store_le(p, static_cast<uint32_t>(left), bytes);
        if (stereo) {
          const int32_t right = tone_sample(
              -(row.a1 * std::sin(t1 * row.m) + row.a2 * std::sin(t2 * row.m)), full_scale);
          p = store_le(p, static_cast<uint32_t>(right), bytes);
        }
        t1 += d1;
        t2 += d2;
      }
      char name[32];
      std::snprintf(name, sizeof name, "sine%u-%s.raw", 8 * bytes, row.id);
      write_file(name, b);
    }
  }
}

void noise() {
  Bytes b(1572864);
  for (uint8_t &x : b) x = static_cast<uint8_t>(std::rand());
  write_file("noise.raw", b);
  b.resize(32);
  for (uint8_t &x : b) x = static_cast<uint8_t>(std::rand());
  write_file("noise8m32.raw", b);
}

void wacky_waves() {
  // A fact chunk and a pad chunk before fmt; wacky2 adds a pad chunk after the data.
  Bytes b;
  put_text(b, "RIFF");
  put_le32(b, 76);
  put_text(b, "WAVEfact");
  put_le32(b, 4);
  put_text(b, "blahpad ");
  put_le32(b, 4);
  put_text(b, "BLAHfmt ");
  put_le32(b, 16);
  put_le16(b, 1);      // PCM
  put_le16(b, 1);      // channels
  put_le32(b, 44100);  // sample rate
  put_le32(b, 0);      // byte rate
  put_le16(b, 2);      // block align
  put_le16(b, 16);     // bits per sample
  put_text(b, "data");
  put_le32(b, 16);
  for (int32_t i = 0; i < 8; i++) put_le16(b, i * i);
  write_file("wacky1.wav", b);

  b[4] = 88;
  put_text(b, "pad ");
  put_le32(b, 4);
  put_text(b, "blah");
  write_file("wacky2.wav", b);
}

// The 80-bit extended form of a non-zero rate, as AIFF stores it.
void put_aiff_rate(Bytes &out, uint32_t rate) {
  const unsigned z = static_cast<unsigned>(__builtin_clz(rate));
  put_be16(out, 16414 - z);
  put_be32(out, rate << z);
  put_be32(out, 0);
}

enum class MatrixKind { aiff, wave, raw };

// The tone with a little dither, left-aligned in whole bytes; raw files keep whole-byte depths.
Bytes matrix_samples(MatrixKind kind, unsigned channels, unsigned bits, unsigned frames) {
  const unsigned bytes = (bits + 7) / 8;
  const unsigned shift = bits % 8 ? 8 - bits % 8 : 0;
  const double full_scale = static_cast<double>((int32_t{1} << (bits - 1)) - 1);
  const double d441 = kTwoPi / (44100.0 / 441.0);
  const double d661 = kTwoPi / (44100.0 / 661.5);
  double t441 = 0, t661 = 0;
  Bytes b(size_t{channels} * bytes * frames);
  uint8_t *p = b.data();
  for (unsigned i = 0; i < frames; i++) {
    for (unsigned c = 0; c < channels; c++) {
      const int32_t v = tone_sample(0.61 * std::sin(t441) + 0.37 * std::sin(t661), full_scale) +
                        ((std::rand() & 0xFF) >> 4) - 8;
      const uint32_t stored = static_cast<uint32_t>(v) * (uint32_t{1} << shift);
      p = kind == MatrixKind::aiff ? store_be(p, stored, bytes) : store_le(p, stored, bytes);
    }
    t441 += d441;
    t661 += d661;
  }
  return b;
}

void matrix_file(MatrixKind kind, unsigned channels, unsigned bits, unsigned frames) {
  const unsigned bytes = (bits + 7) / 8;
  const Bytes samples = matrix_samples(kind, channels, bits, frames);
  const uint32_t sample_bytes = static_cast<uint32_t>(samples.size());
  const uint32_t padded = sample_bytes + (sample_bytes & 1);
  Bytes b;
  const char *ext = "raw";
  if (kind == MatrixKind::aiff) {
    ext = "aiff";
    put_text(b, "FORM");
    put_be32(b, padded + 46);
    put_text(b, "AIFFCOMM");
    put_be32(b, 18);
    put_be16(b, channels);
    put_be32(b, frames);
    put_be16(b, bits);
    put_aiff_rate(b, 44100);
    put_text(b, "SSND");
    put_be32(b, sample_bytes + 8);
    put_be32(b, 0);  // offset
    put_be32(b, 0);  // block size
  } else if (kind == MatrixKind::wave) {
    ext = "wav";
    const bool extensible = channels > 2 || bits % 8 != 0;
    put_text(b, "RIFF");
    put_le32(b, padded + (extensible ? 60 : 36));
    put_text(b, "WAVEfmt ");
    put_le32(b, extensible ? 40 : 16);
    put_le(b, extensible ? 0xFFFE : 1, 2);
    put_le(b, channels, 2);
    put_le32(b, 44100);
    put_le32(b, 44100 * channels * bytes);
    put_le(b, channels * bytes, 2);
    put_le(b, 8 * bytes, 2);
    if (extensible) {
      static constexpr uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                    0x00, 0x38, 0x9B, 0x71};
      put_le(b, 22, 2);
      put_le(b, bits, 2);
      put_le32(b, 0);  // channel mask
      b.insert(b.end(), kPcmSubformat, kPcmSubformat + 16);
    }
    put_text(b, "data");
    put_le32(b, sample_bytes);
  }
  b.insert(b.end(), samples.begin(), samples.end());
  if (kind != MatrixKind::raw && padded != sample_bytes) b.push_back(0);

  char name[64];
  std::snprintf(name, sizeof name, "rt-%u-%u-%u.%s", channels, bits, frames, ext);
  write_file(name, b);
}

void matrix() {
  for (unsigned channels = 1; channels <= 8; channels++) {
    for (unsigned bits = 4; bits <= 24; bits++) {
      for (unsigned frames : {1u, 111u, 4777u}) {
        matrix_file(MatrixKind::aiff, channels, bits, frames);
        matrix_file(MatrixKind::wave, channels, bits, frames);
        if (bits % 8 == 0) matrix_file(MatrixKind::raw, channels, bits, frames);
      }
    }
  }
}

}  // namespace

int main() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  edge_patterns();
  full_scale_deflections();
  wasted_bits();
  sines();
  noise();
  wacky_waves();
  matrix();
  return 0;
}
