#include "plugin/working_set.h"

#include <cstring>

#include "numerics/complex_parts.h"
#include "zq/zq_accessors.h"

namespace {

// Lengths are the low 32 bits of the host's sizes.
std::uint32_t low32(std::uint64_t size) { return static_cast<std::uint32_t>(size); }

// rows·columns in 32-bit arithmetic, widened with its sign to a host size.
std::size_t hostCount(std::uint32_t rows, std::uint32_t columns) {
  return static_cast<std::size_t>(static_cast<std::int32_t>(rows * columns));
}

zqArray_tag* makeRealOutput(const float* values, std::int32_t dimensionCount,
                            const std::int32_t* dims, zqClassID classId) {
  zqArray_tag* array = zqCreateNumericArray(dimensionCount, dims, classId, zqReal);
  const std::size_t count = zqGetNumberOfElements(array);
  std::memcpy(zqGetRealData(array), values, count * sizeof(float));
  return array;
}

}  // namespace

ComplexSingle* interleaveComplex(const zqArray_tag* array, std::uint32_t rows,
                                 std::uint32_t columns) {
  const std::size_t elements = zqGetNumberOfElements(array);
  std::size_t count = hostCount(rows, columns);
  if (elements > count) count = elements;
  auto* pairs = static_cast<ComplexSingle*>(zqCalloc(count, sizeof(ComplexSingle)));
  const auto* re = static_cast<const float*>(zqGetRealData(array));
  const auto* im = zqIsComplex(array) ? static_cast<const float*>(zqGetImagData(array)) : nullptr;
  const std::size_t limit = elements < count ? elements : count;
  // Pairs past limit keep the block's zeros.
  interleaveParts(re, im, limit, reinterpret_cast<float*>(pairs));
  return pairs;
}

zqArray_tag* makeComplexOutput(const ComplexSingle* pairs, std::int32_t dimensionCount,
                               const std::int32_t* dims, zqClassID classId) {
  zqArray_tag* array = zqCreateNumericArray(dimensionCount, dims, classId, zqComplex);
  const std::uint32_t count = low32(zqGetNumberOfElements(array));
  auto* re = static_cast<float*>(zqGetRealData(array));
  auto* im = static_cast<float*>(zqGetImagData(array));
  splitParts(reinterpret_cast<const float*>(pairs), count, re, im);
  return array;
}

FeedForwardSet::FeedForwardSet(const zqArray_tag* numerator, const zqArray_tag* inputHistory,
                               const zqArray_tag* signal, std::int32_t coefficientsAreComplex,
                               std::int32_t historiesAreComplex) {
  numeratorLength = low32(zqGetNumberOfElements(numerator));
  signalRows = low32(signal->get_dimensions()[0]);
  signalColumns = low32(zqGetN(signal));
  signalDimCount = zqGetNumberOfDimensions(signal);
  signalDims = zqGetDimensions(signal);
  inputHistoryRows = low32(inputHistory->get_dimensions()[0]);
  inputHistoryDimCount = zqGetNumberOfDimensions(inputHistory);
  inputHistoryDims = zqGetDimensions(inputHistory);

  coefficientsComplex = coefficientsAreComplex;
  historiesComplex = historiesAreComplex;
  signalComplex = zqIsComplex(signal) ? 1 : 0;
  outputsComplex = (signalComplex | coefficientsComplex | historiesComplex) != 0 ? 1 : 0;

  const std::uint32_t M = signalRows;
  const std::uint32_t N = signalColumns;
  if (coefficientsComplex != 0) {
    numeratorPairs = blocks_.hold(interleaveComplex(numerator, numeratorLength, 1));
  } else {
    numeratorData = static_cast<const float*>(zqGetRealData(numerator));
  }
  if (outputsComplex != 0) {
    inputHistoryPairs = blocks_.hold(interleaveComplex(inputHistory, inputHistoryRows, N));
    if (signalComplex != 0) {
      signalPairs = blocks_.hold(interleaveComplex(signal, M, N));
    } else {
      signalData = static_cast<const float*>(zqGetRealData(signal));
    }
    outputPairs = blocks_.obtain<ComplexSingle>(hostCount(M, N));
  } else {
    inputHistoryData = static_cast<float*>(zqGetRealData(zqDuplicateArray(inputHistory)));
    signalData = static_cast<const float*>(zqGetRealData(signal));
    // Never released: the host reclaims it when the call ends.
    outputData = static_cast<float*>(zqCalloc(hostCount(M, N), sizeof(float)));
  }
}

FeedForwardSet::~FeedForwardSet() noexcept(false) { blocks_.release(); }

zqArray_tag* FeedForwardSet::outputSignal(zqClassID classId) const {
  if (outputsComplex != 0) return makeComplexOutput(outputPairs, signalDimCount, signalDims, classId);
  return makeRealOutput(outputData, signalDimCount, signalDims, classId);
}

zqArray_tag* FeedForwardSet::outputInputHistory(zqClassID classId) const {
  if (outputsComplex != 0) {
    return makeComplexOutput(inputHistoryPairs, inputHistoryDimCount, inputHistoryDims, classId);
  }
  return makeRealOutput(inputHistoryData, inputHistoryDimCount, inputHistoryDims, classId);
}

FilterWorkingSet::FilterWorkingSet(const zqArray_tag* numerator, const zqArray_tag* inputHistory,
                                   const zqArray_tag* signal, std::int32_t coefficientsAreComplex,
                                   std::int32_t historiesAreComplex,
                                   const zqArray_tag* denominator,
                                   const zqArray_tag* outputHistory)
    : FeedForwardSet(numerator, inputHistory, signal, coefficientsAreComplex,
                     historiesAreComplex) {
  denominatorLength = low32(zqGetNumberOfElements(denominator));
  outputHistoryRows = low32(outputHistory->get_dimensions()[0]);
  outputHistoryDimCount = zqGetNumberOfDimensions(outputHistory);
  outputHistoryDims = zqGetDimensions(outputHistory);

  if (coefficientsComplex != 0) {
    denominatorPairs = feedbackBlocks_.hold(interleaveComplex(denominator, denominatorLength, 1));
  }
  if (outputsComplex != 0) {
    outputHistoryPairs =
        feedbackBlocks_.hold(interleaveComplex(outputHistory, outputHistoryRows, signalColumns));
  } else {
    outputHistoryData = static_cast<float*>(zqGetRealData(zqDuplicateArray(outputHistory)));
  }
  if (coefficientsComplex == 0) {
    denominatorData = static_cast<const float*>(zqGetRealData(denominator));
  }
}

FilterWorkingSet::~FilterWorkingSet() noexcept(false) { feedbackBlocks_.release(); }

zqArray_tag* FilterWorkingSet::outputOutputHistory(zqClassID classId) const {
  if (outputsComplex != 0) {
    return makeComplexOutput(outputHistoryPairs, outputHistoryDimCount, outputHistoryDims,
                             classId);
  }
  return makeRealOutput(outputHistoryData, outputHistoryDimCount, outputHistoryDims, classId);
}
