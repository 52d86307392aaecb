#include "base/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvane::base {
namespace {

// Sizes around where blocks move from the allocator to their own mapping,
// and around where a block's tail gets a huge page of its own: every byte of
// each is written and read back, so a mapping cut too short faults here.
TEST(LargeArrayTest, HoldsEveryElementAtEachSize) {
  constexpr size_t kHuge = kHugePageBytes;
  for (size_t bytes : {kHuge - 8, kHuge, kHuge + 8, kHuge + kHuge / 2 - 8,
                       kHuge + kHuge / 2, 3 * kHuge + 4096 + 8}) {
    SCOPED_TRACE(bytes);
    LargeArray<uint64_t> a(bytes / 8);
    for (size_t i = 0; i < a.size(); ++i) a[i] = i * 7;
    uint64_t sum = 0;
    for (uint64_t v : a) sum += v;
    EXPECT_EQ(sum, 7 * (a.size() * (a.size() - 1) / 2));
    if (bytes >= kHuge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % kHuge, 0u);
    }
  }
}

// Growing one element at a time crosses from the allocator's blocks to
// mapped ones and between mapped ones; each move keeps what was there.
TEST(LargeArrayTest, GrowingAndCopyingKeepTheValues) {
  LargeArray<uint32_t> a;
  const uint32_t n = 3 * kHugePageBytes / sizeof(uint32_t) + 17;
  for (uint32_t i = 0; i < n; ++i) a.push_back(i ^ 0x5a5a5a5au);
  LargeArray<uint32_t> copy = a;
  a.clear();
  a.shrink_to_fit();
  ASSERT_EQ(copy.size(), n);
  for (uint32_t i = 0; i < n; i += 4099) EXPECT_EQ(copy[i], i ^ 0x5a5a5a5au);
  EXPECT_EQ(copy.back(), (n - 1) ^ 0x5a5a5a5au);
}

}  // namespace
}  // namespace orvane::base
