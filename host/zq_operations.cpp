// The host operations a plug-in calls. Each counts as one operation of the
// current call (so it can be made to abort) before it does anything.
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/call_context.h"
#include "zq/zq.h"
#include "host/zq_abort.h"

using zq::Array;
using zq::CallContext;
using zq::Operation;

namespace {

CallContext& enter(Operation operation) {
  CallContext& context = CallContext::current();
  context.enter(operation);
  return context;
}

}  // namespace

const std::uint64_t* zqArray_tag::get_dimensions() const {
  enter(Operation::GetDimensions64);
  return dims64;
}

void* zqCalloc(std::size_t count, std::size_t size) {
  return enter(Operation::Calloc).allocate(count, size);
}

void zqFree(void* block) {
  CallContext& context = enter(Operation::Free);
  if (block != nullptr) context.release(block);
}

std::size_t zqGetNumberOfElements(const zqArray_tag* array) {
  enter(Operation::GetNumberOfElements);
  return static_cast<std::size_t>(array->elementCount);
}

std::size_t zqGetN(const zqArray_tag* array) {
  enter(Operation::GetN);
  std::uint64_t product = 1;
  for (std::int32_t i = 1; i < array->dimensionCount; ++i) product *= array->dims64[i];
  return static_cast<std::size_t>(product);
}

const std::int32_t* zqGetDimensions(const zqArray_tag* array) {
  enter(Operation::GetDimensions);
  return array->dims32;
}

zqClassID zqGetClassID(const zqArray_tag* array) {
  enter(Operation::GetClassID);
  return array->classId;
}

zqArray_tag* zqDuplicateArray(const zqArray_tag* array) {
  CallContext& context = enter(Operation::DuplicateArray);
  return context.track(Array::of(array).clone());
}

zqArray_tag* zqCreateNumericArray(std::int32_t dimensionCount, const std::int32_t* dims,
                                  zqClassID classId, zqComplexity complexity) {
  CallContext& context = enter(Operation::CreateNumericArray);
  if (dimensionCount < 0 || (dimensionCount > 0 && dims == nullptr)) {
    throw zq::HostAbort("zq:badDimensions", "zqCreateNumericArray: no dimension list");
  }
  // The dims widened, on the stack for the ranks calls make.
  constexpr std::size_t kInlineDims = 8;
  const auto rank = static_cast<std::size_t>(dimensionCount);
  std::array<std::uint64_t, kInlineDims> inlineDims{};
  std::vector<std::uint64_t> spilledDims(rank > kInlineDims ? rank : 0);
  const std::span<std::uint64_t> dims64(rank > kInlineDims ? spilledDims.data() : inlineDims.data(),
                                        rank);
  for (std::int32_t i = 0; i < dimensionCount; ++i) {
    if (dims[i] < 0) {
      throw zq::HostAbort("zq:badDimensions", "zqCreateNumericArray: dimension " +
                                                  std::to_string(i) + " is negative (" +
                                                  std::to_string(dims[i]) + ")");
    }
    dims64[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(dims[i]);
  }
  // The plug-in writes every element of the arrays it makes (their whole
  // element count), so zeros would only be written over.
  return context.track(context.newArray(classId, complexity, dims64));
}

zqArray_tag* zqCreateDoubleScalar(double value) {
  CallContext& context = enter(Operation::CreateDoubleScalar);
  return context.track(Array::createDoubleScalar(value));
}

bool zqIsNaN(double value) {
  enter(Operation::IsNaN);
  return std::isnan(value);
}

void zqErrorAbort(const char* identifier, const char* message) {
  enter(Operation::ErrorAbort);
  throw zq::HostAbort(identifier != nullptr ? identifier : "", message != nullptr ? message : "");
}
