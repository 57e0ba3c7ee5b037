// The neon target's lane table and move table. Advanced SIMD is part of every AArch64
// processor.
#include "numerics/targets/neon.h"

#include "numerics/lanes/lane_table_of.h"
#include "numerics/moves/move_table_of.h"

extern constinit const TargetLanes neonLanes = laneTableOf<Neon>();
extern constinit const MoveTable neonMoves = moveTableOf<Neon, Neon>();
