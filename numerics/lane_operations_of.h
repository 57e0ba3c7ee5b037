// The table of numerics/lane_operations.h for one instruction set; included
// by that instruction set's translation unit only. A group of real channels
// spans up to eight registers, complex ones two (each has a real and an
// imaginary part): enough independent chains to cover the latency of the
// dependent operations, and few enough that the slot walk's bookkeeping is
// shared by many lanes. Sample lanes use four registers (two complex).
#pragma once

#include "numerics/channel_lanes.h"
#include "numerics/lane_operations.h"
#include "numerics/sample_lanes.h"

template <class Isa, class Call>
constexpr LaneOperations<Call> laneOperationsOf() {
  using C = typename Call::CoefficientType;
  using H = typename Call::HistoryType;
  using S = typename Call::ScaleType;
  constexpr std::uint32_t w = Isa::width;
  if constexpr (componentsOf<H> == 1) {
    return {{{8 * w, &filterChannelGroup<Isa, 8, Call>},
             {4 * w, &filterChannelGroup<Isa, 4, Call>},
             {2 * w, &filterChannelGroup<Isa, 2, Call>},
             {w, &filterChannelGroup<Isa, 1, Call>}},
            &blockSums<Isa, 4, C, H>,
            &blockOutputs<Isa, 4, C, H, S>};
  } else {
    return {{{2 * w, &filterChannelGroup<Isa, 2, Call>},
             {w, &filterChannelGroup<Isa, 1, Call>},
             {0, nullptr},
             {0, nullptr}},
            &blockSums<Isa, 2, C, H>,
            &blockOutputs<Isa, 2, C, H, S>};
  }
}

template <class Isa>
constexpr LaneImplementation laneImplementationOf() {
  return {laneOperationsOf<Isa, CallRRR>(), laneOperationsOf<Isa, CallRRC>(),
          laneOperationsOf<Isa, CallRCC>(), laneOperationsOf<Isa, CallCRC>(),
          laneOperationsOf<Isa, CallCCC>()};
}
