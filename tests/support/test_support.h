// Helpers for the tests: host arrays from values, the plug-in call, and
// comparison by bit pattern (a NaN stands for any NaN).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "host/filter_call.h"
#include "host/loader.h"
#include "host/zq_array.h"
#include "numerics/complex_single.h"

namespace sft {

inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Same encoding, or both NaN.
using zq::sameBits;
::testing::AssertionResult bitsEqual(std::span<const float> expected, std::span<const float> actual);
::testing::AssertionResult bitsEqual(std::span<const ComplexSingle> expected,
                                     std::span<const ComplexSingle> actual);

// Real single arrays; dims default to a column of the values.
zq::ArrayPtr single(std::vector<float> values, std::vector<std::uint64_t> dims = {});
// Complex single arrays from pairs.
zq::ArrayPtr complexSingle(std::vector<ComplexSingle> values, std::vector<std::uint64_t> dims = {});
zq::ArrayPtr scalar(double value);

// The values of a single array as pairs (+0.0 imaginary parts when real).
std::vector<ComplexSingle> pairsOf(const zq::Array& array);

// The seven inputs of one filter call.
using zq::FilterInputs;

const zq::Plugin& plugin();
zq::CallResult callFilter(const FilterInputs& inputs, const zq::CallOptions& options = {});

// Whether two arrays have the same class, complexity, dims and bits.
::testing::AssertionResult sameArray(const zq::Array& expected, const zq::Array& actual);

}  // namespace sft
