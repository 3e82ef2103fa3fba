/*
 * Allocation helpers that take 32-bit sizes and return null when a sum or product of them exceeds
 * 32 bits, instead of allocating a block that is too short. Zero sizes yield a 1-byte block, so
 * null means failure alone. The typed array functions share one template that swaps a caller's old
 * buffer for a new one, and the processor query reports fixed values without probing.
 */
#include "alloc.h"

#include <cstdlib>

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// A zero size is never handed to the platform's resize, whose null result would be
// indistinguishable from a failure that left the old block in place: a zero-size resize keeps a
// 1-byte block instead, so null always means "failed, the old block is still yours".
void *resize(void *block, uint32_t size) { return std::realloc(block, size == 0 ? 1 : size); }

template <typename T>
bool array_alloc(uint32_t elements, uint32_t limit, T **unaligned_pointer, T **aligned_pointer) {
  // Each caller's limit is 2^32 divided by its element size, so the multiplication below cannot
  // wrap: 0x3FFFFFFF four-byte elements give 0xFFFFFFFC bytes, while 0x40000000 would wrap to 0.
  if (elements >= limit) return false;
  void *aligned = nullptr;
  void *block = VELL__aligned_malloc(elements * static_cast<uint32_t>(sizeof(T)), &aligned);
  if (block == nullptr) return false;
  // The old block is freed only once the new one exists, so a failure leaves both pointers usable.
  // Its contents are not copied, and on entry the pointer must be null or own a heap block.
  std::free(*unaligned_pointer);
  *unaligned_pointer = static_cast<T *>(block);
  *aligned_pointer = static_cast<T *>(aligned);
  return true;
}

}  // namespace

void *guarded_malloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void *guarded_malloc_sum2(uint32_t a, uint32_t b) {
  // Widening the first operand makes the addition 64-bit, so 0xFFFFFFFF + 1 gives 0x100000000 and
  // is refused rather than wrapping to 0.
  uint64_t sum = uint64_t{a} + b;
  if (sum > kMax32) return nullptr;
  return guarded_malloc(static_cast<uint32_t>(sum));
}

void *guarded_malloc_sum3(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t sum = uint64_t{a} + b + c;
  if (sum > kMax32) return nullptr;
  return guarded_malloc(static_cast<uint32_t>(sum));
}

void *guarded_malloc_sum4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint64_t sum = uint64_t{a} + b + c + d;
  if (sum > kMax32) return nullptr;
  return guarded_malloc(static_cast<uint32_t>(sum));
}

void *guarded_calloc(uint32_t count, uint32_t size) {
  if (count == 0 || size == 0) return std::malloc(1);
  // The platform checks the product only against its own (possibly 64-bit) size type.
  if (count > kMax32 / size) return nullptr;
  return std::calloc(count, size);
}

void *guarded_malloc_product(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return std::malloc(1);
  // Dividing avoids forming the product; the zero test above must come first. For 65536 × 65536
  // the quotient is 65535, so the request is refused.
  if (a > kMax32 / b) return nullptr;
  return std::malloc(static_cast<size_t>(a) * b);
}

void *guarded_malloc_product_of_sum(uint32_t a, uint32_t b, uint32_t c) {
  if (a == 0 || (b == 0 && c == 0)) return std::malloc(1);
  uint64_t sum = uint64_t{b} + c;
  if (sum > kMax32) return nullptr;
  return guarded_malloc_product(a, static_cast<uint32_t>(sum));
}

void *guarded_realloc_product(void *block, uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return resize(block, 0);
  // On null the old block is untouched and still the caller's.
  if (a > kMax32 / b) return nullptr;
  return resize(block, a * b);
}

void *guarded_realloc_sum2(void *block, uint32_t a, uint32_t b) {
  uint64_t sum = uint64_t{a} + b;
  if (sum > kMax32) return nullptr;
  return resize(block, static_cast<uint32_t>(sum));
}

void *VELL__aligned_malloc(uint32_t size, void **aligned_address) {
  void *block = guarded_malloc(size);
  // Both pointers are equal here, so alignment is whatever malloc gives; on failure the output is
  // left unwritten.
  if (block != nullptr) *aligned_address = block;
  return block;
}

bool VELL__array_alloc_int32(uint32_t elements, int32_t **unaligned_pointer, int32_t **aligned_pointer) {
  return array_alloc(elements, 0x40000000u, unaligned_pointer, aligned_pointer);
}
bool VELL__array_alloc_uint32(uint32_t elements, uint32_t **unaligned_pointer, uint32_t **aligned_pointer) {
  return array_alloc(elements, 0x40000000u, unaligned_pointer, aligned_pointer);
}
bool VELL__array_alloc_uint64(uint32_t elements, uint64_t **unaligned_pointer, uint64_t **aligned_pointer) {
  return array_alloc(elements, 0x20000000u, unaligned_pointer, aligned_pointer);
}
bool VELL__array_alloc_unsigned(uint32_t elements, unsigned **unaligned_pointer, unsigned **aligned_pointer) {
  return array_alloc(elements, 0x40000000u, unaligned_pointer, aligned_pointer);
}
bool VELL__array_alloc_real(uint32_t elements, float **unaligned_pointer, float **aligned_pointer) {
  return array_alloc(elements, 0x40000000u, unaligned_pointer, aligned_pointer);
}

void VELL__processor_info_query(VELL__processor_info *info) {
  info->use_asm = false;
  info->type = VELL__CPUINFO_TYPE_UNKNOWN;
}
