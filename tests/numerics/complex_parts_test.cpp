// The moves between complex pairs and separate parts, held to element-by-
// element moves by bit pattern: every count around the vector widths, every
// misalignment of each pointer, and no write outside the destination.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/complex_parts.h"
#include "tests/support/test_support.h"

namespace {

using sft::bitsOf;
using sft::fromBits;

// The patterns an arithmetic copy could change: signalling and quiet NaNs
// with payloads and either sign, signed zeros, subnormals, infinities and
// the extremes of the normal range.
constexpr std::uint32_t kPatterns[] = {
    0x7f800001u, 0xff800001u, 0x7fa0beefu, 0xffbfffffu, 0x7fc00000u, 0xffc12345u,
    0x7fffffffu, 0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x00400000u,
    0x7f800000u, 0xff800000u, 0x7f7fffffu, 0xff7fffffu, 0x00800000u, 0x3f800000u,
};
constexpr std::size_t kPatternCount = std::size(kPatterns);

// Written over every destination first; any word different from it outside
// the destination's range was overwritten. Sources are surrounded by another
// pattern, so that reading past a source and writing past a destination
// shows.
constexpr std::uint32_t kGuard = 0x7f8a5a5au;
constexpr std::uint32_t kSourceGuard = 0xffa5a5a5u;
// Room either side of each destination.
constexpr std::size_t kMargin = 16;

constexpr std::size_t kCounts[] = {0, 1, 3, 4, 5, 7, 8, 9, 17, 4099};

// Float offsets of (pairs, re, im) from 64-byte-aligned storage.
struct Offsets {
  std::size_t pairs, re, im;
};
constexpr Offsets kOffsets[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 3}, {3, 2, 1}, {2, 3, 0}, {1, 1, 1}};

// A 64-byte-aligned run of floats, every word `guard`, with the working range
// starting `offset` floats past kMargin.
class Buffer {
 public:
  Buffer(std::size_t count, std::size_t offset, std::uint32_t guard = kGuard)
      : words_(count + offset + 2 * kMargin + 16, fromBits(guard)) {
    const auto address = reinterpret_cast<std::uintptr_t>(words_.data());
    const std::size_t skip = (64 - address % 64) % 64 / sizeof(float);
    begin_ = skip + kMargin + offset;
    end_ = begin_ + count;
  }
  float* data() { return words_.data() + begin_; }
  const float* data() const { return words_.data() + begin_; }
  // The word at i of the working range as bits.
  std::uint32_t operator[](std::size_t i) const { return bitsOf(words_[begin_ + i]); }
  // Every word outside the working range is still kGuard.
  ::testing::AssertionResult guardsIntact() const {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if ((i < begin_ || i >= end_) && bitsOf(words_[i]) != kGuard) {
        return ::testing::AssertionFailure() << "word " << static_cast<long long>(i) -
                                                    static_cast<long long>(begin_)
                                             << " of the range overwritten";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<float> words_;
  std::size_t begin_ = 0, end_ = 0;
};

// Pattern k of the table for element i of a part: the two parts and the pairs
// go through the table at different strides, so each pattern meets every
// other in a pair and every lane position.
std::uint32_t realBits(std::size_t i) { return kPatterns[i % kPatternCount]; }
std::uint32_t imagBits(std::size_t i) { return kPatterns[(5 * i + 7) % kPatternCount]; }

void fill(Buffer& buffer, std::size_t count, std::uint32_t (*bits)(std::size_t)) {
  for (std::size_t i = 0; i < count; ++i) buffer.data()[i] = fromBits(bits(i));
}

TEST(ComplexParts, InterleaveMovesEveryPatternAtEveryCountAndAlignment) {
  for (const std::size_t count : kCounts) {
    for (const Offsets& at : kOffsets) {
      for (const bool withImag : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "count " << count << ", offsets " << at.pairs << ","
                                          << at.re << "," << at.im << (withImag ? "" : ", no im"));
        Buffer re(count, at.re, kSourceGuard), im(count, at.im, kSourceGuard);
        Buffer pairs(2 * count, at.pairs);
        fill(re, count, realBits);
        fill(im, count, imagBits);
        interleaveParts(re.data(), withImag ? im.data() : nullptr, count, pairs.data());
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(pairs[2 * i], realBits(i)) << "re " << i;
          ASSERT_EQ(pairs[2 * i + 1], withImag ? imagBits(i) : 0u) << "im " << i;
        }
        EXPECT_TRUE(pairs.guardsIntact());
      }
    }
  }
}

TEST(ComplexParts, SplitMovesEveryPatternAtEveryCountAndAlignment) {
  for (const std::size_t count : kCounts) {
    for (const Offsets& at : kOffsets) {
      SCOPED_TRACE(::testing::Message() << "count " << count << ", offsets " << at.pairs << ","
                                        << at.re << "," << at.im);
      Buffer pairs(2 * count, at.pairs, kSourceGuard);
      Buffer re(count, at.re), im(count, at.im);
      for (std::size_t i = 0; i < count; ++i) {
        pairs.data()[2 * i] = fromBits(realBits(i));
        pairs.data()[2 * i + 1] = fromBits(imagBits(i));
      }
      splitParts(pairs.data(), count, re.data(), im.data());
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(re[i], realBits(i)) << "re " << i;
        ASSERT_EQ(im[i], imagBits(i)) << "im " << i;
      }
      EXPECT_TRUE(re.guardsIntact());
      EXPECT_TRUE(im.guardsIntact());
    }
  }
}

}  // namespace
