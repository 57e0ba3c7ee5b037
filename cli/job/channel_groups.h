// The job's side of the filter run over a signal's channels in groups
// (engine/calls/group_calls.h): each group holds two blocks in each form,
// by slot, and a block's frames, in the layout of the file, are moved into
// the groups' columns and back out, by all of the groups' threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/calls/group_calls.h"
#include "engine/text/filter_state.h"
#include "host/loader.h"
#include "host/zq_array.h"

namespace sfilter::cli {

// The threads a run's filtering takes: `threads` as asked, or, when
// `chosen`, no more than keep pace with the reading and writing of blocks
// of `blockFrames` frames; both its channel groups and the chunks of a
// channel filtered along its length (GroupCalls) stay within them.
std::uint64_t jobThreads(const FilterSetup& setup, std::uint64_t blockFrames,
                         std::uint64_t threads, bool chosen);

// The groups a run over these channels goes in: at most `threads` of them,
// fewer when `chosen` (the threads were not asked for) and the work of a
// block of `blockFrames` frames does not pay for more (engine/calls/channel_split.h).
std::vector<IndexRange> jobGroups(const FilterSetup& setup, std::uint64_t blockFrames,
                                  std::uint64_t threads, bool chosen);

class ChannelGroups {
 public:
  // `threads`: the most the run may use; a group that leaves their lanes
  // idle filters each long block along its length (GroupCalls).
  ChannelGroups(const zq::Plugin& plugin, const FilterState& start,
                std::vector<IndexRange> groups, std::uint64_t threads = 0);

  std::size_t groupCount() const { return calls_.groupCount(); }
  // Channels of the widest group: the most any one call takes.
  std::uint64_t widestGroup() const { return calls_.widestGroup(); }

  // A block passes three steps, each of which may run on its own thread
  // while the others work on the blocks before and after it: load() moves
  // its frames into the groups' columns, run() filters them, store() moves
  // the result back into frames. Each group holds two blocks in each form,
  // by `slot` (0 or 1): block n in one while block n + 1 or n - 1 is in the
  // other. For one slot, the steps go in this order, and run() takes the
  // blocks in the signal's order.

  // `frames` frames, frame-major (pairs when complex), in the layout of the
  // signal, into the groups' columns.
  void load(std::size_t slot, std::uint64_t frames, std::span<const float> input);
  // Filters the block loaded into `slot`. `output` is where store() will
  // put it: a block whose frames are its column is filtered straight into it.
  void run(std::size_t slot, std::span<float> output = {});
  // The block filtered in `slot`, all of its frames, into `output` in the
  // layout of the output; returns how many of its samples are infinite or
  // NaN (a complex one when either part is).
  std::uint64_t store(std::size_t slot, std::span<float> output);

  // Whether a block's frames are already its groups' columns: one real
  // channel, in and out. Then load() lends the input to the calls, read in
  // place, and run() makes the output where store() is to put it, so that
  // store() only counts: a mono signal is never copied between the file's
  // buffers and the calls'.
  bool framesAreColumns() const { return framesAreColumns_; }

  // The whole state, every channel, as one run over all channels leaves it.
  FilterState state() const;

 private:
  struct Slots {
    std::array<zq::ArrayPtr, 2> blocks;    // the frames loaded, column-major
    std::array<zq::ArrayPtr, 2> filtered;  // the last section's output, column-major
  };

  FilterSetup setup_;
  bool framesAreColumns_;
  std::uint64_t framesFiltered_;
  GroupCalls calls_;
  std::vector<Slots> slots_;  // by group
};

}  // namespace sfilter::cli
