#include "cli/job/channel_groups.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "engine/calls/frame_transpose.h"
#include "engine/calls/non_finite_count.h"
#include "engine/calls/spin_wait.h"

namespace sfilter::cli {
namespace {

zq::ArrayPtr coefficientArray(const CoefficientList& list) {
  const std::array<std::uint64_t, 2> dims{list.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, list.complex ? zqComplex : zqReal, dims);
  std::ranges::copy(list.real, array->real<float>().begin());
  std::ranges::copy(list.imag, array->imag<float>().begin());
  return array;
}

// Columns [first, first + count) of a history.
zq::ArrayPtr historyArray(const History& history, IndexRange range) {
  const bool complex = !history.imag.empty();
  const std::array<std::uint64_t, 2> dims{history.rows, range.count};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims);
  const std::uint64_t from = range.first * history.rows, n = range.count * history.rows;
  std::copy_n(history.real.begin() + static_cast<std::ptrdiff_t>(from), n,
              array->real<float>().begin());
  if (complex) {
    std::copy_n(history.imag.begin() + static_cast<std::ptrdiff_t>(from), n,
                array->imag<float>().begin());
  }
  return array;
}

// The inverse of historyArray: a group's columns back into the whole history.
void putColumns(History& history, IndexRange range, const zq::Array& array) {
  const bool complex = !history.imag.empty();
  const std::uint64_t n = history.rows * range.count;
  if (array.elementCount() != n || (n > 0 && array.isComplex() != complex)) {
    throw std::logic_error("the plug-in returned a history of another shape or complexity");
  }
  if (n == 0) return;
  const auto to = static_cast<std::ptrdiff_t>(range.first * history.rows);
  std::ranges::copy(array.real<float>(), history.real.begin() + to);
  if (complex) std::ranges::copy(array.imag<float>(), history.imag.begin() + to);
}

}  // namespace

std::vector<IndexRange> splitEvenly(std::uint64_t total, std::uint64_t most) {
  const std::uint64_t groups = std::min(total, std::max<std::uint64_t>(most, 1));
  std::vector<IndexRange> ranges;
  for (std::uint64_t g = 0, first = 0; g < groups; ++g) {
    const std::uint64_t count = total / groups + (g < total % groups ? 1 : 0);
    ranges.push_back({first, count});
    first += count;
  }
  return ranges;
}

std::vector<IndexRange> splitChannels(std::uint64_t channels, std::uint64_t most,
                                      bool wholeLanes) {
  const std::uint64_t threads = std::max<std::uint64_t>(most, 1);
  if (channels < kLaneChannels * threads && !(wholeLanes && channels > threads)) {
    return splitEvenly(channels, most);
  }
  const std::uint64_t lanes = (channels + kLaneChannels - 1) / kLaneChannels;
  std::vector<IndexRange> ranges;
  for (const IndexRange& share : splitEvenly(lanes, most)) {
    const std::uint64_t first = share.first * kLaneChannels;
    ranges.push_back({first, std::min(channels, first + share.count * kLaneChannels) - first});
  }
  return ranges;
}

bool prefersWholeLanes(const FilterSetup& setup) {
  if (setup.sections.empty() || setup.complexOutput()) return false;
  return std::ranges::all_of(setup.sections, [](const Section& s) { return s.a.size() >= 4; });
}

// Watching, where a processor is left over besides every busy thread. With
// every processor taken, watching takes time from the threads that have
// work; with one to spare, it saves the wake-up of each step.
namespace {
std::chrono::microseconds watchingTime(std::uint64_t busyThreads) {
  return busyThreads < std::thread::hardware_concurrency() ? kWatchBeforeSleeping
                                                           : std::chrono::microseconds(0);
}
}  // namespace

ChannelGroups::ChannelGroups(const zq::Plugin& plugin, const FilterState& start,
                             std::uint64_t mostGroups, std::uint64_t busyBeside)
    : plugin_(plugin),
      setup_(start.setup),
      framesFiltered_(start.framesFiltered),
      groups_(groupsFor(start, mostGroups)),
      watch_(watchingTime(groups_.size() + busyBeside)),
      helpers_(std::max<std::size_t>(groups_.size(), 1) - 1, watch_) {}

std::vector<ChannelGroups::Group> ChannelGroups::groupsFor(const FilterState& start,
                                                           std::uint64_t mostGroups) {
  const FilterSetup& setup = start.setup;
  std::vector<Group> groups;
  for (const IndexRange& range :
       splitChannels(setup.channels, mostGroups, prefersWholeLanes(setup))) {
    // Each group has its own copy of everything its calls read.
    Group& group = groups.emplace_back();
    group.channels = range;
    for (std::size_t k = 0; k < setup.sections.size(); ++k) {
      const SectionState& memory = start.sections[k];
      group.sections.push_back({coefficientArray(setup.sections[k].b),
                                coefficientArray(setup.sections[k].a), nullptr,
                                historyArray(memory.inputHistory, range),
                                historyArray(memory.outputHistory, range),
                                zq::Array::createDoubleScalar(memory.inputPosition),
                                zq::Array::createDoubleScalar(memory.outputPosition)});
    }
  }
  return groups;
}

std::uint64_t ChannelGroups::widestGroup() const {
  std::uint64_t widest = 0;
  for (const Group& group : groups_) widest = std::max(widest, group.channels.count);
  return widest;
}

