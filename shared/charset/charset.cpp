#include "charset/charset.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "common/alloc.h"

namespace {

// UTF-16 in the host's byte order, so that unit arrays can be handed to the converter as
// they are.
const char *const kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

constexpr uint16_t kReplacement = 0xFFFD;

void translation_error(int code) { std::fprintf(stderr, "Unicode translation error %d\n", code); }

// The character set of the environment's locale. An environment naming a locale that is not
// installed falls back to the "C" locale's set, as the process's own locale would.
void local_codeset(char *name, size_t size) {
  const char *found = "ANSI_X3.4-1968";
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    const char *set = nl_langinfo_l(CODESET, loc);
    if (set != nullptr && set[0] != '\0') found = set;
  }
  std::snprintf(name, size, "%s", found);
  if (loc != static_cast<locale_t>(0)) freelocale(loc);
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

// UTF-16 to UTF-8. A surrogate pair becomes one 4-byte sequence; any other unit, a lone
// surrogate included, is encoded on its own in 1 to 3 bytes. With dst null only counts.
uint64_t encode_utf8(const uint16_t *u, size_t n, uint8_t *dst) {
  uint64_t count = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = u[i];
    if (c < 0x80) {
      if (dst) dst[count] = static_cast<uint8_t>(c);
      count += 1;
    } else if (c < 0x800) {
      if (dst) {
        dst[count] = static_cast<uint8_t>(0xC0 | (c >> 6));
        dst[count + 1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
      count += 2;
    } else if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(u[i + 1])) {
      uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
      if (dst) {
        dst[count] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        dst[count + 1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        dst[count + 2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        dst[count + 3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      }
      count += 4;
      i++;
    } else {
      if (dst) {
        dst[count] = static_cast<uint8_t>(0xE0 | (c >> 12));
        dst[count + 1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        dst[count + 2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
      count += 3;
    }
  }
  return count;
}

// UTF-8 to UTF-16 without validation: one unit per lead byte, two for a 4-byte sequence of a
// character beyond the basic plane. A sequence cut short by the terminator gives U+FFFD and
// never reads past the terminator. With dst null only counts.
uint64_t decode_utf8(const uint8_t *s, uint16_t *dst) {
  uint64_t count = 0;
  auto put = [&](uint32_t unit) {
    if (dst) dst[count] = static_cast<uint16_t>(unit);
    count++;
  };
  while (*s != 0) {
    const uint32_t b = *s;
    const size_t follow = b < 0x80 ? 0 : b < 0xE0 ? 1 : (b >= 0xF0 && b < 0xF8) ? 3 : 2;
    uint32_t c[3] = {0, 0, 0};
    size_t got = 0;
    while (got < follow && s[1 + got] != 0) {
      c[got] = s[1 + got];
      got++;
    }
    s += 1 + got;
    if (got < follow) {
      put(kReplacement);
      continue;
    }
    switch (follow) {
      case 0:
        put(b);
        break;
      case 1:
        put(((b & 0x3F) << 6) | (c[0] & 0x3F));
        break;
      case 2:
        put((((b & 0x1F) << 12) | ((c[0] & 0x3F) << 6) | (c[1] & 0x3F)) & 0xFFFF);
        break;
      default: {
        uint32_t cp = ((b & 0x07) << 18) | ((c[0] & 0x3F) << 12) | ((c[1] & 0x3F) << 6) | (c[2] & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          cp -= 0x10000;
          put(0xD800 | (cp >> 10));
          put(0xDC00 | (cp & 0x3FF));
        } else {
          put(kReplacement);
        }
      }
    }
  }
  return count;
}

enum class Outcome { ok, no_memory, failed };

// Bytes of the UTF-16 character at p (a surrogate pair counts as one character).
size_t utf16_char_bytes(const char *p, size_t left) {
  if (left < 4) return left < 2 ? left : 2;
  uint16_t u[2];
  std::memcpy(u, p, sizeof u);
  return is_high_surrogate(u[0]) && is_low_surrogate(u[1]) ? 4 : 2;
}

// Runs in_len bytes through cd into a new buffer with `terminator` zero bytes after the
// `*out_len` converted ones. With substitute (UTF-16 input), a character the target cannot
// hold, or a malformed unit, becomes '?'. On failure *error holds the converter's errno.
Outcome run_converter(iconv_t cd, const char *in, size_t in_len, size_t terminator, bool substitute, char **out,
                      size_t *out_len, int *error) {
  uint64_t want = static_cast<uint64_t>(in_len) * 2 + 16 + terminator;
  if (want > UINT32_MAX) return Outcome::no_memory;
  size_t cap = static_cast<size_t>(want);
  char *buf = static_cast<char *>(guarded_malloc(static_cast<uint32_t>(cap)));
  if (buf == nullptr) return Outcome::no_memory;
  size_t used = 0;
  char *inp = const_cast<char *>(in);
  size_t inleft = in_len;
  bool flushing = false;
  for (;;) {
    char *outp = buf + used;
    size_t outleft = cap - used - terminator;
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &outp, &outleft) : iconv(cd, &inp, &inleft, &outp, &outleft);
    const int code = errno;
    used = static_cast<size_t>(outp - buf);
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // the input is consumed: return a stateful set to its initial state
      continue;
    }
    bool grow = code == E2BIG;
    if (!grow && substitute && !flushing && (code == EILSEQ || code == EINVAL)) {
      if (cap - used - terminator == 0) {
        grow = true;
      } else {
        buf[used++] = '?';
        size_t skip = code == EINVAL ? inleft : utf16_char_bytes(inp, inleft);
        inp += skip;
        inleft -= skip;
        continue;
      }
    }
    if (!grow) {
      std::free(buf);
      *error = code;
      return Outcome::failed;
    }
    if (cap > UINT32_MAX / 2) {
      std::free(buf);
      return Outcome::no_memory;
    }
    char *bigger = static_cast<char *>(guarded_realloc_product(buf, static_cast<uint32_t>(cap), 2));
    if (bigger == nullptr) {
      std::free(buf);
      return Outcome::no_memory;
    }
    buf = bigger;
    cap *= 2;
  }
  std::memset(buf + used, 0, terminator);
  *out = buf;
  *out_len = used;
  return Outcome::ok;
}

}  // namespace

int charset__codeset_to_utf8(const char *codeset, const char *text, char **out) {
  static const char kNoMemory[] = "Out of memory processing string to UTF8\n";
  iconv_t cd = iconv_open(kUtf16, codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    translation_error(errno);
    return -1;
  }
  char *units = nullptr;
  size_t unit_bytes = 0;
  int error = 0;
  Outcome got = run_converter(cd, text, std::strlen(text), 0, false, &units, &unit_bytes, &error);
  iconv_close(cd);
  if (got == Outcome::no_memory) {
    std::fputs(kNoMemory, stderr);
    return -1;
  }
  if (got == Outcome::failed) {
    translation_error(error);
    return -1;
  }
  // The converter wrote whole units into a block from the allocator, aligned for any type.
  const uint16_t *u = reinterpret_cast<const uint16_t *>(units);
  const size_t n = unit_bytes / 2;
  const uint64_t length = encode_utf8(u, n, nullptr);
  uint8_t *utf8 = length < UINT32_MAX ? static_cast<uint8_t *>(guarded_malloc(static_cast<uint32_t>(length + 1))) : nullptr;
  if (utf8 == nullptr) {
    std::free(units);
    std::fputs(kNoMemory, stderr);
    return -1;
  }
  encode_utf8(u, n, utf8);
  utf8[length] = 0;
  std::free(units);
  *out = reinterpret_cast<char *>(utf8);
  return 0;
}

int charset__utf8_to_codeset(const char *codeset, const char *text, char **out) {
  *out = nullptr;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  const uint64_t n = decode_utf8(s, nullptr);
  uint16_t *units = n < UINT32_MAX ? static_cast<uint16_t *>(guarded_malloc_product(static_cast<uint32_t>(n + 1), 2)) : nullptr;
  if (units == nullptr) {
    std::fputs("Out of memory processing string from UTF8 to UNICODE16\n", stderr);
    return -1;
  }
  decode_utf8(s, units);
  units[n] = 0;

  iconv_t cd = iconv_open(codeset, kUtf16);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    translation_error(errno);
    std::free(units);
    return -1;
  }
  char *local = nullptr;
  size_t length = 0;
  int error = 0;
  Outcome got = run_converter(cd, reinterpret_cast<const char *>(units), static_cast<size_t>(n) * 2, 1, true, &local,
                              &length, &error);
  iconv_close(cd);
  std::free(units);
  if (got == Outcome::no_memory) {
    std::fputs("Out of memory processing string to local charset\n", stderr);
    return -1;
  }
  if (got == Outcome::failed) {
    translation_error(error);
    return -1;
  }
  *out = local;
  return 0;
}

int charset__utf8_to_codeset_exact(const char *codeset, const char *text, char **out) {
  *out = nullptr;
  char *local = nullptr;
  if (charset__utf8_to_codeset(codeset, text, &local) != 0) return -1;
  // A substitute, a malformed sequence or a lossy mapping all show as a text that reads back
  // differently.
  char *back = nullptr;
  if (charset__codeset_to_utf8(codeset, local, &back) != 0) {
    std::free(local);
    return -1;
  }
  const bool same = std::strcmp(back, text) == 0;
  std::free(back);
  if (!same) {
    translation_error(EILSEQ);
    std::free(local);
    return -1;
  }
  *out = local;
  return 0;
}

int charset__local_to_utf8(const char *text, char **out) {
  char codeset[64];
  local_codeset(codeset, sizeof codeset);
  return charset__codeset_to_utf8(codeset, text, out);
}

int charset__utf8_to_local(const char *text, char **out) {
  char codeset[64];
  local_codeset(codeset, sizeof codeset);
  return charset__utf8_to_codeset(codeset, text, out);
}

int charset__utf8_to_local_exact(const char *text, char **out) {
  char codeset[64];
  local_codeset(codeset, sizeof codeset);
  return charset__utf8_to_codeset_exact(codeset, text, out);
}

size_t charset__utf8_byte_order_mark_length(const char *text, size_t length) {
  return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}
