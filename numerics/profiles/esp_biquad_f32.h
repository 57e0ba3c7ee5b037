// ESP-DSP dsps_biquad_f32_ansi:
//
//   float d0 = input[i] - coef[3] * w[0] - coef[4] * w[1];
//   output[i] = coef[0] * d0 +  coef[1] * w[0] + coef[2] * w[1];
//   w[1] = w[0];
//   w[0] = d0;
//
// Direct form II (not transposed): the feedback first, into the one delay
// line, then the numerator on it. The feedback is not negated (coef[3] =
// a1 of the sos row); a0 is 1 and not stored. Coefficients {b0, b1, b2,
// a1, a2} per stage; state {w[0], w[1]} per stage. One call filters one
// stage; the cascade is one call per stage, each on the last one's output.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct EspBiquadF32 {
  using ElementType = float;
  static constexpr ProfileTraits traits{Profile::espBiquadF32,
                                        "esp-biquad-f32",
                                        "ESP-DSP dsps_biquad_f32_ansi",
                                        "direct form II biquad cascade, one call per stage",
                                        "d0 = (x - a1*w0) - a2*w1; y = (b0*d0 + b1*w0) + b2*w1",
                                        false,
                                        "a0 = 1, not stored",
                                        "{b0, b1, b2, a1, a2} per stage, feedback not negated",
                                        false,
                                        "{w[0], w[1]} per stage",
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
          w0_(s[0]),
          w1_(s[1]) {}

    void save(V* s) const {
      s[0] = w0_;
      s[1] = w1_;
    }

    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                    std::uint32_t) {
      V w0 = w0_, w1 = w1_;
      for (std::uint32_t t = 0; t < count; ++t) {
        const V d0 = in[t] - a1_ * w0 - a2_ * w1;
        out[t] = b0_ * d0 + b1_ * w0 + b2_ * w1;
        w1 = w0;
        w0 = d0;
      }
      w0_ = w0;
      w1_ = w1;
    }

   private:
    V b0_, b1_, b2_, a1_, a2_;
    V w0_, w1_;
  };
};

}  // namespace profiles
