#include "engine/calls/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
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
      std::size_t wake = 0;
      {
        const std::lock_guard lock(mutex_);
        queue_.push_back(&batch);
        // A helper for each task but the caller's, from those not busy with
        // other batches' tasks; a busy one comes to this batch when it is
        // done, and the caller takes its own tasks meanwhile.
        while (helpers_ - busy_ < count - 1 && helpers_ < kMostHelpers) startHelper();
        batches_.fetch_add(1, std::memory_order_release);
        // Helpers watching for work take it without being woken, and waking
        // costs this thread time.
        const std::size_t watching = helpers_ - busy_ - sleeping_;
        wake = std::min(sleeping_, count - 1 - std::min(count - 1, watching));
      }
      // Every sleeper at once, in one system call: woken one at a time, the
      // last would start only after this thread had made a call for each
      // before it. Helpers woken beyond the batch's tasks find none and
      // sleep again.
      if (wake > 1) {
        wake_.notify_all();
      } else if (wake == 1) {
        wake_.notify_one();
      }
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
        std::erase(queue_, &batch);  // nothing is left to take from it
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

  void serve() {
    std::unique_lock lock(mutex_);
    awake_.fetch_add(1, std::memory_order_relaxed);
    std::chrono::nanoseconds lastWork{0};
    int missed = 0;  // watches in a row that saw no batch (spin_wait.h)
    for (;;) {
      Batch* batch = nullptr;
      std::size_t i = 0;
      for (Batch* candidate : queue_) {
        i = candidate->next.fetch_add(1);
        if (i < candidate->count) {
          batch = candidate;
          break;
        }
      }
      if (batch == nullptr) {
        // Batches often come in quick succession: watch for the next one for
        // a while, then sleep until a caller wakes this thread.
        const std::uint64_t seen = batches_.load(std::memory_order_relaxed);
        const auto arrived = [&] { return batches_.load(std::memory_order_acquire) != seen; };
        const std::chrono::nanoseconds watch = watchAfter(lastWork, processorLeftOver(), missed);
        lastWork = std::chrono::nanoseconds(0);  // one watch per task
        lock.unlock();
        const bool watched = watchFor(arrived, watch);
        lock.lock();
        if (watched) {
          missed = 0;
        } else if (!arrived()) {
          missed = std::min(missed + 1, kMostMissedWatches);
          ++sleeping_;
          awake_.fetch_sub(1, std::memory_order_relaxed);
          const auto slept = Clock::now();
          wake_.wait(lock, arrived);
          if (Clock::now() - slept < kWatchBeforeSleeping) missed = 0;
          awake_.fetch_add(1, std::memory_order_relaxed);
          --sleeping_;
        }
        continue;
      }
      ++busy_;
      lock.unlock();
      const auto began = Clock::now();
      runOne(*batch, i);
      lastWork += Clock::now() - began;
      lock.lock();
      --busy_;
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
  std::condition_variable wake_;  // helpers: a batch has tasks
  std::condition_variable done_;  // callers: a batch may be finished
  std::vector<Batch*> queue_;     // batches that may still have tasks to take
  std::size_t helpers_ = 0;       // the rest under mutex_ too
  std::size_t busy_ = 0;          // helpers running a task
  std::size_t sleeping_ = 0;      // helpers waiting on wake_
  // Batches ever queued: what helpers watch for. Changes under mutex_.
  std::atomic<std::uint64_t> batches_{0};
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
