// A full group of real channels with the recursion split in two: each
// channel's numerators formed in sample lanes straight from its signal
// (Isa::width consecutive samples of one channel in a register; the walk of
// numerics/lanes/sample_lanes.h), turned into channel lanes by square
// transposes in registers, Isa::width channels by Isa::width samples at a
// time; then the feedback of the whole group, one sample at a time, in
// channel lanes (DirectFormI::runFeedback), and the outputs transposed back.
// The signal is never transposed, and the feedback is the only part that
// waits on a chain of dependent operations. Every lane still gets exactly
// the scalar recursion's operations in its order: the numerator walk is
// feedForwardSum, the feedback and the scale are DirectFormI::feedback.
//
// The input history is read and written per channel by the scalar
// recursion's own slot rules (DirectFormI::pastInputs, acceptAll); the
// output history is copied into channel lanes as numerics/lanes/
// channel_group.h does.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/channel_group.h"
#include "numerics/lanes/float_lanes.h"
#include "numerics/lanes/lane_transfer.h"
#include "numerics/lanes/sample_lanes.h"

// Whether a target splits its full groups of real channels (Isa::splitsRealGroups).
template <class Isa>
constexpr bool splitsRealGroups() {
  if constexpr (requires { Isa::splitsRealGroups; }) {
    return Isa::splitsRealGroups;
  } else {
    return false;
  }
}

// Numerators of samples n0 + n … n0 + n + Isa::width − 1 of Isa::width
// channels, in channel lanes: rows[t] holds sample n0 + n + t. stretches[j]
// is channel j's stretch for the first of them (sample at index nb − 1,
// the inputs before it below). Only the first `valid` samples are formed;
// the rows of the others are zero.
template <class Isa>
[[gnu::always_inline]] inline void numeratorRows(const float* b, std::uint32_t nb,
                                                 const float* const (&stretches)[Isa::width],
                                                 unsigned valid,
                                                 typename Isa::Register (&rows)[Isa::width]) {
  constexpr unsigned w = Isa::width;
  using L = FloatLanes<Isa, 1>;
  if (valid == w) {
#pragma GCC unroll 16
    for (unsigned j = 0; j < w; ++j) {
      StretchLaneSlots<L> slots;
      slots.part[0] = stretches[j];
      rows[j] = feedForwardSum(b, slots, nb - 1, nb).part[0];
    }
  } else {
    // A short end of a tile: each sample alone, as the scalar recursion
    // forms it, so that nothing is computed past the signal's end.
    alignas(64) float sums[w][w] = {};
    for (unsigned j = 0; j < w; ++j) {
      for (unsigned t = 0; t < valid; ++t) sums[j][t] = feedForwardSum(b, stretches[j], nb - 1 + t, nb);
    }
    for (unsigned j = 0; j < w; ++j) rows[j] = Isa::load(sums[j]);
  }
  Isa::transpose(rows);
}

