// The files that tags, cue sheets and pictures are imported from and exported to: "-" stands
// for standard input or output, and an export never writes over the stream being edited.
#ifndef METAVELL_FILE_STREAMS_H
#define METAVELL_FILE_STREAMS_H

#include <cstdio>

// Opens import_name for reading as text, or gives standard input for "-". Null (message
// printed, naming file_name, the stream being edited) when the name is empty or the file
// cannot be opened.
FILE *open_import_stream(const char *file_name, const char *import_name);
// Closes an import stream unless it is standard input.
void close_import_stream(FILE *stream);

// Opens export_name for writing (binary or text), or gives standard output for "-" (switched to
// binary mode when binary). Null (message printed) when the name is empty, when it names the
// same file as file_name (opening it would destroy the stream being edited) or when it cannot
// be created.
FILE *open_export_stream(const char *file_name, const char *export_name, bool binary);
// Flushes and (unless it is standard output) closes the stream. False (message printed) when
// anything written to it failed.
bool finish_export_stream(const char *file_name, FILE *stream, const char *export_name);

#endif
