// The worker pool's wake-up: helpers asleep are all woken for one batch, at
// once, with none of its tasks waiting on another's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/calls/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a batch of `count` tasks that each wait for all of them to have
// begun: it finishes only when every task is on a thread of its own at
// once. False when some task waited in vain (a helper asleep through the
// batch's wake-up) for much longer than any wake-up takes.
bool allAtOnce(std::size_t count, sfilter::NextBatch next) {
  std::atomic<std::size_t> begun{0};
  std::atomic<bool> late{false};
  sfilter::runTasks(count, [&](std::size_t) {
    ++begun;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (begun.load() < count) {
      if (Clock::now() > end) {
        late = true;
        return;
      }
      std::this_thread::yield();
    }
  }, next);
  return !late;
}

TEST(WorkerPool, SleepingHelpersAreAllWokenForOneBatch) {
  for (const sfilter::NextBatch next : {sfilter::NextBatch::later, sfilter::NextBatch::soon}) {
    for (int round = 0; round < 8; ++round) {
      // Longer than any watch: the helpers of the batch before are asleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + round % 2));
      const std::size_t count = 3 + round % 4;
      EXPECT_TRUE(allAtOnce(count, next)) << count << " tasks, round " << round;
    }
  }
}

TEST(WorkerPool, BatchesInQuickSuccessionFromSeveralCallersTakeEveryTask) {
  // Helpers watching, sleeping and being woken while other callers add and
  // remove their batches: every task of every batch runs once.
  std::atomic<std::uint64_t> ran{0};
  std::vector<std::jthread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 40; ++round) {
        sfilter::runTasks(2 + (round + c) % 5, [&](std::size_t) { ++ran; });
        if (round % 8 == c) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  callers.clear();
  std::uint64_t expected = 0;
  for (int c = 0; c < 3; ++c) {
    for (int round = 0; round < 40; ++round) expected += 2 + (round + c) % 5;
  }
  EXPECT_EQ(ran, expected);
}

}  // namespace
