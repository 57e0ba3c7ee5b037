// Complex64 pairs (re, im, re, im, ...) to the host's separate real and
// imaginary parts and back. Bits are moved, never computed.
#pragma once

#include <cstddef>

namespace sfilter::python {

void splitPairs(const float* pairs, std::size_t count, float* re, float* im);
void joinPairs(const float* re, const float* im, std::size_t count, float* pairs);

}  // namespace sfilter::python
