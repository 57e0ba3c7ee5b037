// The complex operations, down to signed zeros and NaN.
#include <gtest/gtest.h>

#include <limits>

#include "numerics/complex_single.h"
#include "tests/support/test_support.h"

namespace {

using sft::bitsEqual;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

::testing::AssertionResult same(ComplexSingle expected, ComplexSingle actual) {
  return bitsEqual(std::span<const ComplexSingle>(&expected, 1),
                   std::span<const ComplexSingle>(&actual, 1));
}

TEST(Promote, KeepsTheRealBitsAndAddsPositiveZero) {
  EXPECT_TRUE(same({-0.0f, 0.0f}, promote(-0.0f)));
  const float payload = sft::fromBits(0x7fc12345u);
  const ComplexSingle promoted = promote(payload);
  EXPECT_EQ(sft::bitsOf(promoted.re), 0x7fc12345u);
  EXPECT_EQ(sft::bitsOf(promoted.im), 0u);
}

struct RealFactorCase {
  ComplexSingle x;
  float r;
  ComplexSingle promotedProduct;  // multiply(promote(r), x)
  ComplexSingle realScaling;      // scaleReal(x, r)
};

// The product with a promoted real factor multiplies the zero too, so it
// differs from scaling by parts in NaN and in the signs of zeros.
TEST(RealFactor, PromotedProductAgainstRealScaling) {
  const RealFactorCase cases[] = {
      {{inf, 1.0f}, 2.0f, {inf, nan}, {inf, 2.0f}},
      {{1.0f, -2.0f}, -0.0f, {0.0f, 0.0f}, {-0.0f, 0.0f}},
      {{1.0f, -2.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, -0.0f}},
      {{1.0f, nan}, 3.0f, {nan, nan}, {3.0f, nan}},
      {{1.5f, -2.5f}, 2.0f, {3.0f, -5.0f}, {3.0f, -5.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x = (" << c.x.re << ", " << c.x.im << "), r = " << c.r);
    EXPECT_TRUE(same(c.promotedProduct, multiply(promote(c.r), c.x)));
    EXPECT_TRUE(same(c.promotedProduct, multiply(c.x, promote(c.r))));
    EXPECT_TRUE(same(c.realScaling, scaleReal(c.x, c.r)));
  }
}

TEST(Multiply, RoundsEachProductBeforeTheSum) {
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds (a tie, to even) to 1 + 2^-11, so
  // re = P1 − P2 is exactly +0; a fused multiply-add would keep 2^-24.
  const ComplexSingle x{1.0f + 0x1p-12f, 1.0f + 0x1p-12f};
  EXPECT_TRUE(same({0.0f, 2.0f + 0x1p-10f}, multiply(x, x)));
  // All four products are made even when a part is zero.
  EXPECT_TRUE(same({nan, inf}, multiply({0.0f, 1.0f}, {inf, 0.0f})));
}

TEST(AddSubtract, ArePartwise) {
  EXPECT_TRUE(same({-0.0f, 0.0f}, add({-0.0f, 0.0f}, {-0.0f, -0.0f})));
  EXPECT_TRUE(same({0.0f, nan}, subtract({1.0f, inf}, {1.0f, inf})));
}

struct DivisionCase {
  ComplexSingle x;
  ComplexSingle d;
  ComplexSingle expected;
};

TEST(Divide, ScaledMethod) {
  const DivisionCase cases[] = {
      {{1, 0}, {3, 0}, {1.0f / 3.0f, 0.0f}},
      {{1, 0}, {-2, 0}, {-0.5f, -0.0f}},
      {{1, 0}, {0, 2}, {0.0f, -0.5f}},
      {{1, 0}, {1, 1}, {0.5f, -0.5f}},
      {{1, 0}, {-1, 1}, {-0.5f, -0.5f}},
      {{1, 0}, {4, 3}, {0.16f, -0.12f}},
      {{1, 0}, {inf, 0}, {0.0f, 0.0f}},
      {{1, 0}, {0, inf}, {0.0f, -0.0f}},
      {{1, 0}, {inf, inf}, {nan, nan}},
      {{1, 0}, {0, 0}, {nan, nan}},
      {{1, 0}, {-0.0f, 0.0f}, {nan, nan}},
      {{1, 0}, {nan, 1}, {nan, nan}},
      {{1, 0}, {1, nan}, {nan, nan}},
      {{nan, 0}, {2, 0}, {nan, nan}},
      // A subnormal divisor is kept, not flushed: 1/2^-140 overflows.
      {{1, 0}, {0x1p-140f, 0}, {inf, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x.re << ", " << c.x.im << ") / (" << c.d.re
                                      << ", " << c.d.im << ")");
    EXPECT_TRUE(same(c.expected, divide(c.x, c.d)));
  }
}

TEST(Divide, NaNResultIsTheSameQuietNaNInBothParts) {
  const ComplexSingle q = divide({1, 0}, {0, 0});
  EXPECT_EQ(sft::bitsOf(q.re), sft::bitsOf(q.im));
  EXPECT_NE(sft::bitsOf(q.re) & 0x00400000u, 0u);  // quiet
}

}  // namespace
