// The neon target's lane table. Advanced SIMD is part of every AArch64
// processor.
#include "numerics/targets/neon.h"

#include "numerics/lanes/lane_table_of.h"

extern constinit const TargetLanes neonLanes = laneTableOf<Neon>();
