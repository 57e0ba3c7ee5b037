// The sse2 target's lanes for the binary32 profiles. SSE2 is part of every
// x86-64 processor. It has no integer lanes for the fixed-point ones: it
// lacks the signed 32 × 32 → 64-bit multiply and the 64-bit compare, and
// put together from its unsigned and 32-bit ones they take longer than
// the scalar code's channels side by side in general registers.
#include "numerics/targets/sse2.h"

#include "numerics/profiles/profile_lanes_of.h"

extern constinit const profiles::ProfileLanes sse2ProfileLanes = profiles::profileLanesOf<Sse2>();
