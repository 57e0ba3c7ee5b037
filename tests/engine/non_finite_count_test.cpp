// The output summary's count of infinite and NaN samples, counted on the
// bits a register of floats at a time, on every target this processor runs
// (each must give the scalar target's count): every length around the
// four- and eight-float steps and the counters' runs, each kind of value,
// in either part of a complex pair.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/calls/non_finite_count.h"

namespace {

using sfilter::nonFiniteSamples;

std::uint64_t countedOneByOne(const std::vector<float>& values, bool complex) {
  std::uint64_t count = 0;
  const std::size_t step = complex ? 2 : 1;
  for (std::size_t i = 0; i + step <= values.size(); i += step) {
    const bool finite = std::isfinite(values[i]) && (!complex || std::isfinite(values[i + 1]));
    count += finite ? 0 : 1;
  }
  return count;
}

std::vector<std::string> runnableTargets() {
  std::vector<std::string> names;
  for (const Target& target : builtTargets()) {
    if (target.runs()) names.emplace_back(target.name);
  }
  return names;
}

class NonFiniteCount : public ::testing::TestWithParam<std::string> {
 protected:
  const Target& target() const { return runnableTarget(GetParam()); }
};

TEST_P(NonFiniteCount, EachKindOfValueAtEachPlaceOfShortBlocks) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float value;
    bool finite;
  } kinds[] = {
      {"quiet NaN", std::numeric_limits<float>::quiet_NaN(), false},
      {"NaN with a payload, sign set", std::bit_cast<float>(0xffc01234u), false},
      {"signalling NaN", std::bit_cast<float>(0x7f800001u), false},
      {"+inf", inf, false},
      {"-inf", -inf, false},
      {"largest finite", std::numeric_limits<float>::max(), true},
      {"-largest finite", -std::numeric_limits<float>::max(), true},
      {"smallest subnormal", std::bit_cast<float>(1u), true},
      {"-0", -0.0f, true},
  };
  for (const bool complex : {false, true}) {
    for (std::size_t length = 0; length <= 19; ++length) {  // odd lengths: a last float alone
      for (const auto& kind : kinds) {
        for (std::size_t at = 0; at < length; ++at) {
          std::vector<float> values(length, 0.5f);
          values[at] = kind.value;
          if (at + 3 < length) values[at + 3] = kind.value;  // a second one, in another step
          const std::uint64_t expected = countedOneByOne(values, complex);
          EXPECT_EQ(expected == 0, kind.finite || (complex && at + 1 == length && length % 2));
          EXPECT_EQ(nonFiniteSamples(values, complex, target()), expected)
              << kind.name << (complex ? ", complex" : ", real") << ", " << length
              << " floats, at " << at;
        }
      }
    }
  }
}

TEST_P(NonFiniteCount, BlocksLongerThanOneRunOfTheCounters) {
  // 2^16 register steps make one run of the counters (2^18 floats with four
  // lanes, 2^19 with eight); a block of more spans several, and every float
  // of it may be NaN.
  for (const std::size_t length : {std::size_t{1} << 18, (std::size_t{1} << 18) + 6,
                                   (std::size_t{3} << 18) + 2}) {
    std::vector<float> values(length, std::numeric_limits<float>::quiet_NaN());
    for (const bool complex : {false, true}) {
      EXPECT_EQ(nonFiniteSamples(values, complex, target()), complex ? length / 2 : length)
          << length;
    }
    for (std::size_t i = 0; i < length; i += 3) values[i] = 1.0f;
    for (const bool complex : {false, true}) {
      EXPECT_EQ(nonFiniteSamples(values, complex, target()), countedOneByOne(values, complex))
          << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, NonFiniteCount, ::testing::ValuesIn(runnableTargets()),
                         [](const auto& named) { return named.param; });

}  // namespace
