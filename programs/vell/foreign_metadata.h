// Foreign metadata: the non-audio chunks of a WAVE or AIFF/AIFF-C file kept inside a native
// stream, one APPLICATION block per chunk ("riff" for WAVE, "aiff" for AIFF), and put back
// around the decoded audio later.
//
// Life of one object: created empty for one file; filled once, by a scan of the input while
// encoding or by a load from the native stream while decoding; used once to store the chunks
// into the encoded stream (over the PADDING placeholders reserved by the encoder set-up) or to
// restore them into the decoded file (into the room left by the header writer); destroyed.
//
// Every operation returns false on failure and, when error is not null, points *error at a
// constant text ending in a three-digit code in parentheses (never freed); *error is left alone
// on success. Files opened by an operation are closed again before it returns.
#ifndef VELL_PROGRAM_FOREIGN_METADATA_H
#define VELL_PROGRAM_FOREIGN_METADATA_H

#include <cstdint>
#include <cstdio>

enum ForeignFormat : uint32_t { FOREIGN_FORMAT_AIFF = 0, FOREIGN_FORMAT_WAVE = 1 };

// The APPLICATION ids, indexed by ForeignFormat: "aiff" and "riff" (4 bytes each, no NUL used).
extern const char foreign_application_ids[2][5];

// Where a chunk's kept bytes begin in the file they are read from (the WAVE/AIFF input while
// encoding, the native stream while decoding), and how many bytes are kept.
struct ForeignChunk {
  int64_t file_offset;
  uint32_t size;
};

// Largest kept chunk: its bytes and the 4-byte APPLICATION id must fit one metadata block.
constexpr uint32_t kForeignChunkMaxSize = (1u << 24) - 1u - 4u;

struct ForeignMetadata {
  ForeignFormat format;
  // The chunks in file order; entry 0 is the 12-byte RIFF or FORM header. What is kept of the
  // others: "data" its 8-byte header; "SSND" its header, offset and block size fields and the
  // offset bytes (16 + ssnd_offset_size); any other chunk ("fmt " and "COMM" included) its
  // header, body and pad byte.
  ForeignChunk *chunks;
  uint32_t num_chunks;
  uint32_t format_chunk_index;  // of "fmt " or "COMM"; 0 while none is known
  uint32_t audio_chunk_index;   // of "data" or "SSND"; 0 while none is known
  uint32_t ssnd_offset_size;    // AIFF: bytes between the SSND block size field and the audio
};

// A new empty object for WAVE (is_wave) or AIFF chunks; null when memory runs out.
ForeignMetadata *foreign_metadata_create(bool is_wave);
// Frees the chunk list and the object; null is accepted.
void foreign_metadata_destroy(ForeignMetadata *foreign_metadata);

// Lists the chunks of the named AIFF/AIFF-C (WAVE) file. Fails on a file that is not laid out
// as one FORM (RIFF) chunk holding exactly one "COMM" ("fmt ") before exactly one "SSND"
// ("data"), and on any chunk whose kept bytes would not fit a metadata block.
bool foreign_metadata_scan_aiff(ForeignMetadata *foreign_metadata, const char *file_name, const char **error);
bool foreign_metadata_scan_wave(ForeignMetadata *foreign_metadata, const char *file_name, const char **error);

// After encoding: overwrites, in chunk order, the PADDING blocks of 4 + size bytes of the native
// stream open for update in `native` (read and written through it alone; the caller closes it)
// with APPLICATION blocks holding the id and the chunk bytes copied from the foreign file. The
// stream's size does not change. On failure the blocks already rewritten stay APPLICATION.
bool foreign_metadata_store_in_native(ForeignMetadata *foreign_metadata, const char *foreign_file_name, FILE *native,
                                      const char **error);

// Before decoding: fills a new, empty object (its format chosen by the output kind) from the
// native file's APPLICATION blocks of that kind. Fails when there are none or when they do not
// describe one header, one format chunk and one audio chunk in that order.
bool foreign_metadata_load_from_native(ForeignMetadata *foreign_metadata, const char *native_file_name,
                                       const char **error);

// After decoding: copies the loaded chunks other than the header, the format chunk and the
// audio chunk from the native file into the output's room at the three positions the header
// writer recorded: just after the 12-byte RIFF/FORM header, just after the format chunk, and
// just after the audio data and its pad byte. For AIFF the kept SSND offset bytes go into the
// room after the SSND chunk's 16 header bytes, which follow the chunks placed after COMM. It
// writes through the open output (which may be write-only; the caller closes it) and flushes it.
bool foreign_metadata_restore_into_stream(ForeignMetadata *foreign_metadata, const char *native_file_name,
                                          FILE *output, int64_t offset_after_form_type,
                                          int64_t offset_after_format_chunk, int64_t offset_after_audio,
                                          const char **error);

#endif
