// Stand-ins for the per-file drivers until they are built; each refuses its file.
#include "decode_driver.h"
#include "encode_driver.h"
#include "utils.h"

int encode_one_file(const char *input_name, bool is_first_file, bool is_last_file) {
  (void)input_name;
  (void)is_first_file;
  (void)is_last_file;
  print_at_level(stderr, 1, "ERROR: not built yet\n");
  return 1;
}

const char *encoded_output_name(const char *input_name) {
  (void)input_name;
  return nullptr;
}

int decode_one_file(const char *input_name) {
  (void)input_name;
  print_at_level(stderr, 1, "ERROR: not built yet\n");
  return 1;
}
