#include "bench/machine_limits.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>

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

// Six multiply chains and six add chains, each operation independent of
// the others in its round.
double independentChainsSse2(long rounds) {
  __m128 k = _mm_set1_ps(1.0f), z = _mm_setzero_ps();
  asm volatile("" : "+x"(k), "+x"(z));
  __m128 p0 = _mm_set1_ps(1.5f), p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0;
  __m128 s0 = p0, s1 = p0, s2 = p0, s3 = p0, s4 = p0, s5 = p0;
  for (long i = 0; i < rounds; ++i) {
    p0 = _mm_mul_ps(p0, k);
    s0 = _mm_add_ps(s0, z);
    p1 = _mm_mul_ps(p1, k);
    s1 = _mm_add_ps(s1, z);
    p2 = _mm_mul_ps(p2, k);
    s2 = _mm_add_ps(s2, z);
    p3 = _mm_mul_ps(p3, k);
    s3 = _mm_add_ps(s3, z);
    p4 = _mm_mul_ps(p4, k);
    s4 = _mm_add_ps(s4, z);
    p5 = _mm_mul_ps(p5, k);
    s5 = _mm_add_ps(s5, z);
    asm volatile("" : "+x"(p0), "+x"(p1), "+x"(p2), "+x"(p3), "+x"(p4), "+x"(p5));
    asm volatile("" : "+x"(s0), "+x"(s1), "+x"(s2), "+x"(s3), "+x"(s4), "+x"(s5));
  }
  return 12.0 * 4 * static_cast<double>(rounds);
}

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
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    return MachineLimits{avx2 ? "avx2" : "sse2", peakOperationsPerNs(avx2), multiplyLatencyNs(),
                         addLatencyNs()};
  }();
  return limits;
}

}  // namespace bench
