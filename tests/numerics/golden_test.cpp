// Every target reproduces the golden cases
// (tests/numerics/golden/kernel_cases.txt, made once from the scalar
// target), bit for bit, on whatever processor the suite runs: the crossed
// special values and the long random cases alike.
//
// The NaN rule: where the file holds a NaN that arithmetic produced (an
// output, or an output history slot the call wrote), any NaN will do, as
// the payload of a NaN result is the processor's choice. Where bits are only
// carried (the input history, which receives the samples themselves; an
// output history slot that keeps its bits), they must be the same bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/zq_call.h"
#include "numerics/kernels.h"
#include "numerics/targets.h"
#include "tests/numerics/golden/golden_cases.h"

namespace {

bool isNaN(std::uint32_t bits) {
  return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0;
}

::testing::AssertionResult mismatch(const char* what, std::size_t word, std::uint32_t actual,
                                    std::uint32_t expected) {
  char text[80];
  std::snprintf(text, sizeof text, " word %zu: %08x, expected %08x", word, actual, expected);
  return ::testing::AssertionFailure() << what << text;
}

const std::vector<golden::Case>& cases() {
  static const std::vector<golden::Case> all = [] {
    std::ifstream file(SFILTER_GOLDEN_CASES);
    if (!file) throw std::runtime_error("cannot open " SFILTER_GOLDEN_CASES);
    return golden::read(file);
  }();
  return all;
}

using Words = std::vector<std::uint32_t>;

// Arithmetic results: the same bits, or both NaN.
::testing::AssertionResult computedEqual(const char* what, const Words& expected,
                                         const Words& actual) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i] && !(isNaN(expected[i]) && isNaN(actual[i]))) {
      return mismatch(what, i, actual[i], expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Carried bits: the same bits.
::testing::AssertionResult carriedEqual(const char* what, const Words& expected,
                                        const Words& actual) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      return mismatch(what, i, actual[i], expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// An output history slot holding what it held before the call keeps its
// bits; one the call changed holds a computed output.
::testing::AssertionResult outputHistoryEqual(const golden::Case& expected,
                                              const golden::Case& actual) {
  for (std::size_t i = 0; i < expected.outputHistoryAfter.size(); ++i) {
    const std::uint32_t e = expected.outputHistoryAfter[i], a = actual.outputHistoryAfter[i];
    const bool kept = e == expected.outputHistory[i];
    if (e != a && (kept || !(isNaN(e) && isNaN(a)))) {
      return mismatch("output history", i, a, e);
    }
  }
  return ::testing::AssertionSuccess();
}

// The targets, and "dispatched": the kernels of numerics/kernels.h.
std::vector<std::string> names() {
  std::vector<std::string> all{"dispatched"};
  for (const Target& target : builtTargets()) all.emplace_back(target.name);
  return all;
}

class GoldenCases : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCases, AreReproducedBitForBit) {
  KernelTable kernels{kernelRRR, kernelRRC, kernelRCC, kernelCRC, kernelCCC};
  if (GetParam() != "dispatched") {
    if (!targetRuns(GetParam())) GTEST_SKIP() << "this processor does not run " << GetParam();
    kernels = runnableTarget(GetParam()).kernels;
  }
  ASSERT_GT(cases().size(), 500u);
  zq::CallScope call;
  for (const golden::Case& expected : cases()) {
    const golden::Case actual = golden::run(expected, kernels);
    SCOPED_TRACE(expected.kernel + " " + expected.label);
    ASSERT_TRUE(computedEqual("output", expected.output, actual.output));
    ASSERT_TRUE(
        carriedEqual("input history", expected.inputHistoryAfter, actual.inputHistoryAfter));
    ASSERT_TRUE(outputHistoryEqual(expected, actual));
    ASSERT_EQ(expected.pAfter, actual.pAfter);
    ASSERT_EQ(expected.qAfter, actual.qAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTarget, GoldenCases, ::testing::ValuesIn(names()),
    [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

// Every kernel has cases, crossed and random, so a file cut short or
// regenerated without some of them fails here rather than passing quietly.
TEST(GoldenCaseFile, CoversEveryKernel) {
  for (const char* kernel : {"RRR", "RRC", "RCC", "CRC", "CCC"}) {
    std::size_t crossed = 0, random = 0;
    for (const golden::Case& c : cases()) {
      if (c.kernel != kernel) continue;
      (c.label.starts_with("random") ? random : crossed) += 1;
    }
    EXPECT_EQ(crossed, 100u) << kernel;
    EXPECT_GE(random, 1u) << kernel;
  }
}

}  // namespace
