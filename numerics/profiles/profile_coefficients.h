// From scipy.signal's sos rows to each profile's own coefficient layout
// (numerics/profiles/profile_traits.h), and back.
//
// An sos row is (b0, b1, b2, a0, a1, a2) for
//   H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (a0 + a1 z⁻¹ + a2 z⁻²),
// that is a0·y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
// The sign convention: scipy's a1, a2 are subtracted. Profiles with
// feedbackNegated (the CMSIS ones) add their feedback and store −a1/a0,
// −a2/a0; TI's and ESP-DSP's subtract it and store a1/a0, a2/a0 as they
// are. No profile stores a0 ≠ 1: every coefficient of a row is divided by
// its a0 (in double), then rounded once to the profile's type; a row with
// a0 = 1 of binary32 values converts exactly, and so does the way back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "numerics/profiles/profile_traits.h"

namespace profiles {

// Binary32 profiles. Rows are 6 doubles each; a0 must be finite and
// nonzero, the others finite. The Helium matrix is computed from the
// row's five binary32 values as arm_biquad_cascade_df1_mve_init_f32 writes
// it, in binary32, each product and sum rounded (a device whose compiler
// fused them there has other matrix bits: pass its own matrix instead).
// TI's order-4 iir takes the rows in pairs, each pair's numerators and
// denominators multiplied into one section (each coefficient of the
// product summed in double and rounded once); an odd last row makes a
// section of its own with zero terms of order 3 and 4. Throws
// std::invalid_argument for a fixed-point profile, a row count that is no
// multiple of 6 or zero rows, or a value outside those limits.
std::vector<float> floatCoefficients(Profile profile, std::span<const double> sos);

template <class E>
struct FixedPointCoefficients {
  std::vector<E> values;  // the profile's layout
  std::int32_t postShift;
};

// Fixed-point profiles: each coefficient c (divided by a0, negated where
// the profile stores the feedback negated) becomes round(c·2^(F −
// postShift)), rounded to nearest with ties away from zero, F = 15 for q15
// and 31 for q31; every one must lie in −2^F … 2^F − 1. With postShift
// given, a coefficient outside is an error; without, the smallest
// postShift (0 … the profile's maximum) at which all lie inside is chosen.
// The q15 layout's pad after b0 is 0.
FixedPointCoefficients<std::int16_t> q15Coefficients(Profile profile, std::span<const double> sos,
                                                     std::optional<std::int32_t> postShift = {});
FixedPointCoefficients<std::int32_t> q31Coefficients(Profile profile, std::span<const double> sos,
                                                     std::optional<std::int32_t> postShift = {});

// Back to sos rows (a0 = 1), exactly: binary32 and fixed-point values are
// all doubles. The Helium matrix gives back the row it was made from (its
// output-0 entries hold b0, b1, b2, a1, a2). TI's order-4 sections do not
// split back into rows of order 2: throws std::invalid_argument.
std::vector<double> sosOf(Profile profile, std::span<const float> coefficients);
std::vector<double> sosOf(Profile profile, std::span<const std::int16_t> coefficients,
                          std::int32_t postShift);
std::vector<double> sosOf(Profile profile, std::span<const std::int32_t> coefficients,
                          std::int32_t postShift);

}  // namespace profiles
