// Shared steps of the tag, cue sheet and picture exports.
#ifndef METAVELL_EXPORT_H
#define METAVELL_EXPORT_H

#include <cstdio>

// True (message printed) when target names the same file as file_name, the stream being
// edited: opening it for writing would destroy the stream.
bool export_would_overwrite_input(const char *file_name, const char *target);

// Flushes and (unless it is standard output) closes the stream. False (message printed) when
// anything written to it failed.
bool finish_export_stream(const char *file_name, FILE *stream, const char *export_name);

#endif
