#include "cli/job/worker_pool.h"

#include <chrono>

#include "engine/calls/spin_wait.h"

namespace sfilter::cli {

WorkerPool::WorkerPool(std::size_t threads, std::chrono::microseconds watch) : watch_(watch) {
  try {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  } catch (...) {
    stop();  // the threads already started would wait for work forever
    throw;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

std::future<void> WorkerPool::submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  bool anyoneSleeping = false;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(packaged));
    queued_.store(queue_.size(), std::memory_order_release);
    anyoneSleeping = sleeping_ > 0;
  }
  // A thread that is watching takes the task without being woken, and
  // waking costs this thread time too.
  if (anyoneSleeping) wake_.notify_one();
  return done;
}

void WorkerPool::serve() {
  for (;;) {
    const bool seen = watchFor(
        [this] {
          return queued_.load(std::memory_order_acquire) != 0 ||
                 stopping_.load(std::memory_order_relaxed);
        },
        watch_);
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) {
        // Another thread took what was seen: watch again, as work is coming.
        if (seen) continue;
        // A submit that finds no thread sleeping does not notify: the count
        // changes under the lock, before the wait looks at the queue.
        ++sleeping_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --sleeping_;
      }
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
    }
    task();
  }
}

void WorkerPool::wait(const std::future<void>& f) const {
  watchFor([&f] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
           watch_);
  f.wait();
}

}  // namespace sfilter::cli
