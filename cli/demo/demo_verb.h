// `sfilter demo`: makes a multichannel test recording, filters it block by
// block as 'sfilter filter' does, checks the result against one plug-in call
// over the whole recording, and draws the result.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace sfilter::cli {

class DemoVerb {
 public:
  explicit DemoVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // Throws when the two results differ.
  int run() const;

 private:
  CLI::App* verb_;
  std::string plugin_;
  std::uint32_t blockSize_ = 4096;
  std::string folder_ = "sfilter-demo";
};

}  // namespace sfilter::cli
