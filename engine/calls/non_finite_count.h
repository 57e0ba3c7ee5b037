// How many of a block's output samples are infinite or NaN: every block of
// the output passes through this, so it is tested on the bits, a register
// of floats at a time on a target (numerics/targets.h), not value by value.
#pragma once

#include <cstdint>
#include <span>

#include "numerics/targets.h"

namespace sfilter {

// Samples whose value is infinite or NaN; when `complex`, `values` holds
// (real, imaginary) pairs and a pair counts once when either part is.
std::uint64_t nonFiniteSamples(std::span<const float> values, bool complex,
                               const Target& target = dispatchedTarget());

}  // namespace sfilter
