// The filter's memory between blocks and between runs, for every section
// and channel, together with what it belongs to: a state is only valid for
// the sections' coefficients, channel count and signal complexity it was
// made with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/text/coefficient_list.h"

namespace sfilter {

// `rows` values per channel, column-major (channel c's values at c * rows);
// `imag` is empty when the histories are real.
struct History {
  std::uint64_t rows = 0;
  std::vector<float> real;
  std::vector<float> imag;
};

// What a run filters with: a cascade of sections (one, for a filter given
// as b and a), each one's output the next one's input.
struct FilterSetup {
  std::vector<Section> sections;
  std::uint64_t channels = 0;
  bool complexSignal = false;

  // Complex histories and output of section k: the plug-in computes in
  // complex arithmetic whenever its coefficients or its input are complex,
  // and a section's input is complex when the signal or an earlier
  // section's output is.
  bool complexThrough(std::size_t k) const {
    bool complex = complexSignal;
    for (std::size_t i = 0; i <= k && i < sections.size(); ++i) {
      complex = complex || sections[i].b.complex || sections[i].a.complex;
    }
    return complex;
  }
  bool complexOutput() const { return complexThrough(sections.size() - 1); }
};

// One section's memory.
struct SectionState {
  History inputHistory;              // nb rows: the last nb inputs
  History outputHistory;             // na - 1 rows (none when na is 1)
  std::uint32_t inputPosition = 0;   // the input history row the next input goes to
  std::uint32_t outputPosition = 0;  // the output history row the next output goes to
};

struct FilterState {
  FilterSetup setup;
  std::uint64_t framesFiltered = 0;    // over every run so far
  std::vector<SectionState> sections;  // one per setup section, in order
};

// Zero histories and positions 0: the filter at rest.
FilterState restingState(const FilterSetup& setup);

// Why `state` cannot continue a run set up as `setup`; empty when it can.
std::string whyStateDoesNotFit(const FilterState& state, const FilterSetup& setup);

}  // namespace sfilter
