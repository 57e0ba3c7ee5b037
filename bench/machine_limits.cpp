#include "bench/machine_limits.h"

#include <algorithm>
#include <chrono>

#include "bench/independent_chains.h"
#include "numerics/targets.h"
#include "numerics/targets/sse2.h"

namespace bench {
namespace {

double secondsOf(double (*f)(long), long rounds, double* operations) {
  double best = 1e30;
  for (int repeat = 0; repeat < 7; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    *operations = f(rounds);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// A chain of dependent operations, four per round; the barrier keeps the
// compiler from folding x·1 or x + 0 and from vectorising.
template <bool Multiply>
double dependentChain(long rounds) {
  float x = 1.5f, k = Multiply ? 1.0f : 0.0f;
  asm volatile("" : "+x"(k));
  for (long i = 0; i < rounds; ++i) {
    if constexpr (Multiply) {
      x *= k;
      x *= k;
      x *= k;
      x *= k;
    } else {
      x += k;
      x += k;
      x += k;
      x += k;
    }
    asm volatile("" : "+x"(x));
  }
  return 4.0 * static_cast<double>(rounds) + (x == 1.5f ? 0 : 1);
}

double latencyNs(double (*f)(long)) {
  const long rounds = 5'000'000;
  double operations = 0;
  return secondsOf(f, rounds, &operations) * 1e9 / operations;
}

}  // namespace

namespace detail {

double independentChainsSse2(long rounds) { return independentChains<Sse2>(rounds); }

}  // namespace detail

double peakOperationsPerNs(bool avx2) {
  const long rounds = 2'000'000;
  double operations = 0;
  const double seconds = secondsOf(
      avx2 ? detail::independentChainsAvx2 : detail::independentChainsSse2, rounds, &operations);
  return operations / seconds / 1e9;
}

double multiplyLatencyNs() { return latencyNs(dependentChain<true>); }
double addLatencyNs() { return latencyNs(dependentChain<false>); }

const MachineLimits& machineLimits() {
  static const MachineLimits limits = [] {
    const bool avx2 = targetRuns("avx2");
    return MachineLimits{avx2 ? "avx2" : "sse2", peakOperationsPerNs(avx2), multiplyLatencyNs(),
                         addLatencyNs()};
  }();
  return limits;
}

}  // namespace bench
