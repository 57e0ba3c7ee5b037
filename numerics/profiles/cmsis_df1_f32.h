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

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t)
        : b0_(splat<V>(c[0])),
          b1_(splat<V>(c[1])),
          b2_(splat<V>(c[2])),
          a1_(splat<V>(c[3])),
          a2_(splat<V>(c[4])),
          x1_(s[0]),
          x2_(s[1]),
          y1_(s[2]),
          y2_(s[3]) {}

    void save(V* s) const {
      s[0] = x1_;
      s[1] = x2_;
      s[2] = y1_;
      s[3] = y2_;
    }

    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                    std::uint32_t) {
      V x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
      for (std::uint32_t t = 0; t < count; ++t) {
        const V x = in[t];
        const V acc = b0_ * x + b1_ * x1 + b2_ * x2 + a1_ * y1 + a2_ * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = acc;
        out[t] = acc;
      }
      x1_ = x1;
      x2_ = x2;
      y1_ = y1;
      y2_ = y2;
    }

   private:
    V b0_, b1_, b2_, a1_, a2_;
    V x1_, x2_, y1_, y2_;
  };
};

}  // namespace profiles
