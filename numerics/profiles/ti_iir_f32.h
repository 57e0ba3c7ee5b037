// TI DSPLIB DSPF_sp_iir, natural C (DSPF_sp_iir_cn):
//
//   sum = hb[0] * x[4+i];
//   for (j = 1; j <= 4; j++)
//       sum += hb[j] * x[4+i-j] - ha[j] * y1[4+i-j];
//
// Direct form I of order 4, each pair b_j·x[n−j] − a_j·y[n−j] formed (two
// products, one difference) before it is added. The feedback is not
// negated; ha[0] is stored and never read (a0 = 1). Coefficients {hb[0] …
// hb[4], ha[0] … ha[4]} per section; state {x[n−4], x[n−3], x[n−2],
// x[n−1], y[n−4], y[n−3], y[n−2], y[n−1]} per section, oldest first, as
// the caller's x[0 … 3] and y1[0 … 3] hold them. A cascade is one call per
// section.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

struct TiIirF32 {
  using ElementType = float;
  static constexpr ProfileTraits traits{
      Profile::tiIirF32,
      "ti-iir-f32",
      "TI DSPLIB DSPF_sp_iir, natural C",
      "direct form I of order 4, one call per section",
      "sum = hb0*x[n]; for j = 1..4: sum += hb[j]*x[n-j] - ha[j]*y[n-j]",
      false,
      "ha[0] stored and ignored (taken as 1)",
      "{hb0, hb1, hb2, hb3, hb4, ha0, ha1, ha2, ha3, ha4} per section, feedback not negated",
      false,
      "{x[n-4], x[n-3], x[n-2], x[n-1], y[n-4], y[n-3], y[n-2], y[n-1]} per section",
      "",
      Element::binary32,
      10,
      8,
      0,
      1,
      true};

  template <class V>
  class Stage {
   public:
    Stage(const float* c, const V* s, std::int32_t) {
      for (int j = 0; j < 5; ++j) {
        hb_[j] = splat<V>(c[j]);
        ha_[j] = splat<V>(c[5 + j]);
      }
      // xh_[j] = x[n−j], yh_[j] = y[n−j], j = 1 … 4.
      for (int j = 1; j <= 4; ++j) {
        xh_[j] = s[4 - j];
        yh_[j] = s[8 - j];
      }
    }

    void save(V* s) const {
      for (int j = 1; j <= 4; ++j) {
        s[4 - j] = xh_[j];
        s[8 - j] = yh_[j];
      }
    }

    [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                    std::uint32_t) {
      V x1 = xh_[1], x2 = xh_[2], x3 = xh_[3], x4 = xh_[4];
      V y1 = yh_[1], y2 = yh_[2], y3 = yh_[3], y4 = yh_[4];
      for (std::uint32_t t = 0; t < count; ++t) {
        const V x = in[t];
        V sum = hb_[0] * x;
        sum = sum + (hb_[1] * x1 - ha_[1] * y1);
        sum = sum + (hb_[2] * x2 - ha_[2] * y2);
        sum = sum + (hb_[3] * x3 - ha_[3] * y3);
        sum = sum + (hb_[4] * x4 - ha_[4] * y4);
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = sum;
        out[t] = sum;
      }
      xh_[1] = x1;
      xh_[2] = x2;
      xh_[3] = x3;
      xh_[4] = x4;
      yh_[1] = y1;
      yh_[2] = y2;
      yh_[3] = y3;
      yh_[4] = y4;
    }

   private:
    V hb_[5], ha_[5];
    V xh_[5], yh_[5];  // slot 0 unused
  };
};

}  // namespace profiles
