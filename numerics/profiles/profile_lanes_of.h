// The lane table (numerics/profiles/profile_lanes.h) of one target: groups
// of 4, 2 and 1 registers of channels for every binary32 profile whose
// arithmetic the target's lanes have, and, given the target's integer
// registers (numerics/profiles/fixed_lanes.h), the same for every
// fixed-point profile. Four registers of a biquad stage's state, with its
// coefficients, are about what the registers hold while giving the
// feedback chain four independent ones to interleave. Included by the
// target's own translation unit only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/lanes/float_lanes.h"
#include "numerics/profiles/fixed_lane_cascade.h"
#include "numerics/profiles/lane_cascade.h"
#include "numerics/profiles/profile_lanes.h"
#include "numerics/profiles/profile_list.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

// With FusedOnly, only the profiles that fuse (for a target that exists
// for them alone).
template <class Isa, class P, bool FusedOnly>
constexpr ProfileGroups<float> profileGroupsOf() {
  if constexpr (!std::is_same_v<typename P::ElementType, float>) {
    return {};
  } else if constexpr (P::traits.fused ? !FusedLanes<FloatLanes<Isa, 1>> : FusedOnly) {
    return {};
  } else {
    return {{{4 * Isa::width, &runLaneGroup<Isa, 4, P>},
             {2 * Isa::width, &runLaneGroup<Isa, 2, P>},
             {Isa::width, &runLaneGroup<Isa, 1, P>}},
            &runLaneGroup<Isa, 1, P>};
  }
}

template <class... P>
struct ProfileList {
  static_assert(sizeof...(P) == profileCount);
};

// W is the target's integer registers, or void where it has none.
template <class W, class P, class E>
constexpr ProfileGroups<E> fixedGroupsOf() {
  if constexpr (std::is_void_v<W> || !std::is_same_v<typename P::ElementType, E>) {
    return {};
  } else {
    return {{{4 * W::channels, &runFixedLaneGroup<W, 4, P>},
             {2 * W::channels, &runFixedLaneGroup<W, 2, P>},
             {W::channels, &runFixedLaneGroup<W, 1, P>}},
            &runFixedLaneGroup<W, 1, P>};
  }
}

template <class Isa, bool FusedOnly, class W, class... P>
constexpr ProfileLanes profileLanesOf(ProfileList<P...>) {
  ProfileLanes lanes{Isa::width, {}, {}, {}};
  ((lanes.profiles[static_cast<unsigned>(P::traits.profile)] = profileGroupsOf<Isa, P, FusedOnly>(),
    lanes.q15[static_cast<unsigned>(P::traits.profile)] = fixedGroupsOf<W, P, std::int16_t>(),
    lanes.q31[static_cast<unsigned>(P::traits.profile)] = fixedGroupsOf<W, P, std::int32_t>()),
   ...);
  return lanes;
}

template <class Isa, bool FusedOnly = false, class W = void>
constexpr ProfileLanes profileLanesOf() {
  return profileLanesOf<Isa, FusedOnly, W>(
      ProfileList<CmsisDf1F32, CmsisDf1F32Neon, CmsisDf1F32Helium, CmsisDf2tF32, TiBiquadF32,
                  EspBiquadF32, TiIirF32, CmsisDf1Q15, CmsisDf1Q15Mve, CmsisDf1Q31,
                  CmsisDf1FastQ31>{});
}

}  // namespace profiles
