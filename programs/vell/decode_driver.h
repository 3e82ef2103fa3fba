// The per-file decode driver of vell (decode, test and analysis modes).
#ifndef VELL_PROGRAM_DECODE_DRIVER_H
#define VELL_PROGRAM_DECODE_DRIVER_H

// Decodes, tests or analyses one native stream ("-" is standard input): 0 on success, 1 on
// failure (already reported).
int decode_one_file(const char *input_name);

#endif
