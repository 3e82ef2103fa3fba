// What the parts of metavell share: usage texts, the fatal exit, string helpers, the chain
// error explanation, the NAME=VALUE splitter and the comment printers.
#ifndef METAVELL_UTILS_H
#define METAVELL_UTILS_H

#include <cstdint>
#include <cstdio>

#include "libvell/metadata.h"

// With a message, prints it on standard error first. The short usage goes to standard error;
// the long usage to standard error with a message and to standard output without one. True
// when a message was given.
bool print_short_usage(const char *message, ...) __attribute__((format(printf, 1, 2)));
bool print_long_usage(const char *message, ...) __attribute__((format(printf, 1, 2)));
void print_banner(FILE *stream);
void print_usage_summary(FILE *stream);

// Prints "ERROR: message" on standard error and exits with status 1.
[[noreturn]] void editor_fatal_error(const char *message);
// A malloc copy of text; out of memory is fatal.
char *strdup_or_die(const char *text);
// Appends text to the malloc string in *slot (null counts as empty); an empty text leaves the
// slot as it is. Out of memory is fatal.
void append_to_growing_string(char **slot, const char *text);
// Resizes block to a + b + c bytes; null (block untouched) when the sum overflows 32 bits or
// the allocator fails.
void *guarded_realloc_sum3(void *block, uint32_t a, uint32_t b, uint32_t c);

// Prints the formatted message (which has no line end), the chain's status (taken, and so
// reset) and an explanation of it on standard error.
void print_chain_status_error(VELL__MetadataChain *chain, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Splits NAME=VALUE at the first '='. *field (when field is not null) receives a copy of the
// whole text in any case; on success *name and *value receive copies and *length the value's
// byte count. False with *violation set when there is no '=' or the name has a byte outside
// 0x20..0x7D.
bool split_comment_field(const char *text, char **field, char **name, char **value,
                         uint32_t *length, const char **violation);

// Prints the bytes on standard output as two lower-case hex digits each, then a line end.
void print_hex_bytes(const uint8_t *bytes, size_t count);

// Prints "prefix:" (when prefix is not null), the entry's text (converted to the local character
// set unless raw) and a line end.
void print_comment_entry(const char *prefix, const VELL__VorbisCommentEntry &entry, bool raw,
                         FILE *stream);
// print_comment_entry for every entry whose field name is field_name (every entry when
// field_name is null).
void print_matching_comment_entries(const char *prefix, const char *field_name,
                                    const VELL__VorbisCommentEntry *entries, uint32_t count,
                                    bool raw, FILE *stream);

#endif
