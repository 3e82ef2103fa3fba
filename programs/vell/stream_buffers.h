// Large stdio buffers for the audio files vell reads and writes, so that a run spends its time
// coding rather than in system calls.
#ifndef VELL_PROGRAM_STREAM_BUFFERS_H
#define VELL_PROGRAM_STREAM_BUFFERS_H

#include <cstdio>

// What a buffered stream is for. At most one open stream holds each role's buffer at a time:
// every one is closed before the next file of the same role is opened, and standard input,
// read at most once per run, has a role of its own.
enum class StreamRole { kEncodeInput, kEncodeOutput, kDecodeInput, kDecodeOutput, kStandardInput };

// Gives a stream that has not been read or written yet its role's large buffer when the
// stream is a regular file, or for reading also a pipe. Devices, terminals, and pipes being
// written keep their own buffering, so that a failing or closing one is seen when it was before.
// Standard input takes its buffer only once.
void use_large_stream_buffer(FILE *file, StreamRole role);

#endif
