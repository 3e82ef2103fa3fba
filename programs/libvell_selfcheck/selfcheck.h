// What the check groups of libvell_selfcheck share: reporting, allocation that cannot fail,
// the reference metadata blocks, block comparison and the test stream writer.
#ifndef LIBVELL_SELFCHECK_SELFCHECK_H
#define LIBVELL_SELFCHECK_SELFCHECK_H

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvell/format.h"

struct VELL__StreamDecoder;
struct VELL__StreamEncoder;

// The groups, in the order main runs them. Each prints its own report and returns false at
// its first failure.
bool check_bit_writer();
bool check_format_rules();
bool check_stream_encoder();
bool check_stream_decoder();
bool check_metadata_objects();
bool check_metadata_editing();

// How a decoder or encoder under check is initialised and fed.
enum ClientLayer : uint32_t {
  CLIENT_LAYER_STREAM = 0,
  CLIENT_LAYER_SEEKABLE_STREAM = 1,
  CLIENT_LAYER_FILE = 2,
  CLIENT_LAYER_FILENAME = 3
};
constexpr uint32_t CLIENT_LAYER_COUNT = 4;
extern const char *const layer_names[CLIENT_LAYER_COUNT];

// A fixed-size text field (ISRC, catalog number) as a terminated string, whether or not the
// field holds its terminating zero: comparing and printing never read past the field.
template <size_t N>
struct FieldText {
  char text[N];
  explicit FieldText(const char (&field)[N]) {
    std::snprintf(text, N, "%.*s", static_cast<int>(N - 1), field);
  }
};

// Samples (one channel) in every test stream.
constexpr uint32_t TEST_STREAM_SAMPLES = 524288;

// The test stream's name in the working directory: "metadata.vell", or "metadata.oga" for Ogg.
const char *test_file_name(bool is_ogg);

// Reporting. Each prints its line(s) on standard output and returns false, so a failing case
// can end with `return report_...(...)`.
bool report_error(const char *text);
bool report_decoder_failure(const char *text, const VELL__StreamDecoder *decoder);
bool report_encoder_failure(const char *text, const VELL__StreamEncoder *encoder);

// Never return null: out of memory prints a message on standard error and exits with status 1.
void *malloc_or_die(size_t size);
void *calloc_or_die(size_t count, size_t size);
char *strdup_or_die(const char *text);

// Nine blocks filled in place (not made by VELL__metadata_object_new); their variable parts are
// on the heap and are released by free_reference_blocks.
struct ReferenceBlockSet {
  VELL__MetadataObject streaminfo_block;
  VELL__MetadataObject padding_block;
  VELL__MetadataObject seektable_block;
  VELL__MetadataObject application_block_1;
  VELL__MetadataObject application_block_2;
  VELL__MetadataObject vorbis_comment_block;
  VELL__MetadataObject cuesheet_block;
  VELL__MetadataObject picture_block;
  VELL__MetadataObject unknown_block;
};
void build_reference_blocks(ReferenceBlockSet *set);
void free_reference_blocks(ReferenceBlockSet *set);
// The reference STREAMINFO (576-sample blocks, 44100 Hz, one channel, 8 bits, nothing else known)
// and PICTURE (a front cover "image/jpeg" described "desc"), filled in place; the picture's
// texts and data are on the heap until free_reference_picture.
void fill_reference_streaminfo(VELL__MetadataObject *block);
void fill_reference_picture(VELL__MetadataObject *block);
void free_reference_picture(VELL__MetadataObject *block);

// True when got matches expected field by field; otherwise prints one "FAILED, ..." line for the
// first difference (expected value first) and returns false.
bool compare_blocks(const VELL__MetadataObject *expected, const VELL__MetadataObject *got);

// True for the stream's first frame: frame number 0 or sample number 0.
bool is_first_frame(const VELL__Frame *frame);

// Encodes `samples` samples of the pattern i & 7 under the streaminfo block's audio settings,
// with the given metadata blocks, into the named file. The encoder gets no seek callback, so
// the STREAMINFO in the file keeps its initial values. Stores the file's size in *size_out when
// size_out is not null. False on any failure.
bool write_test_stream(bool is_ogg, const char *file_name, uint32_t *size_out, uint32_t samples,
                       const VELL__MetadataObject *streaminfo, VELL__MetadataObject **metadata,
                       uint32_t num_blocks);

#endif
