// The state of the current call: what it allocated and created, what it
// counted, and when it was told to abort. Private to the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "host/block_cache.h"
#include "host/zq_call.h"

namespace zq {

class CallContext {
 public:
  explicit CallContext(const CallOptions& options) : options_(options) {}
  ~CallContext() { reclaim(); }

  // The call on this thread; aborts when there is none.
  static CallContext& current();
  static CallContext* exchangeCurrent(CallContext* context);

  // Counts one host operation and aborts when it is the one asked for.
  void enter(Operation operation);
  // Sets the object of the operation entered last, for the trace.
  void noteObject(std::int64_t object);

  void* allocate(std::size_t count, std::size_t size);
  void release(void* block);
  zqArray_tag* track(ArrayPtr array);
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

  CallOptions options_;
  CallStats stats_;
  std::unordered_map<void*, Allocation> blocks_;
  std::unordered_map<const zqArray_tag*, Tracked> arrays_;
};

}  // namespace zq
