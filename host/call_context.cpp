#include "host/call_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/zq_abort.h"

namespace zq {
namespace {

// The context of this thread's last call, ready for its next: a call's
// context and its lists cost three allocations to make.
thread_local std::unique_ptr<CallContext> spareContext;

// The entry of `entries` whose key is `key`, searched newest first; end() when none.
template <class Entries, class Key, class KeyOf>
auto findNewestFirst(Entries& entries, const Key* key, const KeyOf& keyOf) {
  const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                  [&](const auto& entry) { return keyOf(entry) == key; });
  return found == entries.rend() ? entries.end() : std::prev(found.base());
}

}  // namespace

std::string_view operationName(Operation operation) {
  switch (operation) {
    case Operation::Calloc: return "zqCalloc";
    case Operation::Free: return "zqFree";
    case Operation::GetNumberOfElements: return "zqGetNumberOfElements";
    case Operation::GetN: return "zqGetN";
    case Operation::GetDimensions64: return "get_dimensions";
    case Operation::GetDimensions: return "zqGetDimensions";
    case Operation::GetClassID: return "zqGetClassID";
    case Operation::DuplicateArray: return "zqDuplicateArray";
    case Operation::CreateNumericArray: return "zqCreateNumericArray";
    case Operation::CreateDoubleScalar: return "zqCreateDoubleScalar";
    case Operation::IsNaN: return "zqIsNaN";
    case Operation::ErrorAbort: return "zqErrorAbort";
  }
  return "unknown";
}

thread_local CallContext* CallContext::current_ = nullptr;

void CallContext::noCall() {
  throw HostAbort("zq:noCall", "a host operation was used outside a call");
}

CallContext* CallContext::exchangeCurrent(CallContext* context) {
  return std::exchange(current_, context);
}

void CallContext::traceOrAbort(Operation operation) {
  if (options_.trace) stats_.trace.push_back({operation, -1});
  if (stats_.hostOperations == options_.abortAtOperation) {
    throw HostAbort("zq:injectedAbort", "host operation " + std::to_string(stats_.hostOperations) +
                                            " (" + std::string(operationName(operation)) +
                                            ") aborted on request");
  }
}

void CallContext::noteObject(std::int64_t object) {
  if (options_.trace && !stats_.trace.empty()) stats_.trace.back().object = object;
}

void* CallContext::allocate(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    throw HostAbort("zq:sizeOverflow", "zqCalloc(" + std::to_string(count) + ", " +
                                           std::to_string(size) + ") overflows");
  }
  // A zero-byte request still gets a block of its own, so it can be freed.
  Block memory = Block::obtain(bytes, Fill::zeros);
  void* block = memory.data();
  const auto index = static_cast<std::int64_t>(stats_.blocksObtained);
  blocks_.push_back(Allocation{std::move(memory), index});
  ++stats_.blocksObtained;
  noteObject(index);
  return block;
}

void CallContext::release(void* block) {
  const auto found = findNewestFirst(blocks_, static_cast<const void*>(block),
                                     [](const Allocation& a) -> const void* { return a.memory.data(); });
  if (found == blocks_.end()) {
    throw HostAbort("zq:badFree", "zqFree: the block was not obtained in this call");
  }
  noteObject(found->index);
  blocks_.erase(found);
  ++stats_.blocksReleased;
}

zqArray_tag* CallContext::track(ArrayPtr array) {
  zqArray_tag* handle = array->handle();
  const auto index = static_cast<std::int64_t>(stats_.arraysCreated);
  arrays_.push_back(Tracked{std::move(array), index});
  ++stats_.arraysCreated;
  noteObject(index);
  return handle;
}

ArrayPtr CallContext::newArray(zqClassID classId, zqComplexity complexity,
                               std::span<const std::uint64_t> dims) {
  ArrayPlacement& placement = options_.placement;
  const bool fits = placement.real != nullptr && placement.classId == classId &&
                    placement.complexity == complexity && dims.size() == placement.dims.size() &&
                    std::equal(dims.begin(), dims.end(), placement.dims.begin());
  if (!fits) return Array::create(classId, complexity, dims, Fill::unspecified);
  ArrayPtr array = Array::over(classId, complexity, dims, placement.real, placement.imag);
  placement = {};  // the first fitting array only
  ++stats_.arraysPlaced;
  return array;
}

ArrayPtr CallContext::adopt(zqArray_tag* handle) {
  const auto found = findNewestFirst(arrays_, static_cast<const zqArray_tag*>(handle),
                                     [](const Tracked& t) -> const zqArray_tag* { return t.array->handle(); });
  if (found == arrays_.end()) return nullptr;
  ArrayPtr array = std::move(found->array);
  arrays_.erase(found);
  ++stats_.arraysAdopted;
  return array;
}

void CallContext::reclaim() {
  stats_.blocksReclaimed += blocks_.size();
  stats_.arraysReclaimed += arrays_.size();
  blocks_.clear();
  arrays_.clear();
}

void CallContext::reset(const CallOptions& options) {
  options_ = options;
  std::vector<TraceEvent> trace = std::move(stats_.trace);
  trace.clear();
  stats_ = CallStats{};
  stats_.trace = std::move(trace);
}

namespace {

std::unique_ptr<CallContext> contextFor(const CallOptions& options) {
  // Null inside a call: a nested scope makes a context of its own.
  std::unique_ptr<CallContext> context = std::move(spareContext);
  if (!context) return std::make_unique<CallContext>(options);
  context->reset(options);
  return context;
}

}  // namespace

CallScope::CallScope(const CallOptions& options)
    : context_(contextFor(options)), previous_(CallContext::exchangeCurrent(context_.get())) {}

CallScope::~CallScope() {
  CallContext::exchangeCurrent(previous_);
  context_->reclaim();
  if (!spareContext) spareContext = std::move(context_);
}

ArrayPtr CallScope::adopt(zqArray_tag* handle) { return context_->adopt(handle); }
void CallScope::reclaim() { context_->reclaim(); }
const CallStats& CallScope::stats() const { return context_->stats(); }

}  // namespace zq
