// vell's encode entries, one per input kind. Each parses its input's header, resolves --skip,
// --until and --sector-align, sets the encoder up, reads the audio in chunks of 2048 wide
// samples, converts them to signed 32-bit samples and ends the file. Every entry owns the input
// from the call on (it is closed before the entry returns, standard input excepted), prints its
// own diagnostics and returns 0 on success, 1 on failure; a failed file leaves no output behind
// unless a verify mismatch keeps it for inspection.
//
// input_size is the input's size in bytes, -1 when not known. lead_bytes are the first
// lead_count bytes of the input, already read from it by the caller; the WAVE and AIFF readers
// continue after the 12-byte RIFF/FORM header they hold.
#ifndef VELL_PROGRAM_ENCODE_READERS_H
#define VELL_PROGRAM_ENCODE_READERS_H

#include <cstdint>
#include <cstdio>

#include "encode_context.h"
#include "foreign_metadata.h"
#include "options.h"

// AIFF, or AIFF-C (is_aifc) with uncompressed big-endian ("NONE") or little-endian ("sowt")
// samples. foreign_metadata, when not null, receives the input's chunks to store.
int encode_from_aiff(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                     const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options,
                     ForeignMetadata *foreign_metadata, bool is_aifc);
// RIFF WAVE, PCM or WAVE_FORMAT_EXTENSIBLE with PCM samples in 8-, 16- or 24-bit containers.
int encode_from_wave(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                     const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options,
                     ForeignMetadata *foreign_metadata);
// Headerless interleaved samples in the format given on the command line (every field set).
int encode_from_raw(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                    const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options,
                    const RawFormatOptions &raw_format);
// A native stream, decoded and encoded again; its metadata is kept as far as the options allow.
// Ogg-wrapped input (is_ogg) is refused by the decoder.
int encode_from_native(FILE *input_file, int64_t input_size, const char *input_name, const char *output_name,
                       const uint8_t *lead_bytes, uint32_t lead_count, const EncodingOptions &options, bool is_ogg);

#endif
