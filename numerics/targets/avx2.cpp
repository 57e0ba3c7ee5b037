// The avx2 target's lane table and move table. This file alone is compiled with -mavx2;
// the table of targets calls into it only on a processor that has AVX2.
// Everything it compiles is a template over Avx2, so nothing here can
// stand in for code the rest of the library compiles for every processor.
#include "numerics/targets/avx2.h"
#include "numerics/targets/sse2.h"

#include "numerics/lanes/lane_table_of.h"
#include "numerics/moves/move_table_of.h"

extern constinit const TargetLanes avx2Lanes = laneTableOf<Avx2>();

// Frames move four floats by four as on sse2, in AVX's encoding here; the
// count takes eight floats at a time.
struct Avx2Quads : Sse2 {};
extern constinit const MoveTable avx2Moves = moveTableOf<Avx2Quads, Avx2>();
