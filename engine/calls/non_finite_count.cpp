/*
 * Forwards to the target's counter, with the length in floats even for complex pairs.
 */
#include "engine/calls/non_finite_count.h"

namespace sfilter {

std::uint64_t nonFiniteSamples(std::span<const float> values, bool complex, const Target& target) {
  return target.moves.nonFiniteSamples(values.data(), values.size(), complex);
}

}  // namespace sfilter
