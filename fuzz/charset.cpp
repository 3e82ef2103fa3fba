// Tag text from files reaches the UTF-8 decoder unchecked: any bytes must convert without a
// read past the terminator, and the output must be a proper text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "charset/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data, size);
  text[size] = '\0';
  for (const char *codeset : {"UTF-8", "ISO-8859-1"}) {
    char *out = nullptr;
    if (charset__utf8_to_codeset(codeset, text, &out) == 0) {
      (void)std::strlen(out);
      char *back = nullptr;
      if (charset__codeset_to_utf8(codeset, out, &back) == 0) std::free(back);
      std::free(out);
    }
  }
  std::free(text);
  return 0;
}
