// `sfilter call`: one plug-in call on NPY files, its outputs written as NPY files.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace sfilter::cli {

class CallVerb {
 public:
  explicit CallVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // Throws on a file fault; zq::CallError when the plug-in refuses or aborts.
  int run() const;

 private:
  CLI::App* verb_;
  std::string plugin_;
  std::int32_t outputSlots_ = 5;
  std::string outputFolder_;
  std::vector<std::string> inputFiles_;
};

}  // namespace sfilter::cli
