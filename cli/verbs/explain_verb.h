// `sfilter explain`: which filter a device ran. Given the coefficients, the
// input the device was fed and the output it produced, runs every kernel
// profile and the default filter, as intended and with the common
// mistakes, and says which reproduce the device's output bit for bit, or
// which come nearest (engine/profiles/explain.h).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "cli/verbs/coefficient_options.h"
#include "cli/verbs/layout_option.h"

namespace sfilter::cli {

class ExplainVerb {
 public:
  explicit ExplainVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // 0: some candidate reproduces the device output; 1: none does.
  int run() const;

 private:
  CLI::App* verb_;
  CoefficientOptions coefficients_;
  LayoutOption layout_;
  std::string input_, device_;
  std::string inputFormat_;
  std::uint64_t channels_ = 0;
  std::uint32_t block_ = 0;
  bool json_ = false;
};

}  // namespace sfilter::cli
