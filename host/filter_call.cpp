#include "host/filter_call.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

// The plug-in's own rule for positions: the host reads them back the same way.
#include "zq/positions.h"

namespace zq {
namespace {

ArrayPtr zeroSingles(std::uint64_t rows, std::uint64_t columns) {
  const std::array<std::uint64_t, 2> dims{rows, columns};
  return Array::create(zqSingleClass, zqReal, dims);
}

constexpr std::int32_t kOutputCount = 5;

}  // namespace

FilterInputs FilterInputs::atRest(ArrayPtr b, ArrayPtr a, std::uint64_t channels) {
  const std::uint64_t nb = b->elementCount(), na = a->elementCount();
  FilterInputs inputs;
  inputs.inputHistory = zeroSingles(nb, channels);
  inputs.outputHistory = zeroSingles(na == 0 ? 0 : na - 1, channels);
  inputs.inputPosition = Array::createDoubleScalar(0.0);
  inputs.outputPosition = Array::createDoubleScalar(0.0);
  inputs.b = std::move(b);
  inputs.a = std::move(a);
  return inputs;
}

std::array<const zqArray_tag*, 7> FilterInputs::handles() const {
  const std::array<const Array*, 7> arrays{b.get(),           a.get(),
                                           signal.get(),      inputHistory.get(),
                                           outputHistory.get(), inputPosition.get(),
                                           outputPosition.get()};
  std::array<const zqArray_tag*, 7> result{};
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i] == nullptr) {
      throw std::logic_error("filter call input " + std::to_string(i) + " is missing");
    }
    result[i] = arrays[i]->handle();
  }
  return result;
}

FilterInputs FilterInputs::clone() const {
  return {b->clone(),           a->clone(),           signal->clone(),
          inputHistory->clone(), outputHistory->clone(), inputPosition->clone(),
          outputPosition->clone()};
}

CallResult FilterInputs::call(const Plugin& plugin, const CallOptions& options) const {
  return plugin.call(handles(), kOutputCount, options);
}

FilterOutputs FilterInputs::filter(const Plugin& plugin, const CallOptions& options) const {
  return FilterOutputs::from(call(plugin, options));
}

FilterOutputs FilterOutputs::from(CallResult result) {
  if (result.outputs.size() < kOutputCount) {
    throw std::logic_error("a filter call has five outputs, not " +
                           std::to_string(result.outputs.size()));
  }
  for (std::size_t i = 0; i < kOutputCount; ++i) {
    if (!result.outputs[i]) throw std::logic_error("the plug-in left an output slot empty");
  }
  return {std::move(result.outputs[0]), std::move(result.outputs[1]),
          std::move(result.outputs[2]), std::move(result.outputs[3]),
          std::move(result.outputs[4]), std::move(result.stats)};
}

void FilterOutputs::carryInto(FilterInputs& next) {
  next.inputHistory = std::move(inputHistory);
  next.outputHistory = std::move(outputHistory);
  next.inputPosition = std::move(inputPosition);
  next.outputPosition = std::move(outputPosition);
}

std::uint32_t positionOf(const Array& position) {
  if (position.classId() != zqDoubleClass || position.elementCount() == 0) {
    throw std::invalid_argument(std::string("a position is a double array of at least one "
                                            "element, not ") +
                                className(position.classId()) + " of " +
                                std::to_string(position.elementCount()));
  }
  return positionFromDouble(position.real<double>()[0]);
}

bool sameBits(float expected, float actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual);
}

}  // namespace zq
