// Apodization windows that weight a block before its autocorrelation, the encoder's list of
// them, and the parser of the list's text form ("tukey(0.5);hann;...").
#ifndef LIBVELL_WINDOW_H
#define LIBVELL_WINDOW_H

#include <cstdint>

enum VELL__ApodizationKind : uint32_t {
  VELL__APODIZATION_BARTLETT = 0,
  VELL__APODIZATION_BARTLETT_HANN = 1,
  VELL__APODIZATION_BLACKMAN = 2,
  VELL__APODIZATION_BLACKMAN_HARRIS_4TERM_92DB = 3,
  VELL__APODIZATION_CONNES = 4,
  VELL__APODIZATION_FLATTOP = 5,
  VELL__APODIZATION_GAUSS = 6,
  VELL__APODIZATION_HAMMING = 7,
  VELL__APODIZATION_HANN = 8,
  VELL__APODIZATION_KAISER_BESSEL = 9,
  VELL__APODIZATION_NUTTALL = 10,
  VELL__APODIZATION_RECTANGLE = 11,
  VELL__APODIZATION_TRIANGLE = 12,
  VELL__APODIZATION_TUKEY = 13,
  VELL__APODIZATION_WELCH = 14
};

struct VELL__Apodization {
  VELL__ApodizationKind kind;
  float parameter;  // standard deviation of gauss, taper fraction of tukey, else unused
};

constexpr uint32_t VELL__MAX_APODIZATIONS = 32;

// Window generators: each fills window[0..L-1]; L <= 0 writes nothing and a one-sample window
// is 1 for every kind.
void VELL__apodization_bartlett(float *window, int32_t L);
void VELL__apodization_bartlett_hann(float *window, int32_t L);
void VELL__apodization_blackman(float *window, int32_t L);
void VELL__apodization_blackman_harris_4term_92db(float *window, int32_t L);
void VELL__apodization_connes(float *window, int32_t L);
void VELL__apodization_flattop(float *window, int32_t L);
void VELL__apodization_gauss(float *window, int32_t L, float stddev);
void VELL__apodization_hamming(float *window, int32_t L);
void VELL__apodization_hann(float *window, int32_t L);
void VELL__apodization_kaiser_bessel(float *window, int32_t L);
void VELL__apodization_nuttall(float *window, int32_t L);
void VELL__apodization_rectangle(float *window, int32_t L);
void VELL__apodization_triangle(float *window, int32_t L);
void VELL__apodization_tukey(float *window, int32_t L, float p);
void VELL__apodization_welch(float *window, int32_t L);

// Fills window[0..L-1] with the entry's window (its parameter for gauss and tukey); a kind
// outside 0..14 gets the hann window.
void VELL__apodization_compute(const VELL__Apodization *apodization, float *window, int32_t L);

// Parses a ';'-separated window list into list[0..*count-1]. Names match exactly and
// case-sensitively; "gauss(s)" needs 0 < s <= 0.5 and "tukey(p)" 0 <= p <= 1, their numbers
// read with '.' as the decimal separator whatever the current locale. Unknown, empty or
// out-of-range items are dropped; at most 32 entries are taken. When none remains the list is
// the single default entry tukey(0.5). A null spec counts as empty text. Always true; list
// and count must not be null.
bool VELL__apodization_parse(const char *spec, VELL__Apodization list[VELL__MAX_APODIZATIONS],
                             unsigned *count);

#endif
