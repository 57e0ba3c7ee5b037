// One kernel call on a target: the channel loop of numerics/direct_form_i.h,
// choosing for each channel the widest of the target's groups of channels
// that fits what is left, else the channels left (two or more) in the
// narrowest group's lanes, padded, else the channel alone with its numerators formed
// in sample lanes, else the scalar recursion. Calls whose slots exceed the
// fixed stack buffers take the scalar recursion. The scalar target has no
// lanes: every channel takes the scalar recursion.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/lane_table.h"

// Samples of one channel formed per block in sample lanes, and the input
// slots a block carries from the one before (nb − 1 of them): the sizes of
// that path's stack buffers.
inline constexpr std::uint32_t sampleBlock = 256;
inline constexpr std::uint32_t carriedSlots = 64;

// Parts by component (a stretch, or a block of sums) as slots of single
// values.
template <class History>
struct PartSlots {
  const float* part[componentsOf<History>];
  History operator[](std::uint32_t r) const {
    if constexpr (componentsOf<History> == 1) {
      return part[0][r];
    } else {
      return {part[0][r], part[1][r]};
    }
  }
};

// Channel c with its numerators (with na = 1, its outputs) formed a block
// at a time in sample lanes, and its feedback one sample at a time.
template <class Call>
std::uint32_t filterChannelInTime(const LaneOperations<Call>& lanes, const Call& call,
                                  std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
  using History = typename Call::HistoryType;
  const std::uint32_t nb = call.nb, M = call.M;
  History* const xh = call.inputHistory + c * call.Rx;
  const auto* const x = call.x + c * M;
  History* const y = call.output + c * M;
  DirectFormI channel(call.b, call.a, call.scale, call.applyScale, nb, call.na, xh,
                      call.outputHistory + c * call.Ry, p, q);

  // A start beyond the used input slots reads slots no later sample reads
  // (the slot rules, numerics/direct_form_i.h): that sample goes alone, and
  // the history is circular from then on.
  std::uint32_t first = 0;
  if (p >= nb) {
    channel.run(x, y, 1);
    first = 1;
  }

  constexpr unsigned components = componentsOf<History>;
  // A real signal into real histories is its own stretch, once a block's
  // nb−1 inputs before it are samples of this call.
  constexpr bool signalIsStretch =
      std::is_same_v<typename Call::SampleType, float> && std::is_same_v<History, float>;
  float copies[components][carriedSlots - 1 + sampleBlock];
  float sumParts[components][sampleBlock];
  SampleStretch<History> stretch;
  PartSlots<History> slots, sumSlots;
  BlockSums<History> sums;
  for (unsigned k = 0; k < components; ++k) {
    stretch.part[k] = slots.part[k] = copies[k];
    sums.part[k] = sumParts[k];
    sumSlots.part[k] = sumParts[k];
  }
  const auto put = [&copies](std::uint32_t i, const History& v) {
    if constexpr (components == 1) {
      copies[0][i] = v;
    } else {
      copies[0][i] = v.re;
      copies[1][i] = v.im;
    }
  };
  channel.pastInputs(put);
  for (std::uint32_t n = first, previous = 0; n < M; previous = n, n += sampleBlock) {
    const std::uint32_t count = M - n < sampleBlock ? M - n : sampleBlock;
    if (signalIsStretch && n - first >= nb - 1) {
      stretch.part[0] = slots.part[0] = reinterpret_cast<const float*>(x + n - (nb - 1));
    } else {
      if (n != first) {
        // The last nb−1 inputs of the block before.
        for (unsigned k = 0; k < components; ++k) {
          const float* before = stretch.part[k] + (n - previous);
          for (std::uint32_t i = 0; i + 1 < nb; ++i) copies[k][i] = before[i];
          stretch.part[k] = slots.part[k] = copies[k];
        }
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        History v;
        store(v, x[n + i]);
        put(nb - 1 + i, v);
      }
    }
    if (call.na == 1) {
      for (std::uint32_t i =
               lanes.blockOutputs(call.b, nb, stretch, count, call.scale, call.applyScale, y + n);
           i < count; ++i) {
        y[n + i] =
            outputOf(feedForwardSum(call.b, slots, nb - 1 + i, nb), call.scale, call.applyScale);
      }
    } else {
      for (std::uint32_t i = lanes.blockSums(call.b, nb, stretch, count, sums); i < count; ++i) {
        const History sum = feedForwardSum(call.b, slots, nb - 1 + i, nb);
        if constexpr (components == 1) {
          sums.part[0][i] = sum;
        } else {
          sums.part[0][i] = sum.re;
          sums.part[1][i] = sum.im;
        }
      }
      channel.runFeedback(sumSlots, y + n, count);
    }
  }

  // The input history ends holding the last inputs, each in its slot.
  channel.acceptAll(x + first, M - first);
  p = channel.inputPosition();
  q = channel.outputPosition();
  return 1;
}

template <class Call>
std::uint32_t filterChannelsInLanes(const TargetLanes& target, const Call& call, std::uint32_t c,
                                    std::uint32_t& p, std::uint32_t& q) {
  const LaneOperations<Call>& lanes = operationsFor<Call>(target);
  if (call.M == 0) return filterChannel(call, c, p, q);
  if (inputSlotsUsed(call.nb, p) <= target.historySlots &&
      outputSlotsUsed(call.na, q) <= target.historySlots) {
    for (const auto& group : lanes.groups) {
      if (group.channels != 0 && call.N - c >= group.channels) {
        group.filter(call, c, p, q);
        return group.channels;
      }
    }
    const std::uint32_t left = call.N - c;
    if (lanes.narrowGroup != nullptr && left >= 2 && left < lanes.narrowLanes) {
      lanes.narrowGroup(call, c, left, p, q);
      return left;
    }
  }
  if (call.nb <= carriedSlots) return filterChannelInTime(lanes, call, c, p, q);
  return filterChannel(call, c, p, q);
}

// One kernel call on a target's lanes, or with none (the scalar target) on
// the scalar recursion.
template <class C, class S, class H, class Scale>
void runKernel(const TargetLanes* lanes, H* output, H* inputHistory, H* outputHistory,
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
    directFormI(call, inputPosition, outputPosition,
                [lanes](const Call& k, std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
                  return filterChannelsInLanes(*lanes, k, c, p, q);
                });
  }
}
