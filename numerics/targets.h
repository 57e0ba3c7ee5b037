// The targets: the kernels compiled for one kind of processor each, the
// scalar recursion or its lanes in one instruction set's registers, every
// one giving the scalar target's bits. A table in priority order holds the
// targets this build has, each with a name, a probe (can this processor run
// it?), its kernel table and its move table (numerics/moves/move_table.h);
// numerics/kernels.h and the calls' frame moves and counts run the first
// one whose probe passes. Tests and benchmarks set one target against another here.
#pragma once

#include <span>
#include <string_view>

#include "numerics/kernels.h"
#include "numerics/moves/move_table.h"

// The five kernels of one target, with the signatures and the results of
// numerics/kernels.h.
struct KernelTable {
  decltype(&kernelRRR) rrr;
  decltype(&kernelRRC) rrc;
  decltype(&kernelRCC) rcc;
  decltype(&kernelCRC) crc;
  decltype(&kernelCCC) ccc;
};

struct TargetLanes;  // numerics/lanes/lane_table.h

struct Target {
  std::string_view name;  // "avx2", "sse2", "neon", "scalar"
  bool (*runs)();         // asks the processor, on every call: no state is kept
  KernelTable kernels;
  const MoveTable& moves;  // in the target's own translation unit
  const TargetLanes* lanes;  // the lane table; null for the scalar target
};

// The targets this build has, in priority order, the scalar one last: on
// x86-64 "avx2", "sse2"; on AArch64 "neon"; none of those when configured
// with SFILTER_VECTOR_TARGETS=OFF.
std::span<const Target> builtTargets();
// The first built target that this processor runs: the kernels' and the
// moves'.
const Target& dispatchedTarget();
// Built, and this processor runs it.
bool targetRuns(std::string_view name);
// Throws std::invalid_argument for a name this build lacks or this
// processor cannot run: never another target in its place.
const Target& runnableTarget(std::string_view name);
