// The kernels on a chosen implementation, for tests and benchmarks that set
// one against another. The plug-in has no such choice: numerics/kernels.h
// takes the widest implementation the processor runs.
#pragma once

#include <span>
#include <string_view>

#include "numerics/kernels.h"

// The five kernels of one implementation, with the signatures and the
// results of numerics/kernels.h.
struct KernelSet {
  decltype(&kernelRRR) rrr;
  decltype(&kernelRRC) rrc;
  decltype(&kernelRCC) rcc;
  decltype(&kernelCRC) crc;
  decltype(&kernelCCC) ccc;
};

// The implementations this build has, the scalar one first: "scalar"; on
// x86-64 also "sse2" and "avx2", unless configured with SFILTER_SIMD=OFF.
std::span<const std::string_view> builtKernelImplementations();
// Built, and this processor can run it.
bool kernelImplementationRuns(std::string_view name);
// The one numerics/kernels.h takes on this processor.
std::string_view dispatchedKernelImplementation();
// Throws std::invalid_argument for a name this build lacks or this
// processor cannot run: never another implementation in its place.
KernelSet kernelImplementation(std::string_view name);
