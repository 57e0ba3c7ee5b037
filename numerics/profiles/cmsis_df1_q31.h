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

#include "numerics/profiles/interleaved.h"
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

  template <class V>
  class Stage {
   public:
    Stage(const std::int32_t* c, const V* s, std::int32_t postShift)
        : b0_(c[0]),
          b1_(c[1]),
          b2_(c[2]),
          a1_(c[3]),
          a2_(c[4]),
          shift_(31 - postShift),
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
        // u: x[n], x[n−1], x[n−2]; v: y[n−1], y[n−2], of one channel.
        const V y = lanewise(
            [this](std::int32_t u0, std::int32_t u1, std::int32_t u2, std::int32_t v1,
                   std::int32_t v2) __attribute__((always_inline)) {
              std::int64_t acc = std::int64_t{b0_} * u0;
              acc = wrappingAdd(acc, std::int64_t{b1_} * u1);
              acc = wrappingAdd(acc, std::int64_t{b2_} * u2);
              acc = wrappingAdd(acc, std::int64_t{a1_} * v1);
              acc = wrappingAdd(acc, std::int64_t{a2_} * v2);
              return low32(acc >> shift_);
            },
            x, x1, x2, y1, y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[t] = y;
      }
      x1_ = x1;
      x2_ = x2;
      y1_ = y1;
      y2_ = y2;
    }

   private:
    std::int32_t b0_, b1_, b2_, a1_, a2_;
    std::int32_t shift_;
    V x1_, x2_, y1_, y2_;
  };
};

}  // namespace profiles
