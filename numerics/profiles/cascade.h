// The cascade, written once for every profile: each stage's recursion
// (Profile::Stage<V>, numerics/profiles/*.h) over the block, the first
// stage from the input to the output and the others in place on the
// output, as the modelled libraries do. The block goes a tile of samples
// at a time through all the stages: each stage's output at a sample
// depends only on its input up to that sample and its state, so this is
// the same arithmetic as one stage over the whole block after another.
// Tiles start at multiples of four, which the profiles that work in groups
// of four from the start of a call rely on.
//
// Channels are independent: one at a time here (runChannels), a few side
// by side in single integers (runInterleavedChannels, for the fixed-point
// profiles), or side by side in the lanes of a target (runLaneGroup,
// compiled in the target's own translation unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/profiles/interleaved.h"
#include "numerics/profiles/profile_block.h"

namespace profiles {

inline constexpr std::uint32_t scalarTile = 256;
static_assert(scalarTile % 4 == 0);

// Channels c0 … c1 − 1, one at a time.
template <class P, class E>
void runChannels(const ProfileBlock<E>& block, std::uint32_t c0, std::uint32_t c1) {
  using Stage = typename P::template Stage<E>;
  constexpr std::uint32_t S = P::traits.statePerStage, C = P::traits.coefficientsPerStage;
  std::vector<Stage> stages;
  stages.reserve(block.stages);
  const std::uint32_t M = block.M;
  for (std::uint32_t c = c0; c < c1; ++c) {
    E* state = block.state + std::size_t{c} * block.stages * S;
    stages.clear();
    for (std::uint32_t s = 0; s < block.stages; ++s) {
      stages.emplace_back(block.coefficients + std::size_t{s} * C, state + std::size_t{s} * S,
                          block.postShift);
    }
    const E* x = block.x + std::size_t{c} * M;
    E* y = block.y + std::size_t{c} * M;
    for (std::uint32_t n0 = 0; n0 < M; n0 += scalarTile) {
      const std::uint32_t count = M - n0 < scalarTile ? M - n0 : scalarTile;
      stages[0].run(x + n0, y + n0, n0, count, M);
      for (std::uint32_t s = 1; s < block.stages; ++s) stages[s].run(y + n0, y + n0, n0, count, M);
    }
    for (std::uint32_t s = 0; s < block.stages; ++s) stages[s].save(state + std::size_t{s} * S);
  }
}

// Channels c0 … c0 + K − 1 side by side in Interleaved values, lane k
// being channel c0 + k, a tile of samples at a time.
template <class P, unsigned K, class E>
void runInterleavedChannels(const ProfileBlock<E>& block, std::uint32_t c0) {
  using V = Interleaved<E, K>;
  using Stage = typename P::template Stage<V>;
  constexpr std::uint32_t S = P::traits.statePerStage, C = P::traits.coefficientsPerStage;
  constexpr std::uint32_t T = 64;
  const std::uint32_t M = block.M;
  const std::size_t stride = std::size_t{block.stages} * S;
  E* const state = block.state + std::size_t{c0} * stride;
  std::vector<Stage> stages;
  stages.reserve(block.stages);
  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    for (std::uint32_t j = 0; j < S; ++j) {
      for (unsigned k = 0; k < K; ++k) slots[j].lane[k] = state[k * stride + s * S + j];
    }
    stages.emplace_back(block.coefficients + std::size_t{s} * C, slots, block.postShift);
  }
  V tile[T];
  for (std::uint32_t n0 = 0; n0 < M; n0 += T) {
    const std::uint32_t count = M - n0 < T ? M - n0 : T;
    for (unsigned k = 0; k < K; ++k) {
      const E* x = block.x + (std::size_t{c0} + k) * M + n0;
      for (std::uint32_t t = 0; t < count; ++t) tile[t].lane[k] = x[t];
    }
    for (std::uint32_t s = 0; s < block.stages; ++s) stages[s].run(tile, tile, n0, count, M);
    for (unsigned k = 0; k < K; ++k) {
      E* y = block.y + (std::size_t{c0} + k) * M + n0;
      for (std::uint32_t t = 0; t < count; ++t) y[t] = tile[t].lane[k];
    }
  }
  for (std::uint32_t s = 0; s < block.stages; ++s) {
    V slots[S];
    stages[s].save(slots);
    for (std::uint32_t j = 0; j < S; ++j) {
      for (unsigned k = 0; k < K; ++k) state[k * stride + s * S + j] = slots[j].lane[k];
    }
  }
}

}  // namespace profiles
