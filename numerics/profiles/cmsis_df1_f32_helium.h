// CMSIS-DSP arm_biquad_cascade_df1_f32, Helium (MVE) build. Four outputs
// at a time from a 32-float matrix per stage that
// arm_biquad_cascade_df1_mve_init_f32 computes from {b0, b1, b2, a1, a2}
// (numerics/profiles/profile_coefficients.h builds it the same way); entry
// 4·i + l multiplies input i into output l of the group:
//
//   accVec = vmulq(coeffs[0..3], X3);
//   accVec = vfmaq(accVec, coeffs[4..7], X2);    … X1, X0, Xn1, Xn2, Yn1,
//   accVec = vfmaq(accVec, coeffs[28..31], Yn2);   in this order
//   Xn1 = X3; Xn2 = X2; Yn1 = vgetq_lane(accVec, 3); Yn2 = vgetq_lane(accVec, 2);
//
// so output l of the group x[n … n+3] is
//
//   fma(m[28+l], Yn2, fma(m[24+l], Yn1, fma(m[20+l], Xn2, fma(m[16+l], Xn1,
//     fma(m[12+l], X0, fma(m[8+l], X1, fma(m[4+l], X2, m[l]·X3)))))))
//
// each vfmaq one rounding (std::fma). The last blockSize mod 4 samples are
// one more group whose inputs past the block the library reads from
// beyond the buffer: modelled as +0 (their coefficients in the outputs kept
// are zero, but 0·NaN or 0·∞ of what lies there would be a NaN). Their
// state update, as the source writes it for 1, 2 or 3 samples left:
//
//   1: Xn1 = X0; Xn2 = lastX; Yn1 = lane 0;  Yn2 = lastY;
//   2: Xn1 = X1; Xn2 = X0;    Yn1 = lane 1;  Yn2 = lane 0;
//   3: Xn1 = X2; Xn2 = X1;    Yn1 = lane 2;  Yn2 = lane 1;
//
// with lastY = Yn1 and lastX = X3, the last input of the last full group,
// which is x[n−1] when the call had one; in a call of one sample X3 is the
// 0 it was declared with (first stage) or a value the stage before read
// from beyond the buffer, modelled as +0. State {x[n−1], x[n−2], y[n−1],
// y[n−2]} per stage.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct CmsisDf1F32Helium {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::cmsisDf1F32Helium,
      "cmsis-df1-f32-helium",
      "CMSIS-DSP arm_biquad_cascade_df1_f32, Helium (MVE) build",
      "direct form I biquad cascade, four outputs at a time from a 32-coefficient matrix",
      "per group of 4, output l: m[l]*X3, then fma with X2, X1, X0, x[n-1], x[n-2], y[n-1], "
      "y[n-2]; the last blockSize mod 4 as a group with +0 past the block",
      true,
      "a0 = 1, folded into the matrix",
      "32 per stage, the matrix of arm_biquad_cascade_df1_mve_init_f32: entry 4*i + l "
      "multiplies input i (X3, X2, X1, X0, x[n-1], x[n-2], y[n-1], y[n-2]) into output l",
      true,
      "{x[n-1], x[n-2], y[n-1], y[n-2]} per stage",
      "",
      Element::binary32,
      32,
      4,
      0,
      1,
      false};

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t) : x1_(s[0]), x2_(s[1]), y1_(s[2]), y2_(s[3]) {
      for (int i = 0; i < 32; ++i) m_[i] = c[i];
    }

    void save(V* s) const {
      s[0] = x1_;
      s[1] = x2_;
      s[2] = y1_;
      s[3] = y2_;
    }

    // Samples n0 … n0 + count − 1 of a call; n0 is a multiple of four, and
    // only the call's last tile has fewer than a multiple of four.
    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t n0, std::uint32_t count,
                                    std::uint32_t) {
      std::uint32_t t = 0;
      V acc[4];
      for (; t + 4 <= count; t += 4) {
        const V x3 = in[t + 3], x2 = in[t + 2];
        group(in + t, acc);
        for (int l = 0; l < 4; ++l) out[t + l] = acc[l];
        x1_ = x3;
        x2_ = x2;
        y1_ = acc[3];
        y2_ = acc[2];
      }
      const std::uint32_t left = count - t;
      if (left == 0) return;
      const V zero = splat<V>(0.0f);
      V x[4] = {zero, zero, zero, zero};
      for (std::uint32_t l = 0; l < left; ++l) x[l] = in[t + l];
      const V lastX = n0 + t >= 4 ? x1_ : zero;
      const V lastY = y1_;
      group(x, acc);
      for (std::uint32_t l = 0; l < left; ++l) out[t + l] = acc[l];
      if (left == 1) {
        x1_ = x[0];
        x2_ = lastX;
        y1_ = acc[0];
        y2_ = lastY;
      } else if (left == 2) {
        x1_ = x[1];
        x2_ = x[0];
        y1_ = acc[1];
        y2_ = acc[0];
      } else {
        x1_ = x[2];
        x2_ = x[1];
        y1_ = acc[2];
        y2_ = acc[1];
      }
    }

   private:
    // The four outputs of the group x[0 … 3] from the state.
    [[gnu::always_inline]] void group(const V* x, V (&acc)[4]) const {
      const V inputs[8] = {x[3], x[2], x[1], x[0], x1_, x2_, y1_, y2_};
      for (int l = 0; l < 4; ++l) {
        V a = splat<V>(m_[l]) * inputs[0];
        for (int i = 1; i < 8; ++i) a = fused(splat<V>(m_[4 * i + l]), inputs[i], a);
        acc[l] = a;
      }
    }

    float m_[32];
    V x1_, x2_, y1_, y2_;
  };
};

}  // namespace profiles
