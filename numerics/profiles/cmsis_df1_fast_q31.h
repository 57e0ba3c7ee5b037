// CMSIS-DSP arm_biquad_cascade_df1_fast_q31, ARM_MATH_LOOPUNROLL build
// (the library's default). Each product is kept to its high 32 bits,
// rounded, in a 32-bit accumulator (SMMULR, SMMLAR):
//
//   mult_32x32_keep32_R(acc, x, y):    acc = (q31_t) (((q63_t) x * y + 0x80000000LL ) >> 32)
//   multAcc_32x32_keep32_R(acc, x, y): acc = (q31_t) (((((q63_t) acc) << 32) + ((q63_t) x * y)
//                                                      + 0x80000000LL ) >> 32)
//
// Four outputs at a time; the first of each four starts with b1:
//
//   mult_32x32_keep32_R(acc, b1, Xn1);
//   multAcc_32x32_keep32_R(acc, b0, Xn);
//   multAcc_32x32_keep32_R(acc, b2, Xn2);  … a1, Yn1;  … a2, Yn2;
//   Yn2 = acc << shift;                    shift = postShift + 1
//
// the other three, and the last blockSize mod 4 samples, start with b0,
// then b1, b2, a1, a2. SMMLAR adds acc·2^32, a whole number of words, so
// acc ends as the sum of the products' rounded high words (each x·y + 2^31
// shifted right by 32 on its own), modulo 2^32: the order of the terms
// cannot change the bits, and a split block gives one call's. The model
// keeps the source's order all the same. The shift is
// a 32-bit LSL: the bits shifted out are lost, no saturation. A build
// without ARM_MATH_LOOPUNROLL starts every output with b0 (this profile's
// tail order). Coefficients {b0, b1, b2, a1, a2} per stage, a1 and a2
// negated, each value v the coefficient v·2^(postShift−31); state
// {x[n−1], x[n−2], y[n−1], y[n−2]} per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/df1_stage.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1FastQ31 {
  using ElementType = std::int32_t;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1FastQ31,
      "cmsis-df1-fast-q31",
      "CMSIS-DSP arm_biquad_cascade_df1_fast_q31, ARM_MATH_LOOPUNROLL build",
      "direct form I biquad cascade, 32-bit accumulator of rounded high words",
      "first of each group of 4: b1*x[n-1], b0*x[n], b2*x[n-2], a1*y[n-1], a2*y[n-2]; "
      "others and the last blockSize mod 4: b0, b1, b2, a1, a2",
      false,
      "a0 = 1, not stored",
      "{b0, b1, b2, a1, a2} per stage, a1 and a2 negated",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "acc = high word of (acc << 32) + c*v + 2^31 per term (SMMLAR); y = acc << (postShift + 1), "
      "32 bits, no saturation",
      Element::q31,
      5,
      4,
      30,
      1,
      true};

  static constexpr BiquadLayout layout{0, 1, 2, 3, 4};
  static constexpr std::int32_t shift(std::int32_t postShift) { return postShift + 1; }
  // The first output of each group of four starts with b1.
  static constexpr std::uint32_t group = 4;

  // mult_32x32_keep32_R(acc, b1, Xn1);     (b0, Xn first when not leading)
  // multAcc_32x32_keep32_R(acc, b0, Xn);   (then b1, Xn1)
  // multAcc_32x32_keep32_R(acc, b2, Xn2);  … a1, Yn1;  … a2, Yn2;
  // Yn2 = acc << shift;
  //
  // On one channel's int32_t values, or on lanes of them
  // (numerics/profiles/fixed_lanes.h).
  template <class V, class K>
  [[gnu::always_inline]] static V output(const BiquadCoefficients<K>& k, std::int32_t shift,
                                         bool b1First, V u0, V u1, V u2, V v1, V v2) {
    V acc;
    if (b1First) {
      acc = multiplyHighRounded(k.b1, u1);
      acc = multiplyAccumulateHighRounded(acc, k.b0, u0);
    } else {
      acc = multiplyHighRounded(k.b0, u0);
      acc = multiplyAccumulateHighRounded(acc, k.b1, u1);
    }
    acc = multiplyAccumulateHighRounded(acc, k.b2, u2);
    acc = multiplyAccumulateHighRounded(acc, k.a1, v1);
    acc = multiplyAccumulateHighRounded(acc, k.a2, v2);
    return shiftLeft32(acc, shift);
  }

  template <class V>
  using Stage = Df1Stage<CmsisDf1FastQ31, V>;
};

}  // namespace profiles
