/*
 * Checks the window generators and the parser that turns text such as "hann;tukey(0.5)" into a
 * list of windows. The generators are compared with short tables of values and with references(),
 * a second implementation of the formulas, and most of these comparisons demand the exact float.
 * Parser tests go through parse(), which copies the result into Entry values so that whole lists
 * can be compared at once. The last test repeats some of the parsing under a locale with a decimal
 * comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "encoder/window.h"
#include "support/comma_locale.h"

namespace {

// The buffer holds exactly L samples, so gen must write no further than that. It starts zeroed, so
// a skipped sample reads as 0.
std::vector<float> make(void (*gen)(float *, int32_t), int32_t L) {
  std::vector<float> w(L);
  gen(w.data(), L);
  return w;
}

// ------------------------------------------------------------------------------------------
// Window values
// ------------------------------------------------------------------------------------------

TEST(Window, KnownValues) {
  // The number of values is also the window length. In "bartlett 6" the divisor is 5, so samples 2
  // and 3 are both 0.8 and an even length has no sample at 1. With one sample, L - 1 is 0 and the
  // cosine formula would divide by it, so 1 is expected instead.
  struct Case {
    const char *name;
    void (*gen)(float *, int32_t);
    std::vector<double> values;
  } cases[] = {
      {"bartlett 6", VELL__apodization_bartlett, {0, 0.4, 0.8, 0.8, 0.4, 0}},
      {"bartlett 5", VELL__apodization_bartlett, {0, 0.5, 1, 0.5, 0}},
      {"triangle 4", VELL__apodization_triangle, {0.5, 1, 0.75, 0.25}},
      {"triangle 5", VELL__apodization_triangle, {1.0 / 3, 2.0 / 3, 1, 2.0 / 3, 1.0 / 3}},
      {"rectangle 3", VELL__apodization_rectangle, {1, 1, 1}},
      {"welch 5", VELL__apodization_welch, {0, 0.75, 1, 0.75, 0}},
      {"connes 5", VELL__apodization_connes, {0, 0.5625, 1, 0.5625, 0}},
      {"one sample", VELL__apodization_hann, {1}},
  };
  for (const Case &c : cases) {
    const auto w = make(c.gen, (int32_t)c.values.size());
    for (size_t n = 0; n < c.values.size(); n++)
      EXPECT_EQ(w[n], (float)c.values[n]) << c.name << " n=" << n;
  }
}

TEST(Window, TukeyHalfAt4096) {
  std::vector<float> w(4096);
  VELL__apodization_tukey(w.data(), 4096, 0.5f);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[4095], 0.0f);
  // By the taper formula in references(), 0.5 / 2 * 4096 - 1 = 1023, so the rise reaches 1 at
  // sample 1023 and the fall starts from 1 at 4096 - 1023 - 1 = 3072. Both ends of the flat part
  // are included.
  for (int n = 1023; n <= 3072; n++) ASSERT_EQ(w[n], 1.0f) << n;
  // One sample before the flat part the taper is about 0.000002 below 1, still distinct in float,
  // which pins the exact end of the taper.
  EXPECT_GT(w[1022], 0.99f);
  EXPECT_LT(w[1022], 1.0f);
  for (int n = 0; n < 1023; n++) ASSERT_LE(w[n], w[n + 1]) << n;  // a rising taper
}

// A fraction of 0 or less gives the rectangle and a fraction of 1 gives the Hann window, equal
// sample for sample.
TEST(Window, TukeyLimitsAndBartlettHannShape) {
  const int32_t L = 257;
  std::vector<float> w(L);
  VELL__apodization_tukey(w.data(), L, 0.0f);
  EXPECT_EQ(w, make(VELL__apodization_rectangle, L));
  VELL__apodization_tukey(w.data(), L, -1.0f);
  EXPECT_EQ(w, make(VELL__apodization_rectangle, L));
  VELL__apodization_tukey(w.data(), L, 1.0f);
  EXPECT_EQ(w, make(VELL__apodization_hann, L));
  // A fraction too small for a taper of two samples leaves the rectangle.
  VELL__apodization_tukey(w.data(), L, 0.01f);
  // Here 0.01 / 2 * 257 is about 1.285, cut to 1, and less 1 leaves a taper length of 0. The
  // buffer still held the Hann window before the call, so a sample left unwritten would show.
  EXPECT_EQ(w, make(VELL__apodization_rectangle, L));

  // The terms give 0.62 - 0.24 - 0.38 = 0 at the ends and 0.62 + 0.38 = 1 in the middle, sample
  // 128. The float coefficients need not cancel exactly, hence the tolerance.
  const auto bh = make(VELL__apodization_bartlett_hann, L);
  EXPECT_NEAR(bh[0], 0.0f, 1e-7);
  EXPECT_NEAR(bh[L - 1], 0.0f, 1e-7);
  EXPECT_NEAR(bh[L / 2], 1.0f, 1e-7);
}

// Each kind recomputed here from its defining formula: double arithmetic, coefficients as the
// float nearest their decimal value, one rounding to float at the end.
double c(double k, int n, int N) { return std::cos(2.0 * k * std::numbers::pi * n / N); }
// Widening first keeps an expression such as f(0.3f) / 2 * L in double, where the bare float would
// be divided and multiplied as float.
double f(float coefficient) { return coefficient; }

// One window kind with the settings passed to the library and the formula its output must equal.
struct Reference {
  const char *name;
  VELL__Apodization apodization;
  // False when even lengths are not mirror images; odd lengths are checked for symmetry either
  // way.
  bool symmetric;
  // Returns the unrounded double; the caller does the single rounding to float.
  std::function<double(int n, int L)> value;
};

// The table is built on the first call and lives until the program ends, so tests may keep
// references into it. A new row also needs the count in EveryKindMatchesItsFormula raised.
const std::vector<Reference> &references() {
  static const std::vector<Reference> refs = {
      {"bartlett", {VELL__APODIZATION_BARTLETT, 0}, true,
       [](int n, int L) {
         // The last sample of the rising half. For L = 6 it is 2, for L = 5 it is 2 as well, the
         // centre, where 2 * 2 / 4 = 1.
         const int N = L - 1, bound = L % 2 ? N / 2 : L / 2 - 1;
         return n <= bound ? 2.0 * n / N : 2.0 - 2.0 * n / N;
       }},
      {"bartlett_hann", {VELL__APODIZATION_BARTLETT_HANN, 0}, true,
       [](int n, int L) {
         const double x = (double)n / (L - 1);
         return f(0.62f) - f(0.48f) * std::fabs(x - 0.5) +
                f(0.38f) * std::cos(2.0 * std::numbers::pi * (x - 0.5));
       }},
      {"blackman", {VELL__APODIZATION_BLACKMAN, 0}, true,
       [](int n, int L) { return f(0.42f) - f(0.5f) * c(1, n, L - 1) + f(0.08f) * c(2, n, L - 1); }},
      {"blackman_harris_4term_92db", {VELL__APODIZATION_BLACKMAN_HARRIS_4TERM_92DB, 0}, true,
       [](int n, int L) {
         const int N = L - 1;
         return f(0.35875f) - f(0.48829f) * c(1, n, N) + f(0.14128f) * c(2, n, N) -
                f(0.01168f) * c(3, n, N);
       }},
      {"connes", {VELL__APODIZATION_CONNES, 0}, true,
       [](int n, int L) {
         // Maps the samples onto -1 to 1 around the centre, so both ends come out as 0.
         const double h = (L - 1) / 2.0, k = (n - h) / h;
         return (1 - k * k) * (1 - k * k);
       }},
      {"flattop", {VELL__APODIZATION_FLATTOP, 0}, true,
       [](int n, int L) {
         // The terms are not scaled to a peak of 1: at the centre of an odd length they add up to
         // about 4.64.
         const int N = L - 1;
         return f(1.0f) - f(1.93f) * c(1, n, N) + f(1.29f) * c(2, n, N) - f(0.388f) * c(3, n, N) +
                f(0.0322f) * c(4, n, N);
       }},
      {"gauss(0.25)", {VELL__APODIZATION_GAUSS, 0.25f}, true,
       [](int n, int L) {
         // The parameter is the deviation as a fraction of the half length. With 0.25 the ends lie
         // at k = -4 and 4, where the value is exp(-8), about 0.0003.
         const double h = (L - 1) / 2.0, k = (n - h) / (f(0.25f) * h);
         return std::exp(-0.5 * k * k);
       }},
      {"hamming", {VELL__APODIZATION_HAMMING, 0}, true,
       [](int n, int L) { return f(0.54f) - f(0.46f) * c(1, n, L - 1); }},
      {"hann", {VELL__APODIZATION_HANN, 0}, true,
       [](int n, int L) { return 0.5 - 0.5 * c(1, n, L - 1); }},
      {"kaiser_bessel", {VELL__APODIZATION_KAISER_BESSEL, 0}, true,
       [](int n, int L) {
         const int N = L - 1;
         return f(0.402f) - f(0.498f) * c(1, n, N) + f(0.098f) * c(2, n, N) - f(0.001f) * c(3, n, N);
       }},
      {"nuttall", {VELL__APODIZATION_NUTTALL, 0}, true,
       [](int n, int L) {
         const int N = L - 1;
         return f(0.3635819f) - f(0.4891775f) * c(1, n, N) + f(0.1365995f) * c(2, n, N) -
                f(0.0106411f) * c(3, n, N);
       }},
      {"rectangle", {VELL__APODIZATION_RECTANGLE, 0}, true, [](int, int) { return 1.0; }},
      {"triangle", {VELL__APODIZATION_TRIANGLE, 0}, false,
       [](int n, int L) {
         // Counts samples from 1, so the first is above 0. An even length is lopsided: L = 4 gives
         // 0.5, 1, 0.75, 0.25.
         const int m = n + 1;
         if (L % 2) return m <= (L + 1) / 2 ? 2.0 * m / (L + 1) : 2.0 * (L - m + 1) / (L + 1);
         return m <= L / 2 ? 2.0 * m / L : (2.0 * (L - m) + 1) / L;
       }},
      {"tukey(0.3)", {VELL__APODIZATION_TUKEY, 0.3f}, true,
       [](int n, int L) {
         // Index of the last rising sample. For L = 16, 0.15 * 16 = 2.4 is cut to 2, giving 1.
         const int Np = (int)(f(0.3f) / 2 * L) - 1;
         if (n <= Np) return 0.5 - 0.5 * std::cos(std::numbers::pi * n / Np);
         // Continues the cosine from its peak. For L = 16 and Np = 1, sample 14 gives 1 and sample
         // 15 gives 0.
         if (n >= L - Np - 1) return 0.5 - 0.5 * std::cos(std::numbers::pi * (n - (L - Np - 1) + Np) / Np);
         return 1.0;
       }},
      {"welch", {VELL__APODIZATION_WELCH, 0}, true,
       [](int n, int L) {
         const double h = (L - 1) / 2.0, k = (n - h) / h;
         return 1 - k * k;
       }},
  };
  return refs;
}

TEST(Window, EveryKindMatchesItsFormula) {
  ASSERT_EQ(references().size(), 15u);
  for (const Reference &ref : references()) {
    // 17 is the one odd length here, so it alone puts the triangle through the mirror check below.
    for (int L : {16, 17, 1000, 4096}) {
      std::vector<float> w(L);
      VELL__apodization_compute(&ref.apodization, w.data(), L);
      for (int n = 0; n < L; n++)
        ASSERT_EQ(w[n], (float)ref.value(n, L)) << ref.name << " L=" << L << " n=" << n;
      if (ref.symmetric || L % 2) {
        // Mirrored samples come from different cosine arguments and may round differently, so they
        // are compared with a tolerance.
        for (int n = 0; n < L; n++)
          ASSERT_NEAR(w[n], w[L - 1 - n], 1e-6) << ref.name << " L=" << L << " n=" << n;
      }
    }
  }
}

TEST(Window, ComputeFallsBackToHannAndWritesNothingForEmpty) {
  const VELL__Apodization odd = {(VELL__ApodizationKind)99, 0.0f};
  std::vector<float> w(64);
  VELL__apodization_compute(&odd, w.data(), 64);
  EXPECT_EQ(w, make(VELL__apodization_hann, 64));

  // With a length of 0 or below, a write to even the first sample would change this value.
  float sentinel = 7.0f;
  for (const Reference &ref : references()) {
    VELL__apodization_compute(&ref.apodization, &sentinel, 0);
    VELL__apodization_compute(&ref.apodization, &sentinel, -5);
  }
  EXPECT_EQ(sentinel, 7.0f);
}

// ------------------------------------------------------------------------------------------
// Specification text
// ------------------------------------------------------------------------------------------

struct Entry {
  VELL__ApodizationKind kind;
  // parse() sets this to 0 for kinds that take no parameter.
  float parameter;
};
// Expected whenever no item in the text is accepted, including empty and null text.
const std::vector<Entry> kDefault = {{VELL__APODIZATION_TUKEY, 0.5f}};

// Runs the parser, checks that it succeeds with a count in range, and returns the entries in
// order.
std::vector<Entry> parse(const char *spec) {
  VELL__Apodization list[VELL__MAX_APODIZATIONS];
  // A starting value far above the limit, so a parser that never sets the count fails the range
  // check.
  unsigned count = 12345;
  EXPECT_TRUE(VELL__apodization_parse(spec, list, &count));
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, VELL__MAX_APODIZATIONS);
  std::vector<Entry> out;
  // The checks above do not stop the function, so the second condition keeps a wrong count from
  // reading past the array.
  for (unsigned i = 0; i < count && i < VELL__MAX_APODIZATIONS; i++) {
    // The parameter matters only to gauss and tukey.
    const bool has_parameter = list[i].kind == VELL__APODIZATION_GAUSS || list[i].kind == VELL__APODIZATION_TUKEY;
    out.push_back({list[i].kind, has_parameter ? list[i].parameter : 0.0f});
  }
  return out;
}

// Parameters must match exactly, so the parser has to deliver the same float as the literal in the
// test.
bool operator==(const Entry &a, const Entry &b) { return a.kind == b.kind && a.parameter == b.parameter; }
std::ostream &operator<<(std::ostream &os, const Entry &e) { return os << "{" << e.kind << "," << e.parameter << "}"; }

TEST(ApodizationParse, Table) {
  const auto T = VELL__APODIZATION_TUKEY, G = VELL__APODIZATION_GAUSS;
  // The rows fix the accepted ranges: tukey takes 0 to 1 with both ends, gauss takes values above
  // 0 up to and including 0.5. Unreadable text counts as 0, so "tukey(x)" is kept while "gauss(x)"
  // is dropped. Names must match exactly, including case and spaces.
  struct Case {
    const char *spec;
    std::vector<Entry> expected;
  } cases[] = {
      {"tukey(0.5)", {{T, 0.5f}}},
      {"tukey(0)", {{T, 0.0f}}},
      {"tukey(1)", {{T, 1.0f}}},
      {"tukey(1.5)", kDefault},
      {"tukey(-0.1)", kDefault},
      {"tukey(x)", {{T, 0.0f}}},  // nothing readable counts as 0
      {"tukey(5e-1)", {{T, 0.5f}}},
      {"tukey(0.25", {{T, 0.25f}}},     // what follows the number is not examined
      {"tukey(0.25]]", {{T, 0.25f}}},
      {"tukey(1.00000001)", {{T, 1.0f}}},  // compared once rounded to float
      {"tukey(1e999)", kDefault},
      {"tukey(nan)", kDefault},
      {"tukey()", kDefault},  // too short to hold a number
      {"gauss(0.5)", {{G, 0.5f}}},
      {"gauss(0.125);tukey(.75)", {{G, 0.125f}, {T, 0.75f}}},
      {"gauss(0.6)", kDefault},
      {"gauss(0)", kDefault},
      {"gauss(x)", kDefault},
      {"gauss()", kDefault},
      {"gauss(-inf)", kDefault},
      {"hann;;welch", {{VELL__APODIZATION_HANN, 0}, {VELL__APODIZATION_WELCH, 0}}},
      {";hann;", {{VELL__APODIZATION_HANN, 0}}},
      {"Hann", kDefault},
      {" hann", kDefault},
      {"hann ", kDefault},
      {"han", kDefault},
      {"hanning", kDefault},
      {"", kDefault},
      {nullptr, kDefault},
      {"rectangle;bogus;triangle",
       {{VELL__APODIZATION_RECTANGLE, 0}, {VELL__APODIZATION_TRIANGLE, 0}}},
  };
  for (const Case &c : cases) EXPECT_EQ(parse(c.spec), c.expected) << (c.spec ? c.spec : "(null)");
}

// Covers the names without a parameter, first one at a time and then joined into one list, which
// must keep their order. The 13 items stay below the limit of 32.
TEST(ApodizationParse, EveryPlainName) {
  const struct {
    const char *name;
    VELL__ApodizationKind kind;
  } names[] = {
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
  std::string all;
  std::vector<Entry> expected;
  for (const auto &n : names) {
    EXPECT_EQ(parse(n.name), (std::vector<Entry>{{n.kind, 0}})) << n.name;
    all += std::string(n.name) + ";";
    expected.push_back({n.kind, 0});
  }
  EXPECT_EQ(parse(all.c_str()), expected);
}

TEST(ApodizationParse, StopsAtThirtyTwoEntries) {
  std::string spec;
  for (int i = 0; i < 40; i++) spec += "welch;";
  EXPECT_EQ(parse(spec.c_str()).size(), 32u);

  // Items after the 32nd entry are not read at all.
  spec.clear();
  for (int i = 0; i < 32; i++) spec += "hann;";
  // A valid item in 33rd place, so only the limit can keep it out of the result.
  spec += "gauss(0.1)";
  const auto list = parse(spec.c_str());
  ASSERT_EQ(list.size(), 32u);
  for (const Entry &e : list) EXPECT_EQ(e.kind, VELL__APODIZATION_HANN);

  // Dropped items do not count toward the limit.
  spec.clear();
  for (int i = 0; i < 40; i++) spec += "nope;";
  spec += "blackman";
  EXPECT_EQ(parse(spec.c_str()), (std::vector<Entry>{{VELL__APODIZATION_BLACKMAN, 0}}));
}

// Each output pointer is null in turn while the other is valid, so each check is tested by itself.
TEST(ApodizationParse, RefusesNullOutputs) {
  VELL__Apodization list[VELL__MAX_APODIZATIONS];
  unsigned count = 0;
  EXPECT_FALSE(VELL__apodization_parse("hann", nullptr, &count));
  EXPECT_FALSE(VELL__apodization_parse("hann", list, nullptr));
}

// Window lists are written with '.', so a locale whose decimal separator is ',' must not change
// how they read.
class CommaLocale : public ::testing::Test {
 protected:
  // The skip ends SetUp and the test body does not run, but TearDown still does.
  void SetUp() override {
    comma_ = std::make_unique<CommaDecimalLocale>();
    if (!comma_->active()) GTEST_SKIP() << "no locale with a decimal comma: " << comma_->why();
  }
  void TearDown() override { comma_.reset(); }

 private:
  std::unique_ptr<CommaDecimalLocale> comma_;
};

TEST_F(CommaLocale, NumbersReadWithPoint) {
  // The locale is in force: the plain conversion stops at the point.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);
  // If the numbers were cut at the point, tukey would read 0 and gauss would be dropped for its 0,
  // so the list would visibly differ.
  EXPECT_EQ(parse("tukey(0.25);gauss(0.125)"),
            (std::vector<Entry>{{VELL__APODIZATION_TUKEY, 0.25f}, {VELL__APODIZATION_GAUSS, 0.125f}}));
  // A comma is no decimal separator in a window list: the number ends before it.
  EXPECT_EQ(parse("tukey(0,75)"), (std::vector<Entry>{{VELL__APODIZATION_TUKEY, 0.0f}}));
}

}  // namespace