void ChannelGroups::load(std::size_t slot, std::uint64_t frames, std::span<const float> input) {
  const bool complex = setup_.complexSignal;
  for (Group& group : groups_) {
    zq::ArrayPtr& block = group.blocks[slot];
    if (!block || block->dims()[0] != frames) {
      const std::array<std::uint64_t, 2> dims{frames, group.channels.count};
      // Every frame of the block is moved in below.
      block = zq::Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims,
                                zq::Fill::unspecified);
    }
  }
  // Frames are moved in and out of the groups by stretches of frames, not by
  // groups: threads writing to the same frames would contend for the same
  // cache lines.
  const std::vector<IndexRange> stretches = splitEvenly(frames, groups_.size());
  const std::uint64_t stride = complex ? 2 * setup_.channels : setup_.channels;
  onEveryThread([&](std::size_t t) {
    if (t >= stretches.size()) return;
    for (Group& group : groups_) {
      const FrameTile tile{stretches[t].first, stretches[t].count, stride, group.channels.first,
                           group.channels.count, frames};
      zq::Array& block = *group.blocks[slot];
      if (complex) {
        pairFramesToColumns(tile, input.data(), block.real<float>().data(),
                            block.imag<float>().data());
      } else {
        framesToColumns(tile, input.data(), block.real<float>().data());
      }
    }
  });
}

void ChannelGroups::run(std::size_t slot) {
  onEveryThread([&](std::size_t g) { callGroup(groups_[g], slot); });
  framesFiltered_ += groups_.front().filtered[slot]->dims()[0];
}

std::uint64_t ChannelGroups::store(std::size_t slot, std::span<float> output) {
  const bool complex = setup_.complexOutput();
  const std::uint64_t frames = groups_.front().filtered[slot]->dims()[0];
  const std::vector<IndexRange> stretches = splitEvenly(frames, groups_.size());
  const std::uint64_t stride = complex ? 2 * setup_.channels : setup_.channels;
  std::vector<std::uint64_t> nonFinite(stretches.size());
  onEveryThread([&](std::size_t t) {
    if (t >= stretches.size()) return;
    for (const Group& group : groups_) {
      const FrameTile tile{stretches[t].first, stretches[t].count, stride, group.channels.first,
                           group.channels.count, frames};
      const zq::Array& y = *group.filtered[slot];
      if (complex) {
        columnsToPairFrames(tile, y.real<float>().data(), y.imag<float>().data(), output.data());
      } else {
        columnsToFrames(tile, y.real<float>().data(), output.data());
      }
    }
    // Counted while the stretch is still in this thread's cache.
    nonFinite[t] = nonFiniteSamples(
        output.subspan(stretches[t].first * stride, stretches[t].count * stride), complex);
  });
  return std::accumulate(nonFinite.begin(), nonFinite.end(), std::uint64_t{0});
}

void ChannelGroups::onEveryThread(const std::function<void(std::size_t)>& task) {
  std::vector<std::future<void>> others;
  for (std::size_t t = 1; t < groups_.size(); ++t) {
    others.push_back(helpers_.submit([&task, t] { task(t); }));
  }
  std::exception_ptr error;
  try {
    task(0);
  } catch (...) {
    error = std::current_exception();
  }
  // Every task is done with what it uses before any error leaves.
  for (const std::future<void>& other : others) helpers_.wait(other);
  if (error) std::rethrow_exception(error);
  for (std::future<void>& other : others) other.get();
}

void ChannelGroups::callGroup(Group& group, std::size_t slot) const {
  zq::ArrayPtr signal = std::move(group.blocks[slot]);
  for (std::size_t k = 0; k < group.sections.size(); ++k) {
    zq::FilterInputs& section = group.sections[k];
    section.signal = std::move(signal);
    zq::FilterOutputs result = section.filter(plugin_);
    const zq::Array& y = *result.signal;
    if (y.isComplex() != setup_.complexThrough(k) ||
        y.elementCount() != section.signal->elementCount()) {
      throw std::logic_error("the plug-in returned a signal of another shape or complexity");
    }
    signal = std::move(result.signal);
    result.carryInto(section);
  }
  // The block goes back to its slot, to be loaded again.
  group.blocks[slot] = std::move(group.sections.front().signal);
  group.filtered[slot] = std::move(signal);
}

FilterState ChannelGroups::state() const {
  FilterState whole = restingState(setup_);
  whole.framesFiltered = framesFiltered_;
  for (std::size_t k = 0; k < whole.sections.size(); ++k) {
    SectionState& memory = whole.sections[k];
    memory.inputPosition = zq::positionOf(*groups_[0].sections[k].inputPosition);
    memory.outputPosition = zq::positionOf(*groups_[0].sections[k].outputPosition);
    for (const Group& group : groups_) {
      const zq::FilterInputs& section = group.sections[k];
      if (zq::positionOf(*section.inputPosition) != memory.inputPosition ||
          zq::positionOf(*section.outputPosition) != memory.outputPosition) {
        throw std::logic_error("the channel groups' positions disagree");
      }
      putColumns(memory.inputHistory, group.channels, *section.inputHistory);
      putColumns(memory.outputHistory, group.channels, *section.outputHistory);
    }
  }
  return whole;
}

}  // namespace sfilter::cli
