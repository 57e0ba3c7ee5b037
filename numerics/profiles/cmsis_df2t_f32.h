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

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t)
        : b0_(splat<V>(c[0])),
          b1_(splat<V>(c[1])),
          b2_(splat<V>(c[2])),
          a1_(splat<V>(c[3])),
          a2_(splat<V>(c[4])),
          d1_(s[0]),
          d2_(s[1]) {}

    void save(V* s) const {
      s[0] = d1_;
      s[1] = d2_;
    }

    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                    std::uint32_t) {
      V d1 = d1_, d2 = d2_;
      for (std::uint32_t t = 0; t < count; ++t) {
        const V x = in[t];
        const V acc = b0_ * x + d1;
        d1 = b1_ * x + d2;
        d1 = d1 + a1_ * acc;
        d2 = b2_ * x;
        d2 = d2 + a2_ * acc;
        out[t] = acc;
      }
      d1_ = d1;
      d2_ = d2;
    }

   private:
    V b0_, b1_, b2_, a1_, a2_;
    V d1_, d2_;
  };
};

}  // namespace profiles
