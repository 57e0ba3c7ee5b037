#include "engine/calls/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/calls/processors.h"
#include "engine/calls/spin_wait.h"

namespace sfilter {
namespace {

using Clock = std::chrono::steady_clock;

// One caller's tasks. Lives on the caller's stack until `finished` reaches
// `count`; helpers take indices from `next` while it is below `count`.
struct Batch {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  // Tasks returned. Helpers count theirs under the pool's mutex, so that one
  // that finishes the batch knows whether its caller sleeps; the caller may
  // watch it without the mutex and return the moment it reaches `count`.
  std::atomic<std::size_t> finished{0};
  bool callerSleeping = false;  // under the pool's mutex
  NextBatch following = NextBatch::soon;  // when the caller's next batch comes
  std::vector<std::exception_ptr> errors;  // by task; each written by the thread that ran it
};

// A thread past this many helpers is never started, whatever callers ask for.
constexpr std::size_t kMostHelpers = 1024;

void runOne(Batch& batch, std::size_t i) {
  try {
    (*batch.task)(i);
  } catch (...) {
    batch.errors[i] = std::current_exception();
  }
}

class Pool {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& task, NextBatch next) {
    Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.following = next;
    batch.errors.resize(count);
    if (count > 1) {
      bool wake = false;
      {
        const std::lock_guard lock(mutex_);
        {
          const std::unique_lock queue(queueMutex_);
          queue_.push_back(&batch);
        }
        // A helper for each task but the caller's, from those not busy with
        // other batches' tasks; a busy one comes to this batch when it is
        // done, and the caller takes its own tasks meanwhile.
        while (helpers_ - busy_.load(std::memory_order_relaxed) < count - 1 &&
               helpers_ < kMostHelpers) {
          startHelper();
        }
        // Sequentially consistent with a helper's count of itself as
        // sleeping and its look at batches_ after: either this thread sees it
        // asleep and wakes it, or it sees this batch and does not sleep.
        batches_.fetch_add(1, std::memory_order_seq_cst);
        // Helpers watching for work take it without being woken, and waking
        // costs this thread time.
        const std::size_t sleeping = sleeping_.load(std::memory_order_seq_cst);
        const std::size_t watching = helpers_ - busy_.load(std::memory_order_relaxed) - sleeping;
        wake = sleeping > 0 && watching < count - 1;
      }
      // Every sleeper at once, in one system call: woken one after another,
      // the last would start a wake-up's latency after the first for each
      // before it. A woken helper takes its task without the pool's mutex
      // (under the queue's shared lock), so they do not queue for it either;
      // one woken beyond the batch's tasks finds none and sleeps again.
      if (wake) batches_.notify_all();
    }
    const auto began = Clock::now();
    std::size_t ran = 0;
    for (std::size_t i; (i = batch.next.fetch_add(1)) < count;) {
      runOne(batch, i);
      ++ran;
    }
    if (count > 1) {
      {
        const std::lock_guard lock(mutex_);
        batch.finished.fetch_add(ran, std::memory_order_acq_rel);
      }
      {
        // Nothing is left to take from it; helpers that took a task of it
        // are counted in `finished` once done.
        const std::unique_lock queue(queueMutex_);
        std::erase(queue_, &batch);
      }
      const auto finished = [&] {
        return batch.finished.load(std::memory_order_acquire) == count;
      };
      if (!watchFor(finished, watchAfter(Clock::now() - began, processorLeftOver()))) {
        std::unique_lock lock(mutex_);
        batch.callerSleeping = true;
        done_.wait(lock, finished);
      }
    }
    for (const std::exception_ptr& error : batch.errors) {
      if (error) std::rethrow_exception(error);
    }
  }

  std::size_t helpers() {
    const std::lock_guard lock(mutex_);
    return helpers_;
  }

 private:
  // Whether a thread more could watch without taking a turn from one with
  // work: the pool's threads working or watching, and the callers, leave a
  // processor free.
  bool processorLeftOver() const {
    return awake_.load(std::memory_order_relaxed) + 1 < usableProcessors();
  }

  void startHelper() {
    ++helpers_;
    std::thread([this] { serve(); }).detach();
  }

