// One channel with lanes of consecutive samples. The numerator of a sample
// does not depend on any output, so numerators are formed a block at a time,
// lane i taking sample n + i, by the same walk as numerics/direct_form_i.h,
// on a stretch of the input in sample order. Placed so that the current
// sample sits at slot nb−1+n of the stretch, the walk never wraps, and each
// lane reads exactly what its sample reads from the circular history. The
// feedback then runs one sample at a time (numerics/lanes/channel_loop.h);
// with na = 1 the outputs are formed in lanes too.
#pragma once

#include <cstdint>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/float_lanes.h"
#include "numerics/lanes/lane_table.h"

// The stretch as slots of lanes: slot r holds values r, r + 1, … .
template <class L>
struct StretchLaneSlots {
  const float* part[componentsOf<L>];
  L operator[](std::uint32_t r) const {
    L v;
    for (unsigned k = 0; k < componentsOf<L>; ++k) {
      component(v, k) = std::remove_reference_t<decltype(component(v, k))>::load(part[k] + r);
    }
    return v;
  }
};

// The two entries of the lane table (numerics/lanes/lane_table.h).
template <class Isa, unsigned Registers, class Coefficient, class History>
std::uint32_t blockSums(const Coefficient* b, std::uint32_t nb, const SampleStretch<History>& x,
                        std::uint32_t count, BlockSums<History>& sums) {
  using L = Lanes<Isa, Registers, History>;
  StretchLaneSlots<L> slots;
  for (unsigned k = 0; k < componentsOf<History>; ++k) slots.part[k] = x.part[k];
  std::uint32_t n = 0;
  for (; n + L::width <= count; n += L::width) {
    L sum = feedForwardSum(b, slots, nb - 1 + n, nb);
    for (unsigned k = 0; k < componentsOf<History>; ++k) component(sum, k).store(sums.part[k] + n);
  }
  return n;
}

template <class Isa, unsigned Registers, class Coefficient, class History, class Scale>
std::uint32_t blockOutputs(const Coefficient* b, std::uint32_t nb, const SampleStretch<History>& x,
                           std::uint32_t count, Scale scale, bool applyScale, History* output) {
  using L = Lanes<Isa, Registers, History>;
  constexpr unsigned w = Isa::width;
  StretchLaneSlots<L> slots;
  for (unsigned k = 0; k < componentsOf<History>; ++k) slots.part[k] = x.part[k];
  std::uint32_t n = 0;
  for (; n + L::width <= count; n += L::width) {
    const L y = outputOf(feedForwardSum(b, slots, nb - 1 + n, nb), scale, applyScale);
    float* to = reinterpret_cast<float*>(output + n);
    if constexpr (componentsOf<History> == 1) {
      y.store(to);
    } else {
      for (unsigned i = 0; i < Registers; ++i) {
        typename Isa::Register low, high;
        Isa::interleave(y.re.part[i], y.im.part[i], low, high);
        Isa::store(to + 2 * i * w, low);
        Isa::store(to + 2 * i * w + w, high);
      }
    }
  }
  return n;
}
