// The sse2 target's lanes for the profiles, the fixed-point ones in its
// integer registers. SSE2 is part of every x86-64 processor.
#include "numerics/targets/sse2.h"

#include "numerics/profiles/profile_lanes_of.h"
#include "numerics/profiles/targets/sse2_words.h"

extern constinit const profiles::ProfileLanes sse2ProfileLanes =
    profiles::profileLanesOf<Sse2, false, Sse2Words>();
