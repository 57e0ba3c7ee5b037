// One filter call made as many plug-in calls: the channels in groups
// (engine/calls/channel_split.h), each group its own chain of calls with its
// own columns of the histories, its own b, a and positions, the groups'
// calls made side by side on threads (engine/calls/worker_pool.h). A group
// passes its signal block by block, each block's call continuing from the
// histories and positions the one before returned; a cascade makes one call
// per section and block, in order, each section's output the next one's
// signal. Channels are independent and every group starts from the same
// positions, so the outputs are, bit for bit, those of one call over all
// channels and the whole signal.
//
// With the engine's own plug-in, a cascade's block that is not filtered
// along its length may run its sections pipelined across lanes instead
// (engine/calls/pipelined_sections.h): the same bits, no plug-in call.
//
// Both front ends use it: the program's streaming job, one block per step
// for each group, and the Python module's split call, every block of a
// group on that group's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/calls/channel_split.h"
#include "engine/calls/worker_pool.h"
#include "host/filter_call.h"
#include "host/loader.h"

namespace sfilter {

class GroupCalls {
 public:
  // `sections`: each section's inputs but the signal (not read), histories
  // with a column per channel, 2-d; they are copied, and need not outlive
  // the constructor. `groups` cover the channels in order.
  // `speculationThreads`: the threads the whole call may use; when not 0, a
  // group narrower than its share of their lanes filters each block long
  // enough along its length (engine/calls/speculative_calls.h), with the
  // warm-up its first such block measures; so does a group of whole lanes
  // when the groups alone leave threads idle (threadsBeyondGroups). The bits
  // are the same either way.
  GroupCalls(const zq::Plugin& plugin, std::span<const zq::FilterInputs> sections,
             std::vector<IndexRange> groups, std::uint64_t speculationThreads = 0);

  std::size_t groupCount() const { return groups_.size(); }
  IndexRange group(std::size_t g) const { return groups_[g].channels; }
  // Channels of the widest group: the most any one call takes.
  std::uint64_t widestGroup() const;

  // One block of group g (rows x its channels) through every section in
  // order: the last section's outputs (its signal and stats; the histories
  // and positions stay with the group). `block` is lent to the first
  // section's call and handed back. `last` are the options of the last
  // section's call (where to make its output). One thread per group at a
  // time; groups on several threads at once.
  zq::FilterOutputs filter(std::size_t g, zq::ArrayPtr& block, const zq::CallOptions& last = {});

  // task(g) for every group, side by side on the pool's threads; the
  // first group's error is rethrown once every group is done. `next` says
  // when the caller's next batch comes (engine/calls/worker_pool.h).
  void forEachGroup(const std::function<void(std::size_t)>& task,
                    NextBatch next = NextBatch::soon) const;

  // Group g's next call of each section: its histories and positions so far.
  std::span<const zq::FilterInputs> sections(std::size_t g) const { return groups_[g].sections; }

  // Whether group g would filter a block of `rows` along its length (its
  // filter permitting, which its first such block measures).
  bool mightSpeculate(std::size_t g, std::uint64_t rows) const;

  // Each section's histories, whole again (a column per channel), and
  // positions after every block so far; b, a and the signal are left empty.
  // std::logic_error when the groups' positions disagree.
  std::vector<zq::FilterInputs> state() const;

 private:
  struct Group {
    IndexRange channels;
    std::vector<zq::FilterInputs> sections;  // each section's next call, the signal lent to it
    bool probed = false;                     // a block has measured the warm-up
    std::optional<std::uint64_t> warmUp;     // what it measured: none when it never converges
  };

  // A block along its length: its output, made in `into` when it fits.
  zq::FilterOutputs filterAlong(Group& group, const zq::Array& block,
                                const zq::ArrayPlacement& into);

  const zq::Plugin& plugin_;
  // The engine's own plug-in (engine/calls/pipelined_sections.h): a block
  // not filtered along its length may then run its sections pipelined,
  // with no plug-in call.
  bool ownPlugin_ = false;
  std::uint64_t speculationThreads_ = 0;
  std::uint64_t rowWork_ = 1;  // a channel's multiply-adds per row (channel_split.h)
  std::vector<Group> groups_;
};

}  // namespace sfilter
