// CMSIS-DSP arm_biquad_cascade_df1_q15, plain C:
//
//   acc = (q31_t) b0 *Xn;
//   acc += (q31_t) b1 *Xn1;  acc += (q31_t) b2 *Xn2;
//   acc += (q31_t) a1 *Yn1;  acc += (q31_t) a2 *Yn2;
//   acc = __SSAT((acc >> shift), 16);        shift = 15 − postShift
//
// Each product of two 1.15 values is exact (2.30); the 64-bit accumulator
// (34.30) cannot overflow. The shift is arithmetic, truncating toward −∞;
// __SSAT takes an int32_t, so the shifted value keeps its low 32 bits
// before the saturation to 16 (which matters only when it exceeds 32 bits,
// with postShift 14 or 15). The ARM_MATH_DSP build (SMUAD, SMLALD, the
// same shift assembled from the two words, SSAT) gives the same bits when
// the pad coefficient is zero, as this profile requires. Coefficients
// {b0, 0, b1, b2, a1, a2} per stage, a1 and a2 negated, each value v the
// coefficient v·2^(postShift−15); state {x[n−1], x[n−2], y[n−1], y[n−2]}
// per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/df1_stage.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1Q15 {
  using ElementType = std::int16_t;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1Q15,
      "cmsis-df1-q15",
      "CMSIS-DSP arm_biquad_cascade_df1_q15, plain C (and ARM_MATH_DSP build)",
      "direct form I biquad cascade, 64-bit accumulator",
      "acc = b0*x[n] + b1*x[n-1] + b2*x[n-2] + a1*y[n-1] + a2*y[n-2], exact",
      false,
      "a0 = 1, not stored",
      "{b0, 0, b1, b2, a1, a2} per stage, a1 and a2 negated; the pad must be 0",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "y = __SSAT((int32_t)(acc >> (15 - postShift)), 16): arithmetic shift, low 32 bits, "
      "saturation to 16 bits",
      Element::q15,
      6,
      4,
      15,
      1,
      true};

  static constexpr BiquadLayout layout{0, 2, 3, 4, 5};
  static constexpr std::int32_t shift(std::int32_t postShift) { return 15 - postShift; }

  // acc = (q31_t) b0 *Xn;
  // acc += (q31_t) b1 *Xn1;  acc += (q31_t) b2 *Xn2;
  // acc += (q31_t) a1 *Yn1;  acc += (q31_t) a2 *Yn2;
  // acc = __SSAT((acc >> shift), 16);
  //
  // On one channel's int16_t values, or on lanes of them
  // (numerics/profiles/fixed_lanes.h); the sum cannot wrap.
  template <class V, class K>
  [[gnu::always_inline]] static V output(const BiquadCoefficients<K>& k, std::int32_t shift, V u0,
                                         V u1, V u2, V v1, V v2) {
    const auto acc = accumulate64(k, u0, u1, u2, v1, v2);
    return keepAs<V>(saturate16(low32(shiftRight64(acc, shift))));
  }

  template <class V>
  using Stage = Df1Stage<CmsisDf1Q15, V>;
};

}  // namespace profiles
