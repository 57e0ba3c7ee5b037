// The host array interface: the array record and the operations a plug-in may
// call. Every operation may abort the current call instead of returning, by
// throwing zq::HostAbort (zq_abort.h); a plug-in lets it pass.
//
// Operations need an active call (zq_call.h): what they hand out belongs to
// that call and is reclaimed when it ends, unless the caller adopts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zq/zq_export.h"

// Element class of an array. Fixed-width, since it crosses the boundary.
using zqClassID = std::int32_t;
inline constexpr zqClassID zqUnknownClass = 0;
inline constexpr zqClassID zqLogicalClass = 3;
inline constexpr zqClassID zqDoubleClass = 6;
inline constexpr zqClassID zqSingleClass = 7;
inline constexpr zqClassID zqInt8Class = 8;
inline constexpr zqClassID zqUint8Class = 9;
inline constexpr zqClassID zqInt16Class = 10;
inline constexpr zqClassID zqUint16Class = 11;
inline constexpr zqClassID zqInt32Class = 12;
inline constexpr zqClassID zqUint32Class = 13;
inline constexpr zqClassID zqInt64Class = 14;
inline constexpr zqClassID zqUint64Class = 15;

// 0: real data only; 1: real and imaginary data, kept apart.
using zqComplexity = std::int32_t;
inline constexpr zqComplexity zqReal = 0;
inline constexpr zqComplexity zqComplex = 1;

// The array record. A plug-in reads the public fields only through the
// accessors of zq_accessors.h; everything else goes through the operations.
struct zqArray_tag {
  std::int32_t classId;
  std::int32_t complexFlag;      // 1 when the array is flagged complex
  std::int32_t dimensionCount;   // >= 2: a scalar is 1-by-1
  std::int32_t reserved;
  void* realData;                // never null, even for an empty array
  void* imagData;                // null unless complexFlag
  const std::int32_t* dims32;    // dimensionCount entries
  const std::uint64_t* dims64;   // dimensionCount entries
  std::uint64_t elementCount;
  void* hostPrivate;             // owned by the host

  // The 64-bit dimension list (dimensionCount entries). Valid while the array
  // lives.
  ZQ_API const std::uint64_t* get_dimensions() const;
};

extern "C" {

// A zero-filled block of count*size bytes (count may be 0), owned by the
// current call until zqFree; reclaimed when the call ends.
ZQ_API void* zqCalloc(std::size_t count, std::size_t size);
// Releases a block from zqCalloc of the current call. Anything else aborts.
ZQ_API void zqFree(void* block);

ZQ_API std::size_t zqGetNumberOfElements(const zqArray_tag* array);
// Product of all dimensions after the first.
ZQ_API std::size_t zqGetN(const zqArray_tag* array);
// The int32 dimension list; valid while the array lives.
ZQ_API const std::int32_t* zqGetDimensions(const zqArray_tag* array);
ZQ_API zqClassID zqGetClassID(const zqArray_tag* array);

// A new array with its own copy of the data; owned by the current call.
ZQ_API zqArray_tag* zqDuplicateArray(const zqArray_tag* array);
// A new array of the given shape, owned by the current call. Its elements
// are unspecified until written: a caller writes every element it reads.
// Numeric classes only; a negative dimension or an unknown class aborts.
ZQ_API zqArray_tag* zqCreateNumericArray(std::int32_t dimensionCount, const std::int32_t* dims,
                                         zqClassID classId, zqComplexity complexity);
// A new 1-by-1 real double array, owned by the current call.
ZQ_API zqArray_tag* zqCreateDoubleScalar(double value);

ZQ_API bool zqIsNaN(double value);

// Aborts the current call with an identifier ("component:reason") and a
// message. Never returns.
[[noreturn]] ZQ_API void zqErrorAbort(const char* identifier, const char* message);

}  // extern "C"