  // A task of a queued batch, taken: its batch, or none.
  Batch* take(std::size_t& i) {
    const std::shared_lock queue(queueMutex_);
    for (Batch* candidate : queue_) {
      i = candidate->next.fetch_add(1);
      if (i < candidate->count) {
        busy_.fetch_add(1, std::memory_order_relaxed);
        return candidate;
      }
    }
    return nullptr;
  }

  void serve() {
    awake_.fetch_add(1, std::memory_order_relaxed);
    std::chrono::nanoseconds lastWork{0};
    int missed = 0;  // watches in a row that saw no batch (spin_wait.h)
    for (;;) {
      // Read before the queue: a batch queued after it changes it, so that
      // this thread does not sleep through that batch's wake-up.
      const std::uint32_t seen = batches_.load(std::memory_order_acquire);
      std::size_t i = 0;
      Batch* batch = take(i);
      if (batch == nullptr) {
        // Batches often come in quick succession: watch for the next one for
        // a while, then sleep until a caller wakes this thread.
        const auto arrived = [&] { return batches_.load(std::memory_order_seq_cst) != seen; };
        const std::chrono::nanoseconds watch = watchAfter(lastWork, processorLeftOver(), missed);
        lastWork = std::chrono::nanoseconds(0);  // one watch per task
        if (watchFor(arrived, watch)) {
          missed = 0;
        } else {
          missed = std::min(missed + 1, kMostMissedWatches);
          sleeping_.fetch_add(1, std::memory_order_seq_cst);
          awake_.fetch_sub(1, std::memory_order_relaxed);
          const auto slept = Clock::now();
          while (!arrived()) batches_.wait(seen, std::memory_order_seq_cst);
          if (Clock::now() - slept < kWatchBeforeSleeping) missed = 0;
          awake_.fetch_add(1, std::memory_order_relaxed);
          sleeping_.fetch_sub(1, std::memory_order_relaxed);
        }
        continue;
      }
      const auto began = Clock::now();
      runOne(*batch, i);
      lastWork += Clock::now() - began;
      const std::lock_guard lock(mutex_);
      busy_.fetch_sub(1, std::memory_order_relaxed);
      // Read before the count: once it is complete the caller, watching
      // without the mutex, may return and its batch be gone. A batch whose
      // next comes later leaves nothing worth watching for.
      if (batch->following == NextBatch::later) lastWork = std::chrono::nanoseconds(0);
      const bool callerSleeping = batch->callerSleeping;
      const std::size_t count = batch->count;
      if (batch->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count && callerSleeping) {
        done_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;  // callers: a batch may be finished
  // The queue: shared by helpers taking tasks, so that helpers woken
  // together take theirs together; its own for callers adding or removing
  // a batch.
  std::shared_mutex queueMutex_;
  std::vector<Batch*> queue_;     // batches that may still have tasks to take
  std::size_t helpers_ = 0;       // under mutex_
  std::atomic<std::size_t> busy_{0};      // helpers running a task
  std::atomic<std::size_t> sleeping_{0};  // helpers waiting on batches_
  // Batches ever queued (modulo 2^32): what helpers watch for, and wait on
  // to sleep. Changes under mutex_.
  std::atomic<std::uint32_t> batches_{0};
  // Helpers not sleeping: working or watching.
  std::atomic<std::uint32_t> awake_{0};
};

std::atomic<Pool*> current{nullptr};

// Never destroyed: detached helpers wait on it until the process ends. In
// a forked child the parent's pool (its helpers, its mutex that one of them
// may have held, other threads' batches) is left as it was, and a new one
// serves the child.
Pool& pool() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { current.store(new Pool, std::memory_order_release); });
    current.store(new Pool, std::memory_order_release);
    return true;
  }();
  (void)registered;
  return *current.load(std::memory_order_acquire);
}

}  // namespace

void runTasks(std::size_t count, const std::function<void(std::size_t)>& task, NextBatch next) {
  if (count == 0) return;
  pool().run(count, task, next);
}

std::size_t helperThreads() { return pool().helpers(); }

}  // namespace sfilter
