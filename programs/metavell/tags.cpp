// Showing, removing, adding, importing and exporting the tags of the VORBIS_COMMENT block.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "file_streams.h"
#include "metadata/metadata_file.h"
#include "operations.h"
#include "utils.h"

namespace {

// A tag value read from a file holds at most this many bytes.
constexpr size_t kTagValueFileLimit = (size_t{1} << 20) - 1;
// An imported line holds at most this many characters before its line end.
constexpr size_t kImportLineLimit = 65534;

// True when a comment of entry_length bytes still fits in the block: its body length is a
// 24-bit field, and a block that does not fit could never be written.
bool comment_fits(const char *file_name, const VELL__MetadataObject *block,
                  const char *field_name, uint64_t entry_length) {
  const uint64_t new_length = uint64_t{block->length} + 4 + entry_length;
  if (new_length <= VELL__MAX_METADATA_BLOCK_LENGTH) return true;
  std::fprintf(stderr,
               "%s: ERROR: tag '%s' would make the VORBIS_COMMENT block larger than the largest "
               "metadata block (%u bytes)\n",
               file_name, field_name, VELL__MAX_METADATA_BLOCK_LENGTH);
  return false;
}

// After a failed conversion of text the user gave: the way to store it as it stands.
void print_conversion_hint(const char *file_name) {
  std::fprintf(stderr,
               "%s: ERROR: the text is not in the local character set; use --no-utf8-convert if "
               "it is UTF-8 already\n",
               file_name);
}

bool memory_failure(const char *file_name) {
  std::fprintf(stderr, "%s: ERROR: memory allocation failure\n", file_name);
  return false;
}

bool add_tag_from_argument(const char *file_name, VELL__MetadataObject *block,
                           const TagPayload &tag, bool *changed, bool raw) {
  char *converted = nullptr;
  const char *text = tag.field;
  if (!raw) {
    if (charset__local_to_utf8(tag.field, &converted) != 0) {
      std::fprintf(stderr, "%s: ERROR: converting comment '%s' to UTF-8\n", file_name, tag.field);
      print_conversion_hint(file_name);
      return false;
    }
    text = converted;
  }
  const size_t length = std::strlen(text);
  bool result = true;
  if (length > UINT32_MAX ||
      !VELL__format_vorbiscomment_entry_is_legal(reinterpret_cast<const uint8_t *>(text),
                                                 static_cast<uint32_t>(length))) {
    std::fprintf(stderr, "%s: ERROR: tag value for '%s' is not valid UTF-8\n", file_name,
                 tag.field_name);
    result = false;
  } else if (!comment_fits(file_name, block, tag.field_name, length)) {
    result = false;
  } else {
    VELL__VorbisCommentEntry entry{static_cast<uint32_t>(length),
                                   reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
    if (VELL__metadata_object_vorbiscomment_append_comment(block, entry, true))
      *changed = true;
    else
      result = memory_failure(file_name);
  }
  std::free(converted);
  return result;
}

// Reads the whole value file into a new NUL-terminated buffer. The file must be a regular file,
// which is checked once it is open (a FIFO cannot hold the open waiting for a writer), and is
// read no further than one byte past the limit, so a growing file cannot make the read run away.
char *read_tag_value_file(const char *file_name, const TagPayload &tag) {
  const char *path = tag.field_value;
  FILE *file = VELL__metadata_open_regular_file(path, false);
  if (file == nullptr) {
    if (errno == EISDIR || errno == ENXIO)
      std::fprintf(stderr, "%s: ERROR: file '%s' for '%s' tag value is not a regular file\n",
                   file_name, path, tag.field_name);
    else
      std::fprintf(stderr, "%s: ERROR: can't open file '%s' for '%s' tag value\n", file_name, path,
                   tag.field_name);
    return nullptr;
  }
  auto *buffer = static_cast<char *>(std::malloc(kTagValueFileLimit + 2));
  if (buffer == nullptr) editor_fatal_error("out of memory allocating tag value");
  const size_t size = std::fread(buffer, 1, kTagValueFileLimit + 1, file);
  const bool read_failed = std::ferror(file) != 0;
  const int read_errno = errno;
  std::fclose(file);
  if (read_failed) {
    std::fprintf(stderr, "%s: ERROR: while reading file '%s' for '%s' tag value: %s\n", file_name,
                 path, tag.field_name, std::strerror(read_errno));
    std::free(buffer);
    return nullptr;
  }
  if (size > kTagValueFileLimit) {
    std::fprintf(stderr, "%s: ERROR: file '%s' for '%s' tag value is too large\n", file_name,
                 path, tag.field_name);
    std::free(buffer);
    return nullptr;
  }
  buffer[size] = '\0';
  if (std::strlen(buffer) != size) {
    std::fprintf(stderr, "%s: ERROR: file '%s' for '%s' tag value has embedded NULs\n", file_name,
                 path, tag.field_name);
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

bool add_tag_from_file(const char *file_name, VELL__MetadataObject *block, const TagPayload &tag,
                       bool *changed, bool raw) {
  char *contents = read_tag_value_file(file_name, tag);
  if (contents == nullptr) return false;
  if (!raw) {
    char *converted = nullptr;
    if (charset__local_to_utf8(contents, &converted) != 0) {
      std::fprintf(stderr, "%s: ERROR: converting file '%s' contents to UTF-8 for tag value\n",
                   file_name, tag.field_value);
      print_conversion_hint(file_name);
      std::free(contents);
      return false;
    }
    std::free(contents);
    contents = converted;
  }
  VELL__VorbisCommentEntry entry{0, nullptr};
  const bool built =
      VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, tag.field_name, contents);
  std::free(contents);
  if (!built) {
    std::fprintf(stderr, "%s: ERROR: file '%s' for '%s' tag value is not valid UTF-8\n", file_name,
                 tag.field_value, tag.field_name);
    return false;
  }
  if (!comment_fits(file_name, block, tag.field_name, entry.length)) {
    std::free(entry.entry);
    return false;
  }
  if (!VELL__metadata_object_vorbiscomment_append_comment(block, entry, false)) {
    std::free(entry.entry);
    return memory_failure(file_name);
  }
  *changed = true;
  return true;
}

bool add_tag_entry(const char *file_name, VELL__MetadataObject *block, const TagPayload &tag,
                   bool *changed, bool raw) {
  return tag.value_from_file ? add_tag_from_file(file_name, block, tag, changed, raw)
                             : add_tag_from_argument(file_name, block, tag, changed, raw);
}

bool remove_all_tags(const char *file_name, VELL__MetadataObject *block, bool *changed) {
  if (block->data.vorbis_comment.num_comments == 0) return true;
  if (!VELL__metadata_object_vorbiscomment_resize_comments(block, 0))
    return memory_failure(file_name);
  *changed = true;
  return true;
}

bool remove_tags_named(const char *file_name, VELL__MetadataObject *block, const char *field_name,
                       bool *changed) {
  const int removed = VELL__metadata_object_vorbiscomment_remove_entries_matching(block, field_name);
  if (removed < 0) return memory_failure(file_name);
  if (removed > 0) *changed = true;
  return true;
}

bool remove_first_tag_named(const char *file_name, VELL__MetadataObject *block,
                            const char *field_name, bool *changed) {
  const int removed = VELL__metadata_object_vorbiscomment_remove_entry_matching(block, field_name);
  if (removed < 0) return memory_failure(file_name);
  if (removed > 0) *changed = true;
  return true;
}

enum class LineResult { kLine, kEnd, kTooLong, kReadError };

// Reads one line of at most kImportLineLimit characters into line (NUL-terminated, line end
// cut off; *length counts the bytes read, NUL bytes in the line included). A last line without
// a line end is a line like any other.
LineResult read_import_line(FILE *input, char *line, size_t *length) {
  *length = 0;
  for (;;) {
    const int c = std::getc(input);
    if (c == EOF) {
      if (std::ferror(input)) return LineResult::kReadError;
      line[*length] = '\0';
      return *length == 0 ? LineResult::kEnd : LineResult::kLine;
    }
    if (c == '\n') {
      line[*length] = '\0';
      return LineResult::kLine;
    }
    if (*length == kImportLineLimit) return LineResult::kTooLong;
    line[(*length)++] = static_cast<char>(c);
  }
}

bool import_tags_from_file(const char *file_name, VELL__MetadataObject *block,
                           const char *import_name, bool *changed, bool raw) {
  FILE *input = open_import_stream(file_name, import_name);
  if (input == nullptr) return false;
  auto *line = static_cast<char *>(std::malloc(kImportLineLimit + 1));
  if (line == nullptr) editor_fatal_error("out of memory allocating import line");
  bool result = true;
  for (unsigned line_number = 1; result; line_number++) {
    size_t length;
    const LineResult read = read_import_line(input, line, &length);
    if (read == LineResult::kEnd) break;
    if (read == LineResult::kReadError) {
      std::fprintf(stderr, "%s: ERROR: while reading import file %s: %s\n", file_name,
                   import_name, std::strerror(errno));
      result = false;
      break;
    }
    if (read == LineResult::kTooLong) {
      std::fprintf(stderr, "%s: ERROR: line too long, aborting\n", import_name);
      result = false;
      break;
    }
    if (line_number == 1) {
      const size_t mark = charset__utf8_byte_order_mark_length(line, length);
      std::memmove(line, line + mark, length - mark + 1);
      length -= mark;
    }
    // The text would end at the NUL, and the rest of the line would be lost without a word.
    if (std::memchr(line, '\0', length) != nullptr) {
      std::fprintf(stderr, "%s: ERROR: line %u has embedded NULs, aborting\n", import_name,
                   line_number);
      result = false;
      break;
    }
    TagPayload tag{};
    const char *violation = nullptr;
    if (!split_comment_field(line, &tag.field, &tag.field_name, &tag.field_value,
                             &tag.value_length, &violation)) {
      std::fprintf(stderr, "%s: ERROR: malformed vorbis comment field \"%s\",\n       %s\n",
                   import_name, line, violation);
      result = false;
    } else {
      result = add_tag_entry(file_name, block, tag, changed, raw);
    }
    std::free(tag.field);
    std::free(tag.field_name);
    std::free(tag.field_value);
  }
  std::free(line);
  close_import_stream(input);
  return result;
}

// The comments as the lines of a tags file, each NAME=VALUE converted to the local character
// set unless raw. Unlike a listing, an export is read back: a character the local set cannot
// hold would come back as a substitute and be stored for good, so such a comment fails the
// export (message printed) before any file is touched.
bool tags_file_text(const char *file_name, const VELL__VorbisComment &comment, bool raw,
                    std::string *text) {
  for (uint32_t i = 0; i < comment.num_comments; i++) {
    const VELL__VorbisCommentEntry &entry = comment.comments[i];
    const char *bytes = reinterpret_cast<const char *>(entry.entry);
    if (bytes == nullptr) {
      *text += '\n';
      continue;
    }
    if (raw) {
      text->append(bytes, entry.length);
      *text += '\n';
      continue;
    }
    char *converted = nullptr;
    // A NUL inside the entry would cut the converted text short.
    if (std::strlen(bytes) != entry.length || charset__utf8_to_local_exact(bytes, &converted) != 0) {
      const char *equals = static_cast<const char *>(std::memchr(bytes, '=', entry.length));
      const int name_length = static_cast<int>(equals == nullptr ? 0 : equals - bytes);
      std::fprintf(stderr,
                   "%s: ERROR: tag '%.*s' cannot be converted to the local character set without "
                   "loss; use --no-utf8-convert to export the tags as UTF-8\n",
                   file_name, name_length, bytes);
      return false;
    }
    *text += converted;
    *text += '\n';
    std::free(converted);
  }
  return true;
}

// A stream without a tag block exports an empty file: an older export under the name must not
// stand for this stream's tags.
bool export_tags_to_file(const char *file_name, const VELL__MetadataObject *block,
                         const char *export_name, bool raw) {
  std::string text;
  if (block != nullptr && !tags_file_text(file_name, block->data.vorbis_comment, raw, &text))
    return false;
  FILE *output = open_export_stream(file_name, export_name, false);
  if (output == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), output);
  return finish_export_stream(file_name, output, export_name);
}

}  // namespace

bool run_tag_operation(const char *file_name, bool with_filename, VELL__MetadataChain *chain,
                       const EditorOperation *operation, bool *changed, bool raw) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  VELL__MetadataObject *block = nullptr;
  do {
    VELL__MetadataObject *candidate = VELL__metadata_iterator_get_block(iterator);
    if (candidate->type == VELL__METADATA_TYPE_VORBIS_COMMENT) block = candidate;
  } while (block == nullptr && VELL__metadata_iterator_next(iterator));

