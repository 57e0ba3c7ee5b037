#include "cli/job/channel_groups.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

#include "engine/calls/frame_transpose.h"
#include "engine/calls/non_finite_count.h"
#include "engine/text/coefficient_column.h"

namespace sfilter::cli {
namespace {

zq::ArrayPtr historyArray(const History& history, std::uint64_t channels) {
  const bool complex = !history.imag.empty();
  const std::array<std::uint64_t, 2> dims{history.rows, channels};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims);
  std::ranges::copy(history.real, array->real<float>().begin());
  if (complex) std::ranges::copy(history.imag, array->imag<float>().begin());
  return array;
}

History historyOf(const zq::Array& array, bool complex) {
  if (array.classId() != zqSingleClass ||
      (array.elementCount() > 0 && array.isComplex() != complex)) {
    throw std::logic_error("the plug-in returned a history of another class or complexity");
  }
  History history;
  history.rows = array.dims()[0];
  history.real.assign(array.real<float>().begin(), array.real<float>().end());
  if (complex && array.isComplex()) {
    history.imag.assign(array.imag<float>().begin(), array.imag<float>().end());
  }
  return history;
}

std::vector<zq::FilterInputs> sectionInputs(const FilterState& start) {
  std::vector<zq::FilterInputs> sections;
  for (std::size_t k = 0; k < start.setup.sections.size(); ++k) {
    const SectionState& memory = start.sections[k];
    sections.push_back({coefficientColumn(start.setup.sections[k].b),
                        coefficientColumn(start.setup.sections[k].a), nullptr,
                        historyArray(memory.inputHistory, start.setup.channels),
                        historyArray(memory.outputHistory, start.setup.channels),
                        zq::Array::createDoubleScalar(memory.inputPosition),
                        zq::Array::createDoubleScalar(memory.outputPosition)});
  }
  return sections;
}

// A job's filtering step runs beside the reading and the writing of the
// blocks around it, and a step lasts as long as the slowest of the three: a
// thread more for filtering pays only while the filtering is the slowest.
// The filtering threads also move each block's frames into the groups'
// columns and back out, which costs about kMoveWork multiply-adds a sample;
// reading and writing a block take about as long as kJobWorkPerThread of that
// work on one thread. Threads beyond work / kJobWorkPerThread only wait for
// the reading and writing, watching for work and burning processor time.
constexpr std::uint64_t kMoveWork = 24;
constexpr std::uint64_t kJobWorkPerThread = std::uint64_t{15} << 20;

// The threads a block's filtering and moves keep busy while its neighbours
// are read and written (at least one).
std::uint64_t threadsBesideIo(std::uint64_t blockFrames, std::uint64_t channels,
                              std::span<const std::uint64_t> coefficients, bool complex) {
  std::uint64_t perSample = kMoveWork;
  for (const std::uint64_t count : coefficients) perSample += count * (complex ? 4 : 1);
  const std::uint64_t samples = blockFrames * channels;
  if (channels != 0 && samples / channels != blockFrames) return UINT64_MAX;
  if (samples > UINT64_MAX / perSample) return UINT64_MAX;
  return std::max<std::uint64_t>(1, samples * perSample / kJobWorkPerThread);
}

std::vector<std::uint64_t> coefficientCounts(const FilterSetup& setup) {
  std::vector<std::uint64_t> counts;
  for (const Section& section : setup.sections) counts.push_back(section.b.size() + section.a.size());
  return counts;
}

}  // namespace

std::uint64_t jobThreads(const FilterSetup& setup, std::uint64_t blockFrames,
                         std::uint64_t threads, bool chosen) {
  if (!chosen) return threads;
  return std::min(threads, threadsBesideIo(blockFrames, setup.channels, coefficientCounts(setup),
                                           setup.complexOutput()));
}

