// Decoding speed: a 16-bit stereo 44.1 kHz music-like stream (mid/side, LPC order 8 at
// precision 12 per block, partitioned Rice) decoded from memory, with MD5 checking on and off.
// Reports the PCM rate (bytes/s) and the speed as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "libvell/stream_decoder.h"
#include "common/lpc.h"
// The stream builder of the tests, compiled in so that this benchmark needs no test library.
#include "support/stream_builder.cpp"

namespace {

using namespace vell_test;

// Builds one encoded stream in memory and times its decoding through the decoder's callbacks. The
// fixture generates audio, turns each planned frame into mid/side LPC subframes and encodes the
// result. While decoding, read_cb advances a cursor in an Input and write_cb adds up the samples
// in the same Input, which lets the loop check that the whole stream came out. A second benchmark
// borrows the fixture's first channel to time the LPC restore alone.
constexpr uint32_t kSeconds = 20;
constexpr uint32_t kBlock = 4096;

struct Fixture {
  Audio audio;
  Bytes stream;
  Fixture() {
    audio = music_audio(2, 16, uint64_t{kSeconds} * 44100, 7);
    std::vector<FrameSpec> plan = fixed_plan(audio, {.blocksize = kBlock});
    // Start of the current frame in the audio. It advances by each frame's own block size, so a
    // shorter frame keeps the position right.
    uint64_t at = 0;
    for (FrameSpec &f : plan) {
      f.assignment = VELL__CHANNEL_ASSIGNMENT_MID_SIDE;
      std::vector<int32_t> mid(f.blocksize), side(f.blocksize);
      for (uint32_t i = 0; i < f.blocksize; i++) {
        int64_t l = audio.samples[0][at + i], r = audio.samples[1][at + i];
        // The shift drops the low bit of l + r, but l - r has the same parity, so nothing is lost.
        // With l = 5 and r = 2, mid is 3 and side is 3; the odd side restores the sum to 7, and (7
        // + 3) / 2 gives 5 again.
        mid[i] = static_cast<int32_t>((l + r) >> 1);
        side[i] = static_cast<int32_t>(l - r);
      }
      f.subframes.clear();
      for (const auto *signal : {&mid, &side}) {
        SubframeSpec s;
        s.type = VELL__SUBFRAME_TYPE_LPC;
        s.order = 8;
        s.precision = 12;
        // Fills the coefficients and returns the shift that belongs to them, so the two must stay
        // together.
        s.shift = quantized_lpc(signal->data(), f.blocksize, 8, 12, &s.coeffs);
        // Order 4 cuts a full block into 16 partitions of 256. Other lengths use a single
        // partition, which needs no divisibility by 16.
        s.residual.partition_order = f.blocksize == kBlock ? 4 : 0;
        f.subframes.push_back(s);
      }
      at += f.blocksize;
    }
    stream = encode(audio, plan);
  }
};

const Fixture &fixture() {
  // Built on the first call and then shared. Both benchmarks call this before their timed loop, so
  // the construction is not measured.
  static const Fixture f;
  return f;
}

struct Input {
  const Bytes *bytes;
  size_t at;
  uint64_t samples;
};

VELL__StreamDecoderReadStatus read_cb(const VELL__StreamDecoder *, uint8_t buffer[], size_t *bytes, void *cd) {
  Input *in = static_cast<Input *>(cd);
  // On entry *bytes is the room in the buffer, on return the count delivered. At the end of the
  // data n is 0, which is reported as end of stream.
  size_t n = std::min(*bytes, in->bytes->size() - in->at);
  std::memcpy(buffer, in->bytes->data() + in->at, n);
  in->at += n;
  *bytes = n;
  return n == 0 ? VELL__STREAM_DECODER_READ_STATUS_END_OF_STREAM : VELL__STREAM_DECODER_READ_STATUS_CONTINUE;
}

VELL__StreamDecoderWriteStatus write_cb(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                        const int32_t *const buffer[], void *cd) {
  // The block size counts samples per channel, the unit that audio.length() is compared in.
  static_cast<Input *>(cd)->samples += frame->header.blocksize;
  benchmark::DoNotOptimize(buffer[0][0]);
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void error_cb(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *) {}

void BM_Decode(benchmark::State &state) {
  const Fixture &f = fixture();
  const bool md5 = state.range(0) != 0;
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  for (auto _ : state) {
    // A new Input for each pass puts the read position and the sample count back to zero.
    Input in{&f.stream, 0, 0};
    VELL__stream_decoder_set_md5_checking(decoder, md5);
    VELL__stream_decoder_init_stream(decoder, read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, nullptr,
                                     error_cb, &in);
    if (!VELL__stream_decoder_process_until_end_of_stream(decoder) || in.samples != f.audio.length())
      state.SkipWithError("decoding failed");
    if (!VELL__stream_decoder_finish(decoder)) state.SkipWithError("MD5 mismatch");
  }
  VELL__stream_decoder_delete(decoder);
  const double pcm_bytes = static_cast<double>(f.audio.length()) * 2 * 2;
  state.SetBytesProcessed(static_cast<int64_t>(pcm_bytes * static_cast<double>(state.iterations())));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["stream_bytes"] = static_cast<double>(f.stream.size());
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(0)->ArgName("md5")->Unit(benchmark::kMillisecond);

// The LPC restore alone over one channel, order 8 (the unrolled kernel against the plain loop).
void BM_LpcRestore(benchmark::State &state) {
  const Fixture &f = fixture();
  std::vector<int32_t> x(f.audio.samples[0].begin(), f.audio.samples[0].begin() + 65536);
  std::vector<int32_t> q;
  int shift = quantized_lpc(x.data(), 65536, 8, 12, &q);
  // y starts as a copy of x because the restore reads the eight samples in front of its output
  // pointer as history. Everything from index 8 on is overwritten.
  std::vector<int32_t> residual(x.size()), y(x);
  VELL__lpc_residual_32(x.data() + 8, 65536 - 8, q.data(), 8, shift, residual.data());
  // Both kernels are called through the same pointer, so the loops differ only in the kernel.
  auto restore = state.range(0) ? VELL__lpc_reconstruct_32 : VELL__lpc_reconstruct_32_plain;
  for (auto _ : state) {
    restore(residual.data(), 65536 - 8, q.data(), 8, shift, y.data() + 8);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_LpcRestore)->Arg(1)->Arg(0)->ArgName("unrolled");


}  // namespace
