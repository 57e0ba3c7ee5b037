// The benchmark binary. Besides Google Benchmark's own flags:
//   --sfilter_describe   prints the workloads as JSON (for bench/compare)
//   --sfilter_memory     prints how much resident memory one W1 kernel call adds
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/kernel_benchmarks.h"
#include "bench/machine_limits.h"
#include "bench/workloads.h"
#include "host/zq_call.h"
#include "numerics/kernels.h"

namespace {

// Resident bytes now, from /proc/self/statm (pages).
long residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// One W1 kernel call: the inputs are made and touched first, so resident
// memory grows by what the call itself touches (the output, the stack).
void printMemory() {
  const bench::Workload w = bench::namedWorkloads().front();
  const std::vector<float> x = bench::realSignal(w);
  std::vector<float> inputHistory(std::size_t{w.nb()} * w.N),
      outputHistory(std::size_t{w.na() - 1} * w.N);
  auto output = std::make_unique_for_overwrite<float[]>(x.size());  // untouched until the call
  zq::CallScope call;
  const RealScale s = realFront(w.a[0]);
  const long before = residentBytes();
  std::uint32_t p = 0, q = 0;
  kernelRRR(output.get(), inputHistory.data(), outputHistory.data(), w.b.data(), w.a.data(),
            x.data(), s.scale, s.applyScale, p, q, w.nb(), w.na(), w.M, w.N, w.nb(), w.na() - 1);
  const long after = residentBytes();
  std::printf(
      "{\"input_bytes\":%zu,\"output_bytes\":%zu,\"history_bytes\":%zu,"
      "\"resident_growth_bytes\":%ld}\n",
      x.size() * sizeof(float), x.size() * sizeof(float),
      (inputHistory.size() + outputHistory.size()) * sizeof(float), after - before);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sfilter_describe") == 0) {
      std::vector<bench::Workload> all = bench::namedWorkloads();
      for (bench::Workload& w : bench::sweepWorkloads()) all.push_back(std::move(w));
      std::puts(bench::describe(all).c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--sfilter_memory") == 0) {
      printMemory();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::machineLimits();  // measured before any workload runs
  bench::registerMachineBenchmarks();
  bench::registerKernelBenchmarks();
  bench::registerPluginBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
