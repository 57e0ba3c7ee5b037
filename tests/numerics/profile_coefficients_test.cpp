// From scipy's sos rows to each profile's layout and back: the sign
// convention, the a0 scale, the exact round trip of binary32 rows, the
// Helium matrix and TI's order-4 sections, the fixed-point encoding and
// its postShift, and every rejected input with its message.
#include "numerics/profiles/profile_coefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/profiles/profiles.h"
#include "tests/numerics/profile_signals.h"

namespace {

using profiles::Profile;
using sft::messageOf;

TEST(SosToLayout, EachProfileHasItsSignAndOrder) {
  // b0, b1, b2, a0, a1, a2 with a0 = 2: every value divided by it.
  const std::vector<double> sos = {2, 4, 6, 2, 1, 0.5};
  struct Row {
    Profile profile;
    std::vector<float> layout;
  };
  const Row rows[] = {
      {Profile::cmsisDf1F32, {1, 2, 3, -0.5f, -0.25f}},
      {Profile::cmsisDf1F32Neon, {1, 2, 3, -0.5f, -0.25f}},
      {Profile::cmsisDf2tF32, {1, 2, 3, -0.5f, -0.25f}},
      {Profile::tiBiquadF32, {1, 2, 3, 1, 0.5f, 0.25f}},
      {Profile::espBiquadF32, {1, 2, 3, 0.5f, 0.25f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(profiles::traitsOf(r.profile).name));
    EXPECT_EQ(profiles::floatCoefficients(r.profile, sos), r.layout);
    EXPECT_EQ(profiles::sosOf(r.profile, r.layout), (std::vector<double>{1, 2, 3, 1, 0.5, 0.25}));
  }
}

TEST(SosToLayout, Binary32RowsGoThereAndBackExactly) {
  const std::vector<double> sos = sft::sosRows(5, true, 41);
  for (const Profile p :
       {Profile::cmsisDf1F32, Profile::cmsisDf1F32Neon, Profile::cmsisDf1F32Helium,
        Profile::cmsisDf2tF32, Profile::tiBiquadF32, Profile::espBiquadF32}) {
    SCOPED_TRACE(std::string(profiles::traitsOf(p).name));
    const std::vector<float> layout = profiles::floatCoefficients(p, sos);
    EXPECT_EQ(layout.size(), 5 * profiles::traitsOf(p).coefficientsPerStage);
    const std::vector<double> back = profiles::sosOf(p, layout);
    ASSERT_EQ(back.size(), sos.size());
    for (std::size_t i = 0; i < sos.size(); ++i) {
      // −0 comes back as −0 (bits), negated twice.
      EXPECT_EQ(std::signbit(back[i]), std::signbit(sos[i])) << i;
      EXPECT_EQ(back[i], sos[i]) << i;
    }
  }
}

// b0 = 1, stored a1 = 0.5: every entry a power of two, worked by hand from
// the init function's recurrences (row l is output l of a group; column i
// the input X3, X2, X1, X0, x[n−1], x[n−2], y[n−1], y[n−2]).
TEST(SosToLayout, HeliumMatrixAsTheInitFunctionBuildsIt) {
  const std::vector<float> m = profiles::floatCoefficients(
      Profile::cmsisDf1F32Helium, std::vector<double>{1, 0, 0, 1, -0.5, 0});
  const float rows[4][8] = {
      {0, 0, 0, 1, 0, 0, 0.5f, 0},
      {0, 0, 1, 0.5f, 0, 0, 0.25f, 0},
      {0, 1, 0.5f, 0.25f, 0, 0, 0.125f, 0},
      {1, 0.5f, 0.25f, 0.125f, 0, 0, 0.0625f, 0},
  };
  ASSERT_EQ(m.size(), 32u);
  for (int i = 0; i < 8; ++i) {
    for (int l = 0; l < 4; ++l)
      EXPECT_EQ(m[4 * i + l], rows[l][i]) << "input " << i << ", output " << l;
  }
  // Exact arithmetic: the Helium build's impulse response is the plain C's.
  const float x[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  float heliumState[4] = {}, plainState[4] = {}, helium[9], plain[9];
  const std::vector<float> c =
      profiles::floatCoefficients(Profile::cmsisDf1F32, std::vector<double>{1, 0, 0, 1, -0.5, 0});
  profiles::runProfile(Profile::cmsisDf1F32Helium, {m.data(), 1, 0, heliumState, x, helium, 9, 1});
  profiles::runProfile(Profile::cmsisDf1F32, {c.data(), 1, 0, plainState, x, plain, 9, 1});
  for (int n = 0; n < 9; ++n) EXPECT_EQ(helium[n], std::ldexp(1.0f, -n)) << n;
  EXPECT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(helium)));
}

TEST(SosToLayout, TiIirTakesRowsInPairs) {
  // (1 + z⁻¹)(1 − z⁻¹) = 1 − z⁻²; (1 − 0.5z⁻¹)(1 + 0.25z⁻¹) = 1 − 0.25z⁻¹ − 0.125z⁻².
  const std::vector<double> sos = {1, 1, 0, 1, -0.5, 0, 1, -1, 0, 1, 0.25, 0, 2, 0, 0, 1, 0.5, 0};
  const std::vector<float> c = profiles::floatCoefficients(Profile::tiIirF32, sos);
  EXPECT_EQ(c, (std::vector<float>{1, 0, -1, 0, 0, 1, -0.25f, -0.125f, 0, 0,  //
                                   2, 0, 0,  0, 0, 1, 0.5f,   0,       0, 0}));
  EXPECT_NE(messageOf([&] { profiles::sosOf(Profile::tiIirF32, c); }).find("order 4"),
            std::string::npos);
}

// The example of the library's own documentation: {1.5, −0.8, 1.2, 1.6,
// −0.9} in its signs takes postShift 1 and {0.75, −0.4, 0.6, 0.8, −0.45}.
TEST(SosToFixedPoint, ThePostShiftIsTheSmallestThatHoldsEveryCoefficient) {
  const std::vector<double> sos = {1.5, -0.8, 1.2, 1, -1.6, 0.9};
  const auto q15 = profiles::q15Coefficients(Profile::cmsisDf1Q15, sos);
  EXPECT_EQ(q15.postShift, 1);
  EXPECT_EQ(q15.values, (std::vector<std::int16_t>{24576, 0, -13107, 19661, 26214, -14746}));
  const auto q31 = profiles::q31Coefficients(Profile::cmsisDf1Q31, sos);
  EXPECT_EQ(q31.postShift, 1);
  EXPECT_EQ(q31.values, (std::vector<std::int32_t>{1610612736, -858993459, 1288490189, 1717986918,
                                                   -966367642}));
  // 1 itself needs postShift 1 (2^15 is one above the top); −1 does not.
  EXPECT_EQ(profiles::q15Coefficients(Profile::cmsisDf1Q15, std::vector<double>{1, 0, 0, 1, 0, 0})
                .postShift,
            1);
  EXPECT_EQ(profiles::q15Coefficients(Profile::cmsisDf1Q15, std::vector<double>{-1, 0, 0, 1, 0, 0})
                .postShift,
            0);
  // A given postShift that holds them all is kept.
  EXPECT_EQ(profiles::q15Coefficients(Profile::cmsisDf1Q15Mve, sos, 3).postShift, 3);
  // And back, exactly, then there again.
  const std::vector<double> back = profiles::sosOf(Profile::cmsisDf1Q15, q15.values, 1);
  EXPECT_EQ(profiles::q15Coefficients(Profile::cmsisDf1Q15, back, 1).values, q15.values);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[4], -26214.0 / 16384);
}

