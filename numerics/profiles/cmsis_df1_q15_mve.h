// CMSIS-DSP arm_biquad_cascade_df1_q15, MVE build. Each output is one
// vmlaldavq, the exact sum of the eight lane products of
// {b2, b1, b0, 0, 0, 0, a2, a1} (and its shifted copies) with
// {x[n−2], x[n−1], x[n], …, y[n−2], y[n−1]} into 64 bits, then
//
//   acc = sqrshrl_sat48(acc, shift);          shift = (15 − postShift) − 32
//   out = (q31_t) ((acc >> 32) & 0xffffffff);
//
// SQRSHRL shifts right by the signed bottom byte of its shift register,
// rounding; a negative amount shifts left instead, exactly, so here the
// accumulator moves left by 17 + postShift with no rounding at all, is
// saturated to 48 bits, and its high word is the output: the same floor of
// acc / 2^(15 − postShift) as the plain C, but saturated on the whole
// 64-bit value where the plain C first keeps 32 bits (they differ only
// when the shifted sum exceeds 32 bits, postShift 14 or 15). The source
// computes its first four outputs before it looks at blockSize, so a call
// needs at least four samples. Coefficients and state as the plain-C
// profile: {b0, 0, b1, b2, a1, a2} per stage (pad 0), {x[n−1], x[n−2],
// y[n−1], y[n−2]} per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/df1_stage.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1Q15Mve {
  using ElementType = std::int16_t;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1Q15Mve,
      "cmsis-df1-q15-mve",
      "CMSIS-DSP arm_biquad_cascade_df1_q15, MVE build",
      "direct form I biquad cascade, 64-bit accumulator (vmlaldavq)",
      "acc = b2*x[n-2] + b1*x[n-1] + b0*x[n] + a2*y[n-2] + a1*y[n-1], exact",
      false,
      "a0 = 1, not stored",
      "{b0, 0, b1, b2, a1, a2} per stage, a1 and a2 negated; the pad must be 0",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "y = high word of sqrshrl_sat48(acc, (15 - postShift) - 32): a left shift by "
      "17 + postShift (no rounding), saturation to 48 bits",
      Element::q15,
      6,
      4,
      15,
      4,
      true};

  static constexpr BiquadLayout layout{0, 2, 3, 4, 5};
  static constexpr std::int32_t shift(std::int32_t postShift) { return (15 - postShift) - 32; }

  // acc = vmlaldavq of {b2, b1, b0, 0, 0, 0, a2, a1} and {x[n−2], x[n−1], x[n], …};
  // acc = sqrshrl_sat48(acc, shift);
  // out = (q31_t) ((acc >> 32) & 0xffffffff);
  //
  // On one channel's int16_t values, or on lanes of them
  // (numerics/profiles/fixed_lanes.h); the sum cannot wrap, and the high
  // word of a value saturated to 48 bits fits 16.
  template <class V, class K>
  [[gnu::always_inline]] static V output(const BiquadCoefficients<K>& k, std::int32_t shift, V u0,
                                         V u1, V u2, V v1, V v2) {
    auto acc = product64(k.b2, u2);
    acc = wrappingAdd(acc, product64(k.b1, u1));
    acc = wrappingAdd(acc, product64(k.b0, u0));
    acc = wrappingAdd(acc, product64(k.a2, v2));
    acc = wrappingAdd(acc, product64(k.a1, v1));
    const auto shifted = shiftRightRoundSaturate48(acc, shift);
    return keepAs<V>(high32(shifted));
  }

  template <class V>
  using Stage = Df1Stage<CmsisDf1Q15Mve, V>;
};

}  // namespace profiles
