#include "bench/kernel_benchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/machine_limits.h"
#include "bench/tile_round_trip.h"
#include "bench/workloads.h"
#include "host/zq_call.h"
#include "numerics/kernel_paths.h"

namespace bench {
namespace {

// The operands of one kernel call over a whole workload, or over one of
// its blocks.
template <class T>
struct Operands {
  std::vector<T> x, output, inputHistory, outputHistory;
};

// From the time the iterations took: ns per sample and channel; the
// fraction of the throughput limit (the workload's operations at the
// machine's peak rate of independent multiplies and adds); for one channel
// with feedback, the fraction of the latency bound of the dependent chain
// (a[1]·y[n−1], na − 1 subtractions, the scale).
void setCounters(benchmark::State& state, const Workload& w, double seconds) {
  const double samples = static_cast<double>(w.M) * w.N;
  const double iterations = static_cast<double>(state.iterations());
  const double nsPerSample = seconds * 1e9 / (iterations * samples);
  state.counters["ns_per_sample"] = nsPerSample;
  const MachineLimits& limits = machineLimits();
  state.counters["of_limit"] = w.operationsPerSample() / limits.operationsPerNs / nsPerSample;
  if (w.N == 1 && w.na() > 1) {
    const double chainNs = limits.multiplyLatencyNs + (w.na() - 1) * limits.addLatencyNs +
                           (w.scaled() ? limits.multiplyLatencyNs : 0.0);
    state.counters["of_latency_bound"] = chainNs / nsPerSample;
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T, class C, class Scale, class Kernel>
void runWorkload(benchmark::State& state, const Workload& w, const std::vector<T>& signal,
                 const std::vector<C>& b, const std::vector<C>& a, Scale scale, bool applyScale,
                 Kernel kernel) {
  const std::uint32_t nb = w.nb(), na = w.na(), Ry = na - 1;
  const std::uint32_t block = w.block != 0 ? w.block : w.M;
  const std::uint32_t blocks = (w.M + block - 1) / block;
  // Each block's signal and output laid out as its own call takes them.
  std::vector<Operands<T>> calls(blocks);
  for (std::uint32_t k = 0; k < blocks; ++k) {
    const std::uint32_t length = std::min(block, w.M - k * block);
    calls[k].x.resize(std::size_t{length} * w.N);
    calls[k].output.resize(calls[k].x.size());
    for (std::uint32_t c = 0; c < w.N; ++c) {
      for (std::uint32_t n = 0; n < length; ++n) {
        calls[k].x[std::size_t{c} * length + n] = signal[std::size_t{c} * w.M + k * block + n];
      }
    }
  }
  std::vector<T> inputHistory(std::size_t{nb} * w.N), outputHistory(std::size_t{Ry} * w.N);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::fill(inputHistory.begin(), inputHistory.end(), T{});
    std::fill(outputHistory.begin(), outputHistory.end(), T{});
    std::uint32_t p = 0, q = 0;
    for (Operands<T>& call : calls) {
      const auto length = static_cast<std::uint32_t>(call.x.size() / w.N);
      kernel(call.output.data(), inputHistory.data(), outputHistory.data(), b.data(), a.data(),
             call.x.data(), scale, applyScale, p, q, nb, na, length, w.N, nb, Ry);
    }
    benchmark::DoNotOptimize(calls.back().output.data());
    benchmark::ClobberMemory();
    seconds += secondsSince(start);
  }
  setCounters(state, w, seconds);
}

void registerWorkload(const Workload& w, const std::string& implementation) {
  const std::string name = w.name + "/" + implementation;
  const KernelSet kernels = implementation == "dispatched"
                                ? KernelSet{kernelRRR, kernelRRC, kernelRCC, kernelCRC, kernelCCC}
                                : kernelImplementation(implementation);
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [w, kernels](benchmark::State& state) {
    zq::CallScope call;  // the fronts ask the host's NaN test
    if (w.complex) {
      const ComplexScale s = complexFront(w.ac[0]);
      runWorkload(state, w, complexSignal(w), w.bc, w.ac, s.scale, s.applyScale, kernels.ccc);
    } else {
      const RealScale s = realFront(w.a[0]);
      runWorkload(state, w, realSignal(w), w.b, w.a, s.scale, s.applyScale, kernels.rrr);
    }
  });
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3)->ComputeStatistics("min", fastest);
}

}  // namespace

double fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void registerMachineBenchmarks() {
  benchmark::RegisterBenchmark("machine/peak_mul_add", [](benchmark::State& state) {
    const MachineLimits& limits = machineLimits();
    for (auto _ : state) benchmark::DoNotOptimize(limits.operationsPerNs);
    state.counters["operations_per_ns"] = limits.operationsPerNs;
    state.counters["mul_latency_ns"] = limits.multiplyLatencyNs;
    state.counters["add_latency_ns"] = limits.addLatencyNs;
    state.SetLabel(std::string(limits.registers) + " peak, kernels " +
                   std::string(dispatchedKernelImplementation()));
  })->Iterations(1);
}

// W1's signal moved into its output buffer, timed per sample: how much of
// W1's time the movement alone takes.
template <class Move>
void registerW1Movement(const char* name, Move move) {
  benchmark::RegisterBenchmark(
      name,
      [move](benchmark::State& state) {
        const Workload w = namedWorkloads().front();
        const std::vector<float> x = realSignal(w);
        std::vector<float> y(x.size());
        double seconds = 0;
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          move(w, x.data(), y.data());
          benchmark::ClobberMemory();
          seconds += secondsSince(start);
        }
        state.counters["ns_per_sample"] =
            seconds * 1e9 /
            (static_cast<double>(state.iterations()) * static_cast<double>(x.size()));
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(0.3)
      ->ComputeStatistics("min", fastest);
}

// W1's memory traffic alone, as a streaming copy does it: no filter pass
// over W1 can beat this. And the same signal through the AVX2 lane groups'
// transposed tiles, with no arithmetic: what W1's layout (64 channels, each
// 256 KiB from the next) costs the channel lanes before any recursion.
void registerMovementBenchmarks() {
  registerW1Movement("machine/copy_W1_sized", [](const Workload& w, const float* x, float* y) {
    std::memcpy(y, x, std::size_t{w.M} * w.N * sizeof(float));
  });
#if defined(__x86_64__)
  if (dispatchedKernelImplementation() == "avx2") {
    registerW1Movement("machine/tiles_W1", [](const Workload& w, const float* x, float* y) {
      tileRoundTripAvx2(x, y, w.M, w.N);
    });
  }
#endif
}

void registerKernelBenchmarks() {
  registerMovementBenchmarks();
  for (const Workload& w : namedWorkloads()) {
    registerWorkload(w, "dispatched");
    registerWorkload(w, "scalar");
  }
  for (const Workload& w : sweepWorkloads()) {
    registerWorkload(w, "dispatched");
    registerWorkload(w, "scalar");
  }
}

}  // namespace bench
