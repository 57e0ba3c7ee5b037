// The magnitude response of a filter b/a, for drawing it: evaluated in
// double precision from the binary32 coefficients, not by the plug-in.
#pragma once

#include <span>
#include <vector>

namespace sfilter::cli {

// 20 log10 |B(z) / A(z)| at z = exp(2 pi i f / sampleRate), for each
// frequency f in Hz; -inf where the response is 0.
std::vector<double> magnitudeResponseDb(std::span<const float> b, std::span<const float> a,
                                        std::span<const double> frequencies, double sampleRate);

}  // namespace sfilter::cli
