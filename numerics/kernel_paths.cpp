// The implementations by name, each one the same kernels on its own lanes.
#include "numerics/kernel_paths.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "numerics/run_kernel.h"

namespace {

// Turns an implementation name into five kernel pointers. A name is first checked against what was
// built and what the processor supports. It then selects a getter for a lane table, which is
// compiled into each kernel as a template argument; a null table stands for the scalar path.
// Nothing is cached, so a name is checked again on each request.
const LaneImplementation* noLanes() { return nullptr; }
#if defined(SFILTER_LANES)
const LaneImplementation* sse2() { return &sse2Lanes(); }
const LaneImplementation* avx2() { return &avx2Lanes(); }
constexpr std::array<std::string_view, 3> built = {"scalar", "sse2", "avx2"};
#else
constexpr std::array<std::string_view, 1> built = {"scalar"};
#endif

// The getter is a template argument because the pointers in KernelSet have the plain kernel
// signature, with no room for a table.
template <const LaneImplementation* (*lanes)(), class C, class S, class H, class Scale>
void kernelOn(H* output, H* inputHistory, H* outputHistory, const C* b, const C* a, const S* x,
              Scale scale, bool applyScale, std::uint32_t& inputPosition,
              std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na, std::uint32_t M,
              std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  runKernel<C, S, H, Scale>(lanes(), output, inputHistory, outputHistory, b, a, x, scale,
                            applyScale, inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

template <const LaneImplementation* (*lanes)()>
constexpr KernelSet kernelsOn() {
  using C = ComplexSingle;
  // Filled by position, so the order must follow KernelSet: rrr, rrc, rcc, crc, ccc.
  return {&kernelOn<lanes, float, float, float, float>, &kernelOn<lanes, float, float, C, float>,
          &kernelOn<lanes, float, C, C, float>, &kernelOn<lanes, C, float, C, C>,
          &kernelOn<lanes, C, C, C, C>};
}

bool hasAvx2() {
#if defined(SFILTER_LANES)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

std::span<const std::string_view> builtKernelImplementations() { return built; }

bool kernelImplementationRuns(std::string_view name) {
  // Three built names mean the lane tables are compiled in.
  if (name == "avx2") return built.size() == 3 && hasAvx2();
  return name == "scalar" || (name == "sse2" && built.size() == 3);
}

std::string_view dispatchedKernelImplementation() {
  const LaneImplementation* lanes = dispatchedLanes();
  if (lanes == nullptr) return "scalar";
#if defined(SFILTER_LANES)
  // Tables are told apart by address, which works because each getter returns its one static
  // table.
  if (lanes == &avx2Lanes()) return "avx2";
#endif
  return "sse2";
}

KernelSet kernelImplementation(std::string_view name) {
  // Must come first: the last return hands out the scalar kernels for whatever name reaches it.
  // Without lanes compiled in, "sse2" throws "is not in this build".
  if (!kernelImplementationRuns(name)) {
    const bool isBuilt = std::find(built.begin(), built.end(), name) != built.end();
    throw std::invalid_argument(
        "kernel implementation \"" + std::string(name) + "\" " +
        (isBuilt ? "cannot run on this processor" : "is not in this build"));
  }
#if defined(SFILTER_LANES)
  if (name == "sse2") return kernelsOn<sse2>();
  if (name == "avx2") return kernelsOn<avx2>();
#endif
  return kernelsOn<noLanes>();
}
