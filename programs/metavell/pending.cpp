// Placeholders for library and utility routines that are not part of the build yet. Every one
// fails, so that the program builds and reports failure instead of editing anything.
#include <cstdio>

#include "operations.h"
#include "pending.h"

bool grabbag__replaygain_rate_is_supported(uint32_t) { return false; }
bool grabbag__replaygain_begin(uint32_t) { return false; }
void grabbag__replaygain_album_result(float *gain, float *peak) { *gain = *peak = 0.0f; }
const char *grabbag__replaygain_measure_file(const char *, float *, float *) {
  return "not available in this build";
}
const char *grabbag__replaygain_tag_file(const char *, float, float, float, float, bool) {
  return "not available in this build";
}
