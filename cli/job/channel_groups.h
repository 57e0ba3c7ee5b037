// The filter run over a signal's channels in groups of whole lanes, each
// group its own chain of plug-in calls with its own histories, the groups'
// calls made at once. Channels are independent and every group starts from the same
// positions, so the result does not depend on how they are grouped. A
// cascade makes one call per section and block, in order, each section's
// output the next one's signal.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/text/filter_state.h"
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
// [0, channels) in at most `most` groups, in order, none empty: each a
// multiple of kLaneChannels wide but the last, as even as that allows, when
// there are kLaneChannels channels or more for every group; else as even as
// they can be (splitEvenly). A group's time is set by the chain of each
// sample, which its channels share, so with fewer channels than lanes for
// every thread narrower groups on more threads finish sooner where the
// chain is short (a biquad's 16 channels on 15 threads: one or two a
// thread, rather than two groups of 8). With `wholeLanes`, groups are
// whole lanes whenever there are more channels than `most`.
std::vector<IndexRange> splitChannels(std::uint64_t channels, std::uint64_t most,
                                      bool wholeLanes = false);

// Whether a run's channels, when they outnumber its threads, go in groups
// of whole lanes (splitChannels): a real run whose every section is of
// third order or more. Such a chain per sample is long enough that a group
// of 8 channels in lanes takes little longer than a narrower one, and fewer
// threads leave processors to watch for their next step. A biquad's chain
// is short, and its lanes cost more than spreading; so do complex ones'.
bool prefersWholeLanes(const FilterSetup& setup);

class ChannelGroups {
 public:
  // Each call takes, exactly as a host passes them: b, a, the block
  // (frames x group channels), the input history, the output history, the
  // input position and the output position; outputs 1-4 of each call are
  // inputs 3-6 of the group's next. `busyBeside`: threads the caller keeps
  // busy besides the groups' (a job's reader and writer), for watch().
  ChannelGroups(const zq::Plugin& plugin, const FilterState& start, std::uint64_t mostGroups,
                std::uint64_t busyBeside = 0);

  std::size_t groupCount() const { return groups_.size(); }
  // How long the groups' threads, and the caller's others, watch for their
  // next step before they sleep (cli/job/worker_pool.h): a while when a
  // processor is left over besides all of them, else not at all.
  std::chrono::microseconds watch() const { return watch_; }
  // Channels of the widest group: the most any one call takes.
  std::uint64_t widestGroup() const;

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
  // Filters the block loaded into `slot`.
  void run(std::size_t slot);
  // The block filtered in `slot`, all of its frames, into `output` in the
  // layout of the output; returns how many of its samples are infinite or
  // NaN (a complex one when either part is).
  std::uint64_t store(std::size_t slot, std::span<float> output);

  // The whole state, every channel, as one run over all channels leaves it.
  FilterState state() const;

 private:
  struct Group {
    IndexRange channels;
    // The group's next call of each section: its own b and a, histories and
    // positions. The first section's signal is a block of `blocks`, lent to
    // it for the call; each later one's, the section before's output.
    std::vector<zq::FilterInputs> sections;
    std::array<zq::ArrayPtr, 2> blocks;    // the frames loaded, column-major
    std::array<zq::ArrayPtr, 2> filtered;  // the last section's output, column-major
  };

  // task(0) on this thread and task(1), task(2), ... on the helpers, one per
  // group; returns when all are done, rethrowing the first error.
  void onEveryThread(const std::function<void(std::size_t)>& task);
  static std::vector<Group> groupsFor(const FilterState& start, std::uint64_t mostGroups);
  void callGroup(Group& group, std::size_t slot) const;

  const zq::Plugin& plugin_;
  FilterSetup setup_;
  std::uint64_t framesFiltered_;
  std::vector<Group> groups_;
  std::chrono::microseconds watch_;
  WorkerPool helpers_;  // one thread per group but the first, which the caller's thread filters
};

}  // namespace sfilter::cli
