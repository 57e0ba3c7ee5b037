#include "host/zq_array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "host/element_types.h"
#include "host/zq_abort.h"

namespace zq {
namespace {

constexpr std::size_t kAlignment = 64;

[[noreturn]] void fail(const char* identifier, const std::string& message) {
  throw HostAbort(identifier, message);
}

// The product of the dims, or an abort when it overflows 64 bits.
std::uint64_t elementCountOf(std::span<const std::uint64_t> dims) {
  std::uint64_t product = 1;
  for (std::uint64_t d : dims) {
    if (__builtin_mul_overflow(product, d, &product)) {
      fail("zq:sizeOverflow", "array dimensions overflow a 64-bit element count");
    }
  }
  return product;
}

// Bytes per element by class, read from the table of element types once:
// every array's byte count asks.
constexpr auto kElementSizes = [] {
  std::array<std::size_t, 16> sizes{};
  for (const ElementType& type : kElementTypes) {
    if (!type.complex) sizes[static_cast<std::size_t>(type.classId)] = type.itemSize;
  }
  return sizes;
}();

}  // namespace

std::size_t elementSize(zqClassID classId) {
  const auto index = static_cast<std::size_t>(classId);
  return index < kElementSizes.size() ? kElementSizes[index] : 0;
}

const char* className(zqClassID classId) {
  const ElementType* type = elementTypeOf(classId, false);
  return type != nullptr ? type->className.data() : "unknown";
}

std::unique_ptr<Array> Array::shaped(zqClassID classId, zqComplexity complexity,
                                     std::span<const std::uint64_t> dims) {
  const std::size_t size = elementSize(classId);
  if (size == 0) {
    fail("zq:badClass", "cannot create an array of class " + std::to_string(classId));
  }
  if (complexity != zqReal && complexity != zqComplex) {
    fail("zq:badComplexity", "complexity must be 0 or 1, got " + std::to_string(complexity));
  }
  if (complexity == zqComplex && classId == zqLogicalClass) {
    fail("zq:badComplexity", "a logical array cannot be complex");
  }
  auto array = std::make_unique<Array>(Key{});
  const std::size_t rank = std::max<std::size_t>(dims.size(), 2);
  if (rank > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fail("zq:tooManyDimensions", "too many dimensions");
  }
  std::uint64_t* dims64 = array->inlineDims64_.data();
  std::int32_t* dims32 = array->inlineDims32_.data();
  if (rank > kInlineDims) {
    array->dims64_.resize(rank);
    array->dims32_.resize(rank);
    dims64 = array->dims64_.data();
    dims32 = array->dims32_.data();
  }
  array->rank_ = rank;
  for (std::size_t k = 0; k < rank; ++k) {
    const std::uint64_t d = k < dims.size() ? dims[k] : 1;
    dims64[k] = d;
    if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      fail("zq:dimensionTooLarge",
           "dimension " + std::to_string(d) + " does not fit the int32 dimension list");
    }
    dims32[k] = static_cast<std::int32_t>(d);
  }
  const std::uint64_t count = elementCountOf(array->dims());
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(size), &bytes) ||
      bytes > std::numeric_limits<std::size_t>::max() - kAlignment) {
    fail("zq:sizeOverflow", "array of " + std::to_string(count) + " elements is too large");
  }
  array->record_.classId = classId;
  array->record_.complexFlag = complexity;
  array->record_.elementCount = count;
  return array;
}

std::unique_ptr<Array> Array::create(zqClassID classId, zqComplexity complexity,
                                     std::span<const std::uint64_t> dims, Fill fill) {
  auto array = shaped(classId, complexity, dims);
  // Exactly the bytes asked for (one for an empty array, so data pointers
  // are never null), so that a sanitizer sees any access past the end.
  array->real_ = Block::obtain(array->byteCount(), fill);
  if (complexity == zqComplex) array->imag_ = Block::obtain(array->byteCount(), fill);
  array->bindRecord(array->real_.data(), array->imag_.data());
  return array;
}

std::unique_ptr<Array> Array::borrow(zqClassID classId, zqComplexity complexity,
                                     std::span<const std::uint64_t> dims, const void* real,
                                     const void* imag) {
  auto array = shaped(classId, complexity, dims);
  if (real == nullptr || (complexity == zqComplex && imag == nullptr)) {
    fail("zq:nullData", "an array cannot borrow its elements from a null pointer");
  }
  // The record's pointers are not const, but nothing writes through them:
  // the host never does, and the plug-in never writes its inputs.
  array->bindRecord(const_cast<void*>(real), complexity == zqComplex ? const_cast<void*>(imag)
                                                                       : nullptr);
  return array;
}

std::unique_ptr<Array> Array::over(zqClassID classId, zqComplexity complexity,
                                   std::span<const std::uint64_t> dims, void* real, void* imag) {
  return borrow(classId, complexity, dims, real, imag);
}

std::unique_ptr<Array> Array::createDoubleScalar(double value) {
  const std::uint64_t one[] = {1, 1};
  auto array = create(zqDoubleClass, zqReal, one, Fill::unspecified);
  std::memcpy(array->record_.realData, &value, sizeof value);
  return array;
}

std::unique_ptr<Array> Array::clone() const {
  auto copy = create(classId(), isComplex() ? zqComplex : zqReal, dims(), Fill::unspecified);
  if (byteCount() == 0) return copy;
  std::memcpy(copy->record_.realData, record_.realData, byteCount());
  if (isComplex()) std::memcpy(copy->record_.imagData, record_.imagData, byteCount());
  return copy;
}

Array::~Array() = default;

void Array::bindRecord(void* real, void* imag) {
  record_.dimensionCount = static_cast<std::int32_t>(rank_);
  record_.dims32 = rank_ <= kInlineDims ? inlineDims32_.data() : dims32_.data();
  record_.dims64 = rank_ <= kInlineDims ? inlineDims64_.data() : dims64_.data();
  record_.realData = real;
  record_.imagData = imag;
  record_.hostPrivate = this;
}

Array& Array::of(zqArray_tag* handle) { return *static_cast<Array*>(handle->hostPrivate); }
const Array& Array::of(const zqArray_tag* handle) {
  return *static_cast<const Array*>(handle->hostPrivate);
}

std::span<const std::uint64_t> Array::dims() const { return {dims64Data(), rank_}; }

std::size_t Array::byteCount() const {
  return static_cast<std::size_t>(record_.elementCount) * elementSize(record_.classId);
}

std::span<std::byte> Array::realBytes() {
  return {static_cast<std::byte*>(record_.realData), byteCount()};
}
std::span<const std::byte> Array::realBytes() const {
  return {static_cast<const std::byte*>(record_.realData), byteCount()};
}
std::span<std::byte> Array::imagBytes() {
  return {static_cast<std::byte*>(record_.imagData), isComplex() ? byteCount() : 0};
}
std::span<const std::byte> Array::imagBytes() const {
  return {static_cast<const std::byte*>(record_.imagData), isComplex() ? byteCount() : 0};
}

}  // namespace zq
