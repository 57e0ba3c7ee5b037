// Warnings about a filter whose outputs cannot stay finite, found from its
// binary32 coefficients before it runs: a coefficient that is not finite,
// a[0] = 0, a pole on or outside the unit circle. They never change what is
// computed: the filter runs exactly as given.
#pragma once

#include <string>
#include <vector>

#include "engine/text/coefficient_list.h"

namespace sfilter {

// A pole this close to the unit circle counts as on it. Stable binary32
// filters keep their poles much farther in (a real pole of a second-order
// section is at least about 3e-8 inside), and double-precision roots of
// well-separated poles are far more accurate than this.
inline constexpr double kUnitCircleMargin = 1e-9;

// The largest |pole| of the filter with denominator `a` (a[0] not 0): the
// largest root of a[0] z^(na-1) + a[1] z^(na-2) + ... + a[na-1], the
// binary32 values taken exactly, found in double precision. 0 when na is 1.
double largestPoleRadius(const CoefficientList& a);

// Each problem in words, none for a filter that can give finite outputs.
std::vector<std::string> stabilityProblems(const CoefficientList& b, const CoefficientList& a);

// The problems of every section, each named "section k: ..." in a cascade
// of more than one.
std::vector<std::string> sectionProblems(const std::vector<Section>& sections);

// What to try instead when a filter is refused for its problems: a high-order
// (b, a) design whose poles rounding moved is best given as second-order
// sections; any refused filter can still be run as it is.
std::string unstableFilterHint(const std::vector<Section>& sections);

}  // namespace sfilter
