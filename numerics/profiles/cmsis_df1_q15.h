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

#include "numerics/profiles/interleaved.h"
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

  template <class V>
  class Stage {
   public:
    Stage(const std::int16_t* c, const V* s, std::int32_t postShift)
        : b0_(c[0]),
          b1_(c[2]),
          b2_(c[3]),
          a1_(c[4]),
          a2_(c[5]),
          shift_(15 - postShift),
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
              std::int64_t acc = std::int32_t{b0_} * u0;
              acc += std::int32_t{b1_} * u1;
              acc += std::int32_t{b2_} * u2;
              acc += std::int32_t{a1_} * v1;
              acc += std::int32_t{a2_} * v2;
              return static_cast<std::int16_t>(saturate16(low32(acc >> shift_)));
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
