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

#include "numerics/profiles/interleaved.h"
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

  template <class V>
  class Stage {
   public:
    Stage(const std::int16_t* c, const V* s, std::int32_t postShift)
        : b0_(c[0]),
          b1_(c[2]),
          b2_(c[3]),
          a1_(c[4]),
          a2_(c[5]),
          shift_((15 - postShift) - 32),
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
            [this](std::int16_t u0, std::int16_t u1, std::int16_t u2, std::int16_t v1,
                   std::int16_t v2) __attribute__((always_inline)) {
              const std::int64_t acc = std::int64_t{std::int32_t{b2_} * u2} +
                                       std::int32_t{b1_} * u1 + std::int32_t{b0_} * u0 +
                                       std::int32_t{a2_} * v2 + std::int32_t{a1_} * v1;
              const std::int64_t shifted = shiftRightRoundSaturate48(acc, shift_);
              return static_cast<std::int16_t>(static_cast<std::int32_t>(shifted >> 32));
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
    std::int16_t b0_, b1_, b2_, a1_, a2_;
    std::int32_t shift_;
    V x1_, x2_, y1_, y2_;
  };
};

}  // namespace profiles
