// The sse2 target's lanes for the profiles. SSE2 is part of every x86-64
// processor.
#include "numerics/targets/sse2.h"

#include "numerics/profiles/profile_lanes_of.h"

extern constinit const profiles::ProfileLanes sse2ProfileLanes = profiles::profileLanesOf<Sse2>();
