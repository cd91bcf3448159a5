#include "baremetal/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace korvalin::baremetal {
namespace {

class HeapTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kRegionBytes = 64 * 1024;
  alignas(16) uint8_t region[kRegionBytes + 16];
};

TEST_F(HeapTest, BlocksAreAlignedDisjointAndWritable) {
  Heap heap(region + 3, kRegionBytes);  // a region that starts off alignment
  std::vector<std::pair<uint8_t*, std::size_t>> blocks;
  for (std::size_t bytes : {1u, 15u, 16u, 17u, 100u, 1000u, 4000u}) {
    auto* block = static_cast<uint8_t*>(heap.Allocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % Heap::kAlignment, 0u) << bytes;
    EXPECT_GE(block, region + 3);
    EXPECT_LE(block + bytes, region + 3 + kRegionBytes);
    std::memset(block, static_cast<int>(blocks.size() + 1), bytes);
    blocks.emplace_back(block, bytes);
  }
  // No block overwrote another.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t j = 0; j < blocks[i].second; ++j) {
      ASSERT_EQ(blocks[i].first[j], i + 1) << "block " << i << " byte " << j;
    }
  }
}

TEST_F(HeapTest, FreedBlocksServeLaterRequestsOfTheirSize) {
  // A program that allocates and frees the same shapes forever (a queue's chunks, a text built
  // and dropped) must run in bounded memory.
  Heap heap(region, kRegionBytes);
  for (int round = 0; round < 10000; ++round) {
    void* a = heap.Allocate(512);
    void* b = heap.Allocate(40);
    ASSERT_NE(a, nullptr) << "round " << round;
    ASSERT_NE(b, nullptr) << "round " << round;
    heap.Free(a);
    heap.Free(b);
  }
  EXPECT_EQ(heap.BytesInUse(), 0u);
  EXPECT_GE(heap.BytesUntouched(), kRegionBytes - 1024 - 64);
}

TEST_F(HeapTest, AFullRegionSaysSoAndRecoversWhenBlocksComeBack) {
  Heap heap(region, kRegionBytes);
  std::vector<void*> blocks;
  while (void* block = heap.Allocate(1000)) blocks.push_back(block);
  EXPECT_FALSE(blocks.empty());
  EXPECT_EQ(heap.Allocate(1000), nullptr);
  EXPECT_EQ(heap.Allocate(kRegionBytes), nullptr);
  EXPECT_EQ(heap.Allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(heap.Allocate(SIZE_MAX - Heap::kHeaderBytes + 1), nullptr);  // must not wrap around
  heap.Free(blocks.back());
  EXPECT_EQ(heap.Allocate(1000), blocks.back());
}

TEST_F(HeapTest, NullAndRepeatedFreesChangeNothing) {
  Heap heap(region, kRegionBytes);
  heap.Free(nullptr);
  void* block = heap.Allocate(100);
  heap.Free(block);
  heap.Free(block);  // a second free must not put the block on its list twice
  EXPECT_EQ(heap.BytesInUse(), 0u);
  std::set<void*> handedOut{heap.Allocate(100), heap.Allocate(100)};
  EXPECT_EQ(handedOut.size(), 2u);
}

}  // namespace
}  // namespace korvalin::baremetal
