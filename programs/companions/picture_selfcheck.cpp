// Checks the picture specification parser: specifications that must fail, one that must
// succeed, then fourteen sample images under path_prefix read by bare name and by full
// specification, each compared field by field with the expected values.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "grabbag/picture.h"
#include "libvell/metadata.h"

namespace {

const char kUsage[] = "usage: picture_selfchecks path_prefix\n";
const char kUrl[] = "http://www.example.com/picture/sample.gif";

// Each row is both input and expectation: must_match builds the full specification from type,
// mime_type, description and file, then compares the parsed block with the same row. Width,
// height, depth and colors stay out of that text, so they have to come from the image or from a
// separately passed resolution.
struct Expected {
  const char *file;
  const char *mime_type;
  const char *description;
  uint32_t width, height, depth, colors, type;
};

constexpr Expected kPictures[] = {
    {"0.gif", "image/gif", "", 24, 24, 24, 2, 3},    {"1.gif", "image/gif", "", 12, 8, 24, 256, 4},
    {"2.gif", "image/gif", "", 16, 14, 24, 128, 0},  {"0.jpg", "image/jpeg", "", 30, 20, 8, 0, 3},
    {"4.jpg", "image/jpeg", "", 31, 47, 24, 0, 3},   {"0.png", "image/png", "", 30, 20, 8, 0, 3},
    {"1.png", "image/png", "", 30, 20, 8, 0, 3},     {"2.png", "image/png", "", 30, 20, 24, 7, 3},
    {"3.png", "image/png", "", 30, 20, 24, 7, 3},    {"4.png", "image/png", "", 31, 47, 24, 0, 3},
    {"5.png", "image/png", "", 31, 47, 24, 0, 3},    {"6.png", "image/png", "", 31, 47, 24, 23, 3},
    {"7.png", "image/png", "", 31, 47, 24, 23, 3},   {"8.png", "image/png", "", 32, 32, 32, 0, 999},
};

// Leaves the line open, so that the OK or FAILED printed next completes it.
void print_testing(const char *spec) { std::printf("testing grabbag__picture_parse_specification(\"%s\")... ", spec); }

// A null text gives a bare FAILED, which covers a parser that returns no block and no message.
void print_failed(const char *text) {
  if (text != nullptr) std::printf("FAILED, %s\n", text);
  else std::printf("FAILED\n");
}

// Passes only on a null block; an unexpected block is owned here and deleted before the failure is
// reported.
bool must_fail(const char *spec, bool first) {
  print_testing(spec);
  const char *error = nullptr;
  VELL__MetadataObject *block = grabbag__picture_parse_specification(spec, &error);
  if (block != nullptr) {
    VELL__metadata_object_delete(block);
    print_failed("expected error, got object");
    return false;
  }
  std::printf(first ? "OK (failed as expected, error: %s)\n" : "OK (failed as expected: %s)\n", error);
  return true;
}

// Prints the testing line and parses; on failure reports the parser's error and gives null.
VELL__MetadataObject *parse_expecting_block(const char *spec) {
  print_testing(spec);
  const char *error = nullptr;
  VELL__MetadataObject *block = grabbag__picture_parse_specification(spec, &error);
  if (block == nullptr) print_failed(error);
  return block;
}

bool must_succeed(const char *spec) {
  VELL__MetadataObject *block = parse_expecting_block(spec);
  if (block == nullptr) return false;
  VELL__metadata_object_delete(block);
  std::printf("OK\n");
  return true;
}

// Returns null when all fields agree, else the first difference. The messages are string literals,
// so they stay valid after the block is deleted.
const char *mismatch(const VELL__Picture &got, const Expected &want) {
  if (got.type != want.type) return "picture type mismatch";
  if (std::strcmp(got.mime_type, want.mime_type) != 0) return "picture MIME type mismatch";
  if (std::strcmp(reinterpret_cast<const char *>(got.description), want.description) != 0)
    return "picture description mismatch";
  if (got.width != want.width) return "picture width mismatch";
  if (got.height != want.height) return "picture height mismatch";
  if (got.depth != want.depth) return "picture depth mismatch";
  if (got.colors != want.colors) return "picture colors mismatch";
  return nullptr;
}

// With bare set, resolution is ignored. Otherwise the first row with an empty resolution and
// prefix pics gives 3|image/gif|||pics/0.gif.
bool must_match(const Expected &want, const char *resolution, bool bare, const char *prefix) {
  char spec[4096];
  const int n = bare ? std::snprintf(spec, sizeof spec, "%s/%s", prefix, want.file)
                     : std::snprintf(spec, sizeof spec, "%u|%s|%s|%s|%s/%s", want.type, want.mime_type,
                                     want.description, resolution, prefix, want.file);
  // snprintf returns the length it needed, so 4096 or more means the text was cut and would name a
  // different file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof spec) {
    print_testing(spec);
    print_failed("specification too long");
    return false;
  }
  VELL__MetadataObject *block = parse_expecting_block(spec);
  if (block == nullptr) return false;
  const char *difference = mismatch(block->data.picture, want);
  VELL__metadata_object_delete(block);
  if (difference != nullptr) {
    print_failed(difference);
    return false;
  }
  std::printf("OK\n");
  return true;
}

// Stops at the first failed check, so a later group runs only once the earlier ones have passed.
bool run(const char *prefix) {
  char url_without_resolution[256], url_with_resolution[256];
  // The two link specifications differ only in the resolution field: the first must fail, the
  // second must parse. Both arrays have to outlive the loops below, since failing stores a pointer
  // and not a copy.
  std::snprintf(url_without_resolution, sizeof url_without_resolution, "|-->|desc||%s", kUrl);
  std::snprintf(url_with_resolution, sizeof url_with_resolution, "|-->|desc|320x240x9|%s", kUrl);
  const char *const failing[] = {
      "",
      "||||",
      "|image/gif|||",
      "|image/gif|desc|320|0.gif",
      "|image/gif|desc|320x240|0.gif",
      "|image/gif|desc|320x240x9|",
      "|image/gif|desc|320x240x9/2345|0.gif",
      "1|-->|desc|32x24x9|0.gif",
      url_without_resolution,
  };
  bool first = true;
  for (const char *spec : failing) {
    if (!must_fail(spec, first)) return false;
    first = false;
  }
  if (!must_succeed(url_with_resolution)) return false;

  for (const Expected &row : kPictures) {
    Expected bare = row;
    // A bare name has no field for a type, so 3 is expected even for rows listing another, such as
    // 8.png with 999.
    bare.type = 3;
    if (!must_match(bare, "", true, prefix)) return false;
  }
  for (const Expected &row : kPictures)
    if (!must_match(row, "", false, prefix)) return false;
  // An explicit resolution must win over the image's own values: 0.gif is 24x24 at depth 24, yet
  // 320x240 at depth 3 is expected.
  Expected given = kPictures[0];
  given.width = 320;
  given.height = 240;
  given.depth = 3;
  given.colors = 2;
  return must_match(given, "320x240x3/2", false, prefix);
}

}  // namespace

int main(int argc, char *argv[]) {
  // Tested before the argument count, so -h succeeds even with further arguments.
  if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 255;
  }
  std::printf("\n+++ grabbag unit test: picture\n\n");
  return run(argv[1]) ? 0 : 1;
}
