// A target's lanes for the profiles: for each profile, its channel groups
// widest first (Registers · channels per register each) and its narrow
// group (2 to one register's channels − 1, padded), or none where the
// target has no lanes for the profile's arithmetic (a fused multiply-add on
// a target built without one, or integer lanes it lacks). The binary32
// profiles run in float lanes, the fixed-point ones in integer lanes of
// their own width. Built by numerics/profiles/profile_lanes_of.h in the
// target's own translation unit; run by numerics/profiles/profile_targets.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/profiles/profile_block.h"

namespace profiles {

template <class E>
using LaneGroupRun = void (*)(const ProfileBlock<E>& block, std::uint32_t c0, unsigned channels);

template <class E>
struct ProfileGroups {
  static constexpr unsigned maxGroups = 3;
  struct Group {
    unsigned channels = 0;
    LaneGroupRun<E> run = nullptr;
  };
  Group groups[maxGroups];           // widest first; run null past the last
  LaneGroupRun<E> narrow = nullptr;  // one register, fewer channels than its lanes
};

// Each indexed by Profile; empty where the element is another.
struct ProfileLanes {
  unsigned width;  // binary32 lanes per register
  ProfileGroups<float> profiles[11];
  ProfileGroups<std::int16_t> q15[11];
  ProfileGroups<std::int32_t> q31[11];
};

template <class E>
const ProfileGroups<E>& groupsOf(const ProfileLanes& lanes, unsigned profile) {
  if constexpr (std::is_same_v<E, float>) {
    return lanes.profiles[profile];
  } else if constexpr (std::is_same_v<E, std::int16_t>) {
    return lanes.q15[profile];
  } else {
    return lanes.q31[profile];
  }
}

}  // namespace profiles
