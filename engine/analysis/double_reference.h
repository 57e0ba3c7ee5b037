// The filter in binary64: a plain direct-form I recursion per section,
// y[n] = (b[0]x[n] + ... + b[nb-1]x[n-nb+1] - a[1]y[n-1] - ... - a[na-1]y[n-na+1]) / a[0],
// the sections in order, each channel from rest. A yardstick that tells
// which of two binary32 outputs is the more accurate, not a product kernel:
// nothing here is bit-exact to anything, and it takes the binary32
// coefficients the product filters with, widened, so that it measures the
// arithmetic alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/text/coefficient_list.h"

namespace sfilter {

class DoubleReference {
 public:
  // std::invalid_argument for complex coefficients or an a[0] of 0.
  DoubleReference(const std::vector<Section>& sections, std::uint64_t channels);

  // `frames` frames, frame-major, `channels` values each; the state carries
  // on to the next call.
  void filter(std::uint64_t frames, std::span<const float> input, std::span<double> output);

 private:
  struct Stage {
    std::vector<double> b, a;
    std::vector<double> x, y;  // per channel: the last nb inputs, na outputs, newest first
  };
  std::uint64_t channels_;
  std::vector<Stage> stages_;
};

}  // namespace sfilter
