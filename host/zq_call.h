// Call scope: everything the host operations hand out during one plug-in
// call belongs to that call and is reclaimed when the call ends, on every
// path. Tests read what happened through CallStats and can make the host
// abort at its k-th operation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/zq_array.h"

namespace zq {

enum class Operation : std::int32_t {
  Calloc,
  Free,
  GetNumberOfElements,
  GetN,
  GetDimensions64,
  GetDimensions,
  GetClassID,
  DuplicateArray,
  CreateNumericArray,
  CreateDoubleScalar,
  IsNaN,
  ErrorAbort,
};
ZQ_API std::string_view operationName(Operation operation);

struct TraceEvent {
  Operation operation;
  // For Calloc and Free: the block's index in order of allocation within the
  // call; for array creation: the array's index in order of creation; else -1.
  std::int64_t object;
  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

// Memory the caller gives for the first array a call creates
// (zqCreateNumericArray) of one class, complexity and shape: writable,
// column-major, outliving the array. A front end that copies an output into
// a stretch of a larger array lets the plug-in write it there instead. The
// array owns nothing; arrays of any other kind or shape, and later ones,
// are made as usual.
struct ArrayPlacement {
  zqClassID classId = zqUnknownClass;  // none
  zqComplexity complexity = zqReal;
  std::array<std::uint64_t, 2> dims{};
  void* real = nullptr;
  void* imag = nullptr;  // complex arrays
};

struct CallOptions {
  // Abort the call at this host operation (1 = the first); 0 never.
  std::uint64_t abortAtOperation = 0;
  bool trace = false;
  ArrayPlacement placement{};
};

struct CallStats {
  std::uint64_t hostOperations = 0;
  std::uint64_t blocksObtained = 0;
  std::uint64_t blocksReleased = 0;   // by zqFree
  std::uint64_t blocksReclaimed = 0;  // by the host at the end of the call
  std::uint64_t arraysCreated = 0;
  std::uint64_t arraysAdopted = 0;    // handed to the caller
  std::uint64_t arraysReclaimed = 0;
  std::uint64_t arraysPlaced = 0;  // made in the placement's memory
  std::vector<TraceEvent> trace;

  // Everything obtained was released, reclaimed or handed over.
  bool balanced() const {
    return blocksObtained == blocksReleased + blocksReclaimed &&
           arraysCreated == arraysAdopted + arraysReclaimed;
  }
};

class CallContext;

// Makes a call current on this thread for its lifetime. Scopes nest.
class ZQ_API CallScope {
 public:
  explicit CallScope(const CallOptions& options = {});
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Takes an array this call created out of its reclamation; null when the
  // call did not create it.
  ArrayPtr adopt(zqArray_tag* handle);
  // Releases everything the call still owns, now.
  void reclaim();
  const CallStats& stats() const;

 private:
  std::unique_ptr<CallContext> context_;
  CallContext* previous_;
};

}  // namespace zq
