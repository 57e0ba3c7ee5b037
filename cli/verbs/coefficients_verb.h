// `sfilter coefficients`: the binary32 values a filter runs with, as the
// coefficient options and files of `sfilter filter` give them, each in every
// form that names it exactly and with how far it lies from the number given.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/verbs/coefficient_options.h"

namespace sfilter::cli {

class CoefficientsVerb {
 public:
  explicit CoefficientsVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  int run() const;

 private:
  CLI::App* verb_;
  CoefficientOptions coefficients_;
  bool strict_ = false;
};

}  // namespace sfilter::cli
