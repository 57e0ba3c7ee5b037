#include "engine/calls/channel_split.h"

#include <algorithm>
#include <numeric>

namespace sfilter {
namespace {

// Rows of a call cut into several groups: much longer blocks of many
// channels (64 x 8192, four buffers of 2 MiB) overflow a core's cache.
constexpr std::uint64_t kSplitBlockRows = 4096;
// A group filtered alone gets blocks of at least this many rows and this
// many samples, so that a narrow one does not pay a call's fixed cost too
// often.
constexpr std::uint64_t kAloneBlockRows = 1024;
constexpr std::uint64_t kAloneBlockSamples = std::uint64_t{1} << 17;

std::uint64_t workOf(const CallShape& shape) {
  const std::uint64_t perSample = rowWork(shape.coefficients, shape.complex);
  // Saturating: a huge call takes every thread anyway.
  std::uint64_t samples = 0, work = 0;
  if (__builtin_mul_overflow(shape.rows, shape.channels, &samples) ||
      __builtin_mul_overflow(samples, perSample, &work)) {
    return UINT64_MAX;
  }
  return work;
}

std::vector<IndexRange> wholeLanes(std::uint64_t channels, std::uint64_t groups) {
  const std::uint64_t lanes = (channels + kLaneChannels - 1) / kLaneChannels;
  std::vector<IndexRange> ranges;
  for (const IndexRange& share : splitEvenly(lanes, groups)) {
    const std::uint64_t first = share.first * kLaneChannels;
    ranges.push_back({first, std::min(channels, first + share.count * kLaneChannels) - first});
  }
  return ranges;
}

// The fewest groups of `units` whose widest is as narrow as `most` groups
// make it: the call takes as long on them (its widest group's time), and
// each thread fewer is one less to wake and to wait for.
std::uint64_t fewestAsNarrow(std::uint64_t units, std::uint64_t most) {
  const std::uint64_t widest = (units + most - 1) / most;
  return (units + widest - 1) / widest;
}

// Whether a call of so few channels is filtered along its length on one
// thread's lanes with every channel in several of them (a block too short
// for more threads, kRowsForSpeculationThreads): narrow groups on threads
// of their own would each pay the probe and the chunks' warm-ups again, and
// the wait for a helper to wake, for no lane the one group leaves idle.
bool alongOnOneThread(const CallShape& shape) {
  constexpr std::uint64_t kChunksPerChannel = 4;
  return kChunksPerChannel * shape.channels <= kLaneChannels &&
         shape.rows < kRowsForSpeculationThreads &&
         speculationPays(shape.rows, shape.channels, 1,
                         rowWork(shape.coefficients, shape.complex));
}

}  // namespace

std::uint64_t rowWork(std::span<const std::uint64_t> coefficients, bool complex) {
  return std::max<std::uint64_t>(
             1, std::accumulate(coefficients.begin(), coefficients.end(), std::uint64_t{0})) *
         (complex ? 4 : 1);
}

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

std::vector<IndexRange> channelGroups(const CallShape& shape, std::uint64_t most, bool choose) {
  const std::uint64_t channels = shape.channels;
  if (channels == 0) return {{0, 0}};
  std::uint64_t threads = std::min(std::max<std::uint64_t>(most, 1), channels);
  if (choose) {
    const std::uint64_t work = workOf(shape);
    threads = work < kWorkToSplit ? 1 : std::clamp<std::uint64_t>(work / kWorkPerThread, 1, threads);
  }
  const std::uint64_t lanes = (channels + kLaneChannels - 1) / kLaneChannels;
  if (threads <= lanes) return wholeLanes(channels, choose ? fewestAsNarrow(lanes, threads) : threads);
  // More threads than lanes: narrower groups pay only on the kernels'
  // narrow paths, over rows long enough.
  const std::uint64_t narrowest = shape.sideBySide && !shape.complex ? kNarrowGroupChannels : 1;
  const bool narrowPays = (channels + threads - 1) / threads <= narrowest &&
                          shape.rows >= kRowsForNarrowGroups;
  // Asked for: as many groups as threads, except that a real filter without
  // the side-by-side path (a section of third order or more) keeps whole
  // lanes, whose chain is long enough that a lane's channels cost little
  // beside it: fewer threads to wake for the same widest group's time.
  if (!choose) {
    return !shape.sideBySide && !shape.complex ? wholeLanes(channels, lanes)
                                               : splitEvenly(channels, threads);
  }
  if (narrowPays && !alongOnOneThread(shape)) {
    return splitEvenly(channels, fewestAsNarrow(channels, threads));
  }
  return wholeLanes(channels, lanes);
}

std::uint64_t speculationThreads(std::uint64_t rows, std::uint64_t threads) {
  if (rows < kRowsForSpeculationThreads) return 1;
  return std::clamp<std::uint64_t>(rows / kRowsPerSpeculationThread, 1,
                                   std::max<std::uint64_t>(threads, 1));
}

std::uint64_t threadsBeyondGroups(std::uint64_t rows, std::uint64_t width, std::uint64_t groups,
                                  std::uint64_t threads) {
  if (width < kLaneChannels || groups == 0 || groups >= threads ||
      rows < 2 * kRowsPerSpeculationThread) {
    return 1;
  }
  std::uint64_t each = (threads + groups - 1) / groups;
  while (each > 1 && each * groups > threads + threads / kMostThreadsOver) --each;
  each = std::min(each, rows / kRowsPerSpeculationThread);
  return 2 * width <= kLaneChannels * each ? each : 1;
}

bool speculationPays(std::uint64_t rows, std::uint64_t width, std::uint64_t threads,
                     std::uint64_t rowWork) {
  rowWork = std::max<std::uint64_t>(rowWork, 1);
  if (width == 0 || 2 * width > kLaneChannels * speculationThreads(rows, threads) ||
      rows / kRowsPerRowWork < rowWork) {
    return false;
  }
  // rows x rowWork against the work needed, without overflow.
  return rows >= (kWorkForSpeculation + rowWork - 1) / rowWork;
}

bool staysWhole(const CallShape& shape) {
  if (workOf(shape) >= kWorkToSplit) return false;
  // The commonest small call is settled here: no block is shorter, and no
  // block this short is filtered along its length.
  static_assert(kAloneBlockRows < kRowsPerRowWork);
  if (shape.rows <= kAloneBlockRows) return true;
  return shape.rows <= blockRows(1, shape.channels, shape.complex) &&
         !speculationPays(shape.rows, shape.channels, 1, rowWork(shape.coefficients, shape.complex));
}

std::uint64_t blockRows(std::uint64_t groups, std::uint64_t width, bool complex) {
  if (groups <= 1) return std::max(kAloneBlockRows, kAloneBlockSamples / std::max<std::uint64_t>(width, 1));
  // One real channel a group: its blocks are read and written in place.
  if (width == 1 && !complex) return kAloneBlockSamples;
  return kSplitBlockRows;
}

}  // namespace sfilter
