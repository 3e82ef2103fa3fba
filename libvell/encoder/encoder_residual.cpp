// Residual coding parameters: per-partition magnitude sums, the Rice parameter of every
// partition and the partition order with the smallest estimated size.
#include <cstring>
#include <type_traits>

#include <cpuid.h>
#include <immintrin.h>

#include "bitmath.h"
#include "scalar_kernel.h"
#include "stream_encoder_private.h"

namespace {

inline uint32_t magnitude(int32_t v) {
  const uint32_t u = (uint32_t)v;
  return v < 0 ? 0u - u : u;
}

// Magnitude sums of the finest partitions: the first holds first values, the others each
// values. The 32-bit sums (narrow) wrap modulo 2^32; the narrow form also returns the OR of every
// magnitude, from which the caller tells whether any sum could have wrapped.
template <typename Sum>
inline uint32_t finest_sums(const int32_t *v, uint64_t sums[], uint32_t first, uint32_t each,
                            uint32_t partitions) {
  uint32_t seen = 0;
  for (uint32_t p = 0; p < partitions; p++) {
    const uint32_t count = p == 0 ? first : each;
    Sum sum = 0;
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t m = magnitude(v[i]);
      sum += m;
      if constexpr (sizeof(Sum) == 4) seen |= m;
    }
    sums[p] = sum;
    v += count;
  }
  return seen;
}

// Whether 32-bit sums of partitions of at most each values are exact when no magnitude has a
// bit above those of seen: each < 2^(log2 each + 1) and every magnitude < 2^bits(seen), so every
// sum stays below 2^32 when log2 each + bits(seen) < 32.
inline bool narrow_sums_exact(uint32_t each, uint32_t seen) {
  const uint32_t bits = seen == 0 ? 0 : VELL__floor_log2_32(seen) + 1;
  return VELL__floor_log2_32(each) + bits < 32;
}

// The same in one call for every partition (not one call per partition, whose set-up cost more
// than the sum itself at 16 to 64 values): eight magnitudes per step, lanes added at the end.
__attribute__((target("avx2"))) inline __m256i load8(const int32_t *v) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v));
}

// Adds the magnitudes of eight values to the lanes of acc: eight 32-bit lanes, or four 64-bit
// lanes where sums may pass 2^32. The magnitude of INT32_MIN is 2^31 read as unsigned, which
// the zero extension keeps. The 32-bit form, when watching, also ORs the magnitudes into seen.
template <bool Wide, bool Watch>
__attribute__((target("avx2"))) inline __m256i add_magnitudes(__m256i acc, const int32_t *v,
                                                             [[maybe_unused]] __m256i &seen) {
  const __m256i m = _mm256_abs_epi32(load8(v));
  if constexpr (Wide)
    return _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(m)),
                                                  _mm256_cvtepu32_epi64(_mm256_extracti128_si256(m, 1))));
  if constexpr (Watch) seen = _mm256_or_si256(seen, m);
  return _mm256_add_epi32(acc, m);
}

