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
#include "numerics/profiles/two_state_stage.h"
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

  static constexpr BiquadLayout layout{0, 1, 2, 3, 4};

  // float d0 = input[i] - coef[3] * w[0] - coef[4] * w[1];
  // output[i] = coef[0] * d0 +  coef[1] * w[0] + coef[2] * w[1];
  // w[1] = w[0];
  // w[0] = d0;
  template <class V>
  [[gnu::always_inline]] static V step(const BiquadCoefficients<V>& k, const V& x, V& w0,
                                       V& w1) {
    const V d0 = x - k.a1 * w0 - k.a2 * w1;
    const V y = k.b0 * d0 + k.b1 * w0 + k.b2 * w1;
    w1 = w0;
    w0 = d0;
    return y;
  }

  template <class V>
  using Stage = TwoStateStage<EspBiquadF32, V>;
};

}  // namespace profiles
