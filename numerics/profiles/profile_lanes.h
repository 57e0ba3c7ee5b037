// A target's lanes for the binary32 profiles: for each profile, its channel
// groups widest first (Registers · width channels each) and its narrow
// group (2 to width − 1 channels, padded), or none where the target has no
// lanes for the profile's arithmetic (a fused multiply-add on a target
// built without one). Built by numerics/profiles/profile_lanes_of.h in the
// target's own translation unit; run by numerics/profiles/profile_targets.h.
#pragma once

#include <cstdint>

#include "numerics/profiles/profile_block.h"

namespace profiles {

using LaneGroupRun = void (*)(const ProfileBlock<float>& block, std::uint32_t c0,
                              unsigned channels);

struct ProfileGroups {
  static constexpr unsigned maxGroups = 3;
  struct Group {
    unsigned channels = 0;
    LaneGroupRun run = nullptr;
  };
  Group groups[maxGroups];        // widest first; run null past the last
  LaneGroupRun narrow = nullptr;  // one register, fewer channels than its lanes
};

struct ProfileLanes {
  unsigned width;              // lanes per register
  ProfileGroups profiles[11];  // indexed by Profile; empty for fixed-point ones
};

}  // namespace profiles
