// Window values are evaluated in double precision and rounded once to float; decimal
// coefficients enter as the float nearest to them, so every encoder computes the same windows.
#include "window.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A one-sample window is all weight; it also keeps N = L - 1 from being 0 in a divisor.
bool trivial_window(float *window, int32_t L) {
  if (L <= 0) return true;
  if (L == 1) {
    window[0] = 1.0f;
    return true;
  }
  return false;
}

// The cosine-sum windows: c0 - c1*cos(2πn/N) + c2*cos(4πn/N) - c3*cos(6πn/N) + c4*cos(8πn/N).
// Only the terms that a window has are evaluated, in that order, each coefficient being the
// float nearest to its decimal value.
void cosine_sum(float *window, int32_t L, int terms, float c0, float c1, float c2 = 0.0f,
                float c3 = 0.0f, float c4 = 0.0f) {
  if (trivial_window(window, L)) return;
  const int32_t N = L - 1;
  for (int32_t n = 0; n < L; n++) {
    double w = (double)c0 - (double)c1 * std::cos(2.0 * kPi * n / N);
    if (terms > 2) w += (double)c2 * std::cos(4.0 * kPi * n / N);
    if (terms > 3) w -= (double)c3 * std::cos(6.0 * kPi * n / N);
    if (terms > 4) w += (double)c4 * std::cos(8.0 * kPi * n / N);
    window[n] = (float)w;
  }
}

}  // namespace

void VELL__apodization_bartlett(float *window, int32_t L) {
  if (trivial_window(window, L)) return;
  const int32_t N = L - 1;
  const int32_t rise_end = (L & 1) ? N / 2 : L / 2 - 1;
  for (int32_t n = 0; n < L; n++)
    window[n] = (float)(n <= rise_end ? 2.0 * n / N : 2.0 - 2.0 * n / N);
}

void VELL__apodization_bartlett_hann(float *window, int32_t L) {
  if (trivial_window(window, L)) return;
  const int32_t N = L - 1;
  for (int32_t n = 0; n < L; n++) {
    const double x = (double)n / N;
    window[n] = (float)((double)0.62f - (double)0.48f * std::fabs(x - 0.5) +
                        (double)0.38f * std::cos(2.0 * kPi * (x - 0.5)));
  }
}

void VELL__apodization_blackman(float *window, int32_t L) {
  cosine_sum(window, L, 3, 0.42f, 0.5f, 0.08f);
}

void VELL__apodization_blackman_harris_4term_92db(float *window, int32_t L) {
  cosine_sum(window, L, 4, 0.35875f, 0.48829f, 0.14128f, 0.01168f);
}

void VELL__apodization_connes(float *window, int32_t L) {
  if (trivial_window(window, L)) return;
  const double half = (L - 1) / 2.0;
  for (int32_t n = 0; n < L; n++) {
    const double k = (n - half) / half;
    const double t = 1.0 - k * k;
    window[n] = (float)(t * t);
  }
}

void VELL__apodization_flattop(float *window, int32_t L) {
  cosine_sum(window, L, 5, 1.0f, 1.93f, 1.29f, 0.388f, 0.0322f);
}

void VELL__apodization_gauss(float *window, int32_t L, float stddev) {
  if (trivial_window(window, L)) return;
  const double half = (L - 1) / 2.0;
  for (int32_t n = 0; n < L; n++) {
    const double k = (n - half) / ((double)stddev * half);
    window[n] = (float)std::exp(-0.5 * k * k);
  }
}

void VELL__apodization_hamming(float *window, int32_t L) { cosine_sum(window, L, 2, 0.54f, 0.46f); }

void VELL__apodization_hann(float *window, int32_t L) { cosine_sum(window, L, 2, 0.5f, 0.5f); }

void VELL__apodization_kaiser_bessel(float *window, int32_t L) {
  cosine_sum(window, L, 4, 0.402f, 0.498f, 0.098f, 0.001f);
}

