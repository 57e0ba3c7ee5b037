// One filter call made as several plug-in calls (engine/calls/group_calls.h),
// from NumPy's memory: channel groups side by side on threads, each group's
// samples in blocks of rows one after another. The outputs are, bit for
// bit, those of the one call.
//
// Why: one call over a large signal streams its signal, the plug-in's output
// buffer and the output array through memory one after another; blocks of a
// few hundred KiB stay in a core's cache from one step to the next, and only
// the signal and the output go through memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/filter_call.h"
#include "host/loader.h"

namespace sfilter::python {

struct ChannelRange {
  std::uint64_t first;
  std::uint64_t end;
};

// A signal left in the caller's memory instead of made a host array first:
// each block is moved from it into the block's own array by the group's
// thread, while both are in the core's cache, rather than the whole signal
// being split or transposed on one thread beforehand.
struct SignalMemory {
  enum class Layout {
    pairColumns,  // complex64 pairs, column-major: each channel's samples together
    frames,       // float32 or complex64 rows: each row one sample of every channel
  };
  Layout layout = Layout::pairColumns;
  bool complex = true;
  const float* data = nullptr;
  std::uint64_t rows = 0, columns = 0;
  std::uint64_t frameStride = 0;  // floats from one row to the next (frames)
};

// What a split call returns: the last section's filtered signal, and each
// section's histories and positions after it (b, a and signal left empty).
struct SplitOutputs {
  zq::ArrayPtr signal;
  std::vector<zq::FilterInputs> sections;
};

// Inputs to a section of a cascade after the first: b, a, the histories and
// the positions, as in one call; the signal is the section before's output.
inline constexpr std::size_t kSectionInputs = 6;

// The first seven inputs are those of one call (none is written): a 2-d
// signal, 2-d histories with one column per channel of the signal. Each
// further kSectionInputs are one more section of a cascade, in order, its
// histories 2-d with a column per channel too: each group passes each block
// through every section while it is in the core's cache, rather than the
// whole signal through one section after another. `groups` cover
// the channels in order; `blockRows` > 0. Runs the groups on this thread and
// the pool's helpers (engine/calls/worker_pool.h). Throws the first group's error (zq::CallError when the
// plug-in refused a call) once every thread is done.
//
// With `signal`, the signal (single class) is read from there and inputs[2]
// is not used. With `outputPairs` (when the outputs are complex single), the
// filtered signal is written there as complex64 pairs, column-major, rows x
// channels, and the returned signal is null.
//
// `speculationThreads` (not 0): the threads the call may use; a group that
// leaves their lanes idle filters its whole signal along its length as one
// block (engine/calls/speculative_calls.h) when its filter converges.
SplitOutputs splitCall(const zq::Plugin& plugin, std::span<const zqArray_tag* const> inputs,
                       std::span<const ChannelRange> groups, std::uint64_t blockRows,
                       const SignalMemory* signal = nullptr, float* outputPairs = nullptr,
                       std::uint64_t speculationThreads = 0);

}  // namespace sfilter::python
