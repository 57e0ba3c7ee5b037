// The neon integer lanes' value functions for
// tests/numerics/profile_fixed_lanes_test.cpp.
#include "numerics/profiles/targets/neon_words.h"
#include "tests/numerics/profile_fixed_lanes_of.h"

namespace fixed_lanes {

constinit const LaneFunctions neonFunctions = LanesOf<NeonWords>::table("neon");

}  // namespace fixed_lanes