void VELL__apodization_nuttall(float *window, int32_t L) {
  cosine_sum(window, L, 4, 0.3635819f, 0.4891775f, 0.1365995f, 0.0106411f);
}

void VELL__apodization_rectangle(float *window, int32_t L) {
  for (int32_t n = 0; n < L; n++) window[n] = 1.0f;
}

void VELL__apodization_triangle(float *window, int32_t L) {
  if (L <= 0) return;
  for (int32_t m = 1; m <= L; m++) {
    double w;
    if (L & 1)
      w = m <= (L + 1) / 2 ? 2.0 * m / (L + 1.0) : 2.0 * (L - m + 1) / (L + 1.0);
    else
      w = m <= L / 2 ? 2.0 * m / L : (2.0 * (L - m) + 1.0) / L;
    window[m - 1] = (float)w;
  }
}

void VELL__apodization_tukey(float *window, int32_t L, float p) {
  if (p <= 0.0f) {
    VELL__apodization_rectangle(window, L);
    return;
  }
  if (!(p < 1.0f)) {  // NaN counts as out of range too
    VELL__apodization_hann(window, L);
    return;
  }
  if (trivial_window(window, L)) return;
  // p / 2 * L is exact in double (a 24-bit fraction times a 31-bit length), so the taper
  // length is the true truncation.
  const int32_t Np = (int32_t)((double)p / 2.0 * L) - 1;
  VELL__apodization_rectangle(window, L);
  if (Np <= 0) return;
  for (int32_t n = 0; n <= Np; n++) {
    window[n] = (float)(0.5 - 0.5 * std::cos(kPi * n / Np));
    window[L - Np - 1 + n] = (float)(0.5 - 0.5 * std::cos(kPi * (n + Np) / Np));
  }
}

void VELL__apodization_welch(float *window, int32_t L) {
  if (trivial_window(window, L)) return;
  const double half = (L - 1) / 2.0;
  for (int32_t n = 0; n < L; n++) {
    const double k = (n - half) / half;
    window[n] = (float)(1.0 - k * k);
  }
}

void VELL__apodization_compute(const VELL__Apodization *a, float *window, int32_t L) {
  switch (a->kind) {
    case VELL__APODIZATION_BARTLETT: VELL__apodization_bartlett(window, L); break;
    case VELL__APODIZATION_BARTLETT_HANN: VELL__apodization_bartlett_hann(window, L); break;
    case VELL__APODIZATION_BLACKMAN: VELL__apodization_blackman(window, L); break;
    case VELL__APODIZATION_BLACKMAN_HARRIS_4TERM_92DB:
      VELL__apodization_blackman_harris_4term_92db(window, L);
      break;
    case VELL__APODIZATION_CONNES: VELL__apodization_connes(window, L); break;
    case VELL__APODIZATION_FLATTOP: VELL__apodization_flattop(window, L); break;
    case VELL__APODIZATION_GAUSS: VELL__apodization_gauss(window, L, a->parameter); break;
    case VELL__APODIZATION_HAMMING: VELL__apodization_hamming(window, L); break;
    case VELL__APODIZATION_KAISER_BESSEL: VELL__apodization_kaiser_bessel(window, L); break;
    case VELL__APODIZATION_NUTTALL: VELL__apodization_nuttall(window, L); break;
    case VELL__APODIZATION_RECTANGLE: VELL__apodization_rectangle(window, L); break;
    case VELL__APODIZATION_TRIANGLE: VELL__apodization_triangle(window, L); break;
    case VELL__APODIZATION_TUKEY: VELL__apodization_tukey(window, L, a->parameter); break;
    case VELL__APODIZATION_WELCH: VELL__apodization_welch(window, L); break;
    case VELL__APODIZATION_HANN:
    default: VELL__apodization_hann(window, L); break;
  }
}

