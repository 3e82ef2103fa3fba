// Stand-ins for the per-file drivers until they are built; each refuses its file.
#include "decode_driver.h"
#include "utils.h"

int decode_one_file(const char *input_name) {
  (void)input_name;
  print_at_level(stderr, 1, "ERROR: not built yet\n");
  return 1;
}
