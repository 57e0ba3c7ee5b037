// A fixed set of threads that run tasks handed to them, so that work done
// for every block does not start and stop threads for every block.
#pragma once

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
  explicit WorkerPool(std::size_t threads);
  // Runs what is still queued, then joins the threads: whatever a task
  // refers to must outlive the pool.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The future holds the task's exception, if it throws.
  std::future<void> submit(std::function<void()> task);

 private:
  void serve();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: started once the rest exists
};

}  // namespace sfilter::cli
