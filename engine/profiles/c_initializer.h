// The C a firmware build pastes in to run a profile's library with given
// coefficients: the coefficient array in the profile's layout, each value
// exact (binary32 as a hexadecimal floating-point literal, fixed point as
// an integer, each with its bit pattern or fixed-point value in a
// comment), the stage count, the postShift, a zeroed state array of the
// size one channel needs, and the library call that takes them.
#pragma once

#include <string>

#include "engine/profiles/coefficient_layouts.h"
#include "numerics/profiles/profile_traits.h"

namespace sfilter {

// `coefficients` are in the profile's layout (layoutOfSos). Names start
// with `prefix` (sfilter_coefficients, SFILTER_STAGES, ...), which must be
// a C identifier; throws std::invalid_argument otherwise.
std::string cInitializer(const profiles::ProfileTraits& traits,
                         const LayoutCoefficients& coefficients,
                         const std::string& prefix = "sfilter");

}  // namespace sfilter
