// The sse2 target's lane table and move table. SSE2 is part of every x86-64
// processor.
#include "numerics/targets/sse2.h"

#include "numerics/lanes/lane_table_of.h"
#include "numerics/moves/move_table_of.h"

extern constinit const TargetLanes sse2Lanes = laneTableOf<Sse2>();
extern constinit const MoveTable sse2Moves = moveTableOf<Sse2, Sse2>();
