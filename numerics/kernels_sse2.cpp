// The lane operations on SSE2, part of every x86-64 processor.
#include "numerics/isa_sse2.h"
#include "numerics/lane_operations_of.h"

const LaneImplementation& sse2Lanes() {
  static constexpr LaneImplementation lanes = laneImplementationOf<Sse2>();
  return lanes;
}
