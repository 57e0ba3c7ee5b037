#include "python/native/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/calls/spin_wait.h"

namespace sfilter::python {
namespace {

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
  // How long its threads watch for work before sleeping: zero for a batch
  // that takes every processor, where a thread watching would take time
  // from one with work.
  std::chrono::microseconds watch{0};
};

// The processors the system has, asked once.
unsigned processors() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// More helpers than this are never started, whatever a caller asks for.
constexpr std::size_t kMostHelpers = 256;

class Pool {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1) {
      task(0);
      return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    if (count < processors()) batch.watch = sfilter::kWatchBeforeSleeping;
    std::size_t wake = 0;
    {
      std::unique_lock lock(mutex_);
      queue_.push_back(&batch);
      // A helper for each task but the caller's. Helpers busy with another
      // caller's batch come to this one when they are done, and the caller
      // takes its own tasks meanwhile: no more threads than the widest batch.
      while (helpers_ < kMostHelpers && helpers_ < count - 1) startHelper();
      batches_.fetch_add(1, std::memory_order_release);
      // Helpers watching for work take it without being woken, and waking
      // costs this thread time.
      wake = std::min(sleeping_, count - 1);
    }
    // One system call wakes them all; a call per helper took longer.
    if (wake == 1) {
      wake_.notify_one();
    } else if (wake > 1) {
      wake_.notify_all();
    }
    std::size_t ran = 0;
    for (std::size_t i; (i = batch.next.fetch_add(1)) < count;) {
      task(i);
      ++ran;
    }
    {
      std::unique_lock lock(mutex_);
      batch.finished.fetch_add(ran, std::memory_order_acq_rel);
      std::erase(queue_, &batch);  // nothing is left to take from it
    }
    const auto finished = [&] { return batch.finished.load(std::memory_order_acquire) == count; };
    if (sfilter::watchFor(finished, batch.watch)) return;
    std::unique_lock lock(mutex_);
    batch.callerSleeping = true;
    done_.wait(lock, finished);
  }

  // In a forked child: the helpers and other threads' batches are not there.
  // The mutex and conditions are made anew, as a thread that no longer exists
  // may have been waiting on them.
  void forgetAfterFork() {
    new (&mutex_) std::mutex;
    new (&wake_) std::condition_variable;
    new (&done_) std::condition_variable;
    new (&queue_) std::vector<Batch*>;  // the parent's copy leaks, once per fork
    helpers_ = 0;
    sleeping_ = 0;
  }

  std::mutex& mutex() { return mutex_; }

 private:
  void startHelper() {
    ++helpers_;
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    std::chrono::microseconds watch{0};  // that of the last batch served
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
        // Calls often come in quick succession: watch for the next batch
        // for a while, then sleep until a caller wakes this thread.
        const std::uint64_t seen = batches_.load(std::memory_order_relaxed);
        const auto arrived = [&] { return batches_.load(std::memory_order_acquire) != seen; };
        lock.unlock();
        const bool watched = sfilter::watchFor(arrived, watch);
        lock.lock();
        if (!watched && !arrived()) {
          ++sleeping_;
          wake_.wait(lock, arrived);
          --sleeping_;
        }
        continue;
      }
      watch = batch->watch;
      lock.unlock();
      (*batch->task)(i);
      lock.lock();
      // Read before the count: once it is complete the caller may be gone.
      const bool callerSleeping = batch->callerSleeping;
      if (batch->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch->count &&
          callerSleeping) {
        done_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // helpers: a batch has tasks
  std::condition_variable done_;  // callers: a batch may be finished
  std::vector<Batch*> queue_;     // batches that may still have tasks to take
  std::size_t helpers_ = 0;
  std::size_t sleeping_ = 0;  // helpers waiting on wake_
  // Batches ever queued: what helpers watch for. Changes under mutex_.
  std::atomic<std::uint64_t> batches_{0};
};

// Never destroyed: detached helpers wait on it until the process ends.
Pool& pool() {
  static Pool* const instance = [] {
    auto* made = new Pool;
    pthread_atfork([] { pool().mutex().lock(); },
                   [] { pool().mutex().unlock(); },
                   [] { pool().forgetAfterFork(); });
    return made;
  }();
  return *instance;
}

}  // namespace

void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  pool().run(count, task);
}

}  // namespace sfilter::python
