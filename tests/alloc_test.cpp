#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/alloc.h"

namespace {

// Writes every byte the block should hold: under the address sanitizer a short block fails.
void expect_usable(void *block, size_t size, const char *what) {
  ASSERT_NE(block, nullptr) << what;
  std::memset(block, 0xAB, size);
  std::free(block);
}

// Allocates n elements through one typed array function and writes them all; on refusal both
// pointers must be left as they were.
template <typename T, bool (*Alloc)(uint32_t, T **, T **)>
bool alloc_and_free(uint32_t n) {
  T *block = nullptr, *aligned = reinterpret_cast<T *>(alignof(T) * 4);
  const bool ok = Alloc(n, &block, &aligned);
  if (ok) {
    EXPECT_EQ(aligned, block);
    std::memset(aligned, 0, size_t{n} * sizeof(T));
  } else {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(aligned, reinterpret_cast<T *>(alignof(T) * 4));
  }
  std::free(block);
  return ok;
}

}  // namespace

// Sizes that fit in 32 bits are allocated in full (zero becomes one byte); sizes that do not
// are refused before the allocator is asked.
TEST(GuardedAlloc, SizesAndRefusals) {
  struct Case {
    const char *what;
    std::function<void *()> call;
    size_t size;  // 0: null expected
  } cases[] = {
      {"malloc(0)", [] { return guarded_malloc(0); }, 1},
      {"malloc(13)", [] { return guarded_malloc(13); }, 13},
      {"sum2(3, 4)", [] { return guarded_malloc_sum2(3, 4); }, 7},
      {"sum2(0, 0)", [] { return guarded_malloc_sum2(0, 0); }, 1},
      {"sum2 overflow", [] { return guarded_malloc_sum2(0xFFFFFFFFu, 1); }, 0},
      {"sum3(1, 2, 3)", [] { return guarded_malloc_sum3(1, 2, 3); }, 6},
      {"sum3 overflow first", [] { return guarded_malloc_sum3(0xFFFFFFFFu, 1, 0); }, 0},
      {"sum3 overflow second", [] { return guarded_malloc_sum3(0xFFFFFFF0u, 0xF, 1); }, 0},
      {"sum4(1, 2, 3, 4)", [] { return guarded_malloc_sum4(1, 2, 3, 4); }, 10},
      {"sum4 exactly 2^32", [] { return guarded_malloc_sum4(0x80000000u, 0x40000000u, 0x3FFFFFFFu, 1); }, 0},
      {"calloc(0, 40)", [] { return guarded_calloc(0, 40); }, 1},
      {"calloc(40, 0)", [] { return guarded_calloc(40, 0); }, 1},
      {"calloc(4, 5)", [] { return guarded_calloc(4, 5); }, 20},
      {"calloc overflow", [] { return guarded_calloc(0x10000u, 0x10000u); }, 0},
      {"product(3, 5)", [] { return guarded_malloc_product(3, 5); }, 15},
      {"product(0, 5)", [] { return guarded_malloc_product(0, 5); }, 1},
      {"product(5, 0)", [] { return guarded_malloc_product(5, 0); }, 1},
      {"product overflow", [] { return guarded_malloc_product(0x10000u, 0x10000u); }, 0},
      {"product 2^32", [] { return guarded_malloc_product(2, 0x80000000u); }, 0},
      {"product_of_sum(4, 1024, 4)", [] { return guarded_malloc_product_of_sum(4, 1024, 4); }, 4112},
      {"product_of_sum(0, 5, 5)", [] { return guarded_malloc_product_of_sum(0, 5, 5); }, 1},
      {"product_of_sum(4, 0, 0)", [] { return guarded_malloc_product_of_sum(4, 0, 0); }, 1},
      {"product_of_sum sum overflow", [] { return guarded_malloc_product_of_sum(4, 0xFFFFFFFEu, 4); }, 0},
      {"product_of_sum product overflow", [] { return guarded_malloc_product_of_sum(0x40000000u, 2, 2); }, 0},
      {"realloc_product(null, 4, 4)", [] { return guarded_realloc_product(nullptr, 4, 4); }, 16},
      {"realloc_product(null, 0, 4)", [] { return guarded_realloc_product(nullptr, 0, 4); }, 1},
      {"realloc_sum2(null, 0, 0)", [] { return guarded_realloc_sum2(nullptr, 0, 0); }, 1},
  };
  for (const auto &c : cases) {
    void *block = c.call();
    if (c.size == 0) {
      EXPECT_EQ(block, nullptr) << c.what;
      std::free(block);
    } else {
      expect_usable(block, c.size, c.what);
    }
  }

  unsigned char *zeroed = static_cast<unsigned char *>(guarded_calloc(7, 9));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 63; i++) EXPECT_EQ(zeroed[i], 0) << i;
  std::free(zeroed);
}