template <bool Wide>
__attribute__((target("avx2"))) inline uint64_t lanes_total(__m256i x) {
  if constexpr (Wide) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) inline uint32_t lanes_or(__m256i x) {
  __m128i s = _mm_or_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  s = _mm_or_si128(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_or_si128(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// The eight lane sums of each of a0..a7 folded into one vector holding their eight totals.
__attribute__((target("avx2"))) inline __m256i fold8(const __m256i a[8]) {
  const __m256i g0 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
  const __m256i g1 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
  // g0 = [a0..a3 low halves | a0..a3 high halves], g1 likewise for a4..a7.
  return _mm256_add_epi32(_mm256_permute2x128_si256(g0, g1, 0x20), _mm256_permute2x128_si256(g0, g1, 0x31));
}

// The magnitude sum of one partition of count values; the 32-bit form ORs the magnitudes of
// the vector part into seen and those of the tail into seen_tail.
template <bool Wide, bool Watch>
__attribute__((target("avx2"))) inline uint64_t partition_sum_avx2(const int32_t *v, uint32_t count,
                                                                  __m256i &seen,
                                                                  [[maybe_unused]] uint32_t &seen_tail) {
  using Sum = std::conditional_t<Wide, uint64_t, uint32_t>;
  __m256i acc = _mm256_setzero_si256();
  uint32_t i = 0;
  // Four chains, so that the adds overlap; each with its own OR, so that the ORs do too.
  __m256i acc1 = acc, acc2 = acc, acc3 = acc;
  __m256i seen1 = acc, seen2 = acc, seen3 = acc;
  for (; i + 32 <= count; i += 32) {
    acc = add_magnitudes<Wide, Watch>(acc, v + i, seen);
    acc1 = add_magnitudes<Wide, Watch>(acc1, v + i + 8, seen1);
    acc2 = add_magnitudes<Wide, Watch>(acc2, v + i + 16, seen2);
    acc3 = add_magnitudes<Wide, Watch>(acc3, v + i + 24, seen3);
  }
  for (; i + 8 <= count; i += 8) acc = add_magnitudes<Wide, Watch>(acc, v + i, seen);
  if constexpr (Wide) {
    acc = _mm256_add_epi64(_mm256_add_epi64(acc, acc1), _mm256_add_epi64(acc2, acc3));
  } else {
    acc = _mm256_add_epi32(_mm256_add_epi32(acc, acc1), _mm256_add_epi32(acc2, acc3));
    if constexpr (Watch) seen = _mm256_or_si256(_mm256_or_si256(seen, seen1), _mm256_or_si256(seen2, seen3));
  }
  Sum sum = static_cast<Sum>(lanes_total<Wide>(acc));
  for (; i < count; i++) {
    const uint32_t m = magnitude(v[i]);
    sum += m;
    if constexpr (Watch) seen_tail |= m;
  }
  return sum;
}

// Returns the OR of every magnitude when watching (0 otherwise); only the 32-bit sums watch.
template <bool Wide, bool Watch>
__attribute__((target("avx2"))) uint32_t finest_sums_avx2(const int32_t *v, uint64_t sums[],
                                                         uint32_t first, uint32_t each,
                                                         uint32_t partitions) {
  __m256i seen = _mm256_setzero_si256();
  uint32_t seen_tail = 0;
  sums[0] = partition_sum_avx2<Wide, Watch>(v, first, seen, seen_tail);
  v += first;
  uint32_t p = 1;
  if constexpr (!Wide) {
    // Short partitions of whole vectors eight at a time: one chain each, and one fold of the
    // eight lane sums instead of eight horizontal additions. The ORs go to four registers in
    // turn, which keeps their chains as short as those of the sums.
    if (each % 8 == 0) {
      __m256i seen_by[4] = {seen, seen, seen, seen};
      for (; p + 8 <= partitions; p += 8) {
        __m256i acc[8];
        for (int k = 0; k < 8; k++) acc[k] = _mm256_setzero_si256();
        for (uint32_t i = 0; i < each; i += 8) {
          for (int k = 0; k < 8; k++) acc[k] = add_magnitudes<false, Watch>(acc[k], v + k * each + i, seen_by[k % 4]);
        }
        const __m256i totals = fold8(acc);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + p),
                            _mm256_cvtepu32_epi64(_mm256_castsi256_si128(totals)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + p + 4),
                            _mm256_cvtepu32_epi64(_mm256_extracti128_si256(totals, 1)));
        v += 8 * each;
      }
      if constexpr (Watch)
        seen = _mm256_or_si256(_mm256_or_si256(seen_by[0], seen_by[1]), _mm256_or_si256(seen_by[2], seen_by[3]));
    }
  }
  for (; p < partitions; p++, v += each) sums[p] = partition_sum_avx2<Wide, Watch>(v, each, seen, seen_tail);
  if constexpr (!Watch) return 0;
  return lanes_or(seen) | seen_tail;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

VELL_SCALAR_FUNCTION void finest_sums_scalar(const int32_t *v, uint64_t sums[], uint32_t first,
                                             uint32_t each, uint32_t partitions) {
  for (uint32_t p = 0; p < partitions; p++) {
    const uint32_t count = p == 0 ? first : each;
    uint64_t sum = 0;
    VELL_SCALAR_LOOP
    for (uint32_t i = 0; i < count; i++) sum += magnitude(v[i]);
    sums[p] = sum;
    v += count;
  }
}

// The coarser orders down to min, each partition the sum of its two halves one order finer.
void derive_coarser_sums(uint64_t sums[], uint32_t min_partition_order, uint32_t max_partition_order) {
  uint32_t from = 0, to = 1u << max_partition_order;
  for (int o = (int)max_partition_order - 1; o >= (int)min_partition_order; o--) {
    const uint32_t count = 1u << o;
    for (uint32_t i = 0; i < count; i++, from += 2) sums[to++] = sums[from] + sums[from + 1];
  }
}

// Estimated size of a Rice partition; (2s) >> r is s >> (r - 1) for r > 0 and 2s for r = 0.
// In 64 bits: at partition order 0 the parameter is the model search's suggestion, not fitted to
// s, and a small suggestion with a loud residual (s up to 2^31 per value) goes far past 2^32.
// Below 2^32 the value is the one 32-bit arithmetic gives.
inline uint64_t rice_bits_estimate(uint32_t r, uint32_t m, uint64_t s) {
  return 4 + uint64_t{1 + r} * m + ((s << 1) >> r) - m / 2;
}

// The smallest r with m * 2^r >= s, below limit, without a branch on the data: with
// d = max(floor(log2 s) - floor(log2 m), 0), m * 2^(d+1) > s, so r is d or d + 1 (and 0 when
// s <= m, where d is 0 and m >= s). log2_m is floor(log2 m).
inline uint32_t rice_parameter_for(uint32_t m, uint32_t log2_m, uint64_t s, uint32_t limit) {
  int d = static_cast<int>(VELL__floor_log2_64(s)) - static_cast<int>(log2_m);
  d = d > 0 ? d : 0;
  uint32_t r = static_cast<uint32_t>(d) + ((uint64_t{m} << d) < s ? 1u : 0u);
  return r < limit ? r : limit - 1;
}

// Parameters and estimated sizes of one order's partitions (the first of first values, the
// others of each), the sizes summed in 64 bits: a parameter held below the limit leaves a loud
// partition's estimate unbounded by its fit. Compiled twice: the bit scan of the plain build
// keeps its destination when the source is zero, which chains every partition to the one before
// through the reused register; the leading-zero count has no such dependency.
[[gnu::always_inline]] inline uint64_t rice_parameters(const uint64_t sums[], uint32_t partitions,
                                                       uint32_t first, uint32_t each, uint32_t limit,
                                                       uint32_t parameters[]) {
  uint32_t r = rice_parameter_for(first, VELL__floor_log2_32(first), sums[0], limit);
  uint64_t size = rice_bits_estimate(r, first, sums[0]);
  parameters[0] = r;
  const uint32_t log2_each = VELL__floor_log2_32(each);
  for (uint32_t j = 1; j < partitions; j++) {
    r = rice_parameter_for(each, log2_each, sums[j], limit);
    size += rice_bits_estimate(r, each, sums[j]);
    parameters[j] = r;
  }
  return size;
}

__attribute__((target("lzcnt"))) uint64_t rice_parameters_lzcnt(const uint64_t sums[],
                                                               uint32_t partitions, uint32_t first,
                                                               uint32_t each, uint32_t limit,
                                                               uint32_t parameters[]) {
  return rice_parameters(sums, partitions, first, each, limit, parameters);
}

// The same four partitions at a time. floor(log2 s) is read from the exponent of s as a double
// (exact: no partition sum reaches 2^52), the rest follows rice_parameter_for and
// rice_bits_estimate lane by lane; the sizes are added in 64-bit lanes (no estimate reaches
// 2^49, so neither does their sum over at most 2^15 partitions).
__attribute__((target("avx2,lzcnt"))) uint64_t rice_parameters_avx2(const uint64_t sums[],
                                                                   uint32_t partitions, uint32_t first,
                                                                   uint32_t each, uint32_t limit,
                                                                   uint32_t parameters[]) {
  if (partitions < 8) return rice_parameters(sums, partitions, first, each, limit, parameters);
  // The first four one at a time (the first partition is the short one), the rest in vectors.
  const uint64_t size = rice_parameters(sums, 4, first, each, limit, parameters);
  const uint32_t log2_each = VELL__floor_log2_32(each);
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);  // 2^52 as a double
  const __m256i exponent_bias = _mm256_set1_epi64x(1023 + int64_t{log2_each});
  const __m256i m = _mm256_set1_epi64x(each);
  const __m256i top = _mm256_set1_epi64x(int64_t{limit} - 1);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pick_low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  __m256i total = _mm256_setzero_si256();
  for (uint32_t j = 4; j < partitions; j += 4) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + j));
    const __m256d as_double =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(s, magic)), _mm256_castsi256_pd(magic));
    __m256i d = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(as_double), 52), exponent_bias);
    d = _mm256_and_si256(d, _mm256_cmpgt_epi64(d, zero));
    // r = d, plus one where m * 2^d is still below s (the compare's true is -1).
    __m256i rv = _mm256_sub_epi64(d, _mm256_cmpgt_epi64(s, _mm256_sllv_epi64(m, d)));
    rv = _mm256_blendv_epi8(rv, top, _mm256_cmpgt_epi64(rv, top));
    const __m256i estimate = _mm256_add_epi64(_mm256_mul_epu32(_mm256_add_epi64(rv, one), m),
                                              _mm256_srlv_epi64(_mm256_slli_epi64(s, 1), rv));
    total = _mm256_add_epi64(total, estimate);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(parameters + j),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(rv, pick_low)));
  }
  __m128i t = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
  // The constant part of every estimate, 4 - m/2, for the partitions done in vectors (it may be
  // negative; the total is not, so the wrapping 64-bit sum is exact).
  const uint64_t vector_partitions = partitions - 4;
  return size + static_cast<uint64_t>(_mm_cvtsi128_si64(t)) + vector_partitions * 4 -
         vector_partitions * (each / 2);
}

