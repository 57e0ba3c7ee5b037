// CMSIS-DSP arm_biquad_cascade_df1_f32, plain C (also its 4-way unrolled
// ARM_MATH_LOOPUNROLL loop, which writes the same expression):
//
//   acc = (b0 * Xn) + (b1 * Xn1) + (b2 * Xn2) + (a1 * Yn1) + (a2 * Yn2);
//   Xn2 = Xn1; Xn1 = Xn; Yn2 = Yn1; Yn1 = acc;
//
// Left to right, each product rounded, then each sum. The feedback is
// stored negated (a1 = −a1 of the sos row), a0 is 1 and not stored.
// Coefficients {b0, b1, b2, a1, a2} per stage; state {x[n−1], x[n−2],
// y[n−1], y[n−2]} per stage. The first stage reads the input, later ones
// work in place on the output.
//
// With a0 = 1 this is the default filter's arithmetic: IEEE gives
// v·(−a) = −(v·a) and u + (−w) = u − w exactly, so adding the product of a
// negated coefficient is subtracting the product of the coefficient.
#pragma once

#include <cstdint>

#include "numerics/profiles/df1_stage.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1F32 {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1F32,
      "cmsis-df1-f32",
      "CMSIS-DSP arm_biquad_cascade_df1_f32, plain C",
      "direct form I biquad cascade",
      "acc = b0*x[n] + b1*x[n-1] + b2*x[n-2] + a1*y[n-1] + a2*y[n-2], left to right",
      false,
      "a0 = 1, not stored",
      "{b0, b1, b2, a1, a2} per stage, a1 and a2 negated",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "",
      Element::binary32,
      5,
      4,
      0,
      1,
      true};

  static constexpr BiquadLayout layout{0, 1, 2, 3, 4};
  static constexpr std::int32_t shift(std::int32_t) { return 0; }

  // acc = (b0 * Xn) + (b1 * Xn1) + (b2 * Xn2) + (a1 * Yn1) + (a2 * Yn2);
  template <class V>
  [[gnu::always_inline]] static V output(const BiquadCoefficients<V>& k, std::int32_t, const V& x,
                                         const V& x1, const V& x2, const V& y1, const V& y2) {
    return k.b0 * x + k.b1 * x1 + k.b2 * x2 + k.a1 * y1 + k.a2 * y2;
  }

  template <class V>
  using Stage = Df1Stage<CmsisDf1F32, V>;
};

}  // namespace profiles
