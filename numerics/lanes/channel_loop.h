// One kernel call on a target: the channel loop of numerics/direct_form_i.h,
// choosing for each channel the widest of the target's groups of channels
// that fits what is left, else two or three channels of a short real filter
// side by side in single values, else the channels left (two or more) in the
// narrowest group's lanes, padded, else the channel alone with its numerators formed
// in sample lanes, else the scalar recursion. Calls whose slots exceed the
// fixed stack buffers take the scalar recursion. The scalar target has no
// lanes: every channel takes the scalar recursion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/lane_table.h"
#include "numerics/lanes/side_by_side.h"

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

// The numerators of a block formed one at a time from its stretch, as the
// feedback asks for them: for first-order sections and biquads, whose
// short numerators then run in the shadow of the feedback's chain instead
// of in a pass of their own before it (longer numerators, real or complex,
// are slower this way). Nb, the numerator's
// length, is fixed at compile time and each sum walks the slots from Nb − 1
// of a window that starts at its sample's oldest input: the walk never
// wraps in a stretch, so it visits the slots of the walk from nb − 1 + i,
// in the same order, unrolled with constant slots. Without a loop and a
// wrap test per sample the chain has less beside it to issue, which a lone
// channel's biquad feels.
template <class Coefficient, class Slots, std::uint32_t Nb>
struct StretchSums {
  Coefficient b[Nb];
  Slots slots;
  // Sample i's window of the stretch: slot r is the stretch's slot i + r.
  struct Window {
    const Slots& slots;
    std::uint32_t i;
    [[gnu::always_inline]] auto operator[](std::uint32_t r) const { return slots[i + r]; }
  };
  [[gnu::always_inline]] auto operator[](std::uint32_t i) const {
    return feedForwardSum(b, Window{slots, i}, Nb - 1, Nb);
  }
};

// StretchSums<…, nb> of b and a stretch's slots: sums(fixed) with the
// length nb, 1 to 3, as a constant.
template <class Coefficient, class Slots, class Run>
void withStretchSums(const Coefficient* b, std::uint32_t nb, const Slots& slots, const Run& run) {
  const auto fixed = [&]<std::uint32_t Nb>() {
    StretchSums<Coefficient, Slots, Nb> sums{{}, slots};
    for (std::uint32_t k = 0; k < Nb; ++k) sums.b[k] = b[k];
    run(sums);
  };
  if (nb == 1) {
    fixed.template operator()<1>();
  } else if (nb == 2) {
    fixed.template operator()<2>();
  } else {
    fixed.template operator()<3>();
  }
}

// Channel c with its numerators (with na = 1, its outputs) formed a block
// at a time in sample lanes, or as the feedback asks for them
// (StretchSums), and its feedback one sample at a time.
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
  const bool fusedNumerators = nb <= 3 && call.na <= 3;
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
    } else if (fusedNumerators) {
      withStretchSums(call.b, nb, slots,
                      [&](const auto& numerators) { channel.runFeedback(numerators, y + n, count); });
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

// Whether channels c … c + K − 1 of a call go side by side
// (filterSideBySide): two or three channels of a real call through a
// first-order section or a biquad, from positions inside the used slots.
inline bool sideBySide(const CallRRR& call, std::uint32_t channels, std::uint32_t p,
                       std::uint32_t q) {
  return (channels == 2 || channels == 3) && call.nb <= 3 && (call.na == 2 || call.na == 3) &&
         p < call.nb && q < call.na - 1;
}

// Channels c … c + K − 1 of a real call side by side in single values
// (numerics/lanes/side_by_side.h): each channel's numerators formed from its
// own signal as the feedback asks for them, and the K feedback chains run
// interleaved, one sample of every channel a step. A few channels through a
// short filter wait on the chain of each sample; K chains side by side cost
// little more than one, where lanes would also pay for moving the samples
// into them and out. Only where sideBySide() says.
template <unsigned K>
void filterSideBySide(const CallRRR& call, std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
  using Lanes = SideBySide<K>;
  const std::uint32_t nb = call.nb, na = call.na, M = call.M;
  // Each channel keeps its own input history (read before the first block,
  // written after the last); the output slots are held side by side.
  Lanes yh[2];
  for (std::uint32_t r = 0; r + 1 < na; ++r) {
    for (unsigned k = 0; k < K; ++k) yh[r].lane[k] = call.outputHistory[(c + k) * call.Ry + r];
  }
  // Its inputs are the channels' own: it never reads input slots.
  DirectFormI feedback(call.b, call.a, call.scale, call.applyScale, nb, na,
                       static_cast<const Lanes*>(nullptr), &yh[0], p, q);
  using Channel = DirectFormI<float, float, float*, float*>;
  std::array<std::optional<Channel>, K> channels;
  // The first block's stretch: the nb−1 inputs before it, then the block.
  float copies[K][2 + sampleBlock];
  SideBySideSlots<K> stretch;
  SideBySideColumns<K> output;
  for (unsigned k = 0; k < K; ++k) {
    channels[k].emplace(call.b, call.a, call.scale, call.applyScale, nb, na,
                        call.inputHistory + (c + k) * call.Rx,
                        call.outputHistory + (c + k) * call.Ry, p, q);
    channels[k]->pastInputs([&copies, k](std::uint32_t i, float v) { copies[k][i] = v; });
  }
  for (std::uint32_t n = 0; n < M; n += sampleBlock) {
    const std::uint32_t count = M - n < sampleBlock ? M - n : sampleBlock;
    for (unsigned k = 0; k < K; ++k) {
      const float* x = call.x + (c + k) * M;
      if (n >= nb - 1) {
        stretch.part[k] = x + n - (nb - 1);
      } else {
        for (std::uint32_t i = 0; i < count; ++i) copies[k][nb - 1 + i] = x[n + i];
        stretch.part[k] = copies[k];
      }
      output.column[k] = call.output + (c + k) * M + n;
    }
    withStretchSums(call.b, nb, stretch,
                    [&](const auto& sums) { feedback.runFeedback(sums, output, count); });
  }
  for (unsigned k = 0; k < K; ++k) channels[k]->acceptAll(call.x + (c + k) * M, M);
  for (std::uint32_t r = 0; r + 1 < na; ++r) {
    for (unsigned k = 0; k < K; ++k) call.outputHistory[(c + k) * call.Ry + r] = yh[r].lane[k];
  }
  p = channels[0]->inputPosition();
  q = feedback.outputPosition();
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
    if constexpr (std::is_same_v<Call, CallRRR>) {
      if (sideBySide(call, left, p, q)) {
        left == 2 ? filterSideBySide<2>(call, c, p, q) : filterSideBySide<3>(call, c, p, q);
        return left;
      }
    }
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
