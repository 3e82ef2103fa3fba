// Residual coding parameters: per-partition magnitude sums, the Rice parameter of every
// partition and the partition order with the smallest estimated size.
#include <cstring>

#include "bitmath.h"
#include "stream_encoder_private.h"

namespace {

inline uint32_t magnitude(int32_t v) {
  const uint32_t u = (uint32_t)v;
  return v < 0 ? 0u - u : u;
}

// Sum of magnitudes, left to the vectoriser: wrapping lane sums add up to the same total.
template <typename Sum>
inline Sum abs_sum(const int32_t *v, uint32_t n) {
  Sum sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += magnitude(v[i]);
  return sum;
}

__attribute__((target("avx2"))) uint32_t abs_sum_32_avx2(const int32_t *v, uint32_t n) {
  return abs_sum<uint32_t>(v, n);
}

__attribute__((target("avx2"))) uint64_t abs_sum_64_avx2(const int32_t *v, uint32_t n) {
  return abs_sum<uint64_t>(v, n);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// The scalar twins stay scalar whatever the optimiser would like, so that tests compare two
// different codings of the sum.
#if defined(__clang__)
#define VELL_SCALAR_FUNCTION
#define VELL_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define VELL_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define VELL_SCALAR_LOOP
#endif

// The smallest r with m * 2^r >= s.
inline uint32_t rice_parameter_for(uint32_t m, uint64_t s) {
  if (s <= m) return 0;
  const uint32_t a = VELL__floor_log2_64(s), b = VELL__floor_log2_32(m);
  uint32_t r = a - b;
  if ((uint64_t{m} << r) < s) r++;
  return r;
}

// Parameters of one partition order into table; false when the first partition would be empty.
bool choose_rice_parameters(const uint64_t sums[], uint32_t n, uint32_t order,
                            uint32_t suggested_parameter, uint32_t limit, uint32_t partition_order,
                            VELL__RicePartitionTable *table, uint32_t *bits, bool *memory_failed) {
  uint32_t size = VELL__ENTROPY_CODING_METHOD_TYPE_LEN +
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
    size += VELL__encoder_rice_bits_estimate(suggested_parameter, n, sums[0]);
  } else {
    const uint32_t partitions = 1u << partition_order;
    const uint32_t default_samples = (n + order) >> partition_order;
    if (default_samples <= order) return false;
    for (uint32_t j = 0; j < partitions; j++) {
      const uint32_t m = j == 0 ? default_samples - order : default_samples;
      uint32_t r = rice_parameter_for(m, sums[j]);
      if (r >= limit) r = limit - 1;
      size += VELL__encoder_rice_bits_estimate(r, m, sums[j]);
      parameters[j] = r;
    }
  }
  *bits = size;
  return true;
}

}  // namespace

VELL_SCALAR_FUNCTION uint32_t VELL__abs_sum_32_scalar(const int32_t *v, uint32_t n) {
  uint32_t sum = 0;
  VELL_SCALAR_LOOP
  for (uint32_t i = 0; i < n; i++) sum += magnitude(v[i]);
  return sum;
}

VELL_SCALAR_FUNCTION uint64_t VELL__abs_sum_64_scalar(const int32_t *v, uint32_t n) {
  uint64_t sum = 0;
  VELL_SCALAR_LOOP
  for (uint32_t i = 0; i < n; i++) sum += magnitude(v[i]);
  return sum;
}

uint32_t VELL__abs_sum_32(const int32_t *v, uint32_t n) {
  return kHasAvx2 ? abs_sum_32_avx2(v, n) : abs_sum<uint32_t>(v, n);
}

uint64_t VELL__abs_sum_64(const int32_t *v, uint32_t n) {
  return kHasAvx2 ? abs_sum_64_avx2(v, n) : abs_sum<uint64_t>(v, n);
}

uint32_t VELL__encoder_rice_bits_estimate(uint32_t r, uint32_t m, uint64_t s) {
  const uint32_t unary = r > 0 ? (uint32_t)(s >> (r - 1)) : (uint32_t)(s * 2);
  return 4 + (1 + r) * m + unary - m / 2;
}

void VELL__encoder_sum_partition_magnitudes(const int32_t residual[], uint64_t sums[], uint32_t n,
                                            uint32_t order, uint32_t min_partition_order,
                                            uint32_t max_partition_order, uint32_t subframe_bps) {
  const uint32_t default_samples = (n + order) >> max_partition_order;
  const uint32_t partitions = 1u << max_partition_order;
  const bool narrow = VELL__floor_log2_32(default_samples) + subframe_bps < 32;
  uint32_t start = 0;
  for (uint32_t p = 0; p < partitions; p++) {
    const uint32_t count = p == 0 ? default_samples - order : default_samples;
    sums[p] = narrow ? VELL__abs_sum_32(residual + start, count) : VELL__abs_sum_64(residual + start, count);
    start += count;
  }
  uint32_t from = 0, to = partitions;
  for (int o = (int)max_partition_order - 1; o >= (int)min_partition_order; o--) {
    const uint32_t count = 1u << o;
    for (uint32_t i = 0; i < count; i++, from += 2) sums[to++] = sums[from] + sums[from + 1];
  }
}

uint32_t VELL__encoder_choose_partition_order(VELL__StreamEncoder *encoder, const int32_t residual[],
                                              uint32_t n, uint32_t order, uint32_t rice_parameter,
                                              uint32_t rice_parameter_limit,
                                              uint32_t min_partition_order,
                                              uint32_t max_partition_order, uint32_t subframe_bps,
                                              VELL__ResidualCoding *coding,
                                              VELL__RicePartitionTable *table) {
  VELL__StreamEncoderWork *w = encoder->work;
  const uint32_t blocksize = n + order;
  max_partition_order = VELL__format_partition_order_limited(max_partition_order, blocksize, order);
  if (min_partition_order > max_partition_order) min_partition_order = max_partition_order;
  uint64_t *sums = w->abs_residual_partition_sums;
  VELL__encoder_sum_partition_magnitudes(residual, sums, n, order, min_partition_order,
                                         max_partition_order, subframe_bps);

  uint32_t best_index = 0, best_bits = 0, best_order = 0;
  bool kept = false;
  uint32_t offset = 0;
  for (int po = (int)max_partition_order; po >= (int)min_partition_order; po--) {
    uint32_t bits;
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
