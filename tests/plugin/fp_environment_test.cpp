// A call runs in the caller's floating-point environment and leaves it
// exactly as it found it: rounding mode and raised flags alike.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>

#include "tests/support/test_support.h"

namespace {

// The control state: x87 control word and the control half of MXCSR. The
// flags are compared through fetestexcept, which sees both units' flags as
// one set (glibc raises some in the x87 unit, arithmetic in SSE).
bool sameControls(const std::fenv_t& x, const std::fenv_t& y) {
#if defined(__x86_64__) && defined(__GLIBC__)
  constexpr unsigned kMxcsrFlags = 0x3f;
  return x.__control_word == y.__control_word &&
         (x.__mxcsr & ~kMxcsrFlags) == (y.__mxcsr & ~kMxcsrFlags);
#else
  return std::memcmp(&x, &y, sizeof x) == 0;
#endif
}

sft::FilterInputs complexCall() {
  sft::FilterInputs in;
  in.b = sft::complexSingle({{1, 2}, {0.5f, -1}});
  in.a = sft::complexSingle({{3, 1}, {0.25f, 0}});
  in.signal = sft::single({1, 1e-30f, 3e38f, -7, 0.1f, 0.2f}, {3, 2});
  in.inputHistory = sft::single({0, 0, 0, 0}, {2, 2});
  in.outputHistory = sft::single({0, 0}, {1, 2});
  in.inputPosition = sft::scalar(0);
  in.outputPosition = sft::scalar(0);
  return in;
}

TEST(FloatingPointEnvironment, IsLeftExactlyAsTheCallerSetIt) {
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fenv_t original;
    ASSERT_EQ(std::fegetenv(&original), 0);
    ASSERT_EQ(std::fesetround(mode), 0);
    // Flags already raised stay raised; the arithmetic cannot clear them.
    ASSERT_EQ(std::feraiseexcept(FE_ALL_EXCEPT), 0);
    std::fenv_t before;
    ASSERT_EQ(std::fegetenv(&before), 0);

    const auto result = sft::callFilter(complexCall());

    std::fenv_t after;
    ASSERT_EQ(std::fegetenv(&after), 0);
    const int roundingAfter = std::fegetround();
    const int flagsAfter = std::fetestexcept(FE_ALL_EXCEPT);
    ASSERT_EQ(std::fesetenv(&original), 0);
    EXPECT_EQ(roundingAfter, mode);
    EXPECT_EQ(flagsAfter, FE_ALL_EXCEPT);
    EXPECT_TRUE(sameControls(before, after)) << "rounding mode " << mode;
    EXPECT_EQ(result.outputs.size(), 5u);
  }
}

}  // namespace