bool has_lzcnt() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0;
}

const bool kHasLzcnt = has_lzcnt();

}  // namespace

uint64_t VELL__encoder_rice_parameters(const uint64_t sums[], uint32_t partitions, uint32_t first,
                                       uint32_t each, uint32_t limit, uint32_t parameters[]) {
  if (kHasAvx2 && kHasLzcnt) return rice_parameters_avx2(sums, partitions, first, each, limit, parameters);
  return kHasLzcnt ? rice_parameters_lzcnt(sums, partitions, first, each, limit, parameters)
                   : rice_parameters(sums, partitions, first, each, limit, parameters);
}

uint64_t VELL__encoder_rice_parameters_portable(const uint64_t sums[], uint32_t partitions,
                                                uint32_t first, uint32_t each, uint32_t limit,
                                                uint32_t parameters[]) {
  return rice_parameters(sums, partitions, first, each, limit, parameters);
}

namespace {

// Parameters of one partition order into table; false when the first partition would be empty.
bool choose_rice_parameters(const uint64_t sums[], uint32_t n, uint32_t order,
                            uint32_t suggested_parameter, uint32_t limit, uint32_t partition_order,
                            VELL__RicePartitionTable *table, uint64_t *bits, bool *memory_failed) {
  uint64_t size = VELL__ENTROPY_CODING_METHOD_TYPE_LEN +
                  VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ORDER_LEN;
  const uint32_t table_order = partition_order > VELL__MIN_PARTITION_TABLE_ORDER
                                   ? partition_order
                                   : VELL__MIN_PARTITION_TABLE_ORDER;
  if (!VELL__rice_partition_table_ensure(table, table_order)) {
    *memory_failed = true;
    return false;
  }
  uint32_t *parameters = table->parameter;
  if (partition_order == 0) {
    parameters[0] = suggested_parameter;
    size += rice_bits_estimate(suggested_parameter, n, sums[0]);
  } else {
    const uint32_t partitions = 1u << partition_order;
    const uint32_t each = (n + order) >> partition_order;
    if (each <= order) return false;
    size += VELL__encoder_rice_parameters(sums, partitions, each - order, each, limit, parameters);
  }
  *bits = size;
  return true;
}

}  // namespace

