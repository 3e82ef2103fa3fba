// Window list texts come from the command line: any bytes must parse without fault into 1..32
// entries with in-range parameters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string spec(reinterpret_cast<const char *>(data), size);  // cut at any NUL
  VELL__Apodization list[VELL__MAX_APODIZATIONS];
  unsigned count = 0;
  if (!VELL__apodization_parse(spec.c_str(), list, &count)) std::abort();
  if (count < 1 || count > VELL__MAX_APODIZATIONS) std::abort();
  for (unsigned i = 0; i < count; i++) {
    const VELL__Apodization &a = list[i];
    if (a.kind > VELL__APODIZATION_WELCH) std::abort();
    if (a.kind == VELL__APODIZATION_GAUSS && !(a.parameter > 0.0f && a.parameter <= 0.5f)) std::abort();
    if (a.kind == VELL__APODIZATION_TUKEY && !(a.parameter >= 0.0f && a.parameter <= 1.0f)) std::abort();
    float window[32];
    VELL__apodization_compute(&a, window, 32);
    for (float w : window)  // flattop peaks near 4.64
      if (!(w >= -1.0f && w <= 5.0f)) std::abort();
  }
  return 0;
}
