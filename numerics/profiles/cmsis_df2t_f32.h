// CMSIS-DSP arm_biquad_cascade_df2T_f32, plain C (its 16-way unrolled
// ARM_MATH_LOOPUNROLL loop writes the same statements):
//
//   acc1 = b0 * Xn1 + d1;
//   d1 = b1 * Xn1 + d2;
//   d1 += a1 * acc1;
//   d2 = b2 * Xn1;
//   d2 += a2 * acc1;
//
// Transposed direct form II. The plain-C build has no fused multiply-add
// in its source (only its Helium build, behind ARM_MATH_HELIUM_EXPERIMENTAL,
// calls vfmaq): each product is rounded, then each sum. The feedback is
// stored negated, a0 is 1 and not stored. Coefficients {b0, b1, b2, a1, a2}
// per stage; state {d1, d2} per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/two_state_stage.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf2tF32 {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf2tF32,
      "cmsis-df2t-f32",
      "CMSIS-DSP arm_biquad_cascade_df2T_f32, plain C",
      "transposed direct form II biquad cascade",
      "y = b0*x + d1; d1 = b1*x + d2; d1 += a1*y; d2 = b2*x; d2 += a2*y",
      false,
      "a0 = 1, not stored",
      "{b0, b1, b2, a1, a2} per stage, a1 and a2 negated",
      true,
      "{d1, d2} per stage",
      "",
      Element::binary32,
      5,
      2,
      0,
      1,
      true};

  static constexpr BiquadLayout layout{0, 1, 2, 3, 4};

  // acc1 = b0 * Xn1 + d1;
  // d1 = b1 * Xn1 + d2;
  // d1 += a1 * acc1;
  // d2 = b2 * Xn1;
  // d2 += a2 * acc1;
  template <class V>
  [[gnu::always_inline]] static V step(const BiquadCoefficients<V>& k, const V& x, V& d1,
                                       V& d2) {
    const V acc = k.b0 * x + d1;
    d1 = k.b1 * x + d2;
    d1 = d1 + k.a1 * acc;
    d2 = k.b2 * x;
    d2 = d2 + k.a2 * acc;
    return acc;
  }

  template <class V>
  using Stage = TwoStateStage<CmsisDf2tF32, V>;
};

}  // namespace profiles
