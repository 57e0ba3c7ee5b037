// The plug-in call alone, timed in a C++ loop: the baseline that
// call_overhead.py sets the Python front end's per-call time against.
// Inputs as the script makes them: nb = na = 3, a block of ROWS samples by
// COLUMNS channels, histories at rest. Prints nanoseconds per call.
//
//   sfilter_call_overhead [PLUGIN] [ROWS] [COLUMNS] [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "host/filter_call.h"
#include "host/loader.h"

namespace {

zq::ArrayPtr single(std::uint64_t rows, std::uint64_t columns, float fill) {
  const std::uint64_t dims[] = {rows, columns};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, dims);
  for (float& value : array->real<float>()) value = fill;
  return array;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : SFILTER_PLUGIN_BUILD_PATH;
  const std::uint64_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  const std::uint64_t columns = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const long calls = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 200000;

  const zq::Plugin plugin = zq::Plugin::open(file);
  zq::ArrayPtr a = single(3, 1, 0.0f);
  a->real<float>()[0] = 1.0f;
  a->real<float>()[1] = -0.5f;
  a->real<float>()[2] = 0.125f;
  zq::FilterInputs inputs = zq::FilterInputs::atRest(single(3, 1, 0.25f), std::move(a), columns);
  inputs.signal = single(rows, columns, 1.0f);

  // Best of five rounds: the least disturbed by the rest of the machine.
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
      const zq::CallResult result = inputs.call(plugin);
      if (result.outputs.size() != 5) return 1;
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(calls));
  }
  std::printf("%.1f\n", best);
  return 0;
}
