// The seven NPY inputs of one `sfilter call` (b, a, x, both histories at
// rest, both positions 0) written into a folder, for the suites that run the
// call verb as a user does and break it at every step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "npy/npy.h"

namespace sft {

// b = (0.25, 0.5, 0.25), a = (1, -0.5), x = `signal` as frames x channels;
// returns the seven input paths in the call's order.
inline std::vector<std::string> writeCallInputs(const std::filesystem::path& folder,
                                                std::uint64_t frames, std::uint64_t channels,
                                                const std::vector<float>& signal) {
  const auto single = [&](const std::string& name, std::vector<std::uint64_t> dims,
                          const std::vector<float>& values) {
    sfilter::npy::writeFile(folder / name, sfilter::npy::DType::Float32, dims, std::as_bytes(std::span(values)));
    return (folder / name).string();
  };
  const auto position = [&](const std::string& name) {
    const std::vector<double> zero{0.0};
    sfilter::npy::writeFile(folder / name, sfilter::npy::DType::Float64, std::vector<std::uint64_t>{},
                   std::as_bytes(std::span(zero)));
    return (folder / name).string();
  };
  return {single("b.npy", {3}, {0.25f, 0.5f, 0.25f}),
          single("a.npy", {2}, {1.0f, -0.5f}),
          single("x.npy", {frames, channels}, signal),
          single("xh.npy", {3, channels}, std::vector<float>(3 * channels)),
          single("yh.npy", {1, channels}, std::vector<float>(channels)),
          position("p.npy"),
          position("q.npy")};
}

}  // namespace sft
