// `sfilter demo`: filters a built-in signal in one call and block by block,
// and checks that both give the same bits.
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
};

}  // namespace sfilter::cli