uint64_t VELL__encoder_rice_bits_estimate(uint32_t r, uint32_t m, uint64_t s) {
  return rice_bits_estimate(r, m, s);
}

void VELL__encoder_sum_partition_magnitudes(const int32_t residual[], uint64_t sums[], uint32_t n,
                                            uint32_t order, uint32_t min_partition_order,
                                            uint32_t max_partition_order, uint32_t residual_bits) {
  const uint32_t each = (n + order) >> max_partition_order;
  const uint32_t partitions = 1u << max_partition_order;
  const uint32_t first = each - order;
  // 32-bit sums, as fast as the common residuals need. Where the caller's bound cannot show that
  // they stay exact (a fixed residual of order k reaches 2^k times the samples' range, an LPC one
  // what its coefficients allow), the magnitudes seen on the way decide, and only where a sum
  // could have wrapped are the sums redone in 64 bits.
  const bool exact_by_bound = residual_bits < 32 && VELL__floor_log2_32(each) + residual_bits < 32;
  if (kHasAvx2) {
    if (exact_by_bound)
      finest_sums_avx2<false, false>(residual, sums, first, each, partitions);
    else if (!narrow_sums_exact(each, finest_sums_avx2<false, true>(residual, sums, first, each, partitions)))
      finest_sums_avx2<true, false>(residual, sums, first, each, partitions);
  } else if (!narrow_sums_exact(each, finest_sums<uint32_t>(residual, sums, first, each, partitions)) &&
             !exact_by_bound) {
    // Without AVX2 the 32-bit pass records the magnitudes anyway, at no cost worth a second form.
    finest_sums<uint64_t>(residual, sums, first, each, partitions);
  }
  derive_coarser_sums(sums, min_partition_order, max_partition_order);
}

