// What a vector target offers the channel loop (numerics/lanes/channel_loop.h),
// for each kernel's types: filtering a group of channels at once, and forming
// a block of one channel's numerators (or, with na = 1, its outputs) in
// sample lanes. Each target's translation unit fills one table
// (numerics/lanes/lane_table_of.h); the tables are constant, so choosing one
// per call needs no global state.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/direct_form_i.h"
#include "numerics/pipelined_sections.h"

// A stretch of one channel's inputs, as the input history holds them, in
// sample order and by component: the nb−1 inputs before a block, then the
// block. Each part is a copy on the stack, or, for a real signal into real
// histories, the signal itself.
template <class History>
struct SampleStretch {
  const float* part[componentsOf<History>];
};
// Numerators of a block, by component.
template <class History>
struct BlockSums {
  float* part[componentsOf<History>];
};

template <class Call>
struct LaneOperations {
  using Coefficient = typename Call::CoefficientType;
  using History = typename Call::HistoryType;
  using Scale = typename Call::ScaleType;

  struct Group {
    std::uint32_t channels;  // 0: no more groups
    void (*filter)(const Call& call, std::uint32_t c0, std::uint32_t& p, std::uint32_t& q);
  };
  static constexpr unsigned maxGroups = 4;
  Group groups[maxGroups];  // widest first
  // Fewer channels than the narrowest group's, at least two, in its lanes
  // padded; null when the target has none.
  void (*narrowGroup)(const Call& call, std::uint32_t c0, std::uint32_t channels,
                      std::uint32_t& p, std::uint32_t& q);
  std::uint32_t narrowLanes;  // the most channels narrowGroup takes, plus one
  // Numerators of samples 0, 1, … of a block, as many as whole lane groups
  // cover of count; returns how many. The caller forms the rest.
  std::uint32_t (*blockSums)(const Coefficient* b, std::uint32_t nb,
                             const SampleStretch<History>& x, std::uint32_t count,
                             BlockSums<History>& sums);
  // With na = 1, the outputs likewise, into output[0 …].
  std::uint32_t (*blockOutputs)(const Coefficient* b, std::uint32_t nb,
                                const SampleStretch<History>& x, std::uint32_t count, Scale scale,
                                bool applyScale, History* output);
};

struct TargetLanes {
  // History slots a group copies onto the stack: a call using more slots
  // of a column takes the channels one at a time.
  std::uint32_t historySlots;
  LaneOperations<CallRRR> rrr;
  LaneOperations<CallRRC> rrc;
  LaneOperations<CallRCC> rcc;
  LaneOperations<CallCRC> crc;
  LaneOperations<CallCCC> ccc;
  // A cascade's sections pipelined across lanes
  // (numerics/pipelined_sections.h): the most lanes, channels × sections,
  // the entries take, and the entries for real and complex signals.
  std::uint32_t pipelinedLanes;
  void (*pipelined)(SectionsCall& call);
  void (*pipelinedComplex)(ComplexSectionsCall& call);
};

template <class Call>
const LaneOperations<Call>& operationsFor(const TargetLanes& lanes) {
  if constexpr (std::is_same_v<Call, CallRRR>) return lanes.rrr;
  if constexpr (std::is_same_v<Call, CallRRC>) return lanes.rrc;
  if constexpr (std::is_same_v<Call, CallRCC>) return lanes.rcc;
  if constexpr (std::is_same_v<Call, CallCRC>) return lanes.crc;
  if constexpr (std::is_same_v<Call, CallCCC>) return lanes.ccc;
}
