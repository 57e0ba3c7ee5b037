// `sfilter filter`: filters a recording (audio, NPY or raw) block by block
// through the plug-in into another file, with the filter state kept across
// runs on request.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "cli/verbs/coefficient_options.h"

namespace sfilter::cli {

class FilterVerb {
 public:
  explicit FilterVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // Throws on a fault; zq::CallError when the plug-in refuses a call. Returns
  // 1, having said why, for a filter refused by --on-unstable error.
  int run() const;

 private:
  CLI::App* verb_;
  std::string plugin_;
  std::string input_;
  std::string output_;
  CoefficientOptions coefficients_;
  std::string resume_, stateOut_, oldState_;
  std::uint64_t block_ = 0;  // 0: the default
  std::uint64_t threads_;
  std::string inputFormat_;
  std::uint64_t channels_ = 0;
  int timeAxis_ = 0;
  std::string format_;
  std::string subtype_;
  int rate_ = 0;
  bool force_ = false;
  std::string onClip_ = "clip";
  std::string onUnstable_ = "warn";
  bool quiet_ = false;
  bool strict_ = false;
  bool zeroPhase_ = false;
  std::string padType_ = "odd";
  std::uint64_t padLength_ = 0;
  CLI::Option* padTypeOption_ = nullptr;
  CLI::Option* padLengthOption_ = nullptr;
  std::string profile_;
  std::string profileCoefficients_;
  std::int32_t postShift_ = 0;
  CLI::Option* postShiftOption_ = nullptr;
  std::string rawType_ = "f32";
};

}  // namespace sfilter::cli
