// Output names of vell's encoded and decoded files, and the bounded string routines behind
// them.
#ifndef VELL_PROGRAM_OUTPUT_NAMING_H
#define VELL_PROGRAM_OUTPUT_NAMING_H

#include <cstddef>

// Capacity of a built output name, terminator included.
constexpr size_t kOutputNameCapacity = 4096;

// Copies at most size - 1 characters of source and always terminates destination when size is
// not 0. Returns the length of source: a result of size or more means the copy was cut.
size_t string_copy_bounded(char *destination, const char *source, size_t size);
// Appends source to the text in destination so that the whole stays within size characters,
// terminator included. Returns the length it tried to create (destination's length, counted at
// most up to size, plus source's length): a result of size or more means the text was cut.
size_t string_append_bounded(char *destination, const char *source, size_t size);

// The output name for input_name: the -o name when given; "-" for input "-" or with -c;
// otherwise output prefix + input name with its extension (the text after the last '.', when
// no '/' follows that '.') replaced by suffix, or suffix appended. Null when the name would
// not fit in kOutputNameCapacity. The result stays valid until the next call.
const char *build_output_name(const char *input_name, const char *suffix);

// The name the decoded output of input_name gets: build_output_name with ".ana" in analysis
// mode, else ".raw" with --force-raw-format, else ".aiff" with --force-aiff-format, else ".wav".
const char *decoded_output_name(const char *input_name);

#endif
