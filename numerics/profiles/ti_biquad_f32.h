// TI DSPLIB DSPF_sp_biquad, natural C (DSPF_sp_biquad_cn):
//
//   y[i] = b[0] * x[i] + delay[0];
//   delay[0] = b[1] * x[i] - a[1] * y[i] + delay[1];
//   delay[1] = b[2] * x[i] - a[2] * y[i];
//
// Transposed direct form II, but the product pair is formed first:
// d0 = (b1·x − a1·y) + d1, where CMSIS adds d2 before the feedback. The
// feedback is not negated (a[1], a[2] as in the sos row); a[0] is stored
// and never read (a0 = 1). Coefficients {b0, b1, b2, a0, a1, a2} per stage,
// the sos row itself; state {delay[0], delay[1]} per stage. One call filters
// one stage; the cascade is one call per stage, each on the last one's
// output.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/two_state_stage.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct TiBiquadF32 {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::tiBiquadF32,
      "ti-biquad-f32",
      "TI DSPLIB DSPF_sp_biquad, natural C",
      "transposed direct form II biquad cascade, one call per stage",
      "y = b0*x + d0; d0 = (b1*x - a1*y) + d1; d1 = b2*x - a2*y",
      false,
      "a0 stored and ignored (taken as 1)",
      "{b0, b1, b2, a0, a1, a2} per stage (the sos row), feedback not negated",
      false,
      "{delay[0], delay[1]} per stage",
      "",
      Element::binary32,
      6,
      2,
      0,
      1,
      true};

  static constexpr BiquadLayout layout{0, 1, 2, 4, 5};

  // y[i] = b[0] * x[i] + delay[0];
  // delay[0] = b[1] * x[i] - a[1] * y[i] + delay[1];
  // delay[1] = b[2] * x[i] - a[2] * y[i];
  template <class V>
  [[gnu::always_inline]] static V step(const BiquadCoefficients<V>& k, const V& x, V& d0,
                                       V& d1) {
    const V y = k.b0 * x + d0;
    d0 = k.b1 * x - k.a1 * y + d1;
    d1 = k.b2 * x - k.a2 * y;
    return y;
  }

  template <class V>
  using Stage = TwoStateStage<TiBiquadF32, V>;
};

}  // namespace profiles
