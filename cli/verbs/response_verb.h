// `sfilter response`: the frequency response of a filter twice over, as the
// transfer function of its binary32 coefficients (in double precision) and
// as the DFT of the exact binary32 impulse response the plug-in gives, with
// the noise floor of the latter; the numbers of sfilter.response.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "cli/verbs/coefficient_options.h"

namespace sfilter::cli {

class ResponseVerb {
 public:
  explicit ResponseVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  int run() const;

 private:
  CLI::App* verb_;
  CoefficientOptions coefficients_;
  std::uint64_t frequencies_ = 512;
  std::uint64_t maxLength_ = 262144;
  bool strict_ = false;
  bool json_ = false;
  std::string plot_;
  bool force_ = false;
  std::string plugin_;
};

}  // namespace sfilter::cli
