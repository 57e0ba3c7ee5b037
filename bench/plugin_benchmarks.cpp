// W1 and W5 through the plug-in, as a host calls it: W5's blocks of 256
// samples, each call taking the histories and positions the last one
// returned, against W1 in one call.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <span>
#include <vector>

#include "bench/kernel_benchmarks.h"
#include "bench/workloads.h"
#include "host/filter_call.h"
#include "host/loader.h"
#include "host/zq_array.h"

namespace bench {
namespace {

zq::ArrayPtr singleArray(std::span<const float> values, std::uint64_t rows, std::uint64_t columns) {
  const std::array<std::uint64_t, 2> dims = {rows, columns};
  auto array = zq::Array::create(zqSingleClass, zqReal, dims);
  std::copy(values.begin(), values.end(), array->real<float>().begin());
  return array;
}

void runThroughPlugin(benchmark::State& state, const Workload& w) {
  static const zq::Plugin plugin = zq::Plugin::open(SFILTER_PLUGIN_PATH);
  const std::vector<float> signal = realSignal(w);
  const std::uint32_t block = w.block != 0 ? w.block : w.M;
  std::vector<zq::ArrayPtr> blocks;
  for (std::uint32_t first = 0; first < w.M; first += block) {
    const std::uint32_t length = std::min(block, w.M - first);
    std::vector<float> part(std::size_t{length} * w.N);
    for (std::uint32_t c = 0; c < w.N; ++c) {
      std::copy_n(signal.begin() + std::size_t{c} * w.M + first, length,
                  part.begin() + std::size_t{c} * length);
    }
    blocks.push_back(singleArray(part, length, w.N));
  }
  const zq::ArrayPtr b = singleArray(w.b, w.nb(), 1), a = singleArray(w.a, w.na(), 1);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    zq::FilterInputs call = zq::FilterInputs::atRest(b->clone(), a->clone(), w.N);
    for (zq::ArrayPtr& x : blocks) {
      call.signal = std::move(x);  // lent to the call, and taken back
      zq::FilterOutputs result = call.filter(plugin);
      x = std::move(call.signal);
      benchmark::DoNotOptimize(result.signal.get());
      result.carryInto(call);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_sample"] =
      seconds * 1e9 / (static_cast<double>(state.iterations()) * w.M * w.N);
}

}  // namespace

void registerPluginBenchmarks() {
  for (const Workload& w : namedWorkloads()) {
    if (w.name != "W1" && w.name != "W5") continue;
    const std::string name = w.name + "/plugin";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [w](benchmark::State& state) { runThroughPlugin(state, w); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3)
        ->ComputeStatistics("min", fastest);
  }
}

}  // namespace bench
