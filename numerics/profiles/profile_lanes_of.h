// The lane table (numerics/profiles/profile_lanes.h) of one target: groups
// of 4, 2 and 1 registers of channels for every binary32 profile whose
// arithmetic the target's lanes have. Four registers of a biquad stage's
// state, with its coefficients, are about what the registers hold while
// giving the feedback chain four independent ones to interleave. Included
// by the target's own translation unit only.
#pragma once

#include "numerics/lanes/float_lanes.h"
#include "numerics/profiles/lane_cascade.h"
#include "numerics/profiles/profile_lanes.h"
#include "numerics/profiles/profile_list.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

// With FusedOnly, only the profiles that fuse (for a target that exists
// for them alone).
template <class Isa, class P, bool FusedOnly>
constexpr ProfileGroups profileGroupsOf() {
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

template <class Isa, bool FusedOnly = false>
constexpr ProfileLanes profileLanesOf() {
  return {
      Isa::width,
      {profileGroupsOf<Isa, CmsisDf1F32, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1F32Neon, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1F32Helium, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf2tF32, FusedOnly>(),
       profileGroupsOf<Isa, TiBiquadF32, FusedOnly>(),
       profileGroupsOf<Isa, EspBiquadF32, FusedOnly>(), profileGroupsOf<Isa, TiIirF32, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1Q15, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1Q15Mve, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1Q31, FusedOnly>(),
       profileGroupsOf<Isa, CmsisDf1FastQ31, FusedOnly>()}};
}

}  // namespace profiles