std::vector<IndexRange> jobGroups(const FilterSetup& setup, std::uint64_t blockFrames,
                                  std::uint64_t threads, bool chosen) {
  const std::vector<std::uint64_t> coefficients = coefficientCounts(setup);
  bool sideBySide = !setup.complexOutput();
  for (const Section& section : setup.sections) {
    sideBySide = sideBySide && sideBySideSection(section.b.size(), section.a.size());
  }
  const CallShape shape{blockFrames, setup.channels, coefficients, setup.complexOutput(),
                        sideBySide};
  if (chosen) {
    threads = jobThreads(setup, blockFrames, threads, chosen);
    // Channels of one lane or fewer: their filtering cannot be shared out
    // without multiplying its cost (each narrower group costs most of a
    // lane), and what further threads gain is their share of the frame
    // moves, which two of them carry. Two groups, as even as the kernels'
    // paths allow (engine/calls/channel_split.h: asked, not chosen).
    if (threads > 1 && setup.channels <= kLaneChannels) return channelGroups(shape, 2, false);
  }
  return channelGroups(shape, threads, chosen);
}

ChannelGroups::ChannelGroups(const zq::Plugin& plugin, const FilterState& start,
                             std::vector<IndexRange> groups, std::uint64_t threads)
    : setup_(start.setup),
      framesAreColumns_(start.setup.channels == 1 && !start.setup.complexSignal &&
                        !start.setup.complexOutput()),
      framesFiltered_(start.framesFiltered),
      calls_(plugin, sectionInputs(start), std::move(groups), threads),
      slots_(calls_.groupCount()) {}

void ChannelGroups::load(std::size_t slot, std::uint64_t frames, std::span<const float> input) {
  const bool complex = setup_.complexSignal;
  if (framesAreColumns_) {
    // Read in place by the calls: `input` stays as it is until the block
    // has been filtered (run() lets go of it).
    const std::array<std::uint64_t, 2> dims{frames, 1};
    slots_.front().blocks[slot] = zq::Array::borrow(zqSingleClass, zqReal, dims, input.data(), nullptr);
    return;
  }
  for (std::size_t g = 0; g < groupCount(); ++g) {
    zq::ArrayPtr& block = slots_[g].blocks[slot];
    if (!block || block->dims()[0] != frames) {
      const std::array<std::uint64_t, 2> dims{frames, calls_.group(g).count};
      // Every frame of the block is moved in below.
      block = zq::Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims,
                                zq::Fill::unspecified);
    }
  }
  // Frames are moved in and out of the groups by stretches of frames, not by
  // groups: threads writing to the same frames would contend for the same
  // cache lines.
  const std::vector<IndexRange> stretches = splitEvenly(frames, groupCount());
  const std::uint64_t stride = complex ? 2 * setup_.channels : setup_.channels;
  calls_.forEachGroup([&](std::size_t t) {
    if (t >= stretches.size()) return;
    for (std::size_t g = 0; g < groupCount(); ++g) {
      const IndexRange channels = calls_.group(g);
      const FrameTile tile{stretches[t].first, stretches[t].count, stride, channels.first,
                           channels.count, frames};
      zq::Array& block = *slots_[g].blocks[slot];
      if (complex) {
        pairFramesToColumns(tile, input.data(), block.real<float>().data(),
                            block.imag<float>().data());
      } else {
        framesToColumns(tile, input.data(), block.real<float>().data());
      }
    }
  });
}

