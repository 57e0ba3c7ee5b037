// The fixed sizes of the lane paths' stack buffers (at most 64 KiB for a
// group of 64 real channels). A call beyond them runs on the scalar path.
#pragma once

#include <cstdint>

// History slots copied per lane group, and input slots a run of samples
// carries from one block to the next.
inline constexpr std::uint32_t laneSlots = 64;
// Samples per tile of a lane group: 256 bytes or more of each channel, in
// whole cache lines, so that a line is read once even when the channels are
// a power of two apart and share cache sets.
inline constexpr std::uint32_t tileSamples = 64;
// Samples of one channel formed per block on the sample-lane path.
inline constexpr std::uint32_t sampleBlock = 256;

// The slots of each column a call reads or writes: the used ones, and a
// start position beyond them (whose first sample reads the slots below it).
constexpr std::uint32_t inputSlotsUsed(std::uint32_t nb, std::uint32_t p) {
  return p + 1 > nb ? p + 1 : nb;
}
constexpr std::uint32_t outputSlotsUsed(std::uint32_t na, std::uint32_t q) {
  if (na == 1) return 0;
  return q + 1 > na - 1 ? q + 1 : na - 1;
}
