// The demo's built-in filter and signal, the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sfilter::cli {

// A 4th-order Butterworth low-pass, cut-off 2.4 kHz at 48 kHz (a tenth of
// the Nyquist frequency), scaled by 4 so that a[0] = 4 and the plug-in's
// 1/a[0] scale is exercised.
inline constexpr std::array<float, 5> kDemoNumerator{0.00166639686f, 0.00666558743f, 0.00999838114f,
                                                     0.00666558743f, 0.00166639686f};
inline constexpr std::array<float, 5> kDemoDenominator{4.0f, -12.7225542f, 15.4447775f,
                                                       -8.44862175f, 1.75306058f};

// `samples` rows by `channels` columns, column-major: in each channel two
// sine tones, one below and one above the cut-off, plus pseudo-random noise.
std::vector<float> demoSignal(std::uint32_t samples, std::uint32_t channels);

}  // namespace sfilter::cli
