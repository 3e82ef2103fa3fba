/*
 * Builds output file names in one static buffer with string routines that report a cut through
 * their return value. The encoding and decoding variants pick just the suffix; build_output_name
 * does the rest from the global option_values. The buffer is shared, so a later call may overwrite
 * an earlier result.
 */
#include "output_naming.h"

#include <cstring>

#include "encode_driver.h"
#include "options.h"

size_t string_copy_bounded(char *destination, const char *source, size_t size) {
  const size_t length = std::strlen(source);
  if (size != 0) {
    // With size 4, "abcdef" is stored as "abc" and 6 is returned, which the caller recognises as
    // cut because 6 >= 4.
    const size_t copied = length < size ? length : size - 1;
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
  }
  return length;
}

size_t string_append_bounded(char *destination, const char *source, size_t size) {
  const size_t source_length = std::strlen(source);
  const size_t existing = strnlen(destination, size);
  // No terminator lies within size, so nothing is written. Returning here also keeps size -
  // existing - 1 from wrapping, for instance when size is 0.
  if (existing == size) return size + source_length;
  const size_t room = size - existing - 1;
  const size_t copied = source_length < room ? source_length : room;
  std::memcpy(destination + existing, source, copied);
  destination[existing + copied] = '\0';
  return existing + source_length;
}

const char *build_output_name(const char *input_name, const char *suffix) {
  static char output_name_buffer[kOutputNameCapacity];
  const EncoderDecoderOptions &o = option_values;
  if (o.output_name != nullptr) return o.output_name;
  if (std::strcmp(input_name, "-") == 0 || o.to_stdout) return "-";

  char *const buffer = output_name_buffer;
  if (string_copy_bounded(buffer, o.output_prefix != nullptr ? o.output_prefix : "", kOutputNameCapacity) >=
      kOutputNameCapacity)
    return nullptr;
  if (string_append_bounded(buffer, input_name, kOutputNameCapacity) >= kOutputNameCapacity) return nullptr;

  // Only the last '.' of the name can start an extension, and only when no directory follows.
  char *dot = std::strrchr(buffer, '.');
  // "a/c.wav" loses ".wav" here, while "a.b/c" stays whole and later becomes "a.b/c.vell".
  if (dot != nullptr && std::strchr(dot, '/') == nullptr) *dot = '\0';
  if (string_append_bounded(buffer, suffix, kOutputNameCapacity) >= kOutputNameCapacity) return nullptr;
  return buffer;
}

const char *encoded_output_name(const char *input_name) { return build_output_name(input_name, ".vell"); }

const char *decoded_output_name(const char *input_name) {
  const EncoderDecoderOptions &o = option_values;
  const char *suffix = o.analyze ? ".ana" : o.force_raw_format ? ".raw" : o.force_aiff_format ? ".aiff" : ".wav";
  return build_output_name(input_name, suffix);
}
