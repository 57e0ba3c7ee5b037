// The workloads as Google Benchmark cases, on the dispatched kernels and on
// the targets (numerics/targets.h), through direct kernel calls and through
// the plug-in.
#pragma once

#include <vector>

namespace bench {

// The fastest of the repetitions (--benchmark_repetitions): other load on
// the machine only ever slows a run down.
double fastest(const std::vector<double>& values);

void registerMachineBenchmarks();
void registerKernelBenchmarks();
void registerPluginBenchmarks();

}  // namespace bench
