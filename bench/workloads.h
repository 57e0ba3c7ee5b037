// The benchmark workloads: shapes, coefficients and deterministic signals.
// bench/compare rebuilds the same signals in NumPy from the description
// this binary prints (--sfilter_describe), and checks them by checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/complex_single.h"

namespace bench {

enum class SignalKind { noise, impulse };

struct Workload {
  std::string name;
  bool complex = false;  // complex signal and coefficients (kernel CCC), else real (RRR)
  std::uint32_t N = 1, M = 1;
  std::vector<float> b, a;            // real coefficients
  std::vector<ComplexSingle> bc, ac;  // complex coefficients
  SignalKind signal = SignalKind::noise;
  std::uint32_t seed = 1;
  std::uint32_t block = 0;  // > 0: the signal in calls of this many samples

  std::uint32_t nb() const { return static_cast<std::uint32_t>(complex ? bc.size() : b.size()); }
  std::uint32_t na() const { return static_cast<std::uint32_t>(complex ? ac.size() : a.size()); }
  bool scaled() const;  // a[0] ≠ 1: the scale multiply runs
  // Binary32 operations per sample and channel, as the kernel performs them.
  double operationsPerSample() const;
};

// Signal value n of stream s: a 24-bit hash of (s, n) scaled exactly into
// [−0.5, 0.5). NumPy reproduces it bit for bit.
std::uint32_t mix(std::uint32_t h);
float noiseValue(std::uint32_t stream, std::uint32_t n);

// Channel-major, as the kernels take them.
std::vector<float> realSignal(const Workload& w);
std::vector<ComplexSingle> complexSignal(const Workload& w);
// A checksum of the signal's bit patterns: Σ bits[i]·(i + 1) mod 2^64.
std::uint64_t signalChecksum(const Workload& w);

// W1–W7, and the sweeps behind the plot.
std::vector<Workload> namedWorkloads();
std::vector<Workload> sweepWorkloads();

// One JSON object describing the workloads (shapes, coefficient bits,
// signal streams, checksums).
std::string describe(const std::vector<Workload>& workloads);

}  // namespace bench
