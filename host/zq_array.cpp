#include "host/zq_array.h"

#include <new>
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

}  // namespace

std::size_t elementSize(zqClassID classId) {
  const ElementType* type = elementTypeOf(classId, false);
  return type != nullptr ? type->itemSize : 0;
}

const char* className(zqClassID classId) {
  const ElementType* type = elementTypeOf(classId, false);
  return type != nullptr ? type->className.data() : "unknown";
}

void Array::AlignedFree::operator()(std::byte* p) const {
  ::operator delete(p, std::align_val_t{kAlignment});
}

std::unique_ptr<Array> Array::create(zqClassID classId, zqComplexity complexity,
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
  array->dims64_.assign(dims.begin(), dims.end());
  while (array->dims64_.size() < 2) array->dims64_.push_back(1);
  if (array->dims64_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fail("zq:tooManyDimensions", "too many dimensions");
  }
  for (std::uint64_t d : array->dims64_) {
    if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      fail("zq:dimensionTooLarge",
           "dimension " + std::to_string(d) + " does not fit the int32 dimension list");
    }
    array->dims32_.push_back(static_cast<std::int32_t>(d));
  }
  const std::uint64_t count = elementCountOf(array->dims64_);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(size), &bytes) ||
      bytes > std::numeric_limits<std::size_t>::max() - kAlignment) {
    fail("zq:sizeOverflow", "array of " + std::to_string(count) + " elements is too large");
  }
  // Exactly the bytes asked for (one for an empty array, so data pointers
  // are never null), so that a sanitizer sees any access past the end.
  const std::size_t allocation = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
  auto allocate = [&]() {
    Buffer buffer(static_cast<std::byte*>(
        ::operator new(allocation, std::align_val_t{kAlignment}, std::nothrow)));
    if (!buffer) fail("zq:outOfMemory", "out of memory for " + std::to_string(bytes) + " bytes");
    std::memset(buffer.get(), 0, allocation);
    return buffer;
  };
  array->real_ = allocate();
  if (complexity == zqComplex) array->imag_ = allocate();
  array->record_.classId = classId;
  array->record_.complexFlag = complexity;
  array->record_.elementCount = count;
  array->bindRecord();
  return array;
}

std::unique_ptr<Array> Array::createDoubleScalar(double value) {
  const std::uint64_t one[] = {1, 1};
  auto array = create(zqDoubleClass, zqReal, one);
  std::memcpy(array->real_.get(), &value, sizeof value);
  return array;
}

std::unique_ptr<Array> Array::clone() const {
  auto copy = create(classId(), isComplex() ? zqComplex : zqReal, dims64_);
  std::memcpy(copy->real_.get(), real_.get(), byteCount());
  if (isComplex()) std::memcpy(copy->imag_.get(), imag_.get(), byteCount());
  return copy;
}

Array::~Array() = default;

void Array::bindRecord() {
  record_.dimensionCount = static_cast<std::int32_t>(dims64_.size());
  record_.dims32 = dims32_.data();
  record_.dims64 = dims64_.data();
  record_.realData = real_.get();
  record_.imagData = imag_.get();
  record_.hostPrivate = this;
}

Array& Array::of(zqArray_tag* handle) { return *static_cast<Array*>(handle->hostPrivate); }
const Array& Array::of(const zqArray_tag* handle) {
  return *static_cast<const Array*>(handle->hostPrivate);
}

std::span<const std::uint64_t> Array::dims() const { return dims64_; }

std::size_t Array::byteCount() const {
  return static_cast<std::size_t>(record_.elementCount) * elementSize(record_.classId);
}

std::span<std::byte> Array::realBytes() { return {real_.get(), byteCount()}; }
std::span<const std::byte> Array::realBytes() const { return {real_.get(), byteCount()}; }
std::span<std::byte> Array::imagBytes() {
  return {imag_.get(), isComplex() ? byteCount() : 0};
}
std::span<const std::byte> Array::imagBytes() const {
  return {imag_.get(), isComplex() ? byteCount() : 0};
}

}  // namespace zq
