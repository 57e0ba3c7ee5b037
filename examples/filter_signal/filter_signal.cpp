// Filters a short signal through the installed sfilter plug-in, as a host
// does: two calls, the second going on from the histories and positions the
// first returned, and prints each output with its binary32 bit pattern.
//
//   filter_signal [PLUGIN]
//
// PLUGIN is the installed plug-in by default when the build names it
// (INSTALLED_PLUGIN: the CMake build does); built with pkg-config's flags
// alone, give it: filter_signal "$(pkg-config --variable=plugin sfilter)".
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "host/filter_call.h"
#include "host/loader.h"
#include "host/zq_array.h"

namespace {

zq::ArrayPtr singleColumn(const std::vector<float>& values) {
  const std::uint64_t dims[] = {values.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, dims);
  std::copy(values.begin(), values.end(), array->real<float>().begin());
  return array;
}

}  // namespace

int main(int argc, char** argv) try {
#ifdef INSTALLED_PLUGIN
  const char* const file = argc > 1 ? argv[1] : INSTALLED_PLUGIN;
#else
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PLUGIN (this build names no installed plug-in)\n", argv[0]);
    return 2;
  }
  const char* const file = argv[1];
#endif
  const zq::Plugin plugin = zq::Plugin::open(file);
  std::printf("plug-in %s\n", plugin.file().c_str());

  // A 2nd-order low-pass and a unit step, cut into two blocks.
  const std::vector<float> b = {0.0144014f, 0.0288029f, 0.0144014f};
  const std::vector<float> a = {1.0f, -1.6329932f, 0.6905989f};
  const std::vector<std::vector<float>> blocks = {std::vector<float>(5, 1.0f),
                                                  std::vector<float>(5, 1.0f)};

  // The filter's memory, held by the caller: nb input rows and na - 1 output
  // rows for the one channel, and a write position in each, all at rest.
  zq::FilterInputs call = zq::FilterInputs::atRest(singleColumn(b), singleColumn(a), 1);

  int n = 0;
  for (const std::vector<float>& block : blocks) {
    call.signal = singleColumn(block);
    zq::FilterOutputs result = call.filter(plugin);
    for (const float y : result.signal->real<float>()) {
      std::printf("y[%d] = %.9g  (%08x)\n", n++, y, std::bit_cast<std::uint32_t>(y));
    }
    // The next block goes on from the state this call returned.
    result.carryInto(call);
  }
  return 0;
} catch (const zq::CallError& error) {
  std::fprintf(stderr, "the plug-in refused the call: %s: %s\n", error.identifier().c_str(),
               error.what());
  return 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "error: %s\n", error.what());
  return 1;
}