// Channels c0 … c0 + Registers·Isa::width − 1 of a real kernel (CallRRR)
// from an input position inside the used slots (p < nb; a start beyond
// them takes filterChannelGroup).
template <class Isa, unsigned Registers, class Call>
void filterSplitGroup(const Call& call, std::uint32_t c0, std::uint32_t& p, std::uint32_t& q) {
  using HistoryLanes = FloatLanes<Isa, Registers>;
  constexpr unsigned w = Isa::width;
  constexpr std::uint32_t tileSamples = Isa::splitTileSamples;
  constexpr std::uint32_t carried = Isa::historySlots - 1;  // inputs before a sample, at most
  // A stretch read straight from the signal needs the nb − 1 inputs before
  // the tile to be samples of this call: true of every tile but the first.
  static_assert(tileSamples % w == 0 && tileSamples >= carried);
  const std::uint32_t nb = call.nb, M = call.M;

  const std::uint32_t outputSlots = outputSlotsUsed(call.na, q);
  HistoryLanes yh[Isa::historySlots];
  float* const yColumns = call.outputHistory + c0 * call.Ry;
  for (std::uint32_t r = 0; r < outputSlots; ++r) {
    yh[r] = gatherLanes<HistoryLanes>(yColumns + r, call.Ry);
  }
  // The feedback alone: its input slots are never read.
  DirectFormI group(call.b, call.a, call.scale, call.applyScale, nb, call.na,
                    static_cast<HistoryLanes*>(nullptr), &yh[0], p, q);

  // The first tile's head: per channel of a register, the nb − 1 inputs
  // before the call, then the samples whose walk reaches back into them
  // (the first chunks of Isa::width samples below nb − 1).
  constexpr std::uint32_t headChunks = (carried + w - 1) / w;
  float head[w][carried + headChunks * w];
  HistoryLanes tile[tileSamples];  // numerators, then in place the outputs

  for (std::uint32_t n0 = 0; n0 < M; n0 += tileSamples) {
    const std::uint32_t count = M - n0 < tileSamples ? M - n0 : tileSamples;
    for (unsigned i = 0; i < Registers; ++i) {
      const std::uint32_t first = c0 + i * w;
      const float* signal[w];
      for (unsigned j = 0; j < w; ++j) signal[j] = call.x + std::size_t{first + j} * M;
      std::uint32_t n = 0;
      if (n0 == 0) {
        const std::uint32_t headSamples =
            count < (nb - 1 + w - 1) / w * w ? count : (nb - 1 + w - 1) / w * w;
        for (unsigned j = 0; j < w; ++j) {
          float* const to = head[j];
          DirectFormI channel(call.b, call.a, call.scale, call.applyScale, nb, call.na,
                              call.inputHistory + std::size_t{first + j} * call.Rx,
                              call.outputHistory + std::size_t{first + j} * call.Ry, p, q);
          channel.pastInputs([to](std::uint32_t k, float v) { to[k] = v; });
          for (std::uint32_t t = 0; t < headSamples; ++t) to[nb - 1 + t] = signal[j][t];
        }
        for (; n < nb - 1 && n < count; n += w) {
          const float* stretches[w];
          for (unsigned j = 0; j < w; ++j) stretches[j] = head[j] + n;
          typename Isa::Register rows[w];
          numeratorRows<Isa>(call.b, nb, stretches, count - n < w ? count - n : w, rows);
          for (unsigned t = 0; t < w; ++t) tile[n + t].part[i] = rows[t];
        }
      }
      for (; n < count; n += w) {
        const float* stretches[w];
        for (unsigned j = 0; j < w; ++j) stretches[j] = signal[j] + n0 + n - (nb - 1);
        typename Isa::Register rows[w];
        numeratorRows<Isa>(call.b, nb, stretches, count - n < w ? count - n : w, rows);
#pragma GCC unroll 16
        for (unsigned t = 0; t < w; ++t) tile[n + t].part[i] = rows[t];
      }
    }
    group.runFeedback(&tile[0], &tile[0], count);
    storeTile<Isa>(tile, call.output, c0, M, n0, count);
  }

  for (std::uint32_t r = 0; r < outputSlots; ++r) scatterLanes(yh[r], yColumns + r, call.Ry);
  std::uint32_t endP = p;
  for (unsigned j = 0; j < Registers * w; ++j) {
    DirectFormI channel(call.b, call.a, call.scale, call.applyScale, nb, call.na,
                        call.inputHistory + std::size_t{c0 + j} * call.Rx,
                        call.outputHistory + std::size_t{c0 + j} * call.Ry, p, q);
    channel.acceptAll(call.x + std::size_t{c0 + j} * M, M);
    endP = channel.inputPosition();
  }
  p = endP;
  q = group.outputPosition();
}

// A full group on a target: split where the target says so and the kernel
// is the real one, else numerics/lanes/channel_group.h. A call of one tile
// or less is all first tile, whose inputs are copied through the head
// rather than read from the signal: there the split lost (calls of 256
// samples took 1.4x as long).
template <class Isa, unsigned Registers, class Call>
void filterFullGroup(const Call& call, std::uint32_t c0, std::uint32_t& p, std::uint32_t& q) {
  if constexpr (splitsRealGroups<Isa>() && std::is_same_v<Call, CallRRR>) {
    if constexpr (Registers >= Isa::splitGroupRegisters) {
      if (p < call.nb && call.M > Isa::splitTileSamples) {
        return filterSplitGroup<Isa, Registers>(call, c0, p, q);
      }
    }
  }
  filterChannelGroup<Isa, Registers>(call, c0, p, q);
}
