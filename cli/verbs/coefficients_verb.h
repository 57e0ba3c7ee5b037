// `sfilter coefficients`: the binary32 values a filter runs with, as the
// coefficient options and files of `sfilter filter` give them, each in every
// form that names it exactly and with how far it lies from the number given;
// or, with --profile and --emit c, the C initializer of a kernel profile's
// coefficients and state, as a firmware build pastes it in.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/verbs/coefficient_options.h"
#include "cli/verbs/layout_option.h"

namespace sfilter::cli {

class CoefficientsVerb {
 public:
  explicit CoefficientsVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  int run() const;

 private:
  CLI::App* verb_;
  int emitC() const;

  CoefficientOptions coefficients_;
  LayoutOption layout_;
  bool strict_ = false;
  std::string profile_, emit_;
};

}  // namespace sfilter::cli
