// `sfilter compare`: two signals compared bit for bit, as a firmware check
// needs: whether they are identical, where they first differ, by how many
// units in the last place, and where in time.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/verbs/coefficient_options.h"

namespace sfilter::cli {

class CompareVerb {
 public:
  explicit CompareVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // 0: identical (or within --max-ulp); 1: different; 2: a fault, reported here.
  int run() const;

 private:
  int compare() const;

  CLI::App* verb_;
  std::string a_, b_;
  std::string inputFormat_;
  std::uint64_t channels_ = 0;
  std::uint64_t maxUlps_ = 0;
  std::optional<double> absolute_, relative_, minSnr_;
  std::uint64_t differences_ = 10;
  std::uint64_t skip_ = 0;
  std::string lag_;
  std::uint64_t block_ = 0;
  bool referenceDouble_ = false;
  std::string referenceInput_;
  std::string referenceFile_;
  CoefficientOptions coefficients_;
  CLI::Option* maxUlpOption_ = nullptr;
  bool anyNan_ = false;
  bool json_ = false;
  std::string plot_;
  bool force_ = false;
};

}  // namespace sfilter::cli
