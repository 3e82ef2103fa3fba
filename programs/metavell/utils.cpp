/*
 * Small string, error and comment-printing helpers for the metadata editor. The string helpers end
 * the program when memory runs out, so their callers need no null check; the resize helper instead
 * returns null and leaves that decision to its caller. Strings handed out through
 * split_comment_field and strdup_or_die are malloc memory which the caller frees. The comment
 * printers write to the stream they are given, the matching one filtering entries and passing each
 * hit to the single-entry one.
 */
#include "utils.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "charset/charset.h"

void editor_fatal_error(const char *message) {
  std::fprintf(stderr, "ERROR: %s\n", message);
  std::exit(1);
}

char *strdup_or_die(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) editor_fatal_error("out of memory during strdup()");
  return copy;
}

// An unsigned addition that wraps gives a result below its operands, which is what the test looks
// for: with a = 0xFFFFFFFF and b = 1 the sum is 0, less than a, and block is never touched. Adding
// c is left to guarded_realloc_sum2.
void *guarded_realloc_sum3(void *block, uint32_t a, uint32_t b, uint32_t c) {
  if (a + b < a) return nullptr;
  return guarded_realloc_sum2(block, a + b, c);
}

// text must not point into *slot, because the resize may move that memory before the copy reads
// it.
void append_to_growing_string(char **slot, const char *text) {
  const size_t old_length = *slot == nullptr ? 0 : std::strlen(*slot);
  const size_t text_length = std::strlen(text);
  if (text_length == 0) return;
  // The resize takes 32-bit lengths; a longer one would be cut by the casts below and give too
  // small a block.
  if (old_length > UINT32_MAX || text_length > UINT32_MAX)
    editor_fatal_error("out of memory growing string");
  auto *grown = static_cast<char *>(guarded_realloc_sum3(
      *slot, static_cast<uint32_t>(old_length), static_cast<uint32_t>(text_length), 1));
  if (grown == nullptr) editor_fatal_error("out of memory growing string");
  // The extra byte is the terminator: appending "cd" to "ab" resizes to 2 + 2 + 1 = 5 bytes and
  // copies 3 of them to offset 2.
  std::memcpy(grown + old_length, text, text_length + 1);
  *slot = grown;
}

void print_chain_status_error(VELL__MetadataChain *chain, const char *format, ...) {
  // Kept in a local since taking the status resets it: both the printed name and the switch need
  // it.
  const VELL__MetadataChainStatus status = VELL__metadata_chain_get_status(chain);
  const int temp_file_error = VELL__metadata_chain_get_temp_file_error(chain);
  va_list values;
  va_start(values, format);
  std::vfprintf(stderr, format, values);
  va_end(values);
  std::fprintf(stderr, ", status = \"%s\"\n", VELL__MetadataChainStatusNames[status]);
  const char *explanation = nullptr;
  switch (status) {
    case VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE:
      // A whole-file rewrite could not make its temporary file beside the file.
      if (temp_file_error != 0) {
        std::fprintf(stderr,
                     "\nThe temporary file for rewriting the VELL file could not be created in its\n"
                     "directory: %s\n",
                     std::strerror(temp_file_error));
        // Leaves explanation null, so the general text about a file that could not be opened is
        // not printed as well.
        break;
      }
      explanation =
          "\nThe VELL file could not be opened.  Most likely the file does not exist\n"
          "or is not readable.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE:
      explanation = "\nThe file does not appear to be a VELL file.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE:
      explanation = "\nThe VELL file does not have write permissions.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_BAD_METADATA:
      explanation =
          "\nThe metadata to be writted does not conform to the VELL metadata\n"
          "specifications.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_READ_ERROR:
      explanation = "\nThere was an error while reading the VELL file.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_WRITE_ERROR:
      explanation =
          "\nThere was an error while writing VELL file; most probably the disk is\n"
          "full.\n";
      break;
    case VELL__METADATA_CHAIN_STATUS_UNLINK_ERROR:
      explanation = "\nThere was an error removing the temporary VELL file.\n";
      break;
    default:
      break;
  }
  if (explanation != nullptr) std::fputs(explanation, stderr);
}

bool split_comment_field(const char *text, char **field, char **name, char **value,
                         uint32_t *length, const char **violation) {
  // Made before the checks, so the caller owns this copy even when the split fails; the other
  // outputs are set only on success.
  if (field != nullptr) *field = strdup_or_die(text);
  char *work = strdup_or_die(text);
  char *equals = std::strchr(work, '=');
  if (equals == nullptr) {
    std::free(work);
    *violation = "field contains no '=' character";
    return false;
  }
  *equals = '\0';
  // The '=' is now a terminator, so this covers just the name. "A=B=C" gives the name "A" and the
  // value "B=C", whose bytes are not checked.
  for (const char *p = work; *p != '\0'; p++) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte > 0x7D) {
      std::free(work);
      *violation = "field name contains invalid character";
      return false;
    }
  }
  *name = strdup_or_die(work);
  *value = strdup_or_die(equals + 1);
  *length = static_cast<uint32_t>(std::strlen(equals + 1));
  std::free(work);
  return true;
}

void print_hex_bytes(const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; i++) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

void print_comment_entry(const char *prefix, const VELL__VorbisCommentEntry &entry, bool raw,
                         FILE *stream) {
  // An entry without text prints neither prefix nor text, just the line end.
  if (entry.entry != nullptr) {
    if (prefix != nullptr) std::fprintf(stream, "%s:", prefix);
    char *converted = nullptr;
    // The converter gets no length, so the entry's text must end in a NUL. When conversion fails,
    // the stored bytes are written as in raw mode.
    if (!raw && charset__utf8_to_local(reinterpret_cast<const char *>(entry.entry), &converted) == 0) {
      std::fwrite(converted, 1, std::strlen(converted), stream);
      std::free(converted);
    } else {
      std::fwrite(entry.entry, 1, entry.length, stream);
    }
  }
  std::fputc('\n', stream);
}

void print_matching_comment_entries(const char *prefix, const char *field_name,
                                    const VELL__VorbisCommentEntry *entries, uint32_t count,
                                    bool raw, FILE *stream) {
  for (uint32_t i = 0; i < count; i++) {
    // A null field_name is settled first, so strlen never sees it.
    if (field_name == nullptr ||
        VELL__metadata_object_vorbiscomment_entry_matches(
            entries[i], field_name, static_cast<uint32_t>(std::strlen(field_name))))
      print_comment_entry(prefix, entries[i], raw, stream);
  }
}
