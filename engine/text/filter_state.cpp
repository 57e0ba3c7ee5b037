#include "engine/text/filter_state.h"

#include <algorithm>
#include <bit>

namespace sfilter {
namespace {

History zeroHistory(std::uint64_t rows, std::uint64_t channels, bool complex) {
  History history;
  history.rows = rows;
  history.real.assign(rows * channels, 0.0f);
  if (complex) history.imag.assign(rows * channels, 0.0f);
  return history;
}

// Coefficients match by their bits and their complexity, not their values:
// 0.0 and -0.0, or two NaNs, may filter differently.
bool identicalBits(const CoefficientList& x, const CoefficientList& y) {
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  const auto same = [&](float p, float q) { return bits(p) == bits(q); };
  return x.complex == y.complex && std::ranges::equal(x.real, y.real, same) &&
         std::ranges::equal(x.imag, y.imag, same);
}

const char* complexity(bool complex) { return complex ? "complex" : "real"; }

}  // namespace

FilterState restingState(const FilterSetup& setup) {
  FilterState state;
  state.setup = setup;
  for (std::size_t k = 0; k < setup.sections.size(); ++k) {
    const Section& section = setup.sections[k];
    const bool complex = setup.complexThrough(k);
    SectionState& rest = state.sections.emplace_back();
    rest.inputHistory = zeroHistory(section.b.size(), setup.channels, complex);
    rest.outputHistory = zeroHistory(section.a.size() - 1, setup.channels, complex);
  }
  return state;
}

std::string whyStateDoesNotFit(const FilterState& state, const FilterSetup& setup) {
  const FilterSetup& saved = state.setup;
  if (saved.channels != setup.channels) {
    return "it was saved for " + std::to_string(saved.channels) + " channels, and this input has " +
           std::to_string(setup.channels);
  }
  if (saved.complexSignal != setup.complexSignal) {
    return std::string("it was saved for a ") + complexity(saved.complexSignal) +
           " signal, and this input is " + complexity(setup.complexSignal);
  }
  const bool sameSections =
      std::ranges::equal(saved.sections, setup.sections, [](const Section& x, const Section& y) {
        return identicalBits(x.b, y.b) && identicalBits(x.a, y.a);
      });
  if (!sameSections) {
    if (saved.sections.size() == 1) {
      return "it was saved for other coefficients: b = " +
             describeCoefficients(saved.sections[0].b) +
             "; a = " + describeCoefficients(saved.sections[0].a);
    }
    std::string sections;
    for (const Section& section : saved.sections) {
      sections += (sections.empty() ? "" : "; ") + describeCoefficients(section.b) + ", " +
                  describeCoefficients(section.a);
    }
    return "it was saved for other coefficients: " + std::to_string(saved.sections.size()) +
           " sections " + sections;
  }
  return {};
}

}  // namespace sfilter
