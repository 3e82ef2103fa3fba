// Tag text from files reaches the UTF-8 decoder unchecked: any bytes must convert without a
// read past the terminator, and the output must be a proper text. The exact conversion must
// succeed precisely when the text survives the way out and back unchanged.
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
  for (const char *codeset : {"UTF-8", "ISO-8859-1", "ANSI_X3.4-1968"}) {
    char *out = nullptr;
    bool survives = false;
    if (charset__utf8_to_codeset(codeset, text, &out) == 0) {
      (void)std::strlen(out);
      char *back = nullptr;
      if (charset__codeset_to_utf8(codeset, out, &back) == 0) {
        survives = std::strcmp(back, text) == 0;
        std::free(back);
      }
      std::free(out);
    }
    char *exact = nullptr;
    const int rc = charset__utf8_to_codeset_exact(codeset, text, &exact);
    if ((rc == 0) != survives) std::abort();
    if (rc == 0) {
      char *back = nullptr;
      if (charset__codeset_to_utf8(codeset, exact, &back) != 0 || std::strcmp(back, text) != 0) std::abort();
      std::free(back);
      std::free(exact);
    } else if (exact != nullptr) {
      std::abort();
    }
  }
  std::free(text);
  return 0;
}
