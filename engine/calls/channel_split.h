// How one filter call is cut into plug-in calls: its channels into groups,
// one group to a thread, and each group's samples into blocks of rows.
// Channels are independent and every group starts from the same positions,
// so the result does not depend on the cut; only the time does.
//
// What the kernels make of a group (numerics/lanes/channel_loop.h): a group
// of channels goes in registers of kLaneChannels lanes, and one register
// takes about as long as the chain of each sample, however many of its
// lanes are used, so a group of five channels costs what eight do. One
// channel alone, or two or three of a short filter, run a cheaper way of
// their own. A group narrower than a lane therefore only pays when it is
// that narrow; otherwise groups are whole lanes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "numerics/lane_channels.h"

namespace sfilter {

// Channels [first, first + count), or rows.
struct IndexRange {
  std::uint64_t first;
  std::uint64_t count;
};

// [0, total) in at most `most` ranges, in order, none empty, their sizes
// differing by at most one.
std::vector<IndexRange> splitEvenly(std::uint64_t total, std::uint64_t most);

// Whether a real section of nb numerator and na denominator coefficients
// takes the kernels' side-by-side path for two or three channels (a
// first-order section or a biquad: numerics/lanes/channel_loop.h,
// sideBySide); through longer ones, two or three channels cost a register
// of lanes, as many as fill it do.
inline constexpr bool sideBySideSection(std::uint64_t nb, std::uint64_t na) {
  return nb <= 3 && (na == 2 || na == 3);
}

// One filter call as the split rule sees it: `rows` samples of `channels`
// channels through sections whose coefficient counts are `coefficients`
// (nb + na of each section, in order), complex when any input is;
// `sideBySide` when the call is real and every section is
// sideBySideSection.
struct CallShape {
  std::uint64_t rows = 0;
  std::uint64_t channels = 0;
  std::span<const std::uint64_t> coefficients;
  bool complex = false;
  bool sideBySide = false;
};

// Work a call needs before it is split at all, in multiply-adds (a
// sample's nb + na of every section, four times as many complex): below it,
// waking and joining a second thread, and the split call's copying of its
// blocks, cost more than they save. About two thirds of a millisecond on
// one thread: splitting less lost to one thread, on a virtual machine whose
// every wake took tens of microseconds.
inline constexpr std::uint64_t kWorkToSplit = std::uint64_t{2} << 20;
// Work each thread of a split call is given at least. Less than the first
// split needs: the threads are woken one after another while the first
// ones already work, so each further thread costs less than the second
// (64 channels x 2^14 samples of a biquad ran fastest as 8 groups, not 4).
inline constexpr std::uint64_t kWorkPerThread = std::uint64_t{1} << 19;
// Rows from which a group of one to three channels on a thread of its own
// gains over a whole lane on one thread: shorter, the threads' start and
// end outweigh it.
inline constexpr std::uint64_t kRowsForNarrowGroups = std::uint64_t{1} << 16;
// The most channels one of the kernels' cheaper narrow paths takes: one
// channel alone, or two or three side by side (CallShape::sideBySide).
inline constexpr std::uint64_t kNarrowGroupChannels = 3;
// What a block must hold for filtering it along its length to pay
// (speculationPays), measured on one thread's lanes against the sequential
// call. The probe, the chunks' guessed states and the checks at their
// boundaries cost about the same whatever the filter, while the sequential
// call costs its multiply-adds: a block needs kWorkForSpeculation of them
// over a channel's rows (rowWork each), so that a first-order filter needs
// 2^15 rows and a biquad 2^14.4 (a second or third channel side by side
// adds little to the sequential call, and as much to the probe and the
// checks as to the chunks). And each chunk runs a warm-up that grows with
// the filter's order before its guess is exact, so a block needs
// kRowsPerRowWork rows for each multiply-add of a row (a fifth-order
// filter, 12 of them, lost at 2^14 rows and gained from 2^16; a complex
// filter's four times as many weigh alike, erring long). Together they ask
// for 2^14 rows at least.
inline constexpr std::uint64_t kWorkForSpeculation = std::uint64_t{1} << 17;
inline constexpr std::uint64_t kRowsPerRowWork = std::uint64_t{1} << 11;
// Rows of a block filtered along its length from which it takes more than
// one thread's lanes, and the rows that pay for each thread from there: a
// thread's share shorter than this costs more in its wake-up and its
// chunks' warm-ups than it saves.
inline constexpr std::uint64_t kRowsForSpeculationThreads = std::uint64_t{1} << 19;
inline constexpr std::uint64_t kRowsPerSpeculationThread = std::uint64_t{1} << 17;

// [0, shape.channels) in groups, in order, none empty, at most `most` of
// them (at least one). With `choose`, fewer when the call's work does not
// pay for more threads (kWorkToSplit, kWorkPerThread), and no more than it takes to make
// the widest group as narrow as that many threads would (16 channels on
// 15 threads: 8 groups of 2, not 2 and 14 of 1); else up to `most`, as
// asked. Each
// group is a multiple of kLaneChannels wide but the last, as even as that
// allows, unless every group can be one channel wide (kNarrowGroupChannels
// when shape.sideBySide) or less and
// the rows are long enough for that to pay (kRowsForNarrowGroups), or there
// are more threads asked for than lanes with `choose` false: then as even
// as they can be.
std::vector<IndexRange> channelGroups(const CallShape& shape, std::uint64_t most, bool choose);

// Multiply-adds of one channel's sample through every section: nb + na of
// each (`coefficients`, as CallShape's), four times as many complex, at
// least one.
std::uint64_t rowWork(std::span<const std::uint64_t> coefficients, bool complex);

// Whether a block of `rows` rows of a group `width` channels wide, each row
// of a channel `rowWork` multiply-adds (rowWork()), pays for being filtered
// along its length on `threads` threads (engine/calls/speculative_calls.h):
// when the group leaves lanes of those threads idle, two chunks of each
// channel at least, the block holds enough work for the lanes to win back
// their fixed cost (kWorkForSpeculation), and it is long beside the
// chunks' warm-ups (kRowsPerRowWork).
bool speculationPays(std::uint64_t rows, std::uint64_t width, std::uint64_t threads,
                     std::uint64_t rowWork);
// The threads such a block takes of the `threads` it may use: one below
// kRowsForSpeculationThreads rows, from there one for every
// kRowsPerSpeculationThread rows.
std::uint64_t speculationThreads(std::uint64_t rows, std::uint64_t threads);

// Whether the rule keeps a call of this shape whose threads are left to it
// (channelGroups with `choose`) as one plug-in call on the calling thread,
// however many processors there are: too little work to split
// (kWorkToSplit), no more rows than one block (blockRows), and no gain in
// filtering it along its length on one thread's lanes (speculationPays).
// One test of the call's size, made before any other planning, so that a
// small call costs the same with its threads left to the rule as on one.
bool staysWhole(const CallShape& shape);

// Many channels beyond their groups: when `groups` groups of whole
// registers of lanes (`width` channels, kLaneChannels or more) leave some of
// the `threads` idle (64 channels are 8 groups of 8 lanes, on 15 threads),
// each group is filtered along its length as well, on the threads this
// returns (1: not cut). As many as share the threads out, a few more than
// there are (kMostThreadsOver) where that gives each group one more: a
// group's time is its share's, so one thread too many costs a fraction of
// a share while one too few leaves the group twice as long; every thread
// keeps kRowsPerSpeculationThread rows at least (shorter, the probe and the
// warm-ups cost what the cut gains: 8 groups of 8 channels of 2^16 rows of
// an nb = na = 9 filter ran no faster cut in two) and each channel two
// chunks.
inline constexpr std::uint64_t kMostThreadsOver = 8;  // one thread over for each 8
std::uint64_t threadsBeyondGroups(std::uint64_t rows, std::uint64_t width, std::uint64_t groups,
                                  std::uint64_t threads);

// Rows of each plug-in call of a group `width` channels wide, when a call
// is cut into `groups` groups: the buffers of a call stay in the core's
// caches from one step to the next instead of streaming through memory.
std::uint64_t blockRows(std::uint64_t groups, std::uint64_t width, bool complex);

}  // namespace sfilter
