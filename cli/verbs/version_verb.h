// `sfilter version`: the interface version the plug-in was built against.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace sfilter::cli {

class VersionVerb {
 public:
  explicit VersionVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  int run() const;

 private:
  CLI::App* verb_;
  std::string plugin_;
};

}  // namespace sfilter::cli
