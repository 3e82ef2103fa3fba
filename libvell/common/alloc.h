// Overflow-guarded allocation and aligned arrays. Every size the library computes from stream
// or caller values goes through these: a size that does not fit in 32 bits is refused (null),
// and no zero-byte request ever reaches the allocator. Blocks are released with free().
#ifndef LIBVELL_ALLOC_H
#define LIBVELL_ALLOC_H

#include <cstddef>
#include <cstdint>

// size bytes, or a 1-byte block when size is 0; null when the allocator fails.
void *guarded_malloc(uint32_t size);
// null when a + b overflows 32 bits; else guarded_malloc(a + b).
void *guarded_malloc_sum2(uint32_t a, uint32_t b);
void *guarded_malloc_sum3(uint32_t a, uint32_t b, uint32_t c);
void *guarded_malloc_sum4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// Zero-filled count * size bytes; a 1-byte plain block when either is 0; null when the product
// overflows 32 bits.
void *guarded_calloc(uint32_t count, uint32_t size);
// a * b bytes; a 1-byte block when either is 0; null when the product overflows.
void *guarded_malloc_product(uint32_t a, uint32_t b);
// a * (b + c) bytes; 1 byte when a is 0 or b + c is 0; null on overflow.
void *guarded_malloc_product_of_sum(uint32_t a, uint32_t b, uint32_t c);
// Resizes block to a * b bytes. A zero product shrinks it to a 1-byte block (never a
// zero-size resize), so a null result always means failure: on overflow or allocator failure
// null comes back and block stays allocated and owned by the caller.
void *guarded_realloc_product(void *block, uint32_t a, uint32_t b);
// Resizes block to a + b bytes (a zero sum as above); null, block untouched, on overflow or
// failure.
void *guarded_realloc_sum2(void *block, uint32_t a, uint32_t b);

// Allocates size bytes (guarded_malloc) and stores the block's address as the aligned pointer.
// Returns the block to free later, or null.
void *VELL__aligned_malloc(uint32_t size, void **aligned_address);

// Resize an array held as (pointer to free, aligned pointer to use). False leaves both pointers
// unchanged: the count reached the element type's limit or the allocation failed. The contents
// are not initialised; the old block is freed on success.
bool VELL__array_alloc_int32(uint32_t elements, int32_t **unaligned_pointer, int32_t **aligned_pointer);
bool VELL__array_alloc_uint32(uint32_t elements, uint32_t **unaligned_pointer, uint32_t **aligned_pointer);
bool VELL__array_alloc_uint64(uint32_t elements, uint64_t **unaligned_pointer, uint64_t **aligned_pointer);
bool VELL__array_alloc_unsigned(uint32_t elements, unsigned **unaligned_pointer, unsigned **aligned_pointer);
bool VELL__array_alloc_real(uint32_t elements, float **unaligned_pointer, float **aligned_pointer);

// Processor information. The query always reports that the portable routines are to be used;
// the hot kernels pick wider instruction sets themselves at run time.
struct VELL__processor_info {
  bool use_asm;
  uint32_t type;
  struct {
    bool cpuid, bswap, cmov, mmx, fxsr, sse, sse2, sse3, ssse3, sse41, sse42, avx, avx2;
  } x86;
};
constexpr uint32_t VELL__CPUINFO_TYPE_UNKNOWN = 2;
void VELL__processor_info_query(VELL__processor_info *info);

#endif
