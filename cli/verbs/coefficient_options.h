// The coefficient options of `sfilter filter` and `sfilter coefficients`: --b
// and --a as lists or files, or a cascade as --sos or --sos-file, which
// exclude the other four. Lists are parsed while the command line is, so that
// a faulty one is a usage error; files are read when the verb runs.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "engine/text/coefficient_list.h"

namespace sfilter::cli {

// The help lines the two verbs word differently.
struct CoefficientHelp {
  const char* bFile;
  const char* a;
  const char* aFile;
};

// Holds what the options parse into: CLI11 keeps references to these
// strings, so the object stays where it was added (no copies).
class CoefficientOptions {
 public:
  CoefficientOptions() = default;
  CoefficientOptions(const CoefficientOptions&) = delete;
  CoefficientOptions& operator=(const CoefficientOptions&) = delete;

  void addTo(CLI::App& verb, const CoefficientHelp& help);

  // The options, once added, for the verbs' own checks.
  CLI::Option* b() const { return b_; }
  CLI::Option* bFile() const { return bFile_; }
  CLI::Option* sos() const { return sos_; }
  CLI::Option* sosFile() const { return sosFile_; }
  bool cascadeGiven() const { return !sosText_.empty() || !sosFileName_.empty(); }

  // One section for --b/--a, else the cascade; reads the files named.
  std::vector<Section> sections() const;
  // The coefficient files named, in the order --b-file, --a-file, --sos-file.
  std::vector<std::string> files() const;

 private:
  std::string bText_, aText_ = "1";
  std::string bFileName_, aFileName_;
  std::string sosText_, sosFileName_;
  CLI::Option* b_ = nullptr;
  CLI::Option* bFile_ = nullptr;
  CLI::Option* sos_ = nullptr;
  CLI::Option* sosFile_ = nullptr;
};

// What a verb says when none of --b, --b-file, --sos, --sos-file is given.
CLI::RequiredError noCoefficientsGiven();

}  // namespace sfilter::cli
