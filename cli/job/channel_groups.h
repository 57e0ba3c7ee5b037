// The filter run over a signal's channels in groups of whole lanes, each
// group its own chain of plug-in calls with its own histories, the groups'
// calls made at once. Channels are independent and every group starts from the same
// positions, so the result does not depend on how they are grouped. A
// cascade makes one call per section and block, in order, each section's
// output the next one's signal.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cli/job/filter_state.h"
#include "cli/job/worker_pool.h"
#include "host/filter_call.h"
#include "host/loader.h"
#include "host/zq_array.h"

namespace sfilter::cli {

// Channels [first, first + count), or frames.
struct IndexRange {
  std::uint64_t first;
  std::uint64_t count;
};

// [0, total) in at most `most` ranges, in order, none empty, their sizes
// differing by at most one.
std::vector<IndexRange> splitEvenly(std::uint64_t total, std::uint64_t most);

// Channels the kernels filter side by side in one group of lanes: a call
// with fewer runs them at the lanes' latency bound for a part of their width.
inline constexpr std::uint64_t kLaneChannels = 8;
// [0, channels) in at most `most` groups, in order, none empty, each a
// multiple of kLaneChannels wide but the last, as even as that allows; or,
// when there are no more channels than groups, one channel each (a channel
// alone is quicker than channels side by side in lanes, which pay for
// moving the samples into and out of them).
std::vector<IndexRange> splitInLanes(std::uint64_t channels, std::uint64_t most);

class ChannelGroups {
 public:
  // Each call takes, exactly as a host passes them: b, a, the block
  // (frames x group channels), the input history, the output history, the
  // input position and the output position; outputs 1-4 of each call are
  // inputs 3-6 of the group's next.
  ChannelGroups(const zq::Plugin& plugin, const FilterState& start, std::uint64_t mostGroups);

  std::size_t groupCount() const { return groups_.size(); }

  // Filters `frames` frames, frame-major (pairs when complex), in the
  // layout of the signal, into `output` in that of the output.
  void filter(std::uint64_t frames, std::span<const float> input, std::span<float> output);

  // The whole state, every channel, as one run over all channels leaves it.
  FilterState state() const;

 private:
  struct Group {
    IndexRange channels;
    // The group's next call of each section: its own b and a, histories and
    // positions. The first section's signal is the block, reused while the
    // block length stays the same; each later one's, the section before's
    // output.
    std::vector<zq::FilterInputs> sections;
    zq::ArrayPtr filtered;  // the last section's output, column-major
  };

  // task(0) on this thread and task(1), task(2), ... on the helpers, one per
  // group; returns when all are done, rethrowing the first error.
  void onEveryThread(const std::function<void(std::size_t)>& task);
  // Frames [first, first + count) of `input` into every group's block, and
  // of every group's output into `output`.
  void deinterleave(IndexRange stretch, std::uint64_t frames, std::span<const float> input);
  void callGroup(Group& group) const;
  void interleave(IndexRange stretch, std::uint64_t frames, std::span<float> output) const;

  const zq::Plugin& plugin_;
  FilterSetup setup_;
  std::uint64_t framesFiltered_;
  std::vector<Group> groups_;
  WorkerPool helpers_;  // one thread per group but the first, which the caller's thread filters
};

}  // namespace sfilter::cli
