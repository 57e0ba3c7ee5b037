// The avx2 target's lanes for the profiles. This file alone is compiled
// with -mavx2; the table of profile targets calls into it only on a
// processor that has AVX2. Everything it compiles is a template over Avx2,
// or over its integer registers for the fixed-point profiles.
#include "numerics/targets/avx2.h"

#include "numerics/profiles/profile_lanes_of.h"
#include "numerics/profiles/targets/avx2_words.h"

extern constinit const profiles::ProfileLanes avx2ProfileLanes =
    profiles::profileLanesOf<Avx2, false, Avx2Words>();
