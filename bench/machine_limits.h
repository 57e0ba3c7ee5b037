// What this machine allows, measured by the same binary that runs the
// workloads: the peak rate of independent binary32 multiplies and adds
// (separate instructions, never fused) in the widest registers the kernels
// use here, and the latency of one dependent multiply and one dependent add.
#pragma once

namespace bench {

struct MachineLimits {
  const char* registers;   // "avx2" (8 lanes) or "sse2" (4 lanes)
  double operationsPerNs;  // lane operations: multiplies and adds together
  double multiplyLatencyNs;
  double addLatencyNs;
};

// Measured once on first use.
const MachineLimits& machineLimits();

// The parts, for the benchmarks that report them.
double peakOperationsPerNs(bool avx2);
double multiplyLatencyNs();
double addLatencyNs();

namespace detail {
// Each returns lane operations done; kept apart so that the AVX2 one can be
// compiled with -mavx2.
double independentChainsSse2(long rounds);
double independentChainsAvx2(long rounds);
}  // namespace detail

}  // namespace bench