void ChannelGroups::run(std::size_t slot, std::span<float> output) {
  const bool complex = setup_.complexOutput();
  if (framesAreColumns_) {
    Slots& slots = slots_.front();
    const std::uint64_t frames = slots.blocks[slot]->dims()[0];
    zq::CallOptions options;
    if (output.size() >= frames) {
      options.placement = {zqSingleClass, zqReal, {frames, 1}, output.data(), nullptr};
    }
    zq::FilterOutputs y = calls_.filter(0, slots.blocks[slot], options);
    if (y.signal->isComplex() || y.signal->classId() != zqSingleClass) {
      throw std::logic_error("the plug-in returned a signal of another class or complexity");
    }
    // The frames it was lent are the reader's again.
    slots.blocks[slot].reset();
    // Over `output` when the plug-in made it there, else its own.
    slots.filtered[slot] = std::move(y.signal);
    framesFiltered_ += frames;
    return;
  }
  calls_.forEachGroup([&](std::size_t g) {
    zq::ArrayPtr& filtered = slots_[g].filtered[slot];
    const zq::Array& block = *slots_[g].blocks[slot];
    // The output goes into the slot's array of two blocks ago when it has
    // the block's shape: memory made afresh for every call is faulted in and
    // cleared again by each helper thread, which costs more processor time
    // than the filtering of a narrow group.
    zq::CallOptions options;
    if (filtered && std::ranges::equal(filtered->dims(), block.dims()) &&
        filtered->isComplex() == complex) {
      options.placement = {zqSingleClass, complex ? zqComplex : zqReal,
                           {block.dims()[0], block.dims()[1]}, filtered->handle()->realData,
                           complex ? filtered->handle()->imagData : nullptr};
    }
    zq::FilterOutputs y = calls_.filter(g, slots_[g].blocks[slot], options);
    if (y.signal->isComplex() != complex || y.signal->classId() != zqSingleClass) {
      throw std::logic_error("the plug-in returned a signal of another class or complexity");
    }
    if (y.stats.arraysPlaced == 0) filtered = std::move(y.signal);
  });
  framesFiltered_ += slots_.front().filtered[slot]->dims()[0];
}

std::uint64_t ChannelGroups::store(std::size_t slot, std::span<float> output) {
  const bool complex = setup_.complexOutput();
  const std::uint64_t frames = slots_.front().filtered[slot]->dims()[0];
  if (framesAreColumns_) {
    const float* column = slots_.front().filtered[slot]->real<float>().data();
    if (column != output.data()) std::copy_n(column, frames, output.data());
    return nonFiniteSamples(output.first(frames), false);
  }
  const std::vector<IndexRange> stretches = splitEvenly(frames, groupCount());
  const std::uint64_t stride = complex ? 2 * setup_.channels : setup_.channels;
  std::vector<std::uint64_t> nonFinite(stretches.size());
  calls_.forEachGroup([&](std::size_t t) {
    if (t >= stretches.size()) return;
    for (std::size_t g = 0; g < groupCount(); ++g) {
      const IndexRange channels = calls_.group(g);
      const FrameTile tile{stretches[t].first, stretches[t].count, stride, channels.first,
                           channels.count, frames};
      const zq::Array& y = *slots_[g].filtered[slot];
      if (complex) {
        columnsToPairFrames(tile, y.real<float>().data(), y.imag<float>().data(), output.data());
      } else {
        columnsToFrames(tile, y.real<float>().data(), output.data());
      }
    }
    // Counted while the stretch is still in this thread's cache.
    nonFinite[t] = nonFiniteSamples(
        output.subspan(stretches[t].first * stride, stretches[t].count * stride), complex);
  }, NextBatch::later);  // the block's last step: the next load waits on the reading
  return std::accumulate(nonFinite.begin(), nonFinite.end(), std::uint64_t{0});
}

FilterState ChannelGroups::state() const {
  FilterState whole = restingState(setup_);
  whole.framesFiltered = framesFiltered_;
  const std::vector<zq::FilterInputs> sections = calls_.state();
  for (std::size_t k = 0; k < whole.sections.size(); ++k) {
    SectionState& memory = whole.sections[k];
    memory.inputHistory =
        historyOf(*sections[k].inputHistory, !memory.inputHistory.imag.empty());
    memory.outputHistory =
        historyOf(*sections[k].outputHistory, !memory.outputHistory.imag.empty());
    memory.inputPosition = zq::positionOf(*sections[k].inputPosition);
    memory.outputPosition = zq::positionOf(*sections[k].outputPosition);
  }
  return whole;
}

}  // namespace sfilter::cli
