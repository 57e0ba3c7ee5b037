// The host's filter call type: a filter at rest, the faults it refuses to
// pass on, and positions read back by the plug-in's rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

TEST(FilterInputs, AtRestHasZeroHistoriesOfTheCoefficientsRowsAndPositionsZero) {
  const zq::FilterInputs in =
      zq::FilterInputs::atRest(sft::single({1, 2, 3}), sft::single({1, 0.5f}), 4);
  EXPECT_TRUE(sft::sameArray(*sft::single(std::vector<float>(12), {3, 4}), *in.inputHistory));
  EXPECT_TRUE(sft::sameArray(*sft::single(std::vector<float>(4), {1, 4}), *in.outputHistory));
  EXPECT_TRUE(sft::sameArray(*sft::scalar(0), *in.inputPosition));
  EXPECT_TRUE(sft::sameArray(*sft::scalar(0), *in.outputPosition));
  EXPECT_EQ(in.signal, nullptr);
  // Without feedback the output history has no rows.
  const zq::FilterInputs fir = zq::FilterInputs::atRest(sft::single({1}), sft::single({1}), 2);
  EXPECT_EQ(fir.outputHistory->elementCount(), 0u);
}

TEST(FilterInputs, AMissingInputIsRefusedBeforeAnyCall) {
  zq::FilterInputs in = zq::FilterInputs::atRest(sft::single({1}), sft::single({1}), 1);
  EXPECT_THROW(in.handles(), std::logic_error);
  EXPECT_THROW(in.filter(sft::plugin()), std::logic_error);
  in.signal = sft::single({1, 2});
  EXPECT_NO_THROW(in.handles());
}

TEST(FilterOutputs, AResultWithoutItsFiveOutputsIsRefused) {
  const auto result = [](std::size_t slots, std::size_t empty) {
    zq::CallResult r;
    for (std::size_t i = 0; i < slots; ++i) {
      r.outputs.push_back(i == empty ? nullptr : sft::scalar(0));
    }
    return r;
  };
  EXPECT_THROW(zq::FilterOutputs::from(result(5, 4)), std::logic_error);
  EXPECT_THROW(zq::FilterOutputs::from(result(5, 0)), std::logic_error);
  EXPECT_THROW(zq::FilterOutputs::from(result(4, 9)), std::logic_error);
  EXPECT_NO_THROW(zq::FilterOutputs::from(result(6, 5)));  // slots beyond the fifth are not outputs
}

TEST(PositionOf, ReadsADoubleByThePluginsRule) {
  const struct {
    double value;
    std::uint32_t row;
  } cases[] = {{0.0, 0},  {2.9, 2},  {-0.5, 0}, {-1.0, 4294967295u}, {4294967298.0, 2},
               {std::numeric_limits<double>::quiet_NaN(), 0}, {std::ldexp(1.0, 63), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zq::positionOf(*sft::scalar(c.value)), c.row);
  }
  EXPECT_THROW(zq::positionOf(*sft::single({1})), std::invalid_argument);
  const std::vector<std::uint64_t> none{0, 1};
  EXPECT_THROW(zq::positionOf(*zq::Array::create(zqDoubleClass, zqReal, none)),
               std::invalid_argument);
}

}  // namespace
