#include "python/native/split_call.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/calls/frame_transpose.h"
#include "numerics/complex_parts.h"
#include "engine/calls/group_calls.h"

namespace sfilter::python {
namespace {

using zq::Array;
using zq::ArrayPtr;

std::uint64_t rowsOf(const Array& array) { return array.dims()[0]; }

// Where rows [firstRow, firstRow + rows) of columns [first, end) of a
// column-major array start, in bytes, when they lie next to each other (all
// the rows, or one column); nothing otherwise.
std::optional<std::size_t> blockOffset(const Array& array, ChannelRange columns,
                                       std::uint64_t firstRow, std::uint64_t rows) {
  if (rows != rowsOf(array) && columns.end - columns.first != 1) return std::nullopt;
  return (rowsOf(array) * columns.first + firstRow) * zq::elementSize(array.classId());
}

// Those rows in place, when they lie next to each other: the group's view is
// the array's own memory. Null otherwise.
ArrayPtr blockOf(const Array& array, ChannelRange columns, std::uint64_t firstRow,
                 std::uint64_t rows) {
  const std::optional<std::size_t> offset = blockOffset(array, columns, firstRow, rows);
  if (!offset) return nullptr;
  const std::array<std::uint64_t, 2> dims{rows, columns.end - columns.first};
  return Array::borrow(array.classId(), array.isComplex() ? zqComplex : zqReal, dims,
                       array.realBytes().data() + *offset,
                       array.isComplex() ? array.imagBytes().data() + *offset : nullptr);
}

// A block's output made where it belongs in the whole output, when its rows
// lie next to each other there; no placement otherwise.
zq::ArrayPlacement placeIn(Array& whole, ChannelRange columns, std::uint64_t firstRow,
                           std::uint64_t rows) {
  const std::optional<std::size_t> offset = blockOffset(whole, columns, firstRow, rows);
  if (!offset) return {};
  return {whole.classId(), whole.isComplex() ? zqComplex : zqReal,
          {rows, columns.end - columns.first}, whole.realBytes().data() + *offset,
          whole.isComplex() ? whole.imagBytes().data() + *offset : nullptr};
}

// `rows` rows of `columns` columns of one column-major part, from
// (sourceRow, sourceColumn) on to (targetRow, targetColumn) on.
void copyBlock(std::span<const std::byte> source, std::uint64_t sourceRows, std::uint64_t sourceRow,
               std::uint64_t sourceColumn, std::span<std::byte> target, std::uint64_t targetRows,
               std::uint64_t targetRow, std::uint64_t targetColumn, std::uint64_t rows,
               std::uint64_t columns, std::size_t size) {
  for (std::uint64_t c = 0; c < columns; ++c) {
    std::memcpy(target.data() + ((targetColumn + c) * targetRows + targetRow) * size,
                source.data() + ((sourceColumn + c) * sourceRows + sourceRow) * size, rows * size);
  }
}

// The same block of both parts of an array.
void copyParts(const Array& source, std::uint64_t sourceRow, std::uint64_t sourceColumn,
               Array& target, std::uint64_t targetRow, std::uint64_t targetColumn,
               std::uint64_t rows, std::uint64_t columns) {
  if (source.isComplex() != target.isComplex() || source.classId() != target.classId()) {
    throw std::logic_error("a group's call returned an array of another class or complexity");
  }
  const std::size_t size = zq::elementSize(source.classId());
  copyBlock(source.realBytes(), rowsOf(source), sourceRow, sourceColumn, target.realBytes(),
            rowsOf(target), targetRow, targetColumn, rows, columns, size);
  if (source.isComplex()) {
    copyBlock(source.imagBytes(), rowsOf(source), sourceRow, sourceColumn, target.imagBytes(),
              rowsOf(target), targetRow, targetColumn, rows, columns, size);
  }
}

// A rows x columns array whose every element the caller writes.
ArrayPtr uninitialised(zqClassID classId, std::uint64_t rows, std::uint64_t columns, bool complex) {
  const std::array<std::uint64_t, 2> dims{rows, columns};
  return Array::create(classId, complex ? zqComplex : zqReal, dims, zq::Fill::unspecified);
}

// Rows [first, first + rows) of columns [range.first, range.end) of a signal
// in the caller's memory into a block's array of `rows` rows.
void moveBlockIn(const SignalMemory& signal, std::uint64_t first, ChannelRange range,
                 Array& block) {
  const std::uint64_t rows = rowsOf(block), width = range.end - range.first;
  float* re = block.real<float>().data();
  float* im = signal.complex ? block.imag<float>().data() : nullptr;
  if (signal.layout == SignalMemory::Layout::pairColumns) {
    for (std::uint64_t c = 0; c < width; ++c) {
      splitParts(signal.data + 2 * ((range.first + c) * signal.rows + first), rows, re + c * rows,
                 im + c * rows);
    }
    return;
  }
  const FrameTile tile{0, rows, signal.frameStride, range.first, width, rows};
  const float* frames = signal.data + first * signal.frameStride;
  if (signal.complex) {
    pairFramesToColumns(tile, frames, re, im);
  } else {
    framesToColumns(tile, frames, re);
  }
}

// A block's complex single output into rows [first, ...) of its columns of
// complex64 pairs, column-major, `totalRows` rows each.
void moveBlockOut(const Array& block, std::uint64_t first, ChannelRange range,
                  std::uint64_t totalRows, float* pairs) {
  if (!block.isComplex() || block.classId() != zqSingleClass) {
    throw std::logic_error("a group's call returned no complex single signal");
  }
  const std::uint64_t rows = rowsOf(block), width = range.end - range.first;
  const float* re = block.real<float>().data();
  const float* im = block.imag<float>().data();
  for (std::uint64_t c = 0; c < width; ++c) {
    interleaveParts(re + c * rows, im + c * rows, rows,
                    pairs + 2 * ((range.first + c) * totalRows + first));
  }
}

}  // namespace

SplitOutputs splitCall(const zq::Plugin& plugin, std::span<const zqArray_tag* const> inputs,
                       std::span<const ChannelRange> groups, std::uint64_t blockRows,
                       const SignalMemory* signal, float* outputPairs,
                       std::uint64_t speculationThreads) {
  if (inputs.size() < 7 || (inputs.size() - 7) % kSectionInputs != 0 || groups.empty() ||
      blockRows == 0) {
    throw std::invalid_argument("splitCall takes seven inputs and six more per further section, "
                                "one group or more and blocks of rows");
  }
  const Array* x = signal == nullptr ? &Array::of(inputs[2]) : nullptr;
  const std::uint64_t M = x != nullptr ? rowsOf(*x) : signal->rows;
  const std::uint64_t N = x != nullptr ? x->dims()[1] : signal->columns;
  // Where each section's inputs are: b, a, input and output history, positions.
  std::vector<std::array<std::size_t, kSectionInputs>> where{{0, 1, 3, 4, 5, 6}};
  for (std::size_t first = 7; first < inputs.size(); first += kSectionInputs) {
    where.push_back({first, first + 1, first + 2, first + 3, first + 4, first + 5});
  }
  bool shaped = (x == nullptr || x->dims().size() == 2) && groups.front().first == 0 &&
                groups.back().end == N;
  for (const auto& section : where) {
    for (const std::size_t i : {section[2], section[3]}) {
      const Array& history = Array::of(inputs[i]);
      shaped = shaped && history.dims().size() == 2 && history.dims()[1] == N;
    }
  }
  if (!shaped) {
    throw std::invalid_argument("splitCall takes a 2-d signal, a history column per channel and "
                                "groups covering every channel");
  }
  const zqClassID signalClass = x != nullptr ? x->classId() : zqSingleClass;
  const bool signalComplex = x != nullptr ? x->isComplex() : signal->complex;
  // The last section's output is complex when any section's input is.
  bool complex = signalComplex;
  for (const auto& section : where) {
    for (const std::size_t i : {section[0], section[1], section[2], section[3]}) {
      complex = complex || Array::of(inputs[i]).isComplex();
    }
  }
  if (outputPairs != nullptr && (!complex || signalClass != zqSingleClass)) {
    throw std::invalid_argument("splitCall writes pairs only for complex single outputs");
  }

  // The runner copies what it reads of these: borrowed, not copied twice.
  const auto view = [&](std::size_t i) {
    const Array& array = Array::of(inputs[i]);
    return Array::borrow(array.classId(), array.isComplex() ? zqComplex : zqReal, array.dims(),
                         array.realBytes().data(),
                         array.isComplex() ? array.imagBytes().data() : nullptr);
  };
  std::vector<zq::FilterInputs> sections;
  for (const auto& [b, a, inputHistory, outputHistory, p, q] : where) {
    sections.push_back({view(b), view(a), nullptr, view(inputHistory), view(outputHistory),
                        view(p), view(q)});
  }
  std::vector<IndexRange> ranges;
  for (const ChannelRange& range : groups) ranges.push_back({range.first, range.end - range.first});
  GroupCalls calls(plugin, sections, std::move(ranges), speculationThreads);

  zq::FilterOutputs whole;
  if (outputPairs == nullptr) whole.signal = uninitialised(signalClass, M, N, complex);
  calls.forEachGroup([&](std::size_t g) {
    const ChannelRange range = groups[g];
    const std::uint64_t width = range.end - range.first;
    ArrayPtr own;  // the group's block, when its rows are not in place
    const std::uint64_t step = calls.mightSpeculate(g, M) ? M : blockRows;
    for (std::uint64_t first = 0; first < M || first == 0; first += step) {
      const std::uint64_t rows = std::min(step, M - first);
      ArrayPtr block = x != nullptr ? blockOf(*x, range, first, rows) : nullptr;
      if (!block) {
        if (!own || rowsOf(*own) != rows) own = uninitialised(signalClass, rows, width, signalComplex);
        if (signal != nullptr) {
          moveBlockIn(*signal, first, range, *own);
        } else {
          copyParts(*x, first, range.first, *own, 0, 0, rows, width);
        }
        block = std::move(own);
      }
      zq::CallOptions options;
      if (whole.signal) options.placement = placeIn(*whole.signal, range, first, rows);
      const zq::FilterOutputs y = calls.filter(g, block, options);
      if (!block->isBorrowed()) own = std::move(block);
      if (outputPairs != nullptr) {
        moveBlockOut(*y.signal, first, range, M, outputPairs);
      } else if (y.stats.arraysPlaced == 0) {
        copyParts(*y.signal, 0, 0, *whole.signal, first, range.first, rows, width);
      }
      if (M == 0) break;
    }
  });
  return {std::move(whole.signal), calls.state()};
}

}  // namespace sfilter::python
