// The data movement of the AVX2 lane groups alone: a signal carried
// through the same transposed tiles into an output buffer, with no
// arithmetic in between. On a workload's buffers it is the part of the
// kernel's time that the layout of channels, not the recursion, costs.
#pragma once

#include <cstdint>

#include "numerics/complex_single.h"

namespace bench {

// Copy x (N channels of M samples) into y through tiles of the widest
// group of channels of its type; false where AVX2 is not built or not
// available.
bool tileRoundTripAvx2(const float* x, float* y, std::uint32_t M, std::uint32_t N);
bool tileRoundTripAvx2(const ComplexSingle* x, ComplexSingle* y, std::uint32_t M,
                       std::uint32_t N);

}  // namespace bench
