// metavell: lists and edits the metadata blocks of native streams in place.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "libvell/format.h"
#include "operations.h"
#include "options.h"
#include "utils.h"

void print_version_line() { std::printf("metavell %s\n", VELL__library_version_string); }

bool apply_operations(const EditorOptions *options) {
  if (options->help) print_long_usage(nullptr);
  if (options->version) {
    print_version_line();
    return true;
  }
  if (options->num_major_operations != 0) return run_major_operation(options);
  if (options->num_shorthand_operations != 0) return run_shorthand_operations(options);
  return true;
}

// What was printed must have reached standard output (a full disk, a failing device): a
// listing or a value that was lost is a failed run.
bool standard_output_written() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (errno != 0) {
    std::fprintf(stderr, "ERROR: writing to standard output: %s\n", std::strerror(errno));
  } else {
    std::fprintf(stderr, "ERROR: writing to standard output\n");
  }
  return false;
}

int main(int argc, char *argv[]) {
  std::setlocale(LC_ALL, "");
  EditorOptions options;
  editor_options_init(&options);
  int status = 1;
  if (editor_options_parse(argc, argv, &options)) status = apply_operations(&options) ? 0 : 1;
  if (!standard_output_written()) status = 1;
  editor_options_free(&options);
  return status;
}
