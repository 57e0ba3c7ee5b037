#include "python/native/worker_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace sfilter::python {
namespace {

// One caller's tasks. Lives on the caller's stack until `finished` reaches
// `count`; helpers take indices from `next` while it is below `count`.
struct Batch {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;  // under the pool's mutex
};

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
    {
      std::unique_lock lock(mutex_);
      queue_.push_back(&batch);
      // A helper for each task but the caller's. Helpers busy with another
      // caller's batch come to this one when they are done, and the caller
      // takes its own tasks meanwhile: no more threads than the widest batch.
      while (helpers_ < kMostHelpers && helpers_ < count - 1) startHelper();
    }
    wake_.notify_all();
    std::size_t ran = 0;
    for (std::size_t i; (i = batch.next.fetch_add(1)) < count;) {
      task(i);
      ++ran;
    }
    std::unique_lock lock(mutex_);
    batch.finished += ran;
    std::erase(queue_, &batch);  // nothing is left to take from it
    done_.wait(lock, [&] { return batch.finished == batch.count; });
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
  }

  std::mutex& mutex() { return mutex_; }

 private:
  void startHelper() {
    ++helpers_;
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex_);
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
        wake_.wait(lock);
        continue;
      }
      lock.unlock();
      (*batch->task)(i);
      lock.lock();
      if (++batch->finished == batch->count) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // helpers: a batch has tasks
  std::condition_variable done_;  // callers: a batch may be finished
  std::vector<Batch*> queue_;     // batches that may still have tasks to take
  std::size_t helpers_ = 0;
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
