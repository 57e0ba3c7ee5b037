// One kernel call on a given set of lane operations, or with none on the
// scalar recursion, and the set the kernels take on this processor.
#pragma once

#include <cstdint>

#include "numerics/direct_form_i.h"
#include "numerics/lane_channel_loop.h"
#include "numerics/lane_operations.h"

// Asked on every call: the answer is the processor's, so no state is kept.
inline const LaneImplementation* dispatchedLanes() {
#if defined(SFILTER_LANES)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &avx2Lanes();
  return &sse2Lanes();
#else
  return nullptr;
#endif
}

template <class C, class S, class H, class Scale>
void runKernel(const LaneImplementation* lanes, H* output, H* inputHistory, H* outputHistory,
               const C* b, const C* a, const S* x, Scale scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry) {
  using Call = KernelCall<C, S, H, Scale>;
  const Call call{output, inputHistory, outputHistory, b, a, x, scale, applyScale, nb, na, M, N, Rx,
                  Ry};
  if (lanes == nullptr) {
    directFormI(call, inputPosition, outputPosition,
                [](const Call& k, std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
                  return filterChannel(k, c, p, q);
                });
  } else {
    const LaneOperations<Call>& operations = operationsFor<Call>(*lanes);
    directFormI(call, inputPosition, outputPosition,
                [&operations](const Call& k, std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
                  return filterChannelsInLanes(operations, k, c, p, q);
                });
  }
}
