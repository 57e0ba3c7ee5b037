// The table of targets. A target is a register type with its tuning, its
// lane table and its move table (numerics/targets/NAME.h and NAME.cpp) and
// one row here; the
// build compiles NAME.cpp with the target's flags and defines
// SFILTER_TARGET_NAME (numerics/CMakeLists.txt).
#include "numerics/targets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "numerics/lanes/channel_loop.h"
#include "numerics/moves/move_table_of.h"

namespace {

// The kernels on a target's lanes, or on none.
template <const TargetLanes* Lanes, class C, class S, class H, class Scale>
void kernelOn(H* output, H* inputHistory, H* outputHistory, const C* b, const C* a, const S* x,
              Scale scale, bool applyScale, std::uint32_t& inputPosition,
              std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na, std::uint32_t M,
              std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  runKernel<C, S, H, Scale>(Lanes, output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                            inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

template <const TargetLanes* Lanes>
constexpr KernelTable kernelsOn() {
  using C = ComplexSingle;
  return {&kernelOn<Lanes, float, float, float, float>, &kernelOn<Lanes, float, float, C, float>,
          &kernelOn<Lanes, float, C, C, float>, &kernelOn<Lanes, C, float, C, C>,
          &kernelOn<Lanes, C, C, C, C>};
}

// The probes: the only place the processor is asked what it runs.
bool always() { return true; }
[[maybe_unused]] bool hasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

#if defined(SFILTER_TARGET_AVX2)
extern const TargetLanes avx2Lanes;
extern const MoveTable avx2Moves;
#endif
#if defined(SFILTER_TARGET_SSE2)
extern const TargetLanes sse2Lanes;
extern const MoveTable sse2Moves;
#endif
#if defined(SFILTER_TARGET_NEON)
extern const TargetLanes neonLanes;
extern const MoveTable neonMoves;
#endif

namespace {

constexpr MoveTable scalarMoves = moveTableOf<NoLanes, NoLanes>();

constexpr Target targets[] = {
#if defined(SFILTER_TARGET_AVX2)
    {"avx2", hasAvx2, kernelsOn<&avx2Lanes>(), avx2Moves, &avx2Lanes},
#endif
#if defined(SFILTER_TARGET_SSE2)
    {"sse2", always, kernelsOn<&sse2Lanes>(), sse2Moves, &sse2Lanes},  // part of every x86-64 processor
#endif
#if defined(SFILTER_TARGET_NEON)
    {"neon", always, kernelsOn<&neonLanes>(), neonMoves, &neonLanes},  // part of every AArch64 processor
#endif
    {"scalar", always, kernelsOn<nullptr>(), scalarMoves, nullptr},
};

}  // namespace

std::span<const Target> builtTargets() { return targets; }

const Target& dispatchedTarget() {
  for (const Target& target : targets) {
    if (target.runs()) return target;
  }
  return targets[std::size(targets) - 1];
}

bool targetRuns(std::string_view name) {
  return std::any_of(std::begin(targets), std::end(targets),
                     [name](const Target& t) { return t.name == name && t.runs(); });
}

const Target& runnableTarget(std::string_view name) {
  for (const Target& target : targets) {
    if (target.name != name) continue;
    if (!target.runs()) {
      throw std::invalid_argument("target \"" + std::string(name) +
                                  "\" cannot run on this processor");
    }
    return target;
  }
  throw std::invalid_argument("target \"" + std::string(name) + "\" is not in this build");
}
