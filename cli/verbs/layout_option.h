// --layout NAME with --layout-values LIST or --layout-file FILE: a filter's
// coefficients as firmware holds them, in a kernel profile's layout or
// Audio Weaver's matrix (engine/profiles/coefficient_layouts.h), instead of
// --b/--a or --sos; and --post-shift, the fixed-point layouts' postShift,
// which also picks the postShift of a fixed-point profile's coefficients.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs/coefficient_options.h"
#include "engine/text/coefficient_list.h"

namespace sfilter::cli {

class LayoutOption {
 public:
  LayoutOption() = default;
  LayoutOption(const LayoutOption&) = delete;
  LayoutOption& operator=(const LayoutOption&) = delete;

  // Excludes the coefficient options already added to `verb`.
  void addTo(CLI::App& verb, const CoefficientOptions& coefficients);

  bool given() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  std::optional<std::int32_t> postShift() const;
  // The values read and converted: rows of 6 (a0 = 1).
  std::vector<double> sos() const;
  // The same rows as sections, each value given as its float64
  // hexadecimal floating-point text.
  std::vector<Section> sections() const;
  // The file named by --layout-file, if any.
  std::vector<std::string> files() const;

 private:
  std::string name_, valuesText_, fileName_;
  std::int32_t postShift_ = -1;
  CLI::Option* postShiftOption_ = nullptr;
};

// Rows of 6 from sections of at most three b and three a values each, the
// missing ones 0; throws std::invalid_argument for a longer or complex one.
std::vector<double> sosOfSections(const std::vector<Section>& sections);

}  // namespace sfilter::cli
