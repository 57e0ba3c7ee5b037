// NumPy arrays to host arrays and back.
//
// A dtype names a class and a complexity (float32: single, complex64: complex
// single, float64: double, complex128: complex double, int8...uint64: the
// integer classes, bool: logical); no other dtype has a host class. Shapes
// follow the host's rules: a 0-d array is 1-by-1, a 1-d array of n values
// n-by-1, more dims stay as they are. Host arrays are column-major with the
// real and imaginary parts apart, so a NumPy array of shape (d0, d1, ...) is
// read and written with d0 varying fastest, whatever its strides.
#pragma once

#include <pybind11/numpy.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/zq_array.h"

namespace sfilter::python {

// A short list of numbers held in place up to four of them (the dims and
// strides of nearly every array), so a view costs no allocation.
template <class T>
class DimList {
 public:
  void push_back(T value) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    heap_.push_back(value);
    ++size_;
  }
  std::size_t size() const { return size_; }
  const T* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  const T& operator[](std::size_t k) const { return data()[k]; }
  operator std::span<const T>() const { return {data(), size_}; }  // NOLINT: used as a span

 private:
  static constexpr std::size_t kInline = 4;
  std::array<T, kInline> inline_{};
  std::vector<T> heap_;  // all of them, once there are more than kInline
  std::size_t size_ = 0;
};

// Where a NumPy array's elements are and what host array they make. Taken
// while holding the GIL; copied from later without it, while the array the
// view came from is kept alive.
struct ArrayView {
  zqClassID classId = zqUnknownClass;
  bool complex = false;
  DimList<std::uint64_t> dims;   // host dims, at least two
  DimList<std::int64_t> strides;  // in bytes, one per host dim
  const std::byte* data = nullptr;

  std::uint64_t elementCount() const {
    std::uint64_t count = 1;
    for (const std::uint64_t d : dims) count *= d;
    return count;
  }
};

// Throws pybind11::type_error for a dtype with no host class, or one not in
// native byte order (its bytes would be read as something else).
ArrayView viewOf(const pybind11::array& array);

// A 1-by-1 double array's view of `value`, which must outlive it.
ArrayView scalarView(const double& value);

// The view's elements as a host array: the view's own memory, borrowed,
// when it already has the host's layout (a real dtype, column-major with no
// gaps, aligned, not empty), else a copy. A borrowed array must not outlive
// the NumPy array, and is only read. Needs no GIL. Throws zq::HostAbort
// when the host cannot make an array of that size.
zq::ArrayPtr toHostArray(const ArrayView& view);
// Whether toHostArray borrows the view's memory.
bool hasHostLayout(const ArrayView& view);
// Whether the view is complex pairs column-major with no gaps, aligned: what
// one pass splits into the host's parts.
bool hasPairLayout(const ArrayView& view);
// Floats from one row to the next when the view is a 2-d array of 4-byte
// elements (or complex pairs of them) whose rows are frames (each row's channels next to each
// other, rows any whole number of floats apart, aligned), else 0.
std::uint64_t frameStrideOf(const ArrayView& view);

// An uninitialised Fortran-ordered array whose memory is a host block (from
// the host's cache of large blocks), owned by the NumPy array. Needs the GIL.
pybind11::array emptyFortran(const pybind11::dtype& dtype, std::span<const pybind11::ssize_t> shape);

// A NumPy array of the host array's dims, Fortran-ordered. A real array is
// handed over without a copy (the NumPy array owns it from then on); a
// complex one is interleaved into a new array. `shape`, when given and of
// the host array's element count, replaces its dims (a Fortran-ordered
// reshape). Needs the GIL.
pybind11::array toNumpy(zq::ArrayPtr array, std::span<const pybind11::ssize_t> shape = {});

}  // namespace sfilter::python
