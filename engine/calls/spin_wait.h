// Waiting a little before sleeping. A thread that sleeps on a futex and is
// woken by another runs again only after the system has scheduled it, which
// on a virtual machine can take longer than many a block's work, and the
// notifying thread pays for each thread it wakes. Threads that are handed
// work in quick succession therefore watch for it for a while first, and
// sleep only when none comes. Watching burns the processor it runs on, so
// it is bounded twice: never longer than a fraction of the work the thread
// has just done (a thread's processor time stays close to its work's), and
// never while every processor is busy (it would take a turn from a thread
// with work).
#pragma once

#include <algorithm>
#include <chrono>

namespace sfilter {

// The longest watch: about twice the cost of a sleep and a wake, so that
// watching never costs much more than sleeping would have.
inline constexpr std::chrono::microseconds kWatchBeforeSleeping{400};
// The watch after a stretch of work is at most this fraction of it.
inline constexpr int kWorkPerWatch = 4;

// Each watch in a row that ended without work halves the next, and after
// this many the thread sleeps at once: work that comes at a slower pace
// than the watches (a job's filtering, waiting on its reading and writing)
// would have them all burn their processor for nothing. A sleep shorter
// than the longest watch shows that watching would have paid again.
inline constexpr int kMostMissedWatches = 3;

// How long a thread that has just worked for `work` watches before it
// sleeps, after `missed` watches in a row that saw no work: none when
// `processorLeftOver` is false.
inline std::chrono::nanoseconds watchAfter(std::chrono::nanoseconds work, bool processorLeftOver,
                                           int missed = 0) {
  if (!processorLeftOver || missed >= kMostMissedWatches) return std::chrono::nanoseconds(0);
  return std::min<std::chrono::nanoseconds>(kWatchBeforeSleeping, work / kWorkPerWatch) / (1 << missed);
}

// Polls done() for up to `watch`; true as soon as it holds, false when the
// time is up first. The loop has no pause instruction: hypervisors take a
// run of them for a virtual processor spinning on a lock and deschedule it,
// and what is polled here changes within microseconds.
template <class Done>
bool watchFor(const Done& done, std::chrono::nanoseconds watch) {
  if (watch.count() <= 0) return done();
  const auto end = std::chrono::steady_clock::now() + watch;
  for (unsigned polls = 1;; ++polls) {
    if (done()) return true;
    // The clock is read every 64 polls: it costs more than a poll.
    if (polls % 64 == 0 && std::chrono::steady_clock::now() >= end) return done();
  }
}

}  // namespace sfilter
