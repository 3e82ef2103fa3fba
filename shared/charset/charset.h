// Conversion of tag text between the character set of the user's locale and UTF-8, through
// UTF-16. The locale's character set is that of the environment (LC_ALL, LC_CTYPE, LANG), read
// at every call; the process's own locale setting does not matter.
#ifndef VELL_CHARSET_CHARSET_H
#define VELL_CHARSET_CHARSET_H

#include <cstddef>

// Converts NUL-terminated text in the local character set to UTF-8. On success returns 0 and
// sets *out to a new NUL-terminated text the caller releases with free(). On failure (text
// that is not valid in the local character set, no converter, out of memory) prints one line
// on standard error, returns -1 and leaves *out unchanged.
int charset__local_to_utf8(const char *text, char **out);

// Converts NUL-terminated UTF-8 text to the local character set for display; characters the
// local set cannot show become '?'. Malformed UTF-8 is not rejected. On success returns 0 and
// sets *out to a new text the caller releases with free(). On failure prints one line on
// standard error, returns -1 and sets *out to null.
int charset__utf8_to_local(const char *text, char **out);

// charset__utf8_to_local for text that is kept rather than shown (an export that may be read
// back): instead of substituting, fails when the result would not convert back to the very same
// bytes, that is when a character has no equivalent in the local character set or the text is
// not well-formed UTF-8. Failure as for charset__utf8_to_local.
int charset__utf8_to_local_exact(const char *text, char **out);

// 3 when text (length bytes) begins with the UTF-8 byte-order mark that many editors put at the
// start of a file, else 0: the mark is no part of the file's first line.
size_t charset__utf8_byte_order_mark_length(const char *text, size_t length);

// The same two conversions with the character set named explicitly, as the platform's
// converter knows it (for example "ISO-8859-1" or "UTF-8").
int charset__codeset_to_utf8(const char *codeset, const char *text, char **out);
int charset__utf8_to_codeset(const char *codeset, const char *text, char **out);
int charset__utf8_to_codeset_exact(const char *codeset, const char *text, char **out);

#endif
