// A group of channels in lanes, lane j being channel c0 + j: the recursion
// of numerics/direct_form_i.h instantiated over lane types, run on lane-major
// copies of the history slots the call uses and on transposed tiles of the
// signal and the output; or fewer channels than a register's lanes, in
// padded lanes. All channels share the positions, so a slot index
// means the same slot in every lane. The copies and tiles live on the stack,
// as many as the target allows (Isa::historySlots, Isa::tileSamples).
#pragma once

#include <cstdint>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/float_lanes.h"
#include "numerics/lanes/lane_transfer.h"

// Channels c0 … c0 + valid − 1 in the lanes; with Narrow, fewer channels
// than lanes (one register per part), the others repeating channel c0.
template <class Isa, unsigned Registers, bool Narrow, class Call>
void filterLanes(const Call& call, std::uint32_t c0, unsigned valid, std::uint32_t& p,
                 std::uint32_t& q) {
  using History = typename Call::HistoryType;
  using HistoryLanes = Lanes<Isa, Registers, History>;
  using SampleLanes = Lanes<Isa, Registers, typename Call::SampleType>;

  const std::uint32_t inputSlots = inputSlotsUsed(call.nb, p);
  const std::uint32_t outputSlots = outputSlotsUsed(call.na, q);
  HistoryLanes xh[Isa::historySlots];
  HistoryLanes yh[Isa::historySlots];
  History* const xColumns = call.inputHistory + c0 * call.Rx;
  History* const yColumns = call.outputHistory + c0 * call.Ry;
  for (std::uint32_t r = 0; r < inputSlots; ++r) {
    if constexpr (Narrow) {
      xh[r] = gatherNarrowLanes<HistoryLanes>(xColumns + r, call.Rx, valid);
    } else {
      xh[r] = gatherLanes<HistoryLanes>(xColumns + r, call.Rx);
    }
  }
  for (std::uint32_t r = 0; r < outputSlots; ++r) {
    if constexpr (Narrow) {
      yh[r] = gatherNarrowLanes<HistoryLanes>(yColumns + r, call.Ry, valid);
    } else {
      yh[r] = gatherLanes<HistoryLanes>(yColumns + r, call.Ry);
    }
  }

  DirectFormI group(call.b, call.a, call.scale, call.applyScale, call.nb, call.na, &xh[0], &yh[0],
                    p, q);
  constexpr std::uint32_t tileSamples = Isa::tileSamples;
  SampleLanes signal[tileSamples];
  HistoryLanes output[tileSamples];
  for (std::uint32_t n0 = 0; n0 < call.M; n0 += tileSamples) {
    const std::uint32_t count = call.M - n0 < tileSamples ? call.M - n0 : tileSamples;
    if constexpr (Narrow) {
      loadNarrowTile<Isa>(signal, call.x, c0, valid, call.M, n0, count);
    } else {
      loadTile<Isa>(signal, call.x, c0, call.M, n0, count);
      if (call.M - n0 > tileSamples) {
        const std::uint32_t next = call.M - n0 - tileSamples;
        prefetchTile<Isa, HistoryLanes::width>(call.x, c0, call.M, n0 + tileSamples,
                                               next < tileSamples ? next : tileSamples);
      }
    }
    group.run(&signal[0], &output[0], count);
    if constexpr (Narrow) {
      storeNarrowTile<Isa>(output, call.output, c0, valid, call.M, n0, count);
    } else {
      storeTile<Isa>(output, call.output, c0, call.M, n0, count);
    }
  }

  for (std::uint32_t r = 0; r < inputSlots; ++r) {
    if constexpr (Narrow) {
      scatterNarrowLanes(xh[r], xColumns + r, call.Rx, valid);
    } else {
      scatterLanes(xh[r], xColumns + r, call.Rx);
    }
  }
  for (std::uint32_t r = 0; r < outputSlots; ++r) {
    if constexpr (Narrow) {
      scatterNarrowLanes(yh[r], yColumns + r, call.Ry, valid);
    } else {
      scatterLanes(yh[r], yColumns + r, call.Ry);
    }
  }
  p = group.inputPosition();
  q = group.outputPosition();
}

template <class Isa, unsigned Registers, class Call>
void filterChannelGroup(const Call& call, std::uint32_t c0, std::uint32_t& p, std::uint32_t& q) {
  filterLanes<Isa, Registers, false>(call, c0, Registers * Isa::width, p, q);
}

// Fewer channels than one register's lanes (2 to Isa::width − 1), side by
// side: they share the latency of each sample's chain of dependent
// operations, which one channel alone would wait out by itself.
template <class Isa, class Call>
void filterNarrowGroup(const Call& call, std::uint32_t c0, std::uint32_t channels,
                       std::uint32_t& p, std::uint32_t& q) {
  filterLanes<Isa, 1, true>(call, c0, channels, p, q);
}
