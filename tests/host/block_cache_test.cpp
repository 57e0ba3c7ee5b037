// The host's blocks: large ones reused across calls, zeros wherever they are
// promised, and a bounded cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/block_cache.h"
#include "host/zq_abort.h"
#include "host/zq_array.h"
#include "host/zq_call.h"
#include "zq/zq.h"

namespace {

constexpr std::size_t kLarge = std::size_t{3} << 20;

bool allZero(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

class BlockCache : public ::testing::Test {
 protected:
  void SetUp() override { zq::releaseCachedBlocks(); }
  void TearDown() override { zq::releaseCachedBlocks(); }
};

TEST_F(BlockCache, AReleasedLargeBlockServesTheNextRequestOfItsSize) {
  std::byte* first = nullptr;
  {
    zq::Block block = zq::Block::obtain(kLarge, zq::Fill::unspecified);
    first = block.data();
    EXPECT_EQ(block.size(), kLarge);
  }
  EXPECT_GE(zq::cachedBytes(), kLarge);
  // A little smaller is the same size class.
  const zq::Block again = zq::Block::obtain(kLarge - 1000, zq::Fill::unspecified);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(zq::cachedBytes(), 0u);
}

// Threads side by side each hold several blocks of a call at once: a
// hundred released blocks are all kept, so the next hundred requests map
// no pages anew.
TEST_F(BlockCache, KeepsTheBlocksOfManyCallsAtOnce) {
  constexpr std::size_t kBlock = std::size_t{256} << 10, kCount = 100;
  {
    std::vector<zq::Block> held;
    for (std::size_t i = 0; i < kCount; ++i) {
      held.push_back(zq::Block::obtain(kBlock, zq::Fill::unspecified));
    }
  }
  EXPECT_EQ(zq::cachedBytes(), kCount * kBlock);
  std::vector<zq::Block> again;
  for (std::size_t i = 0; i < kCount; ++i) {
    again.push_back(zq::Block::obtain(kBlock, zq::Fill::unspecified));
  }
  EXPECT_EQ(zq::cachedBytes(), 0u);
}

TEST_F(BlockCache, ZerosArePromisedEvenWhenTheBlockWasWrittenBefore) {
  for (const std::size_t bytes : {std::size_t{100}, kLarge}) {
    SCOPED_TRACE(bytes);
    {
      zq::Block dirty = zq::Block::obtain(bytes, zq::Fill::unspecified);
      std::memset(dirty.data(), 0xab, dirty.size());
    }
    const zq::Block clean = zq::Block::obtain(bytes, zq::Fill::zeros);
    EXPECT_TRUE(allZero(clean.data(), bytes));
  }
}

TEST_F(BlockCache, SmallBlocksFreedOnAnotherThreadServeItsRequestsAligned) {
  // Outputs are often freed by another thread than the one whose call made
  // them (a NumPy array dropped elsewhere); the blocks must serve that
  // thread's requests of any size in their class, aligned, with zeros when
  // asked, and a thread that ends with blocks kept must leave nothing behind.
  std::vector<zq::Block> made;
  for (std::size_t bytes = 0; bytes <= 4200; bytes += 37) {
    made.push_back(zq::Block::obtain(bytes, zq::Fill::unspecified));
    std::memset(made.back().data(), 0xab, made.back().size());
  }
  std::thread([&made] {
    made.clear();
    for (std::size_t bytes = 0; bytes <= 4200; bytes += 41) {
      const zq::Block again = zq::Block::obtain(bytes, zq::Fill::zeros);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again.data()) % 64, 0u) << bytes;
      EXPECT_TRUE(allZero(again.data(), bytes)) << bytes;
    }
  }).join();
}

TEST_F(BlockCache, CallocInACallIsZeroFilledWhenItReusesABlock) {
  zq::CallScope call;
  void* first = zqCalloc(kLarge / 4, 4);
  std::memset(first, 0xcd, kLarge);
  zqFree(first);
  void* second = zqCalloc(kLarge / 4, 4);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(allZero(second, kLarge));
}

