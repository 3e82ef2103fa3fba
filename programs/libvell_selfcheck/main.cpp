// libvell_selfcheck: runs every check group in a fixed order in the working directory and
// exits 1 at the first group that fails, 0 when all pass.
#include <cstdio>

#include "selfcheck.h"

namespace {

// The metadata objects group, then the metadata editing group; they share one closing line.
bool check_metadata() {
  if (!check_metadata_objects()) return false;
  if (!check_metadata_editing()) return false;
  std::printf("\nPASSED!\n");
  return true;
}

}  // namespace

int main(int, char **) {
  if (!check_bit_writer()) return 1;
  if (!check_format_rules()) return 1;
  if (!check_stream_encoder()) return 1;
  if (!check_stream_decoder()) return 1;
  if (!check_metadata()) return 1;
  return 0;
}
