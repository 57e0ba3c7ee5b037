/*
 * Filters a built-in signal in memory, once in a single plug-in call and once in blocks, and
 * compares the two results bit for bit. Both ways go through the same call wrapper and start from
 * equal states at rest, so what differs is where the signal is cut. For each block, rows are
 * copied out of the column-major signal, filtered with the state the previous call returned, and
 * copied into the joined result. The blocks must run in order, because each one needs the state
 * left by the one before.
 */
#include "cli/demo_verb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/demo_signal.h"
#include "cli/plugin_option.h"
#include "host/zq_array.h"

namespace sfilter::cli {
namespace {

constexpr std::uint32_t kChannels = 4;
constexpr std::uint32_t kSamples = 48000;

// What one call hands on to the next.
struct FilterState {
  // Returned as outputs 1 to 4 and passed back as inputs 3 to 6, in this order.
  zq::ArrayPtr inputHistory, outputHistory, inputPosition, outputPosition;
};

struct FilterStep {
  zq::ArrayPtr output;
  FilterState state;
};

// Copies the values into a new N x 1 real single array, the shape in which b and a are passed.
zq::ArrayPtr singleColumn(std::span<const float> values) {
  const std::array<std::uint64_t, 2> dims{values.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, dims);
  std::ranges::copy(values, array->real<float>().begin());
  return array;
}

// Writes no elements itself: it relies on the created array being filled with 0.
zq::ArrayPtr zeros(std::uint64_t rows, std::uint64_t columns) {
  const std::array<std::uint64_t, 2> dims{rows, columns};
  return zq::Array::create(zqSingleClass, zqReal, dims);
}

// Histories at rest and positions 0.
FilterState initialState(std::uint64_t nb, std::uint64_t na, std::uint64_t channels) {
  // One column per channel: with five coefficients each and 4 channels, the input history is 5 x 4
  // and the output history 4 x 4. na must be at least 1, as na - 1 is unsigned and would wrap.
  return {zeros(nb, channels), zeros(na - 1, channels), zq::Array::createDoubleScalar(0.0),
          zq::Array::createDoubleScalar(0.0)};
}

FilterStep filter(const zq::Plugin& plugin, const zq::Array& b, const zq::Array& a,
                  const zq::Array& x, const FilterState& from) {
  // The plug-in tells its inputs apart by position, so this order is fixed: b, a, signal, the two
  // histories, the two positions.
  const std::array<const zqArray_tag*, 7> inputs{b.handle(),
                                                 a.handle(),
                                                 x.handle(),
                                                 from.inputHistory->handle(),
                                                 from.outputHistory->handle(),
                                                 from.inputPosition->handle(),
                                                 from.outputPosition->handle()};
  zq::CallResult result = plugin.call(inputs, 5);
  // Checked here once, because the callers dereference the output and the state without a test.
  for (const zq::ArrayPtr& output : result.outputs) {
    if (output == nullptr) throw std::runtime_error("the plug-in left an output slot empty");
  }
  auto& o = result.outputs;
  return {std::move(o[0]), {std::move(o[1]), std::move(o[2]), std::move(o[3]), std::move(o[4])}};
}

// Rows [first, first + count) of every column of a real single array: one
// block of every channel.
zq::ArrayPtr rowsOf(const zq::Array& signal, std::uint64_t first, std::uint64_t count) {
  // The row count divides the element count, so the signal must not be empty; here 192000 / 48000
  // gives 4 columns.
  const std::uint64_t rows = signal.dims()[0];
  const std::uint64_t columns = signal.elementCount() / rows;
  zq::ArrayPtr block = zeros(count, columns);
  for (std::uint64_t c = 0; c < columns; ++c) {
    // A column starts at c * rows. For the second column and first = 4096 the copy starts at 48000
    // + 4096 = 52096. The range must lie within the column, or it would run into the next channel.
    const auto from = signal.real<float>().subspan(c * rows + first, count);
    std::ranges::copy(from, block->real<float>().begin() + static_cast<std::ptrdiff_t>(c * count));
  }
  return block;
}

// The inverse of rowsOf: `block` into rows from `first` on.
void putRows(zq::Array& signal, std::uint64_t first, const zq::Array& block) {
  // The two arrays have different column lengths: the source advances by the block's rows, the
  // target by the signal's. Both must have the same number of columns, and the block must fit
  // below row first.
  const std::uint64_t rows = signal.dims()[0];
  const std::uint64_t count = block.dims()[0];
  const std::uint64_t columns = block.elementCount() / count;
  for (std::uint64_t c = 0; c < columns; ++c) {
    const auto from = block.real<float>().subspan(c * count, count);
    std::ranges::copy(from,
                      signal.real<float>().begin() + static_cast<std::ptrdiff_t>(c * rows + first));
  }
}

// Same class, complexity, dims and bits; for single data a NaN matches any NaN.
bool sameBits(const zq::Array& expected, const zq::Array& actual) {
  // Shape and type come first, so the element comparison below works on arrays of the same kind.
  if (expected.classId() != actual.classId() || expected.isComplex() != actual.isComplex() ||
      !std::ranges::equal(expected.dims(), actual.dims())) {
    return false;
  }
  // Other classes are compared byte by byte. The positions take this path, being double scalars,
  // and the exception for NaN does not apply to them.
  if (expected.classId() != zqSingleClass) {
    return std::ranges::equal(expected.realBytes(), actual.realBytes()) &&
           std::ranges::equal(expected.imagBytes(), actual.imagBytes());
  }
  // Comparing bits tells 0 from -0, which == would not; NaNs are accepted first because their
  // payload bits may differ.
  const auto same = [](float e, float a) {
    return (std::isnan(e) && std::isnan(a)) ||
           std::bit_cast<std::uint32_t>(e) == std::bit_cast<std::uint32_t>(a);
  };
  return std::ranges::equal(expected.real<float>(), actual.real<float>(), same) &&
         std::ranges::equal(expected.imag<float>(), actual.imag<float>(), same);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// CLI11 writes the parsed values into plugin_ and blockSize_ through references, so this object
// must not move or die before parsing.
DemoVerb::DemoVerb(CLI::App& program)
    : verb_(program.add_subcommand("demo", "Filter a built-in signal whole and block by block")) {
  verb_->footer(R"(Filters a built-in signal, 4 channels of 48,000 samples (two sine tones and
noise in each), through a built-in 4th-order low-pass (float32 b and a of 5
coefficients, a[0] = 4):
  1. in one plug-in call over the whole signal;
  2. block by block, each call taking the input and output histories and
     positions the previous call returned (out1..out4) as its inputs 3..6,
     starting from zero histories and positions 0.
The blocks joined must equal the one-call result bit for bit: filtered
signal, final histories and final positions. Exits 0 when they do, 1 with an
error when they do not.)");
  addPluginOption(*verb_, plugin_);
  // The lower limit of 1 matters: with a block of 0 the loop in run would not advance.
  verb_->add_option("--block-size", blockSize_, "Samples per block call")
      ->option_text("N (default 4096)")
      ->check(CLI::Range(std::uint32_t{1}, std::numeric_limits<std::uint32_t>::max()));
}

int DemoVerb::run() const {
  const zq::Plugin plugin = openPlugin(plugin_);
  const zq::ArrayPtr b = singleColumn(kDemoNumerator);
  const zq::ArrayPtr a = singleColumn(kDemoDenominator);
  const std::uint64_t nb = kDemoNumerator.size();
  const std::uint64_t na = kDemoDenominator.size();
  const std::vector<float> samples = demoSignal(kSamples, kChannels);
  const std::array<std::uint64_t, 2> signalDims{kSamples, kChannels};
  const zq::ArrayPtr signal = zq::Array::create(zqSingleClass, zqReal, signalDims);
  std::ranges::copy(samples, signal->real<float>().begin());

  auto start = std::chrono::steady_clock::now();
  // Gets its own state at rest; the block loop builds another, so the two ways share no history
  // arrays.
  const FilterStep whole = filter(plugin, *b, *a, *signal, initialState(nb, na, kChannels));
  const double wholeTime = millisecondsSince(start);

  // The measured time includes making the joined array and copying the blocks out and in, not just
  // the calls.
  start = std::chrono::steady_clock::now();
  const zq::ArrayPtr joined = zeros(kSamples, kChannels);
  FilterState state = initialState(nb, na, kChannels);
  std::uint64_t calls = 0;
  std::uint64_t lastBlock = 0;
  for (std::uint64_t first = 0; first < kSamples; first += blockSize_) {
    // The last block takes what is left: with 4096 the 12th starts at 45056 and has 2944 samples.
    // A block size above 48000 gives one call over everything.
    lastBlock = std::min<std::uint64_t>(blockSize_, kSamples - first);
    FilterStep step = filter(plugin, *b, *a, *rowsOf(*signal, first, lastBlock), state);
    putRows(*joined, first, *step.output);
    // Without this hand-over each block would start from rest again, and the joined signal would
    // differ after the first block boundary.
    state = std::move(step.state);
    ++calls;
  }
  const double blocksTime = millisecondsSince(start);

  // Holds references, not copies; the arrays of both ways must outlive the comparison. The names
  // appear in the error text.
  const struct {
    const char* name;
    const zq::Array& whole;
    const zq::Array& blocks;
  } parts[] = {
      {"filtered signal", *whole.output, *joined},
      {"input history", *whole.state.inputHistory, *state.inputHistory},
      {"output history", *whole.state.outputHistory, *state.outputHistory},
      {"input position", *whole.state.inputPosition, *state.inputPosition},
      {"output position", *whole.state.outputPosition, *state.outputPosition},
  };
  std::string differing;
  // Goes through all five parts without stopping at the first difference, so the error lists each
  // one that differs.
  for (const auto& part : parts) {
    if (!sameBits(part.whole, part.blocks)) {
      differing += (differing.empty() ? "" : ", ") + std::string(part.name);
    }
  }

  std::cout << "signal:  " << kChannels << " channels x " << kSamples
            << " samples, float32 (two tones and noise per channel)\n"
            << "filter:  4th-order low-pass, nb = " << nb << ", na = " << na
            << ", a[0] = " << kDemoDenominator[0] << "\n"
            << std::fixed << std::setprecision(2) << "whole:   1 call over all samples, "
            << wholeTime << " ms\n"
            << "blocks:  " << calls << " calls of " << blockSize_ << " samples (last one "
            << lastBlock << "), histories and positions carried, " << blocksTime << " ms\n";
  if (!differing.empty()) {
    std::cout << "bit-identical: no\n";
    throw std::runtime_error("the block-by-block result differs from the one-call result in: " +
                             differing);
  }
  std::cout << "bit-identical: yes (filtered signal, final histories, final positions)\n";
  return 0;
}

}  // namespace sfilter::cli
