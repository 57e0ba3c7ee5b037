/*
 * Gives each channel group its own copy of a cascade's histories, then passes blocks through it in
 * one of three ways: along the block's length, pipelined across lanes, or as a chain of plug-in
 * calls. The way is chosen anew for each block, and whichever runs leaves the group's histories
 * and positions ready for the next, so a group's blocks must come in signal order. What the first
 * lengthwise block measures decides whether later ones may go that way too. At the end the groups'
 * columns are joined again, provided their positions agree.
 */
#include "engine/calls/group_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/calls/pipelined_sections.h"
#include "engine/calls/speculative_calls.h"
#include "engine/calls/worker_pool.h"

namespace sfilter {
namespace {

using zq::Array;
using zq::ArrayPtr;

std::uint64_t rowsOf(const Array& array) {
  return array.dims().empty() ? 0 : array.dims()[0];
}

// Columns [first, first + count) of `from`, column-major, into columns
// [at, at + count) of `to`: both parts, the same rows.
void copyColumns(const Array& from, std::uint64_t first, Array& to, std::uint64_t at,
                 std::uint64_t count) {
  // The byte offsets below are worked out from the source alone, so a target of other rows, class
  // or complexity would be written in the wrong places. Keeping both column ranges inside their
  // arrays is the caller's part.
  if (from.isComplex() != to.isComplex() || from.classId() != to.classId() ||
      rowsOf(from) != rowsOf(to)) {
    throw std::logic_error("the plug-in returned a history of another shape, class or complexity");
  }
  const std::size_t column = rowsOf(from) * zq::elementSize(from.classId());
  // Histories can have no rows, and memcpy must not be handed a null pointer even for zero bytes.
  if (column * count == 0) return;
  std::memcpy(to.realBytes().data() + at * column, from.realBytes().data() + first * column,
              count * column);
  if (from.isComplex()) {
    std::memcpy(to.imagBytes().data() + at * column, from.imagBytes().data() + first * column,
                count * column);
  }
}

ArrayPtr columnsOf(const Array& whole, IndexRange range) {
  const std::array<std::uint64_t, 2> dims{rowsOf(whole), range.count};
  ArrayPtr part = Array::create(whole.classId(), whole.isComplex() ? zqComplex : zqReal, dims,
                                zq::Fill::unspecified);
  copyColumns(whole, range.first, *part, 0, range.count);
  return part;
}

ArrayPtr wholeLike(const Array& part, std::uint64_t channels) {
  const std::array<std::uint64_t, 2> dims{rowsOf(part), channels};
  return Array::create(part.classId(), part.isComplex() ? zqComplex : zqReal, dims,
                       zq::Fill::unspecified);
}

}  // namespace

// The plug-in is held by reference and has to outlive this object. Whether it is the engine's own
// is looked up once, here, so markOwnPlugin must have run before.
GroupCalls::GroupCalls(const zq::Plugin& plugin, std::span<const zq::FilterInputs> sections,
                       std::vector<IndexRange> groups, std::uint64_t speculationThreads)
    : plugin_(plugin), ownPlugin_(isOwnPlugin(plugin)), speculationThreads_(speculationThreads) {
  if (sections.empty() || groups.empty()) {
    throw std::invalid_argument("a split call takes one section or more and one group or more");
  }
  std::vector<std::uint64_t> coefficients;
  bool complex = false;
  for (const zq::FilterInputs& section : sections) {
    if (section.inputHistory->dims().size() != 2 || section.outputHistory->dims().size() != 2) {
      throw std::invalid_argument("a split call takes 2-d histories, a column per channel");
    }
    coefficients.push_back(section.b->elementCount() + section.a->elementCount());
    complex = complex || section.b->isComplex() || section.a->isComplex() ||
              section.inputHistory->isComplex() || section.outputHistory->isComplex();
  }
  // Two real biquads come to (3 + 3) + (3 + 3) = 12 multiply-adds a row, or 48 when any input is
  // complex.
  rowWork_ = rowWork(coefficients, complex);
  for (const IndexRange& range : groups) {
    Group& group = groups_.emplace_back();
    group.channels = range;
    // Each group has its own copy of everything its calls read.
    for (const zq::FilterInputs& section : sections) {
      group.sections.push_back({section.b->clone(), section.a->clone(), nullptr,
                                columnsOf(*section.inputHistory, range),
                                columnsOf(*section.outputHistory, range),
                                section.inputPosition->clone(), section.outputPosition->clone()});
    }
  }
}

std::uint64_t GroupCalls::widestGroup() const {
  std::uint64_t widest = 0;
  for (const Group& group : groups_) widest = std::max(widest, group.channels.count);
  return widest;
}

bool GroupCalls::mightSpeculate(std::size_t g, std::uint64_t rows) const {
  const Group& group = groups_[g];
  // A group that was probed without finding a warm-up is out for good; one not yet probed may
  // still try.
  if (speculationThreads_ == 0 || (group.probed && !group.warmUp)) return false;
  // Integer division: 15 threads over 8 groups give each a share of 1, and the max keeps 3 threads
  // over 8 from giving 0. threadsBeyondGroups takes the undivided count instead.
  const std::uint64_t threads = std::max<std::uint64_t>(1, speculationThreads_ / groups_.size());
  return speculationPays(rows, group.channels.count, threads, rowWork_) ||
         threadsBeyondGroups(rows, group.channels.count, groups_.size(), speculationThreads_) > 1;
}

zq::FilterOutputs GroupCalls::filterAlong(Group& group, const Array& block,
                                          const zq::ArrayPlacement& into) {
  SpeculationOptions options;
  // The larger of two counts wins: what the group's even share allows, and what the groups
  // together leave idle. Either is 1 when its rule sees no gain.
  options.threads = std::max(
      speculationThreads(rowsOf(block),
                         std::max<std::uint64_t>(1, speculationThreads_ / groups_.size())),
      threadsBeyondGroups(rowsOf(block), group.channels.count, groups_.size(),
                          speculationThreads_));
  // Left unset on the first block, so that one measures. Once probed, a value is present:
  // mightSpeculate() turns away groups without one.
  if (group.probed) options.warmUp = group.warmUp;
  SpeculationReport report;
  zq::FilterOutputs result;
  result.signal = filterSpeculatively(plugin_, group.sections, block, options, &report, into);
  if (into.real != nullptr && result.signal->realBytes().data() == into.real) {
    result.stats.arraysPlaced = 1;
  }
  // probed is set even when the filter does not converge; the empty warmUp then keeps
  // mightSpeculate() false for this group.
  if (!group.probed) {
    group.probed = true;
    if (report.converges) group.warmUp = report.warmUp;
  }
  return result;
}

zq::FilterOutputs GroupCalls::filter(std::size_t g, ArrayPtr& block, const zq::CallOptions& last) {
  Group& group = groups_[g];
  if (mightSpeculate(g, rowsOf(*block))) return filterAlong(group, *block, last.placement);
  // A traced or aborted call is the plug-in's to make.
  if (ownPlugin_ && !last.trace && last.abortAtOperation == 0) {
    std::optional<zq::FilterOutputs> pipelined = filterPipelined(group.sections, *block, last.placement);
    if (pipelined) return std::move(*pipelined);
  }
  ArrayPtr signal = std::move(block);
  zq::FilterOutputs result;
  for (std::size_t k = 0; k < group.sections.size(); ++k) {
    zq::FilterInputs& section = group.sections[k];
    section.signal = std::move(signal);
    // Only the last section's output may land in the caller's memory; the ones before it are
    // intermediate signals and take default options.
    result = section.filter(plugin_, k + 1 == group.sections.size() ? last : zq::CallOptions{});
    if (result.signal->elementCount() != section.signal->elementCount()) {
      throw std::logic_error("the plug-in returned a signal of another shape");
    }
    signal = std::move(result.signal);
    result.carryInto(section);
    // A section's own signal goes back to the caller; a later one's is the
    // output of the section before, no longer needed.
    if (k == 0) {
      block = std::move(section.signal);
    } else {
      section.signal.reset();
    }
  }
  // The stats are the last section's alone, as each round overwrites result.
  result.signal = std::move(signal);
  return result;
}

void GroupCalls::forEachGroup(const std::function<void(std::size_t)>& task,
                              NextBatch next) const {
  runTasks(groups_.size(), task, next);
}

std::vector<zq::FilterInputs> GroupCalls::state() const {
  std::uint64_t channels = 0;
  for (const Group& group : groups_) channels += group.channels.count;
  std::vector<zq::FilterInputs> whole;
  const Group& first = groups_.front();
  for (std::size_t k = 0; k < first.sections.size(); ++k) {
    const zq::FilterInputs& section = first.sections[k];
    zq::FilterInputs& all = whole.emplace_back();
    all.inputHistory = wholeLike(*section.inputHistory, channels);
    all.outputHistory = wholeLike(*section.outputHistory, channels);
    all.inputPosition = section.inputPosition->clone();
    all.outputPosition = section.outputPosition->clone();
    for (const Group& group : groups_) {
      const zq::FilterInputs& part = group.sections[k];
      // A section's joined histories have one pair of positions for all their columns, so groups
      // that stopped at different ones cannot be joined.
      if (zq::positionOf(*part.inputPosition) != zq::positionOf(*all.inputPosition) ||
          zq::positionOf(*part.outputPosition) != zq::positionOf(*all.outputPosition)) {
        throw std::logic_error("the channel groups ended at different positions");
      }
      // Groups land by their first channel: with groups of 8 and 5, the second fills columns 8 to
      // 12 of 13.
      copyColumns(*part.inputHistory, 0, *all.inputHistory, group.channels.first,
                  group.channels.count);
      copyColumns(*part.outputHistory, 0, *all.outputHistory, group.channels.first,
                  group.channels.count);
    }
  }
  return whole;
}

}  // namespace sfilter
