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

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t)
        : b0_(splat<V>(c[0])),
          b1_(splat<V>(c[1])),
          b2_(splat<V>(c[2])),
          a1_(splat<V>(c[4])),
          a2_(splat<V>(c[5])),
          d0_(s[0]),
          d1_(s[1]) {}

    void save(V* s) const {
      s[0] = d0_;
      s[1] = d1_;
    }

    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                    std::uint32_t) {
      V d0 = d0_, d1 = d1_;
      for (std::uint32_t t = 0; t < count; ++t) {
        const V x = in[t];
        const V y = b0_ * x + d0;
        d0 = b1_ * x - a1_ * y + d1;
        d1 = b2_ * x - a2_ * y;
        out[t] = y;
      }
      d0_ = d0;
      d1_ = d1;
    }

   private:
    V b0_, b1_, b2_, a1_, a2_;
    V d0_, d1_;
  };
};

}  // namespace profiles
