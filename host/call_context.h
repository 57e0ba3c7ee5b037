// The state of the current call: what it allocated and created, what it
// counted, and when it was told to abort. Private to the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/block_cache.h"
#include "host/zq_call.h"

namespace zq {

class CallContext {
 public:
  explicit CallContext(const CallOptions& options) : options_(options) {
    blocks_.reserve(16);  // a filter call's working set, in one allocation
    arrays_.reserve(8);
  }
  ~CallContext() { reclaim(); }

  // Makes a reclaimed context a new call's, keeping the room its lists
  // grew to.
  void reset(const CallOptions& options);

  // The call on this thread; aborts when there is none. Inline, with the
  // count below, as every host operation starts with both.
  static CallContext& current() {
    if (current_ == nullptr) [[unlikely]] noCall();
    return *current_;
  }
  static CallContext* exchangeCurrent(CallContext* context);

  // Counts one host operation and aborts when it is the one asked for.
  void enter(Operation operation) {
    ++stats_.hostOperations;
    if (options_.trace || stats_.hostOperations == options_.abortAtOperation) [[unlikely]] {
      traceOrAbort(operation);
    }
  }
  // Sets the object of the operation entered last, for the trace.
  void noteObject(std::int64_t object);

  void* allocate(std::size_t count, std::size_t size);
  void release(void* block);
  zqArray_tag* track(ArrayPtr array);
  // A new array of this kind and shape for zqCreateNumericArray: in the
  // placement's memory the first time it fits (ArrayPlacement), else new.
  ArrayPtr newArray(zqClassID classId, zqComplexity complexity,
                    std::span<const std::uint64_t> dims);
  ArrayPtr adopt(zqArray_tag* handle);
  void reclaim();

  const CallStats& stats() const { return stats_; }

 private:
  struct Allocation {
    Block memory;
    std::int64_t index;
  };
  struct Tracked {
    ArrayPtr array;
    std::int64_t index;
  };

  [[noreturn]] static void noCall();
  // What enter does for a traced call or the operation asked to abort.
  void traceOrAbort(Operation operation);

  static thread_local CallContext* current_;

  CallOptions options_;
  CallStats stats_;
  // A call holds a handful of each, most often released newest first:
  // searched from the newest, with no allocation per entry.
  std::vector<Allocation> blocks_;
  std::vector<Tracked> arrays_;
};

}  // namespace zq
