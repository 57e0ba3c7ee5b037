// CMSIS-DSP arm_biquad_cascade_df1_q31, plain C:
//
//   acc = ((q63_t) b0 * Xn) + ((q63_t) b1 * Xn1) + ((q63_t) b2 * Xn2)
//       + ((q63_t) a1 * Yn1) + ((q63_t) a2 * Yn2);
//   acc = acc >> lShift;                      lShift = 31 − postShift
//   *pOut++ = (q31_t) acc;
//
// Each product of two 1.31 values is exact (2.62); the 64-bit accumulator
// has one guard bit and wraps modulo 2^64 when the sum overflows (as the
// hardware does; C calls it undefined). The shift is arithmetic,
// truncating toward −∞, and the output keeps the low 32 bits (1.31; no
// saturation). The ARM_MATH_LOOPUNROLL build assembles the same bits from
// the two words. Coefficients {b0, b1, b2, a1, a2} per stage, a1 and a2
// negated, each value v the coefficient v·2^(postShift−31); state
// {x[n−1], x[n−2], y[n−1], y[n−2]} per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/df1_stage.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1Q31 {
  using ElementType = std::int32_t;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1Q31,
      "cmsis-df1-q31",
      "CMSIS-DSP arm_biquad_cascade_df1_q31, plain C",
      "direct form I biquad cascade, 64-bit accumulator in 2.62",
      "acc = b0*x[n] + b1*x[n-1] + b2*x[n-2] + a1*y[n-1] + a2*y[n-2], exact products, "
      "sum modulo 2^64",
      false,
      "a0 = 1, not stored",
      "{b0, b1, b2, a1, a2} per stage, a1 and a2 negated",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "y = (int32_t)(acc >> (31 - postShift)): arithmetic shift, low 32 bits, no saturation",
      Element::q31,
      5,
      4,
      30,
      1,
      true};

  static constexpr BiquadLayout layout{0, 1, 2, 3, 4};
  static constexpr std::int32_t shift(std::int32_t postShift) { return 31 - postShift; }

  // acc = ((q63_t) b0 * Xn) + ((q63_t) b1 * Xn1) + ((q63_t) b2 * Xn2)
  //     + ((q63_t) a1 * Yn1) + ((q63_t) a2 * Yn2);
  // acc = acc >> lShift;
  // *pOut++ = (q31_t) acc;
  //
  // On one channel's int32_t values, or on lanes of them
  // (numerics/profiles/fixed_lanes.h).
  template <class V, class K>
  [[gnu::always_inline]] static V output(const BiquadCoefficients<K>& k, std::int32_t shift, V u0,
                                         V u1, V u2, V v1, V v2) {
    const auto acc = accumulate64(k, u0, u1, u2, v1, v2);
    return keepAs<V>(low32(shiftRight64(acc, shift)));
  }

  template <class V>
  using Stage = Df1Stage<CmsisDf1Q31, V>;
};

}  // namespace profiles
