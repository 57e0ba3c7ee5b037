/*
 * Builds host arrays from plain float values, runs the filter through one shared plug-in, and
 * compares results by encoding rather than by numeric equality. A comparison of whole arrays
 * settles class, complexity and dims before it looks at data, then sends single data, real or
 * complex, through the same float-by-float loop. Failures come back as assertion results carrying
 * the reason, so the calling test decides how to report them.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <sstream>

namespace sft {
namespace {

// Hexfloat shows the value without decimal rounding, and the raw bits tell NaN payloads apart:
// 1.0f gives 0x1p+0 (0x3f800000).
std::string describe(float value) {
  std::ostringstream out;
  out << std::hexfloat << value << " (0x" << std::hex << bitsOf(value) << ")";
  return out.str();
}

// Empty dims mean a column, so three values give {3, 1}; dims that are given pass through
// unchanged.
std::vector<std::uint64_t> columnDims(std::size_t count, std::vector<std::uint64_t> dims) {
  if (dims.empty()) return {count, 1};
  return dims;
}

}  // namespace

::testing::AssertionResult bitsEqual(std::span<const float> expected, std::span<const float> actual) {
  // The loop indexes both spans by the expected size, so unequal lengths must return first. Two
  // empty spans compare equal.
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: expected " << expected.size() << ", got " << actual.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!sameBits(expected[i], actual[i])) {
      return ::testing::AssertionFailure() << "element " << i << ": expected "
                                           << describe(expected[i]) << ", got "
                                           << describe(actual[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult bitsEqual(std::span<const ComplexSingle> expected,
                                     std::span<const ComplexSingle> actual) {
  // Each pair is viewed as two consecutive floats, so a reported element index counts floats, not
  // pairs: element 5 lies in pair 2.
  return bitsEqual(
      std::span<const float>(reinterpret_cast<const float*>(expected.data()), expected.size() * 2),
      std::span<const float>(reinterpret_cast<const float*>(actual.data()), actual.size() * 2));
}

zq::ArrayPtr single(std::vector<float> values, std::vector<std::uint64_t> dims) {
  auto array = zq::Array::create(zqSingleClass, zqReal, columnDims(values.size(), dims));
  EXPECT_EQ(array->elementCount(), values.size());
  std::copy(values.begin(), values.end(), array->real<float>().begin());
  return array;
}

zq::ArrayPtr complexSingle(std::vector<ComplexSingle> values, std::vector<std::uint64_t> dims) {
  auto array = zq::Array::create(zqSingleClass, zqComplex, columnDims(values.size(), dims));
  EXPECT_EQ(array->elementCount(), values.size());
  auto re = array->real<float>();
  auto im = array->imag<float>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    re[i] = values[i].re;
    im[i] = values[i].im;
  }
  return array;
}

zq::ArrayPtr scalar(double value) { return zq::Array::createDoubleScalar(value); }

std::vector<ComplexSingle> pairsOf(const zq::Array& array) {
  std::vector<ComplexSingle> pairs(array.elementCount(), ComplexSingle{0.0f, 0.0f});
  auto re = array.real<float>();
  auto im = array.imag<float>();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].re = re[i];
    // A real array keeps the +0.0 set at construction; its imaginary span is never indexed.
    if (array.isComplex()) pairs[i].im = im[i];
  }
  return pairs;
}

const zq::Plugin& plugin() {
  // Opened on the first call and kept for the rest of the process, so later calls reuse the same
  // plug-in.
  static const zq::Plugin loaded = zq::Plugin::open(SFILTER_PLUGIN_PATH);
  return loaded;
}

zq::CallResult callFilter(const FilterInputs& inputs, const zq::CallOptions& options) {
  return inputs.call(plugin(), options);
}

::testing::AssertionResult sameArray(const zq::Array& expected, const zq::Array& actual) {
  if (expected.classId() != actual.classId() || expected.isComplex() != actual.isComplex()) {
    return ::testing::AssertionFailure()
           << "class/complexity differ: expected " << zq::className(expected.classId())
           << (expected.isComplex() ? " complex" : " real") << ", got "
           << zq::className(actual.classId()) << (actual.isComplex() ? " complex" : " real");
  }
  // Passing both end iterators makes a different number of dims a mismatch too, without reading
  // past the shorter list.
  if (!std::equal(expected.dims().begin(), expected.dims().end(), actual.dims().begin(),
                  actual.dims().end())) {
    return ::testing::AssertionFailure() << "dims differ";
  }
  if (expected.classId() == zqSingleClass) {
    if (expected.isComplex()) return bitsEqual(pairsOf(expected), pairsOf(actual));
    return bitsEqual(expected.real<float>(), actual.real<float>());
  }
  // Classes other than single are compared byte for byte, without the allowance that lets any NaN
  // match another.
  auto e = expected.realBytes();
  auto a = actual.realBytes();
  if (!std::equal(e.begin(), e.end(), a.begin(), a.end())) {
    return ::testing::AssertionFailure() << "data differ";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace sft
