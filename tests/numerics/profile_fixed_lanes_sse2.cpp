// The sse2 integer lanes' value functions for
// tests/numerics/profile_fixed_lanes_test.cpp.
#include "numerics/profiles/targets/sse2_words.h"
#include "tests/numerics/profile_fixed_lanes_of.h"

namespace fixed_lanes {

constinit const LaneFunctions sse2Functions = LanesOf<Sse2Words>::table("sse2");

}  // namespace fixed_lanes
