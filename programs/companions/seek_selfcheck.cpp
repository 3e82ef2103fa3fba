// seek_selfcheck: exercises decoder seeking on a native stream. After one full decode it runs
// a barrage of absolute seeks (30 preprogrammed positions near the start, near the end and past
// the end, then random ones) in up to three read modes, optionally comparing every decoded
// sample with a headerless PCM reference (8-bit signed, or 16-bit signed big-endian). A file in
// which the full decode finds no frame has nothing to seek to: its run fails.
//
// Exit status: 0 when every run passed, 2 when a run failed, 1 for usage, file size and
// reference file errors.

#include <sys/stat.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"

namespace {

constexpr uint64_t kMaxReferenceSamples = 10000000;  // per channel
constexpr unsigned kPreprogrammedSeeks = 30;

struct DecoderClientData {
  int32_t **pcm = nullptr;           // reference, one array per channel, or null
  uint64_t pcm_samples = 0;          // reference samples per channel
  uint32_t pcm_channels = 0;         // number of reference arrays
  bool got_data = false;             // a STREAMINFO was seen
  uint64_t total_samples = 0;        // from STREAMINFO
  uint32_t channels = 0;             // from STREAMINFO
  uint32_t bits_per_sample = 0;      // from STREAMINFO
  bool quiet = false;
  bool ignore_errors = false;
  bool error_occurred = false;
};

// Set by the SIGINT handler only; reporting happens in the seek loop.
volatile std::sig_atomic_t caught_sigint = 0;

extern "C" void on_sigint(int) { caught_sigint = 1; }

void report_sigint() {
  std::printf("(caught SIGINT) ");
  std::fflush(stdout);
}

// Reports a failed run and releases its decoder (the program ends soon after, but a clean exit
// keeps leak checkers quiet and the FILE closed).
bool stop_on_error(const char *msg, VELL__StreamDecoder *decoder) {
  const VELL__StreamDecoderState state = VELL__stream_decoder_get_state(decoder);
  if (msg)
    std::printf("FAILED, %s", msg);
  else
    std::printf("FAILED");
  std::printf(", state = %u (%s)\n", static_cast<unsigned>(state),
              VELL__StreamDecoderStateNames[state]);
  VELL__stream_decoder_delete(decoder);
  return false;
}

bool stop_no_decoder(const char *msg) {
  std::printf("ERROR: %s\n", msg);
  return false;
}

// A file size, or false when it cannot be read.
bool file_size(const char *name, uint64_t *size) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ends_with(const char *s, const char *suffix) {
  const size_t n = std::strlen(s), k = std::strlen(suffix);
  return n >= k && std::strcmp(s + n - k, suffix) == 0;
}

// A wide random number: 30 bits from two draws of at least 15 bits each, in 64-bit arithmetic.
uint64_t random_number() {
  const uint64_t hi = static_cast<uint64_t>(std::rand());
  return hi << 15 | static_cast<uint64_t>(std::rand());
}

VELL__StreamDecoderWriteStatus write_callback(const VELL__StreamDecoder *,
                                              const VELL__Frame *frame,
                                              const int32_t *const buffer[], void *client_data) {
  DecoderClientData *dcd = static_cast<DecoderClientData *>(client_data);
  if (!dcd) {
    std::printf("ERROR: client_data in write callback is NULL\n");
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (dcd->error_occurred) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;

  const uint64_t first = frame->header.number.sample_number;
  const uint32_t blocksize = frame->header.blocksize;
  if (!dcd->quiet) {
    std::printf("frame@%" PRIu64 "(%u)... ", first, blocksize);
    std::fflush(stdout);
  }

  if (dcd->pcm) {
    for (uint32_t c = 0; c < frame->header.channels; c++) {
      for (uint32_t i = 0; i < blocksize; i++) {
        const uint64_t at = first + i;
        // Audio the reference does not hold cannot be confirmed: a reference shorter than
        // the stream (or with fewer channels than a frame) is a mismatch, never a read past
        // the arrays.
        if (c >= dcd->pcm_channels || at >= dcd->pcm_samples) {
          std::printf("ERROR: no reference sample for sample#%" PRIu64 "(%u), channel=%u, got %d\n",
                      at, i, c, buffer[c][i]);
          return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (buffer[c][i] != dcd->pcm[c][at]) {
          std::printf("ERROR: sample mismatch at sample#%u(%u), channel=%u, expected %d, got %d\n",
                      static_cast<unsigned>(at), i, c, dcd->pcm[c][at], buffer[c][i]);
          return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
      }
    }
  }
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_callback(const VELL__StreamDecoder *, const VELL__MetadataObject *metadata,
                       void *client_data) {
  DecoderClientData *dcd = static_cast<DecoderClientData *>(client_data);
  if (!dcd) {
    std::printf("ERROR: client_data in metadata callback is NULL\n");
    return;
  }
  if (metadata->type == VELL__METADATA_TYPE_STREAMINFO && !dcd->got_data &&
      !dcd->error_occurred) {
    dcd->got_data = true;
    dcd->total_samples = metadata->data.stream_info.total_samples;
    dcd->channels = metadata->data.stream_info.channels;
    dcd->bits_per_sample = metadata->data.stream_info.bits_per_sample;
  }
}

void error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status,
                    void *client_data) {
  DecoderClientData *dcd = static_cast<DecoderClientData *>(client_data);
  if (!dcd) {
    std::printf("ERROR: client_data in error callback is NULL\n");
    return;
  }
  if (!dcd->ignore_errors) {
    std::printf("ERROR: got error callback: err = %u (%s)\n", static_cast<unsigned>(status),
                VELL__StreamDecoderErrorStatusNames[status]);
    dcd->error_occurred = true;
  }
}

struct RunSettings {
  const char *filename;
  uint64_t filesize;
  unsigned count;          // seeks to run; 0 = until interrupted
  bool samples_given;      // #samples-in-file was on the command line
  uint64_t file_samples;   // its value
};

// One run in one read mode: 0 seeks only, 1 decodes two frames after each seek, 2 decodes to
// the end after each seek.
bool seek_barrage(const RunSettings &run, DecoderClientData *dcd, unsigned read_mode) {
  std::printf("\n+++ seek test: VELL__StreamDecoder (%s VELL, read_mode=%u)\n\n", "native",
              read_mode);
  std::fflush(stdout);

  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (!decoder) return stop_no_decoder("VELL__stream_decoder_new() FAILED, returned NULL\n");

  dcd->got_data = false;
  dcd->total_samples = 0;
  dcd->channels = 0;
  dcd->bits_per_sample = 0;
  dcd->quiet = false;
  dcd->ignore_errors = false;
  dcd->error_occurred = false;

  if (VELL__stream_decoder_init_file(decoder, run.filename, write_callback, metadata_callback,
                                     error_callback, dcd) != VELL__STREAM_DECODER_INIT_STATUS_OK)
    return stop_on_error("VELL__stream_decoder_init_file() FAILED", decoder);

  if (!VELL__stream_decoder_process_until_end_of_metadata(decoder))
    return stop_on_error("VELL__stream_decoder_process_until_end_of_metadata() FAILED", decoder);

  dcd->quiet = true;
  if (!VELL__stream_decoder_process_until_end_of_stream(decoder))
    return stop_on_error("VELL__stream_decoder_process_until_end_of_stream() FAILED", decoder);
  dcd->quiet = false;

  std::printf("stream decoder state is %s\n", VELL__stream_decoder_get_state_string(decoder));
  if (VELL__stream_decoder_get_state(decoder) != VELL__STREAM_DECODER_END_OF_STREAM)
    return stop_on_error("expected VELL__STREAM_DECODER_END_OF_STREAM", decoder);

  std::printf("file's total_samples is %" PRIu64 "\n", dcd->total_samples);

  // A file without one decodable frame has no position to test: every seek would fail "as
  // expected" and the run would pass on nothing.
  if (VELL__stream_decoder_get_channels(decoder) == 0)
    return stop_on_error(
        dcd->got_data ? "no sample to seek to" : "no STREAMINFO and no frame decoded", decoder);

  // The sample range to aim at: STREAMINFO's total, else the caller's count, else a rough
  // estimate from the file size and the format (STREAMINFO's, else the decoded frames'). All
  // in 64 bits, so large files neither wrap nor divide by 0.
  uint64_t n = dcd->total_samples;
  if (n == 0 && run.samples_given) n = run.file_samples;
  if (n == 0) {
    const uint64_t bits_per_frame =
        dcd->got_data ? uint64_t{dcd->channels} * dcd->bits_per_sample
                      : uint64_t{VELL__stream_decoder_get_channels(decoder)} *
                            VELL__stream_decoder_get_bits_per_sample(decoder);
    n = bits_per_frame ? run.filesize * 9 / bits_per_frame : 0;
  }
  if (n == 0) return stop_on_error("no sample to seek to", decoder);
  const bool samples_known = dcd->total_samples > 0 || (run.samples_given && run.file_samples > 0);

  std::printf("Begin seek barrage, count=%u\n", run.count);

  for (unsigned i = 0;; i++) {
    if (caught_sigint || (run.count && i >= run.count)) {
      if (caught_sigint) report_sigint();
      caught_sigint = 0;
      if (VELL__stream_decoder_get_state(decoder) != VELL__STREAM_DECODER_UNINITIALIZED &&
          !VELL__stream_decoder_finish(decoder))
        return stop_on_error("VELL__stream_decoder_finish() FAILED", decoder);
      VELL__stream_decoder_delete(decoder);
      std::printf("\nPASSED!\n");
      return true;
    }

    uint64_t pos;
    if (n >= 10 && i < 10)
      pos = i;
    else if (n >= 10 && i < 20)
      pos = n - 1 - (i - 10);
    else if (i < kPreprogrammedSeeks)
      pos = n + i - 20;  // past the end
    else
      pos = random_number() % n;

    std::printf("#%u:seek(%" PRIu64 ")... ", i, pos);
    std::fflush(stdout);
    if (!VELL__stream_decoder_seek_absolute(decoder, pos)) {
      if (pos >= n)
        std::printf("seek past end failed as expected... ");
      else if (!samples_known)
        std::printf("seek failed, assuming it was past EOF... ");
      else
        return stop_on_error("VELL__stream_decoder_seek_absolute() FAILED", decoder);
      if (!VELL__stream_decoder_flush(decoder))
        return stop_on_error("VELL__stream_decoder_flush() FAILED", decoder);
    } else if (read_mode == 1) {
      for (int k = 0; k < 2; k++) {
        std::printf("decode_frame... ");
        std::fflush(stdout);
        if (!VELL__stream_decoder_process_single(decoder))
          return stop_on_error("VELL__stream_decoder_process_single() FAILED", decoder);
      }
    } else if (read_mode == 2) {
      std::printf("decode_all... ");
      std::fflush(stdout);
      dcd->quiet = true;
      if (!VELL__stream_decoder_process_until_end_of_stream(decoder))
        return stop_on_error("VELL__stream_decoder_process_until_end_of_stream() FAILED",
                             decoder);
      dcd->quiet = false;
    }

    std::printf("OK\n");
    std::fflush(stdout);
  }
}

// STREAMINFO of the native file, read through a metadata chain.
bool read_streaminfo(const char *filename, VELL__StreamInfo *info) {
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (!chain) return false;
  bool ok = false;
  if (VELL__metadata_chain_read(chain, filename)) {
    VELL__MetadataIterator *it = VELL__metadata_iterator_new();
    if (it) {
      VELL__metadata_iterator_init(it, chain);
      const VELL__MetadataObject *block = VELL__metadata_iterator_get_block(it);
      if (block && block->type == VELL__METADATA_TYPE_STREAMINFO &&
          block->data.stream_info.channels != 0 && block->data.stream_info.bits_per_sample != 0) {
        *info = block->data.stream_info;
        ok = true;
      }
      VELL__metadata_iterator_delete(it);
    }
  }
  VELL__metadata_chain_delete(chain);
  return ok;
}

void free_reference(DecoderClientData *dcd) {
  if (!dcd->pcm) return;
  for (uint32_t c = 0; c < dcd->pcm_channels; c++) std::free(dcd->pcm[c]);
  std::free(dcd->pcm);
  dcd->pcm = nullptr;
}

// Loads the reference PCM; returns 0 on success, else the exit status after its message.
int load_reference(const char *filename, const char *rawfilename, DecoderClientData *dcd) {
  uint64_t rawsize;
  if (!file_size(rawfilename, &rawsize)) {
    std::fprintf(stderr, "ERROR: can't determine filesize for %s\n", rawfilename);
    return 1;
  }
  VELL__StreamInfo info;
  if (!read_streaminfo(filename, &info)) {
    std::printf("ERROR: getting STREAMINFO from %s\n", filename);
    return 1;
  }
  if (info.channels > 2) {
    std::printf("ERROR: PCM verification requires 1 or 2 channels, got %u\n", info.channels);
    return 1;
  }
  if (info.bits_per_sample != 8 && info.bits_per_sample != 16) {
    std::printf("ERROR: PCM verification requires 8 or 16 bps, got %u\n", info.bits_per_sample);
    return 1;
  }
  const uint32_t bytes = info.bits_per_sample / 8;
  const uint64_t samples = rawsize / info.channels / bytes;
  if (samples > kMaxReferenceSamples) {
    std::fprintf(stderr, "ERROR: %s is too big\n", rawfilename);
    return 1;
  }

  dcd->pcm = static_cast<int32_t **>(std::calloc(info.channels, sizeof(int32_t *)));
  bool allocated = dcd->pcm != nullptr;
  if (allocated) {
    dcd->pcm_channels = info.channels;
    for (uint32_t c = 0; c < info.channels && allocated; c++) {
      // At least one element, so that an empty reference is still an allocation.
      dcd->pcm[c] = static_cast<int32_t *>(std::calloc(samples ? samples : 1, sizeof(int32_t)));
      allocated = dcd->pcm[c] != nullptr;
    }
  }
  if (!allocated) {
    std::printf("ERROR: allocating space for PCM samples\n");
    free_reference(dcd);
    return 1;
  }

  FILE *f = std::fopen(rawfilename, "rb");
  if (!f) {
    std::printf("ERROR: opening %s for reading\n", rawfilename);
    free_reference(dcd);
    return 1;
  }
  // Only frames read in full count as reference; a short read shortens the reference, whose
  // end then reports a mismatch instead of comparing against unread values.
  const size_t frame_bytes = size_t{info.channels} * bytes;
  uint8_t raw[4];
  uint64_t got = 0;
  while (got < samples && std::fread(raw, 1, frame_bytes, f) == frame_bytes) {
    for (uint32_t c = 0; c < info.channels; c++) {
      const uint8_t *p = raw + c * bytes;
      dcd->pcm[c][got] = bytes == 1 ? int32_t{static_cast<int8_t>(p[0])}
                                    : int32_t{static_cast<int16_t>(p[0] << 8 | p[1])};
    }
    got++;
  }
  dcd->pcm_samples = got;
  std::fclose(f);
  return 0;
}

// Decimal digits up to the first non-digit, into 64 bits.
uint64_t parse_sample_count(const char *s) {
  uint64_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + static_cast<uint64_t>(*s - '0');
  return value;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr,
                 "usage: seek_selfcheck file.vell [#seeks] [#samples-in-file.vell] [file.raw]\n");
    return 1;
  }

  RunSettings run{};
  run.filename = argv[1];
  run.count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  run.samples_given = argc > 3;
  run.file_samples = argc > 3 ? parse_sample_count(argv[3]) : 0;
  const char *rawfilename = argc > 4 ? argv[4] : nullptr;

  if (run.count < kPreprogrammedSeeks)
    std::fprintf(stderr, "WARNING: random seeks don't kick in until after 30 preprogrammed ones\n");

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  if (!file_size(run.filename, &run.filesize)) {
    std::fprintf(stderr, "ERROR: can't determine filesize for %s\n", run.filename);
    return 1;
  }

  DecoderClientData dcd;
  if (rawfilename) {
    const int status = load_reference(run.filename, rawfilename, &dcd);
    if (status != 0) return status;
  }

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  const bool is_ogg = std::strlen(run.filename) > 4 &&
                      (ends_with(run.filename, ".oga") || ends_with(run.filename, ".ogg"));

  bool ok = true;
  const unsigned modes = rawfilename ? 2 : 3;
  for (unsigned read_mode = 0; ok && read_mode < modes; read_mode++) {
    if (is_ogg) {
      std::fprintf(stderr, "ERROR: Ogg VELL not supported\n");
      ok = false;
    } else {
      ok = seek_barrage(run, &dcd, read_mode);
    }
  }
  if (caught_sigint) report_sigint();

  free_reference(&dcd);
  return ok ? 0 : 2;
}
