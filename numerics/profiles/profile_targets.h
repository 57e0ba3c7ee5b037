// The targets that run the profiles in lanes: the vector targets this
// build has (the names and probes of numerics/targets.h), each with its
// lane table, and the scalar one. A profile a target has no lanes for, and
// the channels left after its groups, run one at a time (fixed-point ones
// a few interleaved). Every target gives the scalar target's bits. Tests and benchmarks set one
// target against another here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "numerics/profiles/profile_block.h"
#include "numerics/profiles/profile_lanes.h"
#include "numerics/profiles/profile_traits.h"

namespace profiles {

struct ProfileTarget {
  std::string_view name;      // "avx2", "sse2", "neon", "scalar"
  const ProfileLanes* lanes;  // null for the scalar target
  // Lanes for the profiles that fuse, where the target's own lanes have no
  // fused multiply-add and the processor may have one: used when
  // fusedRuns() says so. Null where there are none.
  const ProfileLanes* fusedLanes = nullptr;
  bool (*fusedRuns)() = nullptr;
};

// The targets of this build, in priority order, the scalar one last.
std::span<const ProfileTarget> profileTargets();
// The first one this processor runs.
const ProfileTarget& dispatchedProfileTarget();
// Throws std::invalid_argument for a name this build lacks or this
// processor cannot run.
const ProfileTarget& runnableProfileTarget(std::string_view name);

// A profile's block on a target; the block is checked by the caller
// (numerics/profiles/profiles.h): its element is the profile's.
void runBlockOn(const ProfileTarget& target, Profile profile, const ProfileBlock<float>& block);
void runBlockOn(const ProfileTarget& target, Profile profile,
                const ProfileBlock<std::int16_t>& block);
void runBlockOn(const ProfileTarget& target, Profile profile,
                const ProfileBlock<std::int32_t>& block);

}  // namespace profiles
