// Reads a cue sheet, checks it, writes it back as <name>.1, then reads, checks and writes that
// again as <name>.2; the two written files should be identical.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grabbag/cuesheet.h"
#include "libvell/metadata.h"

namespace {

const char kUsage[] = "usage: cuesheet_selfcheck cuesheet_file lead_out_offset [ cdda ]\n";

// One read-check-write round; the exit status to end with, or 0 to go on.
int pass(int number, const std::string &input_name, const std::string &output_name, bool is_cdda,
         uint64_t lead_out_offset) {
  // Only the exact name "-" means standard input. Given "-", the first round writes "-.1", which
  // the second round opens as an ordinary file.
  FILE *input = input_name == "-" ? stdin : std::fopen(input_name.c_str(), "r");
  if (input == nullptr) {
    std::fprintf(stderr, "can't open file %s for reading: %s\n", input_name.c_str(), std::strerror(errno));
    // 255 marks a file that cannot be opened, as it marks bad usage in main; 1 marks a sheet that
    // fails to parse or is illegal.
    return 255;
  }
  const char *error = nullptr;
  uint32_t last_line = 0;
  VELL__MetadataObject *cuesheet = grabbag__cuesheet_read(input, &error, &last_line, is_cdda, lead_out_offset);
  if (input != stdin) std::fclose(input);
  if (cuesheet == nullptr) {
    std::printf("pass%d: parse error, line %u: \"%s\"\n", number, last_line, error);
    return 1;
  }
  const char *violation = nullptr;
  if (!VELL__metadata_object_cuesheet_is_legal(cuesheet, is_cdda, &violation)) {
    std::printf("pass%d: illegal cuesheet: \"%s\"\n", number, violation);
    VELL__metadata_object_delete(cuesheet);
    return 1;
  }
  // Opened only once the sheet has parsed and passed the check, since "w" empties an existing
  // file: a rejected sheet leaves an earlier output as it was.
  FILE *output = std::fopen(output_name.c_str(), "w");
  if (output == nullptr) {
    std::fprintf(stderr, "can't open file %s for writing: %s\n", output_name.c_str(), std::strerror(errno));
    VELL__metadata_object_delete(cuesheet);
    return 255;
  }
  // The FILE text is the same constant in both rounds, so it cannot make the two outputs differ.
  grabbag__cuesheet_write(output, cuesheet, "\"dummy.wav\" WAVE");
  VELL__metadata_object_delete(cuesheet);
  // The close flushes the buffered text, which the second round needs in full when it opens this
  // file by name.
  std::fclose(output);
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "cdda") != 0)) {
    std::fputs(kUsage, stderr);
    return 255;
  }
  const std::string name = argv[1];
  const uint64_t lead_out_offset = std::strtoull(argv[2], nullptr, 10);
  const bool is_cdda = argc == 4;
  // A non-zero status ends the run here, so <name>.2 is written only from a <name>.1 this run
  // produced.
  if (const int status = pass(1, name, name + ".1", is_cdda, lead_out_offset)) return status;
  return pass(2, name + ".1", name + ".2", is_cdda, lead_out_offset);
}
