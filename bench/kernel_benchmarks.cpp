#include "bench/kernel_benchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/machine_limits.h"
#include "bench/tile_round_trip.h"
#include "bench/workloads.h"
#include "host/zq_call.h"
#include "numerics/targets.h"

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

// On the kernels of numerics/kernels.h ("dispatched"), or on a target.
void registerWorkload(const Workload& w, std::string_view target) {
  const std::string name = w.name + "/" + std::string(target);
  const KernelTable dispatched{kernelRRR, kernelRRC, kernelRCC, kernelCRC, kernelCCC};
  const KernelTable kernels =
      target == "dispatched" ? dispatched : runnableTarget(target).kernels;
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
                   std::string(dispatchedTarget().name));
  })->Iterations(1);
}

namespace {

const Workload& namedWorkload(const std::string& name) {
  static const std::vector<Workload> named = namedWorkloads();
  for (const Workload& w : named) {
    if (w.name == name) return w;
  }
  throw std::invalid_argument("no workload named " + name);
}

template <class T>
std::vector<T> signalOf(const Workload& w) {
  if constexpr (std::is_same_v<T, float>) {
    return realSignal(w);
  } else {
    return complexSignal(w);
  }
}

// A workload's signal moved into its output buffer, timed per sample: how
// much of the workload's time the movement alone takes.
template <class T, class Move>
void registerMovement(const std::string& name, const std::string& workload, Move move) {
  benchmark::RegisterBenchmark(
      name.c_str(),
      [workload, move](benchmark::State& state) {
        const Workload& w = namedWorkload(workload);
        const std::vector<T> x = signalOf<T>(w);
        std::vector<T> y(x.size());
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
// over W1 can beat this. And the signals of W1 and W4 through the AVX2 lane
// groups' transposed tiles, with no arithmetic: what their layout (64 real
// channels 256 KiB apart, 16 complex ones 512 KiB apart) costs the channel
// lanes before any recursion.
void registerMovementBenchmarks() {
  registerMovement<float>("machine/copy_W1_sized", "W1",
                          [](const Workload& w, const float* x, float* y) {
                            std::memcpy(y, x, std::size_t{w.M} * w.N * sizeof(float));
                          });
#if defined(__x86_64__)
  if (dispatchedTarget().name == "avx2") {
    for (const char* workload : {"W1", "W4"}) {
      const auto move = [](const Workload& w, const auto* x, auto* y) {
        tileRoundTripAvx2(x, y, w.M, w.N);
      };
      if (namedWorkload(workload).complex) {
        registerMovement<ComplexSingle>(std::string("machine/tiles_") + workload, workload, move);
      } else {
        registerMovement<float>(std::string("machine/tiles_") + workload, workload, move);
      }
    }
  }
#endif
}

}  // namespace

void registerKernelBenchmarks() {
  registerMovementBenchmarks();
  // The named workloads on the dispatched kernels, the scalar target and
  // every other target this processor runs; the sweeps on the first two.
  for (const Workload& w : namedWorkloads()) {
    registerWorkload(w, "dispatched");
    registerWorkload(w, "scalar");
    for (const Target& target : builtTargets()) {
      if (target.name != "scalar" && target.name != dispatchedTarget().name && target.runs()) {
        registerWorkload(w, target.name);
      }
    }
  }
  for (const Workload& w : sweepWorkloads()) {
    registerWorkload(w, "dispatched");
    registerWorkload(w, "scalar");
  }
}

}  // namespace bench
