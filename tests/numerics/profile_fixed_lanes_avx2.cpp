// The avx2 integer lanes' value functions for
// tests/numerics/profile_fixed_lanes_test.cpp, which calls them only on a
// processor with AVX2. Compiled with -mavx2, this file alone.
#include "numerics/profiles/targets/avx2_words.h"
#include "tests/numerics/profile_fixed_lanes_of.h"

namespace fixed_lanes {

constinit const LaneFunctions avx2Functions = LanesOf<Avx2Words>::table("avx2");

}  // namespace fixed_lanes
