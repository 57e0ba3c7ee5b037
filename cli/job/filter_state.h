// The filter's memory between blocks and between runs, for every channel,
// together with what it belongs to: a state is only valid for the
// coefficients, channel count and signal complexity it was made with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/job/coefficient_list.h"

namespace sfilter::cli {

// `rows` values per channel, column-major (channel c's values at c * rows);
// `imag` is empty when the histories are real.
struct History {
  std::uint64_t rows = 0;
  std::vector<float> real;
  std::vector<float> imag;
};

// What a run filters with.
struct FilterSetup {
  CoefficientList b;
  CoefficientList a;
  std::uint64_t channels = 0;
  bool complexSignal = false;

  // Complex histories and output: the plug-in computes in complex
  // arithmetic whenever the coefficients or the signal are complex.
  bool complexOutput() const { return complexSignal || b.complex || a.complex; }
};

struct FilterState {
  FilterSetup setup;
  std::uint64_t framesFiltered = 0;  // over every run so far
  History inputHistory;              // nb rows: the last nb inputs
  History outputHistory;             // na - 1 rows (none when na is 1)
  std::uint32_t inputPosition = 0;   // the input history row the next input goes to
  std::uint32_t outputPosition = 0;  // the output history row the next output goes to
};

// Zero histories and positions 0: the filter at rest.
FilterState restingState(const FilterSetup& setup);

// Why `state` cannot continue a run set up as `setup`; empty when it can.
std::string whyStateDoesNotFit(const FilterState& state, const FilterSetup& setup);

}  // namespace sfilter::cli
