// Failure reports shared by every group, the allocation routines that end the program when
// memory runs out, and the names of the client layers and the test stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"
#include "selfcheck.h"

// Formats failure lines on standard output and hands back false for the caller to pass on. The
// codec reports query the live object for its state, so they must run before it is deleted. A
// failed allocation instead ends the process at once, so callers get no chance to clean up. The
// layer strings are indexed by ClientLayer and must keep that enum's order.
const char *const layer_names[CLIENT_LAYER_COUNT] = {"Stream", "Seekable Stream", "FILE*",
                                                     "Filename"};

const char *test_file_name(bool is_ogg) { return is_ogg ? "metadata.oga" : "metadata.vell"; }

bool report_error(const char *text) {
  std::printf("ERROR: %s\n", text);
  return false;
}

namespace {

// The opening of a failure line: "FAILED" or "FAILED, <text>".
void print_failed(const char *text) {
  // Leaves the line without a newline because both callers append the state: "init" gives "FAILED,
  // init, state = ...".
  if (text != nullptr)
    std::printf("FAILED, %s", text);
  else
    std::printf("FAILED");
}

}  // namespace

bool report_decoder_failure(const char *text, const VELL__StreamDecoder *decoder) {
  const VELL__StreamDecoderState state = VELL__stream_decoder_get_state(decoder);
  print_failed(text);
  std::printf(", state = %u (%s)\n", static_cast<unsigned>(state),
              VELL__StreamDecoderStateNames[state]);
  return false;
}

bool report_encoder_failure(const char *text, const VELL__StreamEncoder *encoder) {
  const VELL__StreamEncoderState state = VELL__stream_encoder_get_state(encoder);
  print_failed(text);
  std::printf(", state = %u (%s)\n", static_cast<unsigned>(state),
              VELL__StreamEncoderStateNames[state]);
  // This state only says that the encoder's internal verify decoder failed, so that decoder's own
  // state is printed on a second line.
  if (state == VELL__STREAM_ENCODER_VERIFY_DECODER_ERROR) {
    const VELL__StreamDecoderState verify_state =
        VELL__stream_encoder_get_verify_decoder_state(encoder);
    std::printf("      verify decoder state = %u (%s)\n", static_cast<unsigned>(verify_state),
                VELL__StreamDecoderStateNames[verify_state]);
  }
  return false;
}

void *malloc_or_die(size_t size) {
  // malloc(0) may return null, which the check below would take for exhausted memory.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    std::fprintf(stderr, "ERROR: out of memory allocating %u bytes\n", static_cast<unsigned>(size));
    std::exit(1);
  }
  return p;
}

void *calloc_or_die(size_t count, size_t size) {
  // Each factor is raised separately: count 0 with size 8 requests 1 * 8 = 8 zeroed bytes.
  void *p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (p == nullptr) {
    std::fprintf(stderr, "ERROR: out of memory allocating %u bytes\n",
                 static_cast<unsigned>(count * size));
    std::exit(1);
  }
  return p;
}

char *strdup_or_die(const char *text) {
  // The copy is released with free; text must not be null.
  char *p = strdup(text);
  if (p == nullptr) {
    std::fprintf(stderr, "ERROR: out of memory copying string \"%s\"\n", text);
    std::exit(1);
  }
  return p;
}
