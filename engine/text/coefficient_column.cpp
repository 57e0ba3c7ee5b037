#include "engine/text/coefficient_column.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sfilter {

zq::ArrayPtr coefficientColumn(const CoefficientList& list) {
  const std::array<std::uint64_t, 2> dims{list.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, list.complex ? zqComplex : zqReal, dims);
  std::ranges::copy(list.real, array->real<float>().begin());
  if (list.complex) std::ranges::copy(list.imag, array->imag<float>().begin());
  return array;
}

}  // namespace sfilter
