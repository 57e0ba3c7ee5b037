// A fixed set of threads that run tasks handed to them, so that work done
// for every block does not start and stop threads for every block. Between
// tasks a thread may watch for the next one for a while before it sleeps
// (cli/job/spin_wait.h): a job hands its threads work several times a block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sfilter::cli {

class WorkerPool {
 public:
  // Each thread watches for work for `watch` before it sleeps, and wait()
  // watches as long: zero where the threads would take processors that
  // other threads need.
  explicit WorkerPool(std::size_t threads,
                      std::chrono::microseconds watch = std::chrono::microseconds(0));
  // Runs what is still queued, then joins the threads: whatever a task
  // refers to must outlive the pool.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The future holds the task's exception, if it throws.
  std::future<void> submit(std::function<void()> task);
  // f.wait(), having watched for f to be ready as the pool's threads watch.
  void wait(const std::future<void>& f) const;

 private:
  void serve();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for threads watching without the lock
  std::atomic<bool> stopping_{false};
  std::size_t sleeping_ = 0;  // threads waiting on wake_, under mutex_
  const std::chrono::microseconds watch_;
  std::vector<std::jthread> threads_;  // last: started once the rest exists
};

}  // namespace sfilter::cli