  if (block == nullptr) {
    if (operation->kind == OPERATION_EXPORT_TAGS_TO) {
      VELL__metadata_iterator_delete(iterator);
      return export_tags_to_file(file_name, nullptr, operation->payload.file.file_name, raw);
    }
    if (operation->kind != OPERATION_SET_TAG && operation->kind != OPERATION_IMPORT_TAGS_FROM) {
      VELL__metadata_iterator_delete(iterator);
      return true;
    }
    // The iterator stands on the last block.
    block = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr) editor_fatal_error("out of memory allocating VORBIS_COMMENT block");
    if (!VELL__metadata_iterator_insert_block_after(iterator, block)) {
      print_chain_status_error(chain, "%s: ERROR: adding new VORBIS_COMMENT block to metadata",
                               file_name);
      VELL__metadata_object_delete(block);
      VELL__metadata_iterator_delete(iterator);
      return false;
    }
  }

  const char *prefix = with_filename ? file_name : nullptr;
  const VELL__VorbisComment &comment = block->data.vorbis_comment;
  bool result = true;
  switch (operation->kind) {
    case OPERATION_SHOW_VENDOR_TAG:
      print_comment_entry(prefix, comment.vendor_string, raw, stdout);
      break;
    case OPERATION_SHOW_TAG:
      print_matching_comment_entries(prefix, operation->payload.tag.field_name, comment.comments,
                                     comment.num_comments, raw, stdout);
      break;
    case OPERATION_REMOVE_ALL_TAGS:
      result = remove_all_tags(file_name, block, changed);
      break;
    case OPERATION_REMOVE_TAG:
      result = remove_tags_named(file_name, block, operation->payload.tag.field_name, changed);
      break;
    case OPERATION_REMOVE_FIRST_TAG:
      result = remove_first_tag_named(file_name, block, operation->payload.tag.field_name, changed);
      break;
    case OPERATION_SET_TAG:
      result = add_tag_entry(file_name, block, operation->payload.tag, changed, raw);
      break;
    case OPERATION_IMPORT_TAGS_FROM:
      result = import_tags_from_file(file_name, block, operation->payload.file.file_name, changed,
                                     raw);
      break;
    case OPERATION_EXPORT_TAGS_TO:
      result = export_tags_to_file(file_name, block, operation->payload.file.file_name, raw);
      break;
    default:
      result = false;
      break;
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}
