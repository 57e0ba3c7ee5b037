#include "numerics/profiles/profile_targets.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "numerics/profiles/cascade.h"
#include "numerics/profiles/profile_list.h"
#include "numerics/targets.h"

#if defined(SFILTER_PROFILE_TARGET_AVX2)
extern const profiles::ProfileLanes avx2ProfileLanes;
extern const profiles::ProfileLanes avx2FusedProfileLanes;
#endif
#if defined(SFILTER_PROFILE_TARGET_SSE2)
extern const profiles::ProfileLanes sse2ProfileLanes;
#endif
#if defined(SFILTER_PROFILE_TARGET_NEON)
extern const profiles::ProfileLanes neonProfileLanes;
#endif

namespace profiles {
namespace {

// The one question the profiles ask the processor themselves: whether it
// has FMA besides the AVX2 the kernels' table asks about.
[[maybe_unused]] bool hasFma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

constexpr ProfileTarget targets[] = {
#if defined(SFILTER_PROFILE_TARGET_AVX2)
    {"avx2", &avx2ProfileLanes, &avx2FusedProfileLanes, hasFma},
#endif
#if defined(SFILTER_PROFILE_TARGET_SSE2)
    {"sse2", &sse2ProfileLanes},
#endif
#if defined(SFILTER_PROFILE_TARGET_NEON)
    {"neon", &neonProfileLanes},
#endif
    {"scalar", nullptr},
};

// The processor is asked through the kernels' table of targets, the one
// place that asks it.
bool runs(const ProfileTarget& target) {
  return target.lanes == nullptr || targetRuns(target.name);
}

}  // namespace

std::span<const ProfileTarget> profileTargets() { return targets; }

const ProfileTarget& dispatchedProfileTarget() {
  for (const ProfileTarget& target : targets) {
    if (runs(target)) return target;
  }
  return targets[std::size(targets) - 1];
}

const ProfileTarget& runnableProfileTarget(std::string_view name) {
  for (const ProfileTarget& target : targets) {
    if (target.name != name) continue;
    if (!runs(target)) {
      throw std::invalid_argument("target \"" + std::string(name) +
                                  "\" cannot run on this processor");
    }
    return target;
  }
  throw std::invalid_argument("target \"" + std::string(name) + "\" is not in this build");
}

namespace {

// Fixed-point channels left over go two at a time side by side: enough
// chains to cover one output's latency, few enough that their state stays
// in the general registers.
constexpr unsigned interleavedChannels = 2;

template <class E>
void runOnTarget(const ProfileTarget& target, Profile profile, const ProfileBlock<E>& block) {
  std::uint32_t c = 0;
  const ProfileLanes* lanes = target.lanes;
  if (traitsOf(profile).fused && target.fusedLanes != nullptr && target.fusedRuns()) {
    lanes = target.fusedLanes;
  }
  if (lanes != nullptr) {
    const ProfileGroups<E>& groups = groupsOf<E>(*lanes, static_cast<unsigned>(profile));
    for (const typename ProfileGroups<E>::Group& group : groups.groups) {
      if (group.run == nullptr) break;
      for (; block.N - c >= group.channels; c += group.channels)
        group.run(block, c, group.channels);
    }
    if (groups.narrow != nullptr && block.N - c >= 2) {
      groups.narrow(block, c, block.N - c);
      c = block.N;
    }
  }
  if (c == block.N) return;
  visitProfile(profile, [&]<class P>() {
    if constexpr (std::is_same_v<typename P::ElementType, E>) {
      if constexpr (!std::is_same_v<E, float>) {
        for (; block.N - c >= interleavedChannels; c += interleavedChannels) {
          runInterleavedChannels<P, interleavedChannels>(block, c);
        }
      }
      runChannels<P>(block, c, block.N);
    }
  });
}

}  // namespace

void runBlockOn(const ProfileTarget& target, Profile profile, const ProfileBlock<float>& block) {
  runOnTarget(target, profile, block);
}
void runBlockOn(const ProfileTarget& target, Profile profile,
                const ProfileBlock<std::int16_t>& block) {
  runOnTarget(target, profile, block);
}
void runBlockOn(const ProfileTarget& target, Profile profile,
                const ProfileBlock<std::int32_t>& block) {
  runOnTarget(target, profile, block);
}

}  // namespace profiles
