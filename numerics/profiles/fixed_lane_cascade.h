// The cascade (numerics/profiles/cascade.h) of a fixed-point profile on a
// group of channels in a target's integer lanes
// (numerics/profiles/fixed_lanes.h), lane j being channel c0 + j: the
// state gathered into lanes, the signal moved a tile at a time through a
// buffer of 32-bit words, every stage over each tile in the lanes, the
// state scattered back. Each lane performs exactly the operations the
// profile's recursion performs on one channel. Included by a target's own
// translation unit only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/profiles/fixed_lanes.h"
#include "numerics/profiles/profile_block.h"

namespace profiles {

// Channels c0 … c0 + channels − 1: R · W::channels of them, or with R = 1
// fewer, the other lanes repeating channel c0 and never stored.
template <class W, unsigned R, class P>
void runFixedLaneGroup(const ProfileBlock<typename P::ElementType>& block, std::uint32_t c0,
                       unsigned channels) {
  using E = typename P::ElementType;
  using V = Words<W, R>;
  using Stage = typename P::template Stage<V>;
  constexpr std::uint32_t S = P::traits.statePerStage, C = P::traits.coefficientsPerStage;
  constexpr unsigned width = V::width, perRegister = W::channels;
  // A multiple of four, as the cascade's tiles are.
  constexpr std::uint32_t T = 64;
  const std::size_t stride = std::size_t{block.stages} * S;
  E* const state = block.state + std::size_t{c0} * stride;
  const auto channelOf = [channels](unsigned j) { return j < channels ? j : 0; };

  alignas(64) std::int32_t words[T][width];
  const auto lanesOf = [](const std::int32_t* row) {
    V v;
#pragma GCC unroll 8
    for (unsigned i = 0; i < R; ++i) v.part[i] = W::load(row + i * perRegister);
    return v;
  };

  std::vector<Stage> stages;
  stages.reserve(block.stages);
  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    for (std::uint32_t k = 0; k < S; ++k) {
      for (unsigned j = 0; j < width; ++j) {
        words[k][j] = state[channelOf(j) * stride + std::size_t{s} * S + k];
      }
      slots[k] = lanesOf(words[k]);
    }
    stages.emplace_back(block.coefficients + std::size_t{s} * C, slots, block.postShift);
  }

  V tile[T];
  for (std::uint32_t n0 = 0; n0 < block.M; n0 += T) {
    const std::uint32_t count = block.M - n0 < T ? block.M - n0 : T;
    for (unsigned j = 0; j < width; ++j) {
      const E* x = block.x + (std::size_t{c0} + channelOf(j)) * block.M + n0;
      for (std::uint32_t t = 0; t < count; ++t) words[t][j] = x[t];
    }
    for (std::uint32_t t = 0; t < count; ++t) tile[t] = lanesOf(words[t]);
    for (std::uint32_t s = 0; s < block.stages; ++s) stages[s].run(tile, tile, n0, count, block.M);
    for (std::uint32_t t = 0; t < count; ++t) {
#pragma GCC unroll 8
      for (unsigned i = 0; i < R; ++i) W::store(words[t] + i * perRegister, tile[t].part[i]);
    }
    for (unsigned j = 0; j < channels; ++j) {
      E* y = block.y + (std::size_t{c0} + j) * block.M + n0;
      for (std::uint32_t t = 0; t < count; ++t) y[t] = static_cast<E>(words[t][j]);
    }
  }

  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    stages[s].save(slots);
    for (std::uint32_t k = 0; k < S; ++k) {
      for (unsigned i = 0; i < R; ++i) W::store(words[k] + i * perRegister, slots[k].part[i]);
      for (unsigned j = 0; j < channels; ++j) {
        state[j * stride + std::size_t{s} * S + k] = static_cast<E>(words[k][j]);
      }
    }
  }
}

}  // namespace profiles
