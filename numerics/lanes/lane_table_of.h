// The lane table (numerics/lanes/lane_table.h) of one target, built from
// the target's tuning: the register counts of its channel groups, widest
// first (Isa::realGroupRegisters, Isa::complexGroupRegisters; a complex
// group's registers each hold a real and an imaginary part), and of its
// sample lanes (Isa::realSampleRegisters, Isa::complexSampleRegisters).
// Included by the target's own translation unit only.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

#include "numerics/lanes/channel_group.h"
#include "numerics/lanes/lane_table.h"
#include "numerics/lanes/pipelined_lanes.h"
#include "numerics/lanes/sample_lanes.h"

template <class Isa, class Call, const auto& Registers, std::size_t... I>
constexpr LaneOperations<Call> laneOperationsOf(std::index_sequence<I...>,
                                                const auto blockSumsOf, const auto blockOutputsOf) {
  static_assert(sizeof...(I) <= LaneOperations<Call>::maxGroups);
  return {{{Registers[I] * Isa::width, &filterChannelGroup<Isa, Registers[I], Call>}...},
          &filterNarrowGroup<Isa, Call>,
          Isa::width,
          blockSumsOf,
          blockOutputsOf};
}

template <class Isa, class Call>
constexpr LaneOperations<Call> laneOperationsOf() {
  using C = typename Call::CoefficientType;
  using H = typename Call::HistoryType;
  using S = typename Call::ScaleType;
  if constexpr (componentsOf<H> == 1) {
    constexpr auto& groups = Isa::realGroupRegisters;
    constexpr unsigned sample = Isa::realSampleRegisters;
    return laneOperationsOf<Isa, Call, groups>(std::make_index_sequence<std::size(groups)>(),
                                               &blockSums<Isa, sample, C, H>,
                                               &blockOutputs<Isa, sample, C, H, S>);
  } else {
    constexpr auto& groups = Isa::complexGroupRegisters;
    constexpr unsigned sample = Isa::complexSampleRegisters;
    return laneOperationsOf<Isa, Call, groups>(std::make_index_sequence<std::size(groups)>(),
                                               &blockSums<Isa, sample, C, H>,
                                               &blockOutputs<Isa, sample, C, H, S>);
  }
}

template <class Isa>
constexpr TargetLanes laneTableOf() {
  return {Isa::historySlots,           laneOperationsOf<Isa, CallRRR>(),
          laneOperationsOf<Isa, CallRRC>(), laneOperationsOf<Isa, CallRCC>(),
          laneOperationsOf<Isa, CallCRC>(), laneOperationsOf<Isa, CallCCC>(),
          2 * Isa::width,                   &pipelined::runPipelinedOn<Isa, float>,
          &pipelined::runPipelinedOn<Isa, ComplexSingle>};
}
