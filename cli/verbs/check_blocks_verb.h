// `sfilter check-blocks`: the two-pass state check. A signal filtered whole
// and in blocks of N, the state carried from block to block, must give the
// same bits; a device's outputs for the whole run and the block-wise run are
// each compared with sfilter's and with each other, naming the first frame
// where the block-wise output departs and whether it lies at a block boundary.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/verbs/coefficient_options.h"

namespace sfilter::cli {

class CheckBlocksVerb {
 public:
  explicit CheckBlocksVerb(CLI::App& program);
  bool chosen() const { return verb_->parsed(); }
  // 0: everything agrees bit for bit; 1: something differs; 2: a fault, reported here.
  int run() const;

 private:
  int check() const;

  CLI::App* verb_;
  CoefficientOptions coefficients_;
  std::string input_;
  std::string inputFormat_;
  std::uint64_t channels_ = 0;
  std::vector<std::uint64_t> blocks_;
  std::uint64_t deviceBlock_ = 0;  // 0: the first of blocks_
  std::string whole_, blockwise_;
  std::string plugin_;
};

}  // namespace sfilter::cli
