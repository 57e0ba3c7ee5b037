// What a zero-phase run (forward, then backward, over a padded signal) starts
// each pass from, and how it pads: the steady state of a filter that has seen
// one value forever, and the extensions of a signal's two ends. Every step is
// the one Python's sfilter.filtfilt and sosfiltfilt take (python/sfilter/
// _filtfilt.py states the sequence), so that a run of the program and a call
// of the package give the same bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/text/coefficient_list.h"
#include "engine/text/filter_state.h"

namespace sfilter {

// The cascade's gains at z = 1, g_0 = 1, g_(j+1) = g_j * B_j / A_j, each
// worked out in float64 from the binary32 coefficients and rounded once.
struct UnitLevels {
  std::vector<float> real, imag;  // g_0 ... g_S
  // g_1 ... g_S are complex values (some coefficient list is complex), which
  // scale a value by complex multiplication even where their imaginary part is 0.
  bool complex = false;
};

// Throws when a section's a sums to 0: a pole at z = 1 has no steady state.
UnitLevels unitLevels(const std::vector<Section>& sections);

// The state of the filter `setup` describes after the input `edge` forever:
// one frame of the signal (channels values, or (real, imaginary) pairs when
// setup.complexSignal), positions 0, no frames counted.
FilterState edgeState(const FilterSetup& setup, const UnitLevels& levels,
                      std::span<const float> edge);

enum class PadType { Odd, Even, Constant, None };

// The padding by default: 3 * max(nb, na) for one filter given as (b, a);
// for a cascade of second-order sections (`cascade`),
// 3 * (2 * sections + 1 - min(sections whose b2 is 0, sections whose a2 is 0)).
std::uint64_t defaultPadLength(const std::vector<Section>& sections, bool cascade);

// One frame of an extension: `edge` is the end sample x[0] or x[N-1], `mirror`
// the sample as far inside as the frame is outside (x[k] for the k-th frame
// out). Odd: (edge + edge) - mirror, two binary32 operations; even: mirror;
// constant: edge. A complex sample goes part by part, as any float does.
void padFrame(PadType type, std::span<const float> edge, std::span<const float> mirror,
              std::span<float> out);

}  // namespace sfilter
