// The lane operations on AVX2. This file alone is compiled with -mavx2; the
// dispatcher calls into it only on a processor that has AVX2. Everything it
// defines is a template over Avx2, so nothing here can stand in for code
// the rest of the library compiles for every processor.
#include "numerics/isa_avx2.h"
#include "numerics/lane_operations_of.h"

const LaneImplementation& avx2Lanes() {
  static constexpr LaneImplementation lanes = laneImplementationOf<Avx2>();
  return lanes;
}