void VELL__encoder_sum_partition_magnitudes_portable(const int32_t residual[], uint64_t sums[],
                                                     uint32_t n, uint32_t order,
                                                     uint32_t min_partition_order,
                                                     uint32_t max_partition_order) {
  const uint32_t each = (n + order) >> max_partition_order;
  finest_sums_scalar(residual, sums, each - order, each, 1u << max_partition_order);
  derive_coarser_sums(sums, min_partition_order, max_partition_order);
}

uint64_t VELL__encoder_choose_partition_order(VELL__StreamEncoder *encoder, const int32_t residual[],
                                              uint32_t n, uint32_t order, uint32_t rice_parameter,
                                              uint32_t rice_parameter_limit,
                                              uint32_t min_partition_order,
                                              uint32_t max_partition_order, uint32_t residual_bits,
                                              VELL__ResidualCoding *coding,
                                              VELL__RicePartitionTable *table) {
  VELL__StreamEncoderWork *w = encoder->work;
  const uint32_t blocksize = n + order;
  max_partition_order = VELL__format_partition_order_limited(max_partition_order, blocksize, order);
  if (min_partition_order > max_partition_order) min_partition_order = max_partition_order;
  uint64_t *sums = w->abs_residual_partition_sums;
  VELL__encoder_sum_partition_magnitudes(residual, sums, n, order, min_partition_order,
                                         max_partition_order, residual_bits);

  uint32_t best_index = 0, best_order = 0;
  uint64_t best_bits = 0;
  bool kept = false;
  uint32_t offset = 0;
  for (int po = (int)max_partition_order; po >= (int)min_partition_order; po--) {
    uint64_t bits;
    if (!choose_rice_parameters(sums + offset, n, order, rice_parameter, rice_parameter_limit,
                                (uint32_t)po, &w->partitions_extra[!best_index], &bits,
                                &w->memory_failed))
      break;
    if (!kept || bits < best_bits) {
      best_index = !best_index;
      best_bits = bits;
      best_order = (uint32_t)po;
      kept = true;
    }
    offset += 1u << po;
  }

  coding->partition_order = best_order;
  const uint32_t table_order =
      best_order > VELL__MIN_PARTITION_TABLE_ORDER ? best_order : VELL__MIN_PARTITION_TABLE_ORDER;
  if (!VELL__rice_partition_table_ensure(table, table_order)) {
    w->memory_failed = true;
    return best_bits;
  }
  const uint32_t partitions = 1u << best_order;
  const VELL__RicePartitionTable &chosen = w->partitions_extra[best_index];
  // raw_bits stays all zero: tables are zeroed when they grow and escapes are never chosen.
  memcpy(table->parameter, chosen.parameter, sizeof(uint32_t) * partitions);
  bool wide = false;
  for (uint32_t j = 0; j < partitions; j++)
    if (chosen.parameter[j] >= VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER) wide = true;
  coding->method = wide ? VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2
                        : VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE;
  coding->partitions = table;
  return best_bits;
}
