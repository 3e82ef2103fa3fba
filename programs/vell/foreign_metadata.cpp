/*
 * Carries the non-audio parts of a WAVE or AIFF file into a native stream and back out again. A
 * scan lists where each chunk stands and how many of its bytes are kept; storing then overwrites
 * PADDING blocks of exactly matching sizes, which must already stand in the stream in chunk order,
 * with APPLICATION blocks. Loading rebuilds the same list from those blocks, but with offsets that
 * point into the native file, and restoring copies from there into the gaps around the format and
 * audio chunks. Scan and load both expect a freshly created ForeignMetadata, since they append to
 * its list and read zero indexes as "not found yet". Copying goes through one static buffer, so
 * two copies must not run at the same time.
 */
#include "foreign_metadata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "libvell/metadata.h"
#include "metadata/metadata_file.h"

// Indexed by ForeignMetadata::format, so the order has to agree with the FOREIGN_FORMAT_ values.
// The fifth byte is the string terminator; only the first four are written and compared.
const char foreign_application_ids[2][5] = {"aiff", "riff"};

namespace {

constexpr size_t kCopyBufferSize = 4096;
uint8_t foreign_copy_buffer[kCopyBufferSize];

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not run into the sign of an int. The bytes 00 00 01 02 give 258.
uint32_t unpack_uint32_be(const uint8_t *b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint32_t unpack_uint32_le(const uint8_t *b) {
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

// Returns false so that a caller can report and leave in one statement. Only the pointer is
// stored, so the text has to outlive the call, as string literals do. A null error drops the text.
bool fail(const char **error, const char *text) {
  if (error != nullptr) *error = text;
  return false;
}

// Appends one entry, so list order is file order; the format and audio indexes, storing and
// restoring all depend on that.
bool foreign_metadata_add_chunk(ForeignMetadata *fm, int64_t file_offset, uint64_t size, const char **error,
                                const char *too_large_text) {
  // Compared while still 64 bits wide: narrowed first, a size of 4294967304 would become 8 and be
  // accepted.
  if (size > kForeignChunkMaxSize) return fail(error, too_large_text);
  // At this count the + 1 below would wrap to 0.
  if (fm->num_chunks == UINT32_MAX) return fail(error, "out of memory");
  void *grown = guarded_realloc_product(fm->chunks, sizeof(ForeignChunk), fm->num_chunks + 1);
  if (grown == nullptr) return fail(error, "out of memory");
  fm->chunks = static_cast<ForeignChunk *>(grown);
  fm->chunks[fm->num_chunks++] = ForeignChunk{file_offset, static_cast<uint32_t>(size)};
  return true;
}

// Copies from where one file stands to where the other stands, so callers seek both beforehand. A
// count of 10000 goes in pieces of 4096, 4096 and 1808; a count of 0 succeeds without touching
// either file. After a failure, the pieces already written stay in the target.
bool copy_file_bytes(FILE *from, FILE *to, uint32_t count, const char **error, const char *read_failure,
                     const char *write_failure) {
  while (count > 0) {
    const size_t piece = count < kCopyBufferSize ? count : kCopyBufferSize;
    if (std::fread(foreign_copy_buffer, 1, piece, from) != piece) return fail(error, read_failure);
    if (std::fwrite(foreign_copy_buffer, 1, piece, to) != piece) return fail(error, write_failure);
    count -= static_cast<uint32_t>(piece);
  }
  return true;
}

// Compares exactly four bytes, so the id needs no terminator, and the blank in "fmt " counts.
bool id_is(const uint8_t *id, const char *text) { return std::memcmp(id, text, 4) == 0; }

// The texts of one container's chunk walk; the two walks differ only in names and byte order.
struct ScanTexts {
  const char *form_id;
  // Either type is accepted; a container with a single type lists it twice.
  const char *form_types[2];
  const char *format_id;
  const char *audio_id;
  bool big_endian;
  // offset_field is a switch as well as a text: when it is null, the audio chunk is taken to have
  // no offset field and none is read.
  const char *layout, *tell_start, *tell_chunk, *truncated_header, *multiple_format, *format_after_audio,
      *multiple_audio, *audio_before_format, *offset_field, *offset_seek_back, *seek, *unexpected_end,
      *missing_format, *missing_audio, *too_large;
};

// The initializers are positional and nearly all of one type, so two swapped texts would still
// compile. Keep them in the order of the members of ScanTexts.
constexpr ScanTexts kAiffScan = {
    "FORM",
    {"AIFF", "AIFC"},
    "COMM",
    "SSND",
    true,
    "unsupported FORM layout (002)",
    "ftello() error (001)",
    "ftello() error (003)",
    "invalid AIFF file (004)",
    "invalid AIFF file: multiple \"COMM\" chunks (005)",
    "invalid AIFF file: \"SSND\" chunk before \"COMM\" chunk (006)",
    "invalid AIFF file: multiple \"SSND\" chunks (007)",
    "invalid AIFF file: \"SSND\" chunk before \"COMM\" chunk (008)",
    "invalid AIFF file (009)",
    "invalid AIFF file: seek error (010)",
    "invalid AIFF file: seek error (011)",
    "invalid AIFF file: unexpected EOF (012)",
    "invalid AIFF file: missing \"COMM\" chunk (013)",
    "invalid AIFF file: missing \"SSND\" chunk (014)",
    "invalid AIFF file: chunk too large to keep in a metadata block (015)",
};

constexpr ScanTexts kWaveScan = {
    "RIFF",
    {"WAVE", "WAVE"},
    "fmt ",
    "data",
    false,
    "unsupported RIFF layout (002)",
    "ftello() error (001)",
    "ftello() error (003)",
    "invalid WAVE file (004)",
    "invalid WAVE file: multiple \"fmt \" chunks (005)",
    "invalid WAVE file: \"data\" chunk before \"fmt \" chunk (006)",
    "invalid WAVE file: multiple \"data\" chunks (007)",
    "invalid WAVE file: \"data\" chunk before \"fmt \" chunk (008)",
    nullptr,
    nullptr,
    "invalid WAVE file: seek error (009)",
    "invalid WAVE file: unexpected EOF (010)",
    "invalid WAVE file: missing \"fmt \" chunk (011)",
    "invalid WAVE file: missing \"data\" chunk (012)",
    "invalid WAVE file: chunk too large to keep in a metadata block (013)",
};

// Lists the chunks of an open WAVE or AIFF file. All sizes are 64-bit: a 32-bit size plus its
// pad byte, or an SSND offset plus its fields, cannot wrap.
bool scan_chunks(ForeignMetadata *fm, FILE *f, const ScanTexts &t, const char **error) {
  const int64_t start = ftello(f);
  if (start < 0) return fail(error, t.tell_start);
  uint8_t header[12];
  if (std::fread(header, 1, 12, f) != 12 || !id_is(header, t.form_id) ||
      (!id_is(header + 8, t.form_types[0]) && !id_is(header + 8, t.form_types[1])))
    return fail(error, t.layout);
  // The 12-byte form header is entry 0. That leaves index 0 free to mean "not found" for the
  // format and audio chunks, which can come no earlier than entry 1.
  if (!foreign_metadata_add_chunk(fm, start, 12, error, t.too_large)) return false;
  const uint32_t form_size = t.big_endian ? unpack_uint32_be(header + 4) : unpack_uint32_le(header + 4);
  // The form size leaves out its own id and size field, hence the 8: a form size of 36 in a file
  // scanned from position 0 must end at 44.
  const int64_t expected_end = start + int64_t{form_size} + 8;

  for (;;) {
    const int64_t position = ftello(f);
    if (position < 0) return fail(error, t.tell_chunk);
    uint8_t chunk[8];
    const size_t got = std::fread(chunk, 1, 8, f);
    // Reaching the end exactly between two chunks is the normal way out; 1 to 7 bytes left over
    // are a cut-off header and fail.
    if (got == 0 && std::feof(f)) break;
    if (got < 8) return fail(error, t.truncated_header);
    const uint32_t raw_size = t.big_endian ? unpack_uint32_be(chunk + 4) : unpack_uint32_le(chunk + 4);
    // An odd-sized chunk is followed by a pad byte that its size field does not count. A size of 5
    // gives a body of 6 and, with the header, 14 kept bytes, so the pad byte is kept too.
    const uint64_t body = uint64_t{raw_size} + (raw_size & 1);
    uint64_t kept = 8 + body;
    if (id_is(chunk, t.format_id)) {
      if (fm->format_chunk_index != 0) return fail(error, t.multiple_format);
      if (fm->audio_chunk_index != 0) return fail(error, t.format_after_audio);
      // The entry is appended further down, so the current count is the index it will get.
      fm->format_chunk_index = fm->num_chunks;
    } else if (id_is(chunk, t.audio_id)) {
      if (fm->audio_chunk_index != 0) return fail(error, t.multiple_audio);
      if (fm->format_chunk_index == 0) return fail(error, t.audio_before_format);
      fm->audio_chunk_index = fm->num_chunks;
      // Of the audio chunk only the header is kept here, not the samples.
      kept = 8;
      if (t.offset_field != nullptr) {
        uint8_t offset[4];
        if (std::fread(offset, 1, 4, f) != 4) return fail(error, t.offset_field);
        fm->ssnd_offset_size = unpack_uint32_be(offset);
        // Undoes the 4-byte read, because the seek at the end of the loop counts from the start of
        // the chunk's body.
        if (fseeko(f, -4, SEEK_CUR) != 0) return fail(error, t.offset_seek_back);
        // The 8-byte header, the two 4-byte SSND fields, then the offset bytes that stand before
        // the samples. An offset of 4 keeps 20 bytes.
        kept = 16 + uint64_t{fm->ssnd_offset_size};
      }
    }
    // The recorded offset is that of the chunk's header, not of its body, so a later copy brings
    // id and size along.
    if (!foreign_metadata_add_chunk(fm, position, kept, error, t.too_large)) return false;
    if (body > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(body), SEEK_CUR) != 0)
      return fail(error, t.seek);
  }
  // The chunks must add up to just what the form header announced; data after the form, or a form
  // size that disagrees with the chunk sizes, is refused.
  if (ftello(f) != expected_end) return fail(error, t.unexpected_end);
  if (fm->format_chunk_index == 0) return fail(error, t.missing_format);
  if (fm->audio_chunk_index == 0) return fail(error, t.missing_audio);
  return true;
}

bool scan_file(ForeignMetadata *fm, const char *file_name, const ScanTexts &t, const char *open_failure,
               const char **error) {
  // Opens a handle of its own, so the read position of any other handle on the file is not
  // disturbed. A failed scan may leave some chunks in the list, which the caller still frees
  // through foreign_metadata_destroy.
  FILE *f = std::fopen(file_name, "rb");
  if (f == nullptr) return fail(error, open_failure);
  const bool ok = scan_chunks(fm, f, t, error);
  std::fclose(f);
  return ok;
}

// A walk over the metadata blocks of a native stream, read through the stream itself: where each
// block's header stands, its type, last-block flag and body length.
struct HeaderWalk {
  FILE *file;
  // Position of the block's 4-byte header, not of its body.
  int64_t offset;
  uint32_t type;
  bool is_last;
  uint32_t length;
};

bool read_block_header(HeaderWalk *walk) {
  uint8_t header[4];
  // Seeks to an absolute position each time, so the writes made to the same file between two steps
  // do not disturb the walk. The seek is also what C requires when a stream turns from writing to
  // reading.
  if (fseeko(walk->file, walk->offset, SEEK_SET) != 0 || std::fread(header, 1, 4, walk->file) != 4) return false;
  // The top bit of the first byte is the last-block flag, the other seven are the type, and three
  // big-endian bytes hold the length. The bytes 81 00 00 10 mean last block, type 1, 16 bytes of
  // body.
  walk->is_last = (header[0] & 0x80) != 0;
  walk->type = header[0] & 0x7Fu;
  walk->length = uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 | header[3];
  return true;
}

// Stands the walk on the stream's first block (STREAMINFO).
bool start_header_walk(HeaderWalk *walk, FILE *file) {
  walk->file = file;
  // The caller may hand the file over at any position, so the search begins at its start; the
  // position it ends on is taken as the first block's header.
  if (fseeko(file, 0, SEEK_SET) != 0 || VELL__metadata_locate_first_block_file(file) != VELL__LOCATE_FOUND)
    return false;
  walk->offset = ftello(file);
  return walk->offset >= 0 && read_block_header(walk);
}

// Moves to the next block; false after the last one or when its header cannot be read.
bool next_header(HeaderWalk *walk) {
  if (walk->is_last) return false;
  // Steps over the 4-byte header and the body: from offset 4 with length 34 to offset 42.
  walk->offset += 4 + int64_t{walk->length};
  return read_block_header(walk);
}

// Turns the PADDING placeholders, in order, into the APPLICATION blocks of the chunks.
bool write_chunks_into_padding(const ForeignMetadata *fm, HeaderWalk *walk, FILE *foreign, FILE *native,
                               const char **error) {
  // Chunks and placeholders are paired by order alone. When a later chunk fails, the blocks
  // already converted stay converted.
  for (uint32_t i = 0; i < fm->num_chunks; i++) {
    const ForeignChunk &chunk = fm->chunks[i];
    // Advances before it looks, so STREAMINFO is passed over at the start and no block is used for
    // two chunks.
    do {
      if (!next_header(walk)) return fail(error, "no matching PADDING block found (004)");
    } while (walk->type != VELL__METADATA_TYPE_PADDING);
    // The body has to hold the 4-byte application id and the chunk's bytes, so the 12-byte form
    // header needs a PADDING block of 16. A PADDING block of another size is an error and is not
    // skipped, so ordinary padding has to come after the placeholders.
    if (walk->length != 4 + chunk.size) return fail(error, "PADDING block with wrong size found (005)");
    if (fseeko(foreign, chunk.file_offset, SEEK_SET) != 0) return fail(error, "seek failed in WAVE/AIFF file (006)");
    if (fseeko(native, walk->offset, SEEK_SET) != 0) return fail(error, "seek failed in VELL file (007)");
    // The last-block flag shares this byte with the type and must be carried over, or readers
    // would no longer find the end of the metadata.
    const uint8_t type = static_cast<uint8_t>(VELL__METADATA_TYPE_APPLICATION | (walk->is_last ? 0x80 : 0));
    if (std::fwrite(&type, 1, 1, native) != 1) return fail(error, "write failed in VELL file (008)");
    // The three length bytes stay as they are, since the new body is exactly as long as the
    // padding was.
    if (fseeko(native, 3, SEEK_CUR) != 0) return fail(error, "seek failed in VELL file (009)");
    if (std::fwrite(foreign_application_ids[fm->format], 1, 4, native) != 4)
      return fail(error, "write failed in VELL file (010)");
    if (!copy_file_bytes(foreign, native, chunk.size, error, "read failed in WAVE/AIFF file (011)",
                         "write failed in VELL file (012)"))
      return false;
  }
  return true;
}

bool read_chunks_from_application_blocks(ForeignMetadata *fm, VELL__MetadataSimpleIterator *it, FILE *native,
                                         const char **error) {
  const bool wave = fm->format == FOREIGN_FORMAT_WAVE;
  // The iterator starts on STREAMINFO, which this first step leaves behind. It supplies the block
  // positions, while the bytes are read through native, a separate handle on the same file.
  while (VELL__metadata_simple_iterator_next(it)) {
    if (VELL__metadata_simple_iterator_get_block_type(it) != VELL__METADATA_TYPE_APPLICATION) continue;
    uint8_t id[4];
    if (!VELL__metadata_simple_iterator_get_application_id(it, id))
      return fail(error, "VELL__metadata_simple_iterator_get_application_id() error (003)");
    // APPLICATION blocks with other ids, including those of the other container, are passed over.
    if (!id_is(id, foreign_application_ids[fm->format])) continue;
    const uint32_t length = VELL__metadata_simple_iterator_get_block_length(it);
    // Every kept chunk begins with its 8-byte header.
    if (length < 4 + 8) return fail(error, "invalid foreign metadata block (016)");
    const uint32_t size = length - 4;
    // Skips the block's 4-byte header and the 4-byte application id: a block at 100 has its chunk
    // at 108, with 4 bytes less than the block's length.
    const int64_t offset = VELL__metadata_simple_iterator_get_block_offset(it) + 4 + 4;
    if (fseeko(native, offset, SEEK_SET) != 0) return fail(error, "seek error (004)");
    uint8_t chunk_id[4];
    if (std::fread(chunk_id, 1, 4, native) != 4) return fail(error, "read error (005)");
    // The form header was stored first, so the first matching block has to begin with the
    // container's own id.
    if (fm->num_chunks == 0) {
      if (!id_is(chunk_id, wave ? "RIFF" : "FORM"))
        return fail(error, "unsupported foreign metadata found, may need newer VELL decoder (005)");
    } else if (wave) {
      if (id_is(chunk_id, "fmt ")) {
        if (fm->format_chunk_index != 0) return fail(error, "invalid WAVE metadata: multiple \"fmt \" chunks (007)");
        if (fm->audio_chunk_index != 0)
          return fail(error, "invalid WAVE metadata: \"data\" chunk before \"fmt \" chunk (008)");
        fm->format_chunk_index = fm->num_chunks;
      } else if (id_is(chunk_id, "data")) {
        if (fm->audio_chunk_index != 0) return fail(error, "invalid WAVE metadata: multiple \"data\" chunks (009)");
        if (fm->format_chunk_index == 0)
          return fail(error, "invalid WAVE metadata: \"data\" chunk before \"fmt \" chunk (010)");
        fm->audio_chunk_index = fm->num_chunks;
      }
    } else {
      if (id_is(chunk_id, "COMM")) {
        if (fm->format_chunk_index != 0) return fail(error, "invalid AIFF metadata: multiple \"COMM\" chunks (011)");
        if (fm->audio_chunk_index != 0)
          return fail(error, "invalid AIFF metadata: \"SSND\" chunk before \"COMM\" chunk (012)");
        fm->format_chunk_index = fm->num_chunks;
      } else if (id_is(chunk_id, "SSND")) {
        if (fm->audio_chunk_index != 0) return fail(error, "invalid AIFF metadata: multiple \"SSND\" chunks (013)");
        if (fm->format_chunk_index == 0)
          return fail(error, "invalid AIFF metadata: \"SSND\" chunk before \"COMM\" chunk (014)");
        uint8_t fields[8];
        if (std::fread(fields, 1, 8, native) != 8) return fail(error, "read error (015)");
        // The chunk id is already read, so these 8 bytes are the SSND size followed by the offset
        // field, which starts at the fifth.
        fm->ssnd_offset_size = unpack_uint32_be(fields + 4);
        // The kept SSND bytes are its header, its two fields and exactly the offset bytes.
        if (uint64_t{size} != 16 + uint64_t{fm->ssnd_offset_size})
          return fail(error, "invalid foreign metadata block (016)");
        fm->audio_chunk_index = fm->num_chunks;
      }
    }
    if (!foreign_metadata_add_chunk(fm, offset, size, error, "invalid foreign metadata block (016)")) return false;
  }
  // The iterator's step returns false both at the last block and on an error; only the status
  // tells them apart.
  if (VELL__metadata_simple_iterator_get_status(it) != VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK)
    return fail(error, "read error (005)");
  if (fm->num_chunks == 0) return fail(error, "no foreign metadata found (017)");
  if (fm->format_chunk_index == 0)
    return fail(error, wave ? "invalid WAVE file: missing \"fmt \" chunk (018)"
                            : "invalid AIFF file: missing \"COMM\" chunk (018)");
  if (fm->audio_chunk_index == 0)
    return fail(error, wave ? "invalid WAVE file: missing \"data\" chunk (019)"
                            : "invalid AIFF file: missing \"SSND\" chunk (019)");
  return true;
}

// Copies chunks first..last-1 from the native file to where the output stands.
bool copy_chunk_range(const ForeignMetadata *fm, uint32_t first, uint32_t last, FILE *native, FILE *output,
                      const char **error, const char *seek_failure, const char *read_failure,
                      const char *write_failure) {
  // The output is not sought, so the chunks land back to back. An empty range, such as 1 to 1 when
  // the format chunk directly follows the form header, writes nothing.
  for (uint32_t i = first; i < last; i++) {
    if (fseeko(native, fm->chunks[i].file_offset, SEEK_SET) != 0) return fail(error, seek_failure);
    if (!copy_file_bytes(native, output, fm->chunks[i].size, error, read_failure, write_failure)) return false;
  }
  return true;
}

bool copy_chunks_into_output(const ForeignMetadata *fm, FILE *native, FILE *output, int64_t after_form_type,
                             int64_t after_format_chunk, int64_t after_audio, const char **error) {
  // The form header, format chunk and audio chunk are not copied whole; only the chunks between
  // and after them are. With the list RIFF, fmt, LIST, data, id3 the format index is 1 and the
  // audio index 3, so the first range is empty, the second copies LIST and the third id3.
  if (fseeko(output, after_form_type, SEEK_SET) != 0) return fail(error, "seek failed in WAVE/AIFF file (002)");
  if (!copy_chunk_range(fm, 1, fm->format_chunk_index, native, output, error, "seek failed in VELL file (003)",
                        "read failed in VELL file (004)", "write failed in WAVE/AIFF file (005)"))
    return false;
  if (fseeko(output, after_format_chunk, SEEK_SET) != 0) return fail(error, "seek failed in WAVE/AIFF file (006)");
  if (!copy_chunk_range(fm, fm->format_chunk_index + 1, fm->audio_chunk_index, native, output, error,
                        "seek failed in VELL file (007)", "read failed in VELL file (008)",
                        "write failed in WAVE/AIFF file (009)"))
    return false;
  // The SSND offset bytes were kept with the chunk's header; they go into the room left for them
  // after the header's 16 bytes, which follow the chunks just copied.
  if (fm->format == FOREIGN_FORMAT_AIFF && fm->ssnd_offset_size > 0) {
    const ForeignChunk &ssnd = fm->chunks[fm->audio_chunk_index];
    // Relative to where the previous range ended, so nothing may move the output between that copy
    // and this seek.
    if (fseeko(output, 16, SEEK_CUR) != 0) return fail(error, "seek failed in WAVE/AIFF file (006)");
    if (fseeko(native, ssnd.file_offset + 16, SEEK_SET) != 0) return fail(error, "seek failed in VELL file (007)");
    if (!copy_file_bytes(native, output, fm->ssnd_offset_size, error, "read failed in VELL file (008)",
                         "write failed in WAVE/AIFF file (009)"))
      return false;
  }
  if (fseeko(output, after_audio, SEEK_SET) != 0) return fail(error, "seek failed in WAVE/AIFF file (010)");
  return copy_chunk_range(fm, fm->audio_chunk_index + 1, fm->num_chunks, native, output, error,
                          "seek failed in VELL file (011)", "read failed in VELL file (012)",
                          "write failed in WAVE/AIFF file (013)");
}

// A read-only walk over the native file's blocks, standing on STREAMINFO; null when reported.
VELL__MetadataSimpleIterator *open_block_walk(const char *native_file_name, const char **error) {
  VELL__MetadataSimpleIterator *it = VELL__metadata_simple_iterator_new();
  if (it == nullptr) {
    fail(error, "out of memory (000)");
    return nullptr;
  }
  if (!VELL__metadata_simple_iterator_init(it, native_file_name, true, false)) {
    // A failed init leaves the iterator allocated, so it is deleted here; on success that duty
    // passes to the caller.
    VELL__metadata_simple_iterator_delete(it);
    fail(error, "can't initialize iterator (001)");
    return nullptr;
  }
  return it;
}

}  // namespace

ForeignMetadata *foreign_metadata_create(bool is_wave) {
  // Zeroed memory is the starting state the scans and the load rely on: no chunks, a null array
  // and both indexes at "not found". The result is null when memory runs out.
  auto *fm = static_cast<ForeignMetadata *>(std::calloc(1, sizeof(ForeignMetadata)));
  if (fm != nullptr) fm->format = is_wave ? FOREIGN_FORMAT_WAVE : FOREIGN_FORMAT_AIFF;
  return fm;
}

void foreign_metadata_destroy(ForeignMetadata *foreign_metadata) {
  if (foreign_metadata == nullptr) return;
  std::free(foreign_metadata->chunks);
  std::free(foreign_metadata);
}

bool foreign_metadata_scan_aiff(ForeignMetadata *foreign_metadata, const char *file_name, const char **error) {
  return scan_file(foreign_metadata, file_name, kAiffScan, "can't open AIFF file for reading (000)", error);
}

bool foreign_metadata_scan_wave(ForeignMetadata *foreign_metadata, const char *file_name, const char **error) {
  return scan_file(foreign_metadata, file_name, kWaveScan, "can't open WAVE file for reading (000)", error);
}

bool foreign_metadata_store_in_native(ForeignMetadata *foreign_metadata, const char *foreign_file_name, FILE *native,
                                      const char **error) {
  // The list must come from a scan of this same foreign file, because its offsets are used to read
  // the file again. native has to be open for reading and writing, and it stays open for the
  // caller.
  HeaderWalk walk;
  if (!start_header_walk(&walk, native)) return fail(error, "can't initialize iterator (001)");
  FILE *foreign = std::fopen(foreign_file_name, "rb");
  if (foreign == nullptr) return fail(error, "can't open WAVE/AIFF file for reading (002)");
  bool ok = write_chunks_into_padding(foreign_metadata, &walk, foreign, native, error);
  std::fclose(foreign);
  // The last pieces reach the file only when they leave the buffer.
  if (std::fflush(native) != 0 && ok) ok = fail(error, "write failed in VELL file (012)");
  return ok;
}

bool foreign_metadata_load_from_native(ForeignMetadata *foreign_metadata, const char *native_file_name,
                                       const char **error) {
  // The format given at creation decides which application id is looked for. The offsets collected
  // here are valid only for this native file, so the restore has to be given the same one.
  VELL__MetadataSimpleIterator *it = open_block_walk(native_file_name, error);
  if (it == nullptr) return false;
  FILE *native = std::fopen(native_file_name, "rb");
  if (native == nullptr) {
    VELL__metadata_simple_iterator_delete(it);
    return fail(error, "can't open VELL file for reading (002)");
  }
  const bool ok = read_chunks_from_application_blocks(foreign_metadata, it, native, error);
  VELL__metadata_simple_iterator_delete(it);
  std::fclose(native);
  return ok;
}

bool foreign_metadata_restore_into_stream(ForeignMetadata *foreign_metadata, const char *native_file_name,
                                          FILE *output, int64_t offset_after_form_type,
                                          int64_t offset_after_format_chunk, int64_t offset_after_audio,
                                          const char **error) {
  // Needs a list filled by foreign_metadata_load_from_native. output must be seekable, with room
  // at the three offsets for the chunks that go there, and it stays open for the caller.
  FILE *native = std::fopen(native_file_name, "rb");
  if (native == nullptr) return fail(error, "can't open VELL file for reading (000)");
  bool ok = copy_chunks_into_output(foreign_metadata, native, output, offset_after_form_type,
                                    offset_after_format_chunk, offset_after_audio, error);
  std::fclose(native);
  // The flush also runs after a failed copy, but the first failure keeps its own text.
  if (std::fflush(output) != 0 && ok) ok = fail(error, "write failed in WAVE/AIFF file (013)");
  return ok;
}
