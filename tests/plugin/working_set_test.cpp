// The working set's conversions between host arrays and kernel buffers move
// bits, never values.
#include <gtest/gtest.h>

#include "zq/zq_accessors.h"
#include "host/zq_call.h"
#include "plugin/working_set.h"
#include "tests/support/test_support.h"

namespace {

const float kPayload = sft::fromBits(0x7fa0beefu);  // a signalling NaN with a payload
const float kSubnormal = sft::fromBits(0x00000001u);

TEST(InterleaveComplex, MovesEveryBitPatternAndPadsWithPositiveZeros) {
  zq::CallScope call;
  const auto complex = sft::complexSingle({{kPayload, -0.0f}, {kSubnormal, kPayload}}, {2, 1});
  ComplexSingle* pairs = interleaveComplex(complex->handle(), 2, 2);
  const std::vector<ComplexSingle> expected = {
      {kPayload, -0.0f}, {kSubnormal, kPayload}, {0.0f, 0.0f}, {0.0f, 0.0f}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sft::bitsOf(pairs[i].re), sft::bitsOf(expected[i].re)) << i;
    EXPECT_EQ(sft::bitsOf(pairs[i].im), sft::bitsOf(expected[i].im)) << i;
  }
  zqFree(pairs);
}

TEST(InterleaveComplex, RealArraysGetPositiveZeroImaginaryParts) {
  zq::CallScope call;
  const auto real = sft::single({-0.0f, kPayload});
  ComplexSingle* pairs = interleaveComplex(real->handle(), 2, 1);
  EXPECT_EQ(sft::bitsOf(pairs[0].re), 0x80000000u);
  EXPECT_EQ(sft::bitsOf(pairs[1].re), 0x7fa0beefu);
  EXPECT_EQ(sft::bitsOf(pairs[0].im), 0u);
  EXPECT_EQ(sft::bitsOf(pairs[1].im), 0u);
  zqFree(pairs);
}

// An array longer than rows·columns is copied whole, so an output of its
// shape never reads past the copy.
TEST(InterleaveComplex, CopiesEveryElementOfALongArray) {
  zq::CallScope call;
  const auto real = sft::single({1, 2, 3, 4, 5}, {1, 5});
  ComplexSingle* pairs = interleaveComplex(real->handle(), 1, 2);
  zqArray_tag* out = makeComplexOutput(pairs, 2, zqGetDimensions(real->handle()), zqSingleClass);
  EXPECT_TRUE(sft::bitsEqual(sft::pairsOf(*real), sft::pairsOf(zq::Array::of(out))));
}

TEST(MakeComplexOutput, CopiesTheOutputsElementCountOfPairs) {
  zq::CallScope call;
  const std::vector<ComplexSingle> pairs = {{kPayload, -0.0f}, {1, 2}, {3, 4}};
  const std::int32_t dims[] = {1, 2};
  zqArray_tag* out = makeComplexOutput(pairs.data(), 2, dims, zqSingleClass);
  ASSERT_TRUE(zqIsComplex(out));
  EXPECT_EQ(zq::Array::of(out).elementCount(), 2u);
  EXPECT_EQ(sft::bitsOf(zq::Array::of(out).real<float>()[0]), 0x7fa0beefu);
  EXPECT_EQ(sft::bitsOf(zq::Array::of(out).imag<float>()[0]), 0x80000000u);
}

}  // namespace