namespace {

// The plain names, matched by exact length and text.
struct NamedKind {
  const char *name;
  VELL__ApodizationKind kind;
};
constexpr NamedKind kPlainKinds[] = {
    {"bartlett", VELL__APODIZATION_BARTLETT},
    {"bartlett_hann", VELL__APODIZATION_BARTLETT_HANN},
    {"blackman", VELL__APODIZATION_BLACKMAN},
    {"blackman_harris_4term_92db", VELL__APODIZATION_BLACKMAN_HARRIS_4TERM_92DB},
    {"connes", VELL__APODIZATION_CONNES},
    {"flattop", VELL__APODIZATION_FLATTOP},
    {"hamming", VELL__APODIZATION_HAMMING},
    {"hann", VELL__APODIZATION_HANN},
    {"kaiser_bessel", VELL__APODIZATION_KAISER_BESSEL},
    {"nuttall", VELL__APODIZATION_NUTTALL},
    {"rectangle", VELL__APODIZATION_RECTANGLE},
    {"triangle", VELL__APODIZATION_TRIANGLE},
    {"welch", VELL__APODIZATION_WELCH},
};

// Reads a number the way strtod does in the "C" locale: window lists are written with '.'
// whatever locale the program runs in, so "tukey(0.5)" must not turn into 0 under a locale
// whose decimal separator is ','. Nothing readable gives 0.
double read_number(const char *text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (c_locale != (locale_t)0) return strtod_l(text, nullptr, c_locale);
  // Without a locale object: the locale-free reader, after strtod's leading blanks and '+'.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  if (*text == '+' && text[1] != '-') text++;
  double value = 0.0;
  const auto result = std::from_chars(text, text + std::strlen(text), value);
  if (result.ec == std::errc::result_out_of_range) return HUGE_VAL;
  return result.ec == std::errc() ? value : 0.0;
}

// The parameter as a float, or false when it lies outside [low, high] (NaN included). The range
// test on the double comes first so that no out-of-range value is ever narrowed.
bool parameter_in(double value, float low, float high, bool low_open, float *out) {
  if (!(value >= -1.0 && value <= 2.0)) return false;
  const float f = (float)value;
  if (low_open ? !(f > low) : !(f >= low)) return false;
  if (!(f <= high)) return false;
  *out = f;
  return true;
}

}  // namespace

bool VELL__apodization_parse(const char *spec, VELL__Apodization list[VELL__MAX_APODIZATIONS],
                             unsigned *count) {
  if (list == nullptr || count == nullptr) return false;
  unsigned n = 0;
  const char *item = spec != nullptr ? spec : "";
  for (;;) {
    const char *end = std::strchr(item, ';');
    const size_t len = end != nullptr ? (size_t)(end - item) : std::strlen(item);
    bool matched = false;
    for (const NamedKind &k : kPlainKinds) {
      if (std::strlen(k.name) == len && std::memcmp(k.name, item, len) == 0) {
        list[n++] = {k.kind, 0.0f};
        matched = true;
        break;
      }
    }
    float value;
    // The number runs from after the '(' and stops at the first character that cannot be part
    // of it, the ')' or at worst the ';' that ends the item.
    if (!matched && len >= 8 && std::memcmp(item, "gauss(", 6) == 0) {
      if (parameter_in(read_number(item + 6), 0.0f, 0.5f, true, &value))
        list[n++] = {VELL__APODIZATION_GAUSS, value};
    } else if (!matched && len >= 8 && std::memcmp(item, "tukey(", 6) == 0) {
      if (parameter_in(read_number(item + 6), 0.0f, 1.0f, false, &value))
        list[n++] = {VELL__APODIZATION_TUKEY, value};
    }
    if (n == VELL__MAX_APODIZATIONS || end == nullptr) break;
    item = end + 1;
  }
  if (n == 0) list[n++] = {VELL__APODIZATION_TUKEY, 0.5f};
  *count = n;
  return true;
}
