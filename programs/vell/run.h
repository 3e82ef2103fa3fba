// The run driver of vell: option combination checks, then every file in turn.
#ifndef VELL_PROGRAM_RUN_H
#define VELL_PROGRAM_RUN_H

// Runs once after a successful command-line scan. 0 when everything succeeded (or only a help
// text or the version was printed), 1 when a check or any file failed, 2 when the album
// ReplayGain pass meets standard input.
int run_command_line();

#endif