// A resize keeps the contents; a refused or zero-size resize never loses the caller's block:
// null means the old block is still allocated and owned by the caller.
TEST(GuardedAlloc, ResizeKeepsOrReturnsTheBlock) {
  struct Case {
    const char *what;
    std::function<void *(void *)> resize;
    size_t size;  // 0: refused
  } cases[] = {
      {"product grow", [](void *b) { return guarded_realloc_product(b, 2, 8); }, 16},
      {"product overflow", [](void *b) { return guarded_realloc_product(b, 0x10000u, 0x10000u); }, 0},
      {"product to zero", [](void *b) { return guarded_realloc_product(b, 0, 7); }, 1},
      {"sum2 grow", [](void *b) { return guarded_realloc_sum2(b, 10, 6); }, 16},
      {"sum2 overflow", [](void *b) { return guarded_realloc_sum2(b, 0xFFFFFFFFu, 1); }, 0},
      {"sum2 to zero", [](void *b) { return guarded_realloc_sum2(b, 0, 0); }, 1},
  };
  for (const auto &c : cases) {
    unsigned char *block = static_cast<unsigned char *>(guarded_malloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    unsigned char *resized = static_cast<unsigned char *>(c.resize(block));
    if (c.size == 0) {
      EXPECT_EQ(resized, nullptr) << c.what;
      EXPECT_EQ(std::memcmp(block, "abcd", 4), 0) << c.what;  // untouched and still ours
      std::free(block);
      continue;
    }
    ASSERT_NE(resized, nullptr) << c.what;
    EXPECT_EQ(std::memcmp(resized, "abcd", c.size < 4 ? c.size : 4), 0) << c.what;
    expect_usable(resized, c.size, c.what);
  }
}

TEST(GuardedAlloc, AlignedArrays) {
  void *aligned = nullptr;
  void *block = VELL__aligned_malloc(0, &aligned);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(aligned, block);
  std::free(block);

  // Refused at the element type's limit: both pointers stay as they were.
  int32_t *i32 = nullptr, *i32_aligned = nullptr;
  ASSERT_TRUE(VELL__array_alloc_int32(100, &i32, &i32_aligned));
  EXPECT_EQ(i32, i32_aligned);
  std::memset(i32_aligned, 0, 100 * sizeof(int32_t));
  int32_t *const kept = i32;
  EXPECT_FALSE(VELL__array_alloc_int32(0x40000000u, &i32, &i32_aligned));
  EXPECT_EQ(i32, kept);
  EXPECT_EQ(i32_aligned, kept);
  // A new size replaces (and frees) the old block; a count of 0 still gives a block.
  ASSERT_TRUE(VELL__array_alloc_int32(0, &i32, &i32_aligned));
  EXPECT_NE(i32, nullptr);
  ASSERT_TRUE(VELL__array_alloc_int32(300, &i32, &i32_aligned));
  std::memset(i32_aligned, 0, 300 * sizeof(int32_t));
  std::free(i32);

  struct Limit {
    const char *what;
    bool (*alloc_and_free)(uint32_t);
    uint32_t limit;
  } limits[] = {
      {"uint32", alloc_and_free<uint32_t, VELL__array_alloc_uint32>, 0x40000000u},
      {"uint64", alloc_and_free<uint64_t, VELL__array_alloc_uint64>, 0x20000000u},
      {"unsigned", alloc_and_free<unsigned, VELL__array_alloc_unsigned>, 0x40000000u},
      {"real", alloc_and_free<float, VELL__array_alloc_real>, 0x40000000u},
  };
  for (const auto &l : limits) {
    EXPECT_TRUE(l.alloc_and_free(257)) << l.what;
    EXPECT_FALSE(l.alloc_and_free(l.limit)) << l.what;
    EXPECT_FALSE(l.alloc_and_free(0xFFFFFFFFu)) << l.what;
  }
}

TEST(GuardedAlloc, ProcessorInfoAsksForPortableRoutines) {
  VELL__processor_info info{};
  info.use_asm = true;
  info.x86.sse2 = true;
  VELL__processor_info_query(&info);
  EXPECT_FALSE(info.use_asm);
  EXPECT_EQ(info.type, VELL__CPUINFO_TYPE_UNKNOWN);
  EXPECT_EQ(info.type, 2u);
  EXPECT_TRUE(info.x86.sse2);  // capability flags are left as they were
}
