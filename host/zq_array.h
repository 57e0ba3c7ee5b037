// Host-side arrays: what a host (the loader's callers, tests, front ends)
// uses to make the inputs of a call and to own its outputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/block_cache.h"
#include "zq/zq.h"

namespace zq {

// Bytes per element of a class (per part, for complex arrays); 0 when the
// class holds no numeric data.
ZQ_API std::size_t elementSize(zqClassID classId);
ZQ_API const char* className(zqClassID classId);

// One array: its record and its storage. Never copied or moved: the record's address is
// stable for the array's life, so handles stay valid.
class ZQ_API Array {
  struct Key {};  // only the factories can construct

 public:
  explicit Array(Key) {}

  // A new array, zero-filled unless `fill` says the caller writes every
  // element. Dimensions are the dims given, padded to at least two with
  // trailing 1s. Aborts (zq::HostAbort) on an unknown class, a dimension
  // beyond int32, or a size that overflows 64 bits.
  static std::unique_ptr<Array> create(zqClassID classId, zqComplexity complexity,
                                       std::span<const std::uint64_t> dims,
                                       Fill fill = Fill::zeros);
  // An array over memory it does not own, read in place: `real` (and `imag`
  // when complex) hold the elements column-major, and must outlive the array
  // and stay unchanged while it lives. Nothing may write a borrowed array:
  // the plug-in never writes its inputs, which is what this is for. Aborts
  // as create does; a null pointer aborts too.
  static std::unique_ptr<Array> borrow(zqClassID classId, zqComplexity complexity,
                                       std::span<const std::uint64_t> dims, const void* real,
                                       const void* imag);
  // An array over writable memory it does not own (a placement: see
  // ArrayPlacement, host/zq_call.h), for whoever it is handed to to fill.
  static std::unique_ptr<Array> over(zqClassID classId, zqComplexity complexity,
                                     std::span<const std::uint64_t> dims, void* real, void* imag);
  static std::unique_ptr<Array> createDoubleScalar(double value);
  // An owned copy (of a borrowed array too).
  std::unique_ptr<Array> clone() const;

  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array();

  // Records come from the thread's small blocks (obtainSmall): a call makes
  // and drops several.
  static void* operator new(std::size_t bytes) { return obtainSmall(bytes); }
  static void operator delete(void* record, std::size_t bytes) noexcept {
    releaseSmall(record, bytes);
  }

  zqArray_tag* handle() { return &record_; }
  const zqArray_tag* handle() const { return &record_; }
  static Array& of(zqArray_tag* handle);
  static const Array& of(const zqArray_tag* handle);

  zqClassID classId() const { return record_.classId; }
  bool isComplex() const { return record_.complexFlag != 0; }
  // Its elements are another's memory (see borrow).
  bool isBorrowed() const { return !real_; }
  std::span<const std::uint64_t> dims() const;
  std::uint64_t elementCount() const { return record_.elementCount; }
  std::size_t byteCount() const;  // per part

  std::span<std::byte> realBytes();
  std::span<const std::byte> realBytes() const;
  std::span<std::byte> imagBytes();  // empty when real
  std::span<const std::byte> imagBytes() const;

  template <class T>
  std::span<T> real() {
    return {reinterpret_cast<T*>(record_.realData), record_.elementCount};
  }
  template <class T>
  std::span<const T> real() const {
    return {reinterpret_cast<const T*>(record_.realData), record_.elementCount};
  }
  template <class T>
  std::span<T> imag() {
    return {reinterpret_cast<T*>(record_.imagData), isComplex() ? record_.elementCount : 0};
  }
  template <class T>
  std::span<const T> imag() const {
    return {reinterpret_cast<const T*>(record_.imagData),
            isComplex() ? record_.elementCount : 0};
  }

 private:
  // The record and dimension lists of an array, checked (an abort names
  // what is wrong); no storage yet.
  static std::unique_ptr<Array> shaped(zqClassID classId, zqComplexity complexity,
                                       std::span<const std::uint64_t> dims);
  void bindRecord(void* real, void* imag);

  const std::uint64_t* dims64Data() const { return rank_ <= kInlineDims ? inlineDims64_.data() : dims64_.data(); }

  zqArray_tag record_{};
  // The dims, in place up to kInlineDims of them (no allocation for nearly
  // every array), else in the vectors.
  static constexpr std::size_t kInlineDims = 4;
  std::size_t rank_ = 0;
  std::array<std::int32_t, kInlineDims> inlineDims32_{};
  std::array<std::uint64_t, kInlineDims> inlineDims64_{};
  std::vector<std::int32_t> dims32_;
  std::vector<std::uint64_t> dims64_;
  Block real_;  // empty when borrowed
  Block imag_;
};

using ArrayPtr = std::unique_ptr<Array>;

}  // namespace zq