TEST(SosToLayout, RejectsWhatNoLayoutHolds) {
  const auto f = [](Profile p, std::vector<double> sos) {
    return messageOf([&] { profiles::floatCoefficients(p, sos); });
  };
  struct Row {
    std::string message, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {f(Profile::cmsisDf1F32, {1, 2, 3, 1, 0}),
       "floatCoefficients: sos holds 5 values; expected rows of 6"},
      {f(Profile::cmsisDf1F32, {}), "floatCoefficients: sos holds 0 values"},
      {f(Profile::cmsisDf1F32, {1, 0, 0, 0, 0, 0}), "floatCoefficients: sos row 0 has a0 = 0"},
      {f(Profile::cmsisDf1F32, {1, 0, 0, 1, 0, 0, 1, nan, 0, 1, 0, 0}),
       "floatCoefficients: sos row 1 holds nan at column 1; expected finite values"},
      {f(Profile::cmsisDf1Q15, {1, 0, 0, 1, 0, 0}),
       "floatCoefficients: profile \"cmsis-df1-q15\" does not take binary32 coefficients"},
      {messageOf([] {
         profiles::q15Coefficients(Profile::cmsisDf1Q15, std::vector<double>{1.5, 0, 0, 1, 0, 0},
                                   0);
       }),
       "q15Coefficients: coefficient 0 of stage 0 is 1.5 (divided by a0, feedback negated); at "
       "postShift 0 the coefficients must lie in [-1, 1)"},
      {messageOf([] {
         profiles::q15Coefficients(Profile::cmsisDf1Q15, std::vector<double>{1e6, 0, 0, 1, 0, 0});
       }),
       "q15Coefficients: coefficient 0 of stage 0 is 1000000; no postShift up to 15 holds it"},
      {messageOf([] {
         profiles::q31Coefficients(Profile::cmsisDf1Q31, std::vector<double>{1, 0, 0, 1, 0, 0}, 31);
       }),
       "q31Coefficients: postShift is 31; expected 0 to 30"},
      {messageOf([] {
         profiles::q31Coefficients(Profile::cmsisDf1Q15, std::vector<double>{1, 0, 0, 1, 0, 0});
       }),
       "q31Coefficients: profile \"cmsis-df1-q15\" does not take q31 coefficients"},
      {messageOf([] {
         profiles::sosOf(Profile::cmsisDf1F32, std::vector<float>{1, 2, 3});
       }),
       "sosOf: 3 coefficients; profile \"cmsis-df1-f32\" takes 5 per stage"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.message.substr(0, r.expected.size()), r.expected);
}

}  // namespace
