// What one instruction set's lanes offer the channel loop, for each kernel's
// types: filtering a group of channels at once, and forming a block of one
// channel's numerators (or, with na = 1, its outputs) in sample lanes. Each
// instruction set's translation unit fills one table; the tables are
// constant, so choosing one per call needs no global state.
#pragma once

#include <cstdint>

#include "numerics/direct_form_i.h"
#include "numerics/sample_lanes.h"

template <class Call>
struct LaneOperations {
  using Coefficient = typename Call::CoefficientType;
  using History = typename Call::HistoryType;
  using Scale = typename Call::ScaleType;

  struct Group {
    std::uint32_t channels;  // 0: no more groups
    void (*filter)(const Call& call, std::uint32_t c0, std::uint32_t& p, std::uint32_t& q);
  };
  Group groups[4];  // widest first
  std::uint32_t (*blockSums)(const Coefficient* b, std::uint32_t nb,
                             const SampleStretch<History>& x, std::uint32_t count,
                             BlockSums<History>& sums);
  std::uint32_t (*blockOutputs)(const Coefficient* b, std::uint32_t nb,
                                const SampleStretch<History>& x, std::uint32_t count, Scale scale,
                                bool applyScale, History* output);
};

struct LaneImplementation {
  LaneOperations<CallRRR> rrr;
  LaneOperations<CallRRC> rrc;
  LaneOperations<CallRCC> rcc;
  LaneOperations<CallCRC> crc;
  LaneOperations<CallCCC> ccc;
};

template <class Call>
const LaneOperations<Call>& operationsFor(const LaneImplementation& lanes) {
  if constexpr (std::is_same_v<Call, CallRRR>) return lanes.rrr;
  if constexpr (std::is_same_v<Call, CallRRC>) return lanes.rrc;
  if constexpr (std::is_same_v<Call, CallRCC>) return lanes.rcc;
  if constexpr (std::is_same_v<Call, CallCRC>) return lanes.crc;
  if constexpr (std::is_same_v<Call, CallCCC>) return lanes.ccc;
}

// Defined where their instruction set is compiled in (SFILTER_LANES).
const LaneImplementation& sse2Lanes();
const LaneImplementation& avx2Lanes();