TEST_F(BlockCache, HoldsAtMostItsBound) {
  // Untouched pages cost no memory: only the bookkeeping is tested.
  const std::size_t big = zq::kCachedBytesMost / 2 + 4096;
  {
    std::vector<zq::Block> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(zq::Block::obtain(big, zq::Fill::unspecified));
  }
  EXPECT_LE(zq::cachedBytes(), zq::kCachedBytesMost);
  EXPECT_GT(zq::cachedBytes(), 0u);
  {
    const zq::Block tooLarge = zq::Block::obtain(zq::kCachedBytesMost + 1, zq::Fill::unspecified);
  }
  EXPECT_LE(zq::cachedBytes(), zq::kCachedBytesMost);
  zq::releaseCachedBlocks();
  EXPECT_EQ(zq::cachedBytes(), 0u);
}

TEST_F(BlockCache, ZeroFilledArraysStayZeroFilledOnReuse) {
  const std::uint64_t dims[] = {kLarge / 4, 1};
  {
    zq::ArrayPtr dirty = zq::Array::create(zqSingleClass, zqComplex, dims, zq::Fill::unspecified);
    std::memset(dirty->realBytes().data(), 0x7f, dirty->byteCount());
    std::memset(dirty->imagBytes().data(), 0x7f, dirty->byteCount());
  }
  const zq::ArrayPtr clean = zq::Array::create(zqSingleClass, zqComplex, dims);
  EXPECT_TRUE(allZero(clean->realBytes().data(), clean->byteCount()));
  EXPECT_TRUE(allZero(clean->imagBytes().data(), clean->byteCount()));
}

TEST(BorrowedArrays, ReadTheirOwnersMemoryAndCloneIntoOwnedCopies) {
  std::vector<float> re = {1, 2, 3, 4, 5, 6}, im = {-1, -2, -3, -4, -5, -6};
  const std::uint64_t dims[] = {3, 2};
  const zq::ArrayPtr borrowed = zq::Array::borrow(zqSingleClass, zqComplex, dims, re.data(), im.data());
  EXPECT_TRUE(borrowed->isBorrowed());
  EXPECT_EQ(borrowed->handle()->realData, re.data());
  EXPECT_EQ(borrowed->handle()->imagData, im.data());
  EXPECT_EQ(borrowed->elementCount(), 6u);
  const zq::ArrayPtr copy = borrowed->clone();
  EXPECT_FALSE(copy->isBorrowed());
  EXPECT_NE(copy->handle()->realData, re.data());
  EXPECT_TRUE(std::ranges::equal(copy->real<float>(), re));
  EXPECT_TRUE(std::ranges::equal(copy->imag<float>(), im));
  EXPECT_THROW(zq::Array::borrow(zqSingleClass, zqReal, dims, nullptr, nullptr), zq::HostAbort);
}

// Dims are held in place up to four of them and in a list beyond: every
// rank must reach the record, both dims lists alike, and survive a clone.
TEST(ArrayDims, EveryRankReachesTheRecordAndItsClone) {
  const std::vector<std::vector<std::uint64_t>> cases = {
      {}, {3}, {3, 2}, {2, 1, 3, 2}, {2, 1, 3, 1, 2}, {1, 2, 1, 2, 1, 2, 1}};
  for (const auto& given : cases) {
    std::vector<std::uint64_t> expected = given;
    while (expected.size() < 2) expected.push_back(1);
    const zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, given);
    const zq::ArrayPtr copy = array->clone();
    for (const zq::Array* a : {array.get(), copy.get()}) {
      const zqArray_tag* record = a->handle();
      ASSERT_EQ(static_cast<std::size_t>(record->dimensionCount), expected.size());
      EXPECT_TRUE(std::ranges::equal(a->dims(), expected));
      for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(record->dims64[k], expected[k]);
        EXPECT_EQ(static_cast<std::uint64_t>(record->dims32[k]), expected[k]);
      }
    }
  }
}

}  // namespace
