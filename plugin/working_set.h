// The per-call working set: the lengths, the complexity flags and one buffer
// per kernel operand, in the form the selected kernel takes. Two layers: the
// feed-forward layer (b, signal, input history, output buffer) and the
// feedback layer (a, output history). Each constructor obtains its layer's
// blocks into the layer's LayerBlocks; each destructor hands them back,
// feedback layer first. Fields a combination does not use are null.
#pragma once

#include <cstdint>

#include "zq/zq.h"
#include "numerics/complex_single.h"
#include "plugin/layer_blocks.h"

class FeedForwardSet {
 public:
  FeedForwardSet(const zqArray_tag* numerator, const zqArray_tag* inputHistory,
                 const zqArray_tag* signal, std::int32_t coefficientsComplex,
                 std::int32_t historiesComplex);
  FeedForwardSet(const FeedForwardSet&) = delete;
  FeedForwardSet& operator=(const FeedForwardSet&) = delete;
  // May abort (zqFree); lets the abort pass.
  ~FeedForwardSet() noexcept(false);

  zqArray_tag* outputSignal(zqClassID classId) const;
  zqArray_tag* outputInputHistory(zqClassID classId) const;

  std::int32_t signalComplex = 0;
  std::int32_t coefficientsComplex = 0;
  std::int32_t historiesComplex = 0;
  std::int32_t outputsComplex = 0;
  ComplexSingle* signalPairs = nullptr;        // in blocks_
  ComplexSingle* outputPairs = nullptr;        // in blocks_
  ComplexSingle* numeratorPairs = nullptr;     // in blocks_
  ComplexSingle* inputHistoryPairs = nullptr;  // in blocks_
  const float* signalData = nullptr;           // view of the input
  float* outputData = nullptr;                 // left to the host
  const float* numeratorData = nullptr;        // view of the input
  float* inputHistoryData = nullptr;           // data of a host copy, left to the host
  std::uint32_t signalRows = 0;
  std::uint32_t signalColumns = 0;
  std::int32_t signalDimCount = 0;
  std::int32_t inputHistoryDimCount = 0;
  const std::int32_t* signalDims = nullptr;
  const std::int32_t* inputHistoryDims = nullptr;
  std::uint32_t numeratorLength = 0;
  std::uint32_t inputHistoryRows = 0;

 private:
  LayerBlocks<4> blocks_;  // b, input history, signal, output, as used
};

class FilterWorkingSet : public FeedForwardSet {
 public:
  FilterWorkingSet(const zqArray_tag* numerator, const zqArray_tag* inputHistory,
                   const zqArray_tag* signal, std::int32_t coefficientsComplex,
                   std::int32_t historiesComplex, const zqArray_tag* denominator,
                   const zqArray_tag* outputHistory);
  ~FilterWorkingSet() noexcept(false);

  zqArray_tag* outputOutputHistory(zqClassID classId) const;

  ComplexSingle* denominatorPairs = nullptr;    // in feedbackBlocks_
  ComplexSingle* outputHistoryPairs = nullptr;  // in feedbackBlocks_
  const float* denominatorData = nullptr;       // view of the input
  float* outputHistoryData = nullptr;           // data of a host copy, left to the host
  std::int32_t outputHistoryDimCount = 0;
  const std::int32_t* outputHistoryDims = nullptr;
  std::uint32_t denominatorLength = 0;
  std::uint32_t outputHistoryRows = 0;

 private:
  LayerBlocks<2> feedbackBlocks_;  // a, output history, as used
};

// A new host block of pairs from an array's real and imaginary parts
// (+0.0 where it has none), bit for bit. It holds rows·columns pairs, or the
// array's element count when that is larger, so every element is copied;
// pairs beyond the element count stay (+0.0, +0.0). The caller owns it.
ComplexSingle* interleaveComplex(const zqArray_tag* array, std::uint32_t rows,
                                 std::uint32_t columns);

// A new complex array of the given shape, filled from the first (element
// count) pairs.
zqArray_tag* makeComplexOutput(const ComplexSingle* pairs, std::int32_t dimensionCount,
                               const std::int32_t* dims, zqClassID classId);
