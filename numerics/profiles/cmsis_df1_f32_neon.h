// CMSIS-DSP arm_biquad_cascade_df1_f32, ARM_MATH_NEON build. The
// coefficients are read into b = {0, b2, b1, b0} and a = {a2, a1}; the
// inputs kept as Xn = {x[n−4], x[n−3], x[n−2], x[n−1]} (lanes 0 and 1 zero
// at the start of each call), the outputs as Yn = {y[n−2], y[n−1]}. Four
// outputs at a time, each from tmp, the four inputs ending at x[n]:
//
//   t = vmul_f32(vget_high_f32(b), vget_high_f32(tmp));
//   t = vmla_f32(t, vget_low_f32(b), vget_low_f32(tmp));
//   t = vmla_f32(t, a, Yn);
//   t = vpadd_f32(t, t);
//   Yn = vext_f32(Yn, t, 1);
//
// that is, with vmla a separate multiply and add:
//
//   y[n] = ((b1·x[n−1] + 0·x[n−3]) + a2·y[n−2]) + ((b0·x[n] + b2·x[n−2]) + a1·y[n−1])
//
// The zero coefficient's product is computed and added: its sign of zero
// can decide the sign of a zero sum (an infinity three samples back makes
// it a NaN, where the plain C's outputs are NaNs already).
// At the start of a call x[n−3] is the +0 of vdupq_n_f32(0.0f), not a
// sample of the last call. The last blockSize mod 4 samples go one at a
// time:
//
//   acc = (b[1] * Xn[2]) + (b[2] * Xn[3]) + (b[3] * Xns) + (a[0] * Yn[0]) + (a[1] * Yn[1]);
//
// that is (((b2·x[n−2] + b1·x[n−1]) + b0·x[n]) + a2·y[n−2]) + a1·y[n−1].
// The state is stored as vcombine(high(Xn), Yn): {x[n−2], x[n−1], y[n−2],
// y[n−1]} per stage, each pair oldest first, the reverse of the plain-C
// build's documented {x[n−1], x[n−2], y[n−1], y[n−2]}. Feedback negated,
// a0 = 1. Modelled with AArch64's IEEE arithmetic for the vector operations
// (32-bit ARM's Advanced SIMD flushes subnormals to zero, which this model
// does not do).
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1F32Neon {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1F32Neon,
      "cmsis-df1-f32-neon",
      "CMSIS-DSP arm_biquad_cascade_df1_f32, ARM_MATH_NEON build (AArch64 arithmetic)",
      "direct form I biquad cascade, four outputs at a time",
      "groups of 4: y = ((b1*x[n-1] + 0*x[n-3]) + a2*y[n-2]) + ((b0*x[n] + b2*x[n-2]) + "
      "a1*y[n-1]); "
      "last blockSize mod 4: y = (((b2*x[n-2] + b1*x[n-1]) + b0*x[n]) + a2*y[n-2]) + a1*y[n-1]",
      false,
      "a0 = 1, not stored",
      "{b0, b1, b2, a1, a2} per stage, a1 and a2 negated",
      true,
      "{x[n-2], x[n-1], y[n-2], y[n-1]} per stage",
      "",
      Element::binary32,
      5,
      4,
      0,
      1,
      false};

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t)
        : b0_(splat<V>(c[0])),
          b1_(splat<V>(c[1])),
          b2_(splat<V>(c[2])),
          a1_(splat<V>(c[3])),
          a2_(splat<V>(c[4])),
          zero_(splat<V>(0.0f)),
          x3_(splat<V>(0.0f)),
          x2_(s[0]),
          x1_(s[1]),
          y2_(s[2]),
          y1_(s[3]) {}

    void save(V* s) const {
      s[0] = x2_;
      s[1] = x1_;
      s[2] = y2_;
      s[3] = y1_;
    }

    // Samples n0 … n0 + count − 1 of a call of M samples; n0 is a multiple
    // of four.
    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t n0, std::uint32_t count,
                                    std::uint32_t M) {
      const std::uint32_t grouped = M - M % 4;
      const std::uint32_t inGroups = n0 + count <= grouped ? count : grouped - n0;
      V x3 = x3_, x2 = x2_, x1 = x1_, y2 = y2_, y1 = y1_;
      std::uint32_t t = 0;
      for (; t < inGroups; ++t) {
        const V x = in[t];
        const V low = b1_ * x1 + zero_ * x3 + a2_ * y2;
        const V high = b0_ * x + b2_ * x2 + a1_ * y1;
        const V y = low + high;
        x3 = x2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[t] = y;
      }
      for (; t < count; ++t) {
        const V x = in[t];
        const V y = b2_ * x2 + b1_ * x1 + b0_ * x + a2_ * y2 + a1_ * y1;
        x3 = x2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[t] = y;
      }
      x3_ = x3;
      x2_ = x2;
      x1_ = x1;
      y2_ = y2;
      y1_ = y1;
    }

   private:
    V b0_, b1_, b2_, a1_, a2_, zero_;
    V x3_, x2_, x1_, y2_, y1_;
  };
};

}  // namespace profiles
