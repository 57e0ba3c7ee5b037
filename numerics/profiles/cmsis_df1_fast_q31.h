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

#include "numerics/profiles/interleaved.h"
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

  template <class V>
  class Stage {
   public:
    Stage(const std::int32_t* c, const V* s, std::int32_t postShift)
        : b0_(c[0]),
          b1_(c[1]),
          b2_(c[2]),
          a1_(c[3]),
          a2_(c[4]),
          shift_(postShift + 1),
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

    // Samples n0 … n0 + count − 1 of a call of M samples; n0 is a multiple
    // of four.
    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t n0, std::uint32_t count,
                                    std::uint32_t M) {
      const std::uint32_t grouped = M - M % 4;
      V x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
      for (std::uint32_t t = 0; t < count; ++t) {
        const V x = in[t];
        const std::uint32_t n = n0 + t;
        const bool b1First = n < grouped && n % 4 == 0;
        // u: x[n], x[n−1], x[n−2]; v: y[n−1], y[n−2], of one channel.
        const V y = lanewise(
            [ this, b1First ](std::int32_t u0, std::int32_t u1, std::int32_t u2, std::int32_t v1,
                              std::int32_t v2) __attribute__((always_inline)) {
              std::int32_t acc;
              if (b1First) {
                acc = multiplyHighRounded(b1_, u1);
                acc = multiplyAccumulateHighRounded(acc, b0_, u0);
              } else {
                acc = multiplyHighRounded(b0_, u0);
                acc = multiplyAccumulateHighRounded(acc, b1_, u1);
              }
              acc = multiplyAccumulateHighRounded(acc, b2_, u2);
              acc = multiplyAccumulateHighRounded(acc, a1_, v1);
              acc = multiplyAccumulateHighRounded(acc, a2_, v2);
              return shiftLeft32(acc, shift_);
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
