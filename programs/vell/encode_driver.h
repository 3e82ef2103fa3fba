// The per-file encode driver of vell and the output naming it shares with decoding.
#ifndef VELL_PROGRAM_ENCODE_DRIVER_H
#define VELL_PROGRAM_ENCODE_DRIVER_H

#include "grabbag/file.h"

// Encodes one input file ("-" is standard input) into a native stream: 0 on success, 1 on
// failure (already reported). is_first_file is true only for the first file processed in the
// run, is_last_file for the last argument of the list.
int encode_one_file(const char *input_name, bool is_first_file, bool is_last_file);

// Which file the encoded output named output_name turned out to be, when a file of the run was
// encoded into it successfully; an identity of no file otherwise. Later steps of the run that
// reopen the output by name act only on that file.
grabbag__FileIdentity encoded_output_identity(const char *output_name);

// Which ReplayGain fields tag_written_output stores.
enum class GainTags { kReferenceAndTrack, kAlbum };
// Stores the ReplayGain fields into the encoded output written_name, opened again and written
// only through a descriptor of the file identity describes, with its times kept. Null on
// success, else the error text for the caller's message; with *reported set, the output was not
// that file and that has been reported already.
const char *tag_written_output(const char *input_basename, const char *written_name,
                               const grabbag__FileIdentity &identity, GainTags tags, float gain, float peak,
                               bool *reported);

// The name the encoded output of input_name gets (-o, "-", or prefix + name with ".vell"), or
// null when it would not fit. Valid until the next output-name call.
const char *encoded_output_name(const char *input_name);

#endif
