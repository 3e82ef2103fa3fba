// vell: the entry point.
#include <clocale>
#include <csignal>
#include <cstdio>

#include "options.h"
#include "run.h"
#include "utils.h"

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // A closed pipe on the output then shows up as a write error instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  int status;
  if (!options_set_defaults()) {
    print_at_level(stderr, 1, "ERROR: allocating memory\n");
    status = 1;
  } else {
    status = options_parse_command_line(argc, argv);
    if (status == 0) status = run_command_line();
  }
  options_release();
  // Help texts and decoded audio may go to standard output: a failed write is a failed run.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) status = 1;
  return status;
}
