// The cascade (numerics/profiles/cascade.h) on a group of channels in the
// lanes of one target, lane j being channel c0 + j: the state gathered
// into lanes, the signal moved through transposed tiles
// (numerics/lanes/lane_transfer.h), every stage over each tile in the
// lanes, the state scattered back. Each lane performs exactly the
// operations the profile's recursion performs on one channel. Included by
// a target's own translation unit only: everything here is a template over
// the target's register type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/lanes/float_lanes.h"
#include "numerics/lanes/lane_transfer.h"
#include "numerics/profiles/profile_block.h"

namespace profiles {

// Channels c0 … c0 + channels − 1: Registers · Isa::width of them, or with
// Registers = 1 fewer than Isa::width, the other lanes repeating channel c0
// and never stored.
template <class Isa, unsigned Registers, class P>
void runLaneGroup(const ProfileBlock<float>& block, std::uint32_t c0, unsigned channels) {
  using V = FloatLanes<Isa, Registers>;
  using Stage = typename P::template Stage<V>;
  constexpr std::uint32_t S = P::traits.statePerStage, C = P::traits.coefficientsPerStage;
  constexpr std::uint32_t T = Isa::tileSamples;
  static_assert(T % 4 == 0);
  const bool narrow = channels < V::width;
  const std::size_t stride = std::size_t{block.stages} * S;
  float* const state = block.state + std::size_t{c0} * stride;

  std::vector<Stage> stages;
  stages.reserve(block.stages);
  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    for (std::uint32_t k = 0; k < S; ++k) {
      const float* first = state + std::size_t{s} * S + k;
      slots[k] =
          narrow ? gatherNarrowLanes<V>(first, stride, channels) : gatherLanes<V>(first, stride);
    }
    stages.emplace_back(block.coefficients + std::size_t{s} * C, slots, block.postShift);
  }

  const unsigned perRegister = narrow ? channels : Isa::width;
  V tile[T];
  for (std::uint32_t n0 = 0; n0 < block.M; n0 += T) {
    const std::uint32_t count = block.M - n0 < T ? block.M - n0 : T;
    loadTileChannels<Isa>(tile, block.x, c0, perRegister, block.M, n0, count);
    for (std::uint32_t s = 0; s < block.stages; ++s) stages[s].run(tile, tile, n0, count, block.M);
    storeTileChannels<Isa>(tile, block.y, c0, perRegister, block.M, n0, count);
  }

  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    stages[s].save(slots);
    for (std::uint32_t k = 0; k < S; ++k) {
      float* first = state + std::size_t{s} * S + k;
      if (narrow) {
        scatterNarrowLanes(slots[k], first, stride, channels);
      } else {
        scatterLanes(slots[k], first, stride);
      }
    }
  }
}

}  // namespace profiles
