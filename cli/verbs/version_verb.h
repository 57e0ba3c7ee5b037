// `sfilter version` and `sfilter --version`: the program's version, the
// plug-in's, and the host interface version the plug-in requires, labelled.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace sfilter::cli {

// The three facts, one labelled line each, for the plug-in at `pluginPath`
// (empty: the default one). Throws when the plug-in cannot be loaded.
std::string versionReport(const std::string& pluginPath);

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
