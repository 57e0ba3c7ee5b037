// Every profile's recursion, and the one switch from a Profile to its
// type.
#pragma once

#include <stdexcept>
#include <string>

#include "numerics/profiles/cmsis_df1_f32.h"
#include "numerics/profiles/cmsis_df1_f32_helium.h"
#include "numerics/profiles/cmsis_df1_f32_neon.h"
#include "numerics/profiles/cmsis_df1_fast_q31.h"
#include "numerics/profiles/cmsis_df1_q15.h"
#include "numerics/profiles/cmsis_df1_q15_mve.h"
#include "numerics/profiles/cmsis_df1_q31.h"
#include "numerics/profiles/cmsis_df2t_f32.h"
#include "numerics/profiles/esp_biquad_f32.h"
#include "numerics/profiles/profile_traits.h"
#include "numerics/profiles/ti_biquad_f32.h"
#include "numerics/profiles/ti_iir_f32.h"

namespace profiles {

inline constexpr unsigned profileCount = 11;

// f.template operator()<P>() for the profile's type P.
template <class F>
decltype(auto) visitProfile(Profile profile, F&& f) {
  switch (profile) {
    case Profile::cmsisDf1F32: return f.template operator()<CmsisDf1F32>();
    case Profile::cmsisDf1F32Neon: return f.template operator()<CmsisDf1F32Neon>();
    case Profile::cmsisDf1F32Helium: return f.template operator()<CmsisDf1F32Helium>();
    case Profile::cmsisDf2tF32: return f.template operator()<CmsisDf2tF32>();
    case Profile::tiBiquadF32: return f.template operator()<TiBiquadF32>();
    case Profile::espBiquadF32: return f.template operator()<EspBiquadF32>();
    case Profile::tiIirF32: return f.template operator()<TiIirF32>();
    case Profile::cmsisDf1Q15: return f.template operator()<CmsisDf1Q15>();
    case Profile::cmsisDf1Q15Mve: return f.template operator()<CmsisDf1Q15Mve>();
    case Profile::cmsisDf1Q31: return f.template operator()<CmsisDf1Q31>();
    case Profile::cmsisDf1FastQ31: return f.template operator()<CmsisDf1FastQ31>();
  }
  throw std::invalid_argument("profile number " + std::to_string(static_cast<int>(profile)) +
                              " is not a profile (0 to " + std::to_string(profileCount - 1) + ")");
}

}  // namespace profiles
