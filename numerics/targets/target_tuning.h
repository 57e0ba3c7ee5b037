// The tuning the vector targets share: how many registers a group of
// channels and a block of sample lanes take, and how much stack a group
// uses. A target derives from TargetTuning and declares again only what
// its instruction set wants otherwise; the lane table
// (numerics/lanes/lane_table_of.h) and the lanes read these as Isa::….
// Counts only: nothing here computes.
#pragma once

#include <cstdint>

struct TargetTuning {
  // Channel groups of up to eight registers of real lanes, two of complex
  // ones (each has a real and an imaginary part): enough independent
  // chains to cover the latency of the dependent operations, and few
  // enough that the slot walk's bookkeeping is shared by many lanes.
  // Widest first. Sample lanes use four registers (two complex).
  static constexpr unsigned realGroupRegisters[] = {8, 4, 2, 1};
  static constexpr unsigned complexGroupRegisters[] = {2, 1};
  static constexpr unsigned realSampleRegisters = 4;
  static constexpr unsigned complexSampleRegisters = 2;
  // Holding a group's two newest outputs pays while each fits in 64 bytes;
  // a wider group would spill them, a store and a load more per output than
  // reading them back from their slots.
  static constexpr unsigned heldOutputBytes = 64;
  // The stack a group takes: history slots copied per group, and samples
  // per tile of signal and output (256 bytes or more of each channel, in
  // whole cache lines, so that a line is read once even when the channels
  // are a power of two apart and share cache sets). At most 1 KiB per
  // channel of the widest real group: 32 KiB with four lanes a register,
  // 64 KiB with eight.
  static constexpr std::uint32_t historySlots = 64;
  static constexpr std::uint32_t tileSamples = 64;
};
