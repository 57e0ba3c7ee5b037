#include "engine/text/edge_state.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sfilter {
namespace {

// A float64 value that is complex or real by type, not by its imaginary
// part: the arithmetic of the two differs in rounding even where that part is 0.
struct Level {
  double re = 0.0, im = 0.0;
  bool complex = false;
};

// b[0] + b[1] + ... from the left; a complex list part by part. A cascade
// with a complex list is complex throughout, as one array of sections is.
Level sumOf(const CoefficientList& list, bool complex) {
  Level total{0.0, 0.0, complex};
  for (std::size_t i = 0; i < list.size(); ++i) {
    total.re = total.re + static_cast<double>(list.real[i]);
    if (list.complex) total.im = total.im + static_cast<double>(list.imag[i]);
  }
  return total;
}

Level quotient(const Level& top, const Level& bottom) {
  if (!top.complex && !bottom.complex) return {top.re / bottom.re, 0.0, false};
  const double d = bottom.re * bottom.re + bottom.im * bottom.im;
  return {(top.re * bottom.re + top.im * bottom.im) / d,
          (top.im * bottom.re - top.re * bottom.im) / d, true};
}

Level product(const Level& p, const Level& g) {
  if (!p.complex && !g.complex) return {p.re * g.re, 0.0, false};
  return {p.re * g.re - p.im * g.im, p.re * g.im + p.im * g.re, true};
}

struct Value {
  float re = 0.0f, im = 0.0f;
};

// v * g_j, each operation one binary32 rounding.
Value scaled(Value v, bool vComplex, float gRe, float gIm, bool gComplex) {
  if (vComplex && gComplex) return {v.re * gRe - v.im * gIm, v.re * gIm + v.im * gRe};
  if (vComplex) return {v.re * gRe, v.im * gRe};
  if (gComplex) return {v.re * gRe, v.re * gIm};
  return {v.re * gRe, 0.0f};
}

void fill(History& history, std::uint64_t channel, Value value) {
  for (std::uint64_t row = 0; row < history.rows; ++row) {
    history.real[channel * history.rows + row] = value.re;
    if (!history.imag.empty()) history.imag[channel * history.rows + row] = value.im;
  }
}

}  // namespace

UnitLevels unitLevels(const std::vector<Section>& sections) {
  UnitLevels levels;
  levels.complex = std::ranges::any_of(
      sections, [](const Section& s) { return s.b.complex || s.a.complex; });
  Level level{1.0, 0.0, false};
  levels.real.push_back(1.0f);
  levels.imag.push_back(0.0f);
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const Level bottom = sumOf(sections[k].a, levels.complex);
    if (bottom.re == 0.0 && bottom.im == 0.0) {
      const std::string where = sections.size() > 1 ? "section " + std::to_string(k) + ": " : "";
      throw std::runtime_error(where + "sum(a) is 0, a pole at z = 1: the filter has no steady "
                               "state to start the forward and backward passes from");
    }
    level = product(level, quotient(sumOf(sections[k].b, levels.complex), bottom));
    levels.real.push_back(static_cast<float>(level.re));
    levels.imag.push_back(levels.complex ? static_cast<float>(level.im) : 0.0f);
  }
  return levels;
}

FilterState edgeState(const FilterSetup& setup, const UnitLevels& levels,
                      std::span<const float> edge) {
  FilterState state = restingState(setup);
  const bool vComplex = setup.complexSignal;
  for (std::uint64_t c = 0; c < setup.channels; ++c) {
    const Value v = vComplex ? Value{edge[2 * c], edge[2 * c + 1]} : Value{edge[c], 0.0f};
    for (std::size_t j = 0; j < setup.sections.size(); ++j) {
      const Value inputs =
          j == 0 ? v : scaled(v, vComplex, levels.real[j], levels.imag[j], levels.complex);
      const Value outputs =
          scaled(v, vComplex, levels.real[j + 1], levels.imag[j + 1], levels.complex);
      fill(state.sections[j].inputHistory, c, inputs);
      fill(state.sections[j].outputHistory, c, outputs);
    }
  }
  return state;
}

std::uint64_t defaultPadLength(const std::vector<Section>& sections, bool cascade) {
  if (!cascade) {
    const Section& only = sections.front();
    return 3 * std::max<std::uint64_t>(only.b.size(), only.a.size());
  }
  const auto isZero = [](const CoefficientList& list, std::size_t i) {
    return i < list.size() && list.real[i] == 0.0f && (!list.complex || list.imag[i] == 0.0f);
  };
  std::uint64_t b2 = 0, a2 = 0;
  for (const Section& section : sections) {
    b2 += isZero(section.b, 2);
    a2 += isZero(section.a, 2);
  }
  return 3 * (2 * sections.size() + 1 - std::min(b2, a2));
}

void padFrame(PadType type, std::span<const float> edge, std::span<const float> mirror,
              std::span<float> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    switch (type) {
      case PadType::Odd: out[i] = (edge[i] + edge[i]) - mirror[i]; break;
      case PadType::Even: out[i] = mirror[i]; break;
      case PadType::Constant:
      case PadType::None: out[i] = edge[i]; break;
    }
  }
}

}  // namespace sfilter
