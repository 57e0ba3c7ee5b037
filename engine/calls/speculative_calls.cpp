#include "engine/calls/speculative_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/calls/channel_split.h"
#include "engine/calls/group_calls.h"
#include "engine/calls/worker_pool.h"
#include "numerics/lane_channels.h"

namespace sfilter {
namespace {

using zq::Array;
using zq::ArrayPtr;

// Rows of each plug-in call of the guessed run, and the grid of samples at
// which a re-run's state is compared with it: long enough that a call's
// fixed cost is small beside its work and that a lane group's blocks (8
// columns: 256 KiB) are large ones the host keeps for the next call
// (host/block_cache.h) instead of the system faulting fresh pages in for
// each, short enough that a re-run goes little past where it meets.
constexpr std::uint64_t kPieceRows = 8192;
// The probe: at most this many rows, and at most this fraction of the block,
// so that a filter that never converges pays little for having been tried.
constexpr std::uint64_t kMostProbeRows = std::uint64_t{1} << 17;
constexpr std::uint64_t kProbeShare = 20;
// The probe's first piece: a filter that converges within it (a biquad, a
// fast cascade) is told so at a quarter of a grid step's cost, the probe
// running on one thread before any other starts.
constexpr std::uint64_t kFirstProbeRows = kPieceRows / 4;
// Two runs whose outputs still differ by more than this fraction of their
// size after a piece, no closer than half what they were after the one
// before, are taken never to meet.
constexpr float kFarApart = 1.0f / 65536;
// A thread's chunks fill two registers of lanes, not one, when its share of
// a block's samples is at least this many warm-ups: the kernels run two
// registers' recursions side by side, a column's row then costing about
// 0.85 of what it does alone in a register, so two registers gain
// 0.15 of the thread's share and lose the warm-ups of as many chunks more.
constexpr std::uint64_t kWideSamplesPerWarmUp = 36;
// A chunk's column pays when the block is this many times its rows.
constexpr std::uint64_t kLaneRowCost = 3;
// ... and, for channels that fill their lanes, when three blocks are this
// many times its rows.
constexpr std::uint64_t kFullLaneRowCost = 4;

std::uint64_t rowsOf(const Array& array) { return array.dims().empty() ? 0 : array.dims()[0]; }
std::uint64_t columnsOf(const Array& array) {
  return array.dims().size() < 2 ? 1 : array.dims()[1];
}

ArrayPtr matrix(const Array& like, std::uint64_t rows, std::uint64_t columns, bool complex,
                zq::Fill fill = zq::Fill::unspecified) {
  const std::array<std::uint64_t, 2> dims{rows, columns};
  return Array::create(like.classId(), complex ? zqComplex : zqReal, dims, fill);
}

// Rows [from, from + rows) of column `column` of `source` into rows
// [at, at + rows) of column `into` of `target`: both parts where the target
// has them (a real source leaves the target's imaginary part as it was).
void copyRows(const Array& source, std::uint64_t column, std::uint64_t from, Array& target,
              std::uint64_t into, std::uint64_t at, std::uint64_t rows) {
  if (rows == 0) return;
  const std::size_t size = zq::elementSize(source.classId());
  std::memcpy(target.realBytes().data() + (into * rowsOf(target) + at) * size,
              source.realBytes().data() + (column * rowsOf(source) + from) * size, rows * size);
  if (source.isComplex() && target.isComplex()) {
    std::memcpy(target.imagBytes().data() + (into * rowsOf(target) + at) * size,
                source.imagBytes().data() + (column * rowsOf(source) + from) * size, rows * size);
  }
}

// Rows [first, first + rows) of one column, read in place.
ArrayPtr rowsOfColumn(const Array& array, std::uint64_t column, std::uint64_t first,
                      std::uint64_t rows) {
  const std::size_t at = (column * rowsOf(array) + first) * zq::elementSize(array.classId());
  const std::array<std::uint64_t, 2> dims{rows, 1};
  return Array::borrow(array.classId(), array.isComplex() ? zqComplex : zqReal, dims,
                       array.realBytes().data() + at,
                       array.isComplex() ? array.imagBytes().data() + at : nullptr);
}

// A call's output made in those rows of `array`.
zq::CallOptions placedIn(Array& array, std::uint64_t column, std::uint64_t first,
                         std::uint64_t rows) {
  const std::size_t at = (column * rowsOf(array) + first) * zq::elementSize(array.classId());
  zq::CallOptions options;
  options.placement = {array.classId(), array.isComplex() ? zqComplex : zqReal, {rows, 1},
                       array.realBytes().data() + at,
                       array.isComplex() ? array.imagBytes().data() + at : nullptr};
  return options;
}

// One call's output into rows of a column of `output`, unless the call made
// it there.
void keep(const zq::FilterOutputs& y, Array& output, std::uint64_t column, std::uint64_t first) {
  if (y.stats.arraysPlaced == 0) copyRows(*y.signal, 0, 0, output, column, first, rowsOf(*y.signal));
}

// One section's histories and positions, a column per run.
struct SectionState {
  ArrayPtr inputHistory;
  ArrayPtr outputHistory;
  std::uint32_t inputPosition = 0;
  std::uint32_t outputPosition = 0;
};
using State = std::vector<SectionState>;

State stateOf(std::span<const zq::FilterInputs> sections) {
  State state;
  for (const zq::FilterInputs& section : sections) {
    state.push_back({section.inputHistory->clone(), section.outputHistory->clone(),
                     zq::positionOf(*section.inputPosition),
                     zq::positionOf(*section.outputPosition)});
  }
  return state;
}

// The slots a history's recursion goes round: nb of the input history,
// na − 1 of the output history.
struct Lengths {
  std::uint32_t input;
  std::uint32_t output;
};

std::vector<Lengths> lengthsOf(std::span<const zq::FilterInputs> sections) {
  std::vector<Lengths> lengths;
  for (const zq::FilterInputs& section : sections) {
    lengths.push_back({static_cast<std::uint32_t>(section.b->elementCount()),
                       static_cast<std::uint32_t>(section.a->elementCount() - 1)});
  }
  return lengths;
}

// The position `samples` samples after `position` in a history going round
// `length` slots (numerics/direct_form_i.h: a start beyond them steps to 0).
std::uint32_t advanced(std::uint32_t position, std::uint32_t length, std::uint64_t samples) {
  if (length == 0 || samples == 0) return position;
  if (position >= length) return static_cast<std::uint32_t>((samples - 1) % length);
  return static_cast<std::uint32_t>((position + samples) % length);
}

std::uint32_t bitsAt(const Array& history, bool imag, std::uint64_t column, std::uint32_t row) {
  const std::span<const float> part = imag ? history.imag<float>() : history.real<float>();
  return std::bit_cast<std::uint32_t>(part[column * rowsOf(history) + row]);
}

// Whether two histories hold the same values, bit for bit, in the order the
// recursion reads them from their positions. A position beyond the slots
// (a call's start) is never the same: such a state is only ever the true one.
bool sameHistory(const Array& one, std::uint64_t oneColumn, std::uint32_t onePosition,
                 const Array& other, std::uint64_t otherColumn, std::uint32_t otherPosition,
                 std::uint32_t length) {
  if (length == 0) return true;
  if (onePosition >= length || otherPosition >= length) return false;
  if (one.isComplex() != other.isComplex()) return false;
  for (std::uint32_t j = 0; j < length; ++j) {
    const std::uint32_t r = (onePosition + j) % length, s = (otherPosition + j) % length;
    if (bitsAt(one, false, oneColumn, r) != bitsAt(other, false, otherColumn, s)) return false;
    if (one.isComplex() && bitsAt(one, true, oneColumn, r) != bitsAt(other, true, otherColumn, s)) {
      return false;
    }
  }
  return true;
}

// Every section's state the same: the runs agree from here on.
bool sameState(const State& one, std::uint64_t oneColumn, const State& other,
               std::uint64_t otherColumn, const std::vector<Lengths>& lengths) {
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    if (!sameHistory(*one[k].inputHistory, oneColumn, one[k].inputPosition,
                     *other[k].inputHistory, otherColumn, other[k].inputPosition,
                     lengths[k].input) ||
        !sameHistory(*one[k].outputHistory, oneColumn, one[k].outputPosition,
                     *other[k].outputHistory, otherColumn, other[k].outputPosition,
                     lengths[k].output)) {
      return false;
    }
  }
  return true;
}

// Column `column` of a state as the inputs of a run of one channel.
std::vector<zq::FilterInputs> runFrom(std::span<const zq::FilterInputs> sections, const State& state,
                                      std::uint64_t column) {
  std::vector<zq::FilterInputs> run;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const SectionState& s = state[k];
    ArrayPtr in = matrix(*s.inputHistory, rowsOf(*s.inputHistory), 1, s.inputHistory->isComplex());
    ArrayPtr out =
        matrix(*s.outputHistory, rowsOf(*s.outputHistory), 1, s.outputHistory->isComplex());
    copyRows(*s.inputHistory, column, 0, *in, 0, 0, rowsOf(*in));
    copyRows(*s.outputHistory, column, 0, *out, 0, 0, rowsOf(*out));
    run.push_back({sections[k].b->clone(), sections[k].a->clone(), nullptr, std::move(in),
                   std::move(out), Array::createDoubleScalar(s.inputPosition),
                   Array::createDoubleScalar(s.outputPosition)});
  }
  return run;
}

// Where column `column` of state `from` (one of its used slots, read from
// its position) goes in column `into` of `to` (from its position): the
// state's slots as `to`'s positions lay them out.
void placeHistory(const Array& from, std::uint64_t column, std::uint32_t fromPosition, Array& to,
                  std::uint64_t into, std::uint32_t toPosition, std::uint32_t length) {
  for (std::uint32_t j = 0; j < length; ++j) {
    const std::uint32_t r = (fromPosition + j) % length, s = (toPosition + j) % length;
    to.real<float>()[into * rowsOf(to) + s] = from.real<float>()[column * rowsOf(from) + r];
    if (to.isComplex()) {
      to.imag<float>()[into * rowsOf(to) + s] =
          from.isComplex() ? from.imag<float>()[column * rowsOf(from) + r] : 0.0f;
    }
  }
}

bool anyComplex(std::span<const zq::FilterInputs> sections, const Array& block) {
  bool complex = block.isComplex();
  for (const zq::FilterInputs& s : sections) {
    complex = complex || s.b->isComplex() || s.a->isComplex() || s.inputHistory->isComplex() ||
              s.outputHistory->isComplex();
  }
  return complex;
}

// Rows [first, first + rows) of `block` through `sections` in sequence, in
// blocks that stay in the caches, into the same rows of `output`.
void filterInSequence(const zq::Plugin& plugin, std::vector<zq::FilterInputs>& sections,
                      const Array& block, std::uint64_t first, Array& output) {
  const std::uint64_t channels = columnsOf(block), rows = rowsOf(block) - first;
  if (rows == 0) return;
  GroupCalls calls(plugin, sections, {{0, channels}});
  const std::uint64_t step = blockRows(1, channels, block.isComplex());
  for (std::uint64_t at = 0; at < rows; at += step) {
    const std::uint64_t n = std::min(step, rows - at);
    if (channels == 1) {
      // Its rows lie next to each other: read and written in place.
      ArrayPtr part = rowsOfColumn(block, 0, first + at, n);
      keep(calls.filter(0, part, placedIn(output, 0, first + at, n)), output, 0, first + at);
      continue;
    }
    ArrayPtr part = matrix(block, n, channels, block.isComplex());
    for (std::uint64_t c = 0; c < channels; ++c) copyRows(block, c, first + at, *part, c, 0, n);
    const ArrayPtr y = calls.filter(0, part).signal;
    for (std::uint64_t c = 0; c < channels; ++c) copyRows(*y, c, 0, output, c, first + at, n);
  }
  std::vector<zq::FilterInputs> after = calls.state();
  for (std::size_t k = 0; k < sections.size(); ++k) {
    after[k].b = std::move(sections[k].b);
    after[k].a = std::move(sections[k].a);
  }
  sections = std::move(after);
}

// The guessed run: every chunk of every channel a column, chunk k of
// channel c column k * channels + c, its rows the block's from start[k] on;
// each group of whole lanes of columns on a thread, in pieces ending at
// `cuts`, the state of every column kept at each cut. Each column's outputs
// from ownFrom[k] on go straight into the output, where a re-run overwrites
// those that were wrong: the chunks' own rows do not overlap.
struct GuessedRun {
  std::vector<std::uint64_t> cuts;         // rows, increasing, the last the run's end
  std::vector<IndexRange> groups;          // of columns
  std::vector<std::vector<State>> states;  // by group, by cut

  std::size_t groupOf(std::uint64_t column) const {
    for (std::size_t g = 0;; ++g) {
      if (column < groups[g].first + groups[g].count) return g;
    }
  }
  std::size_t cutAt(std::uint64_t row) const {
    return static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), row) - cuts.begin());
  }
};

// Rows x columns of `buffer`, from its start: a view a call reads or writes.
ArrayPtr viewOf(Array& buffer, std::uint64_t rows, std::uint64_t columns, bool complex) {
  const std::array<std::uint64_t, 2> dims{rows, columns};
  return Array::over(buffer.classId(), complex ? zqComplex : zqReal, dims,
                     buffer.realBytes().data(), complex ? buffer.imagBytes().data() : nullptr);
}

bool complexSection(const zq::FilterInputs& s) {
  return s.b->isComplex() || s.a->isComplex() || s.inputHistory->isComplex() ||
         s.outputHistory->isComplex();
}

GuessedRun runGuesses(const zq::Plugin& plugin, std::span<const zq::FilterInputs> sections,
                      const Array& block, std::uint64_t from, std::span<const std::uint64_t> start,
                      std::span<const std::uint64_t> ownFrom, std::vector<std::uint64_t> cuts,
                      std::uint64_t threads, Array& output) {
  const std::uint64_t channels = columnsOf(block), columns = start.size() * channels;
  GuessedRun run;
  run.cuts = std::move(cuts);
  const std::uint64_t lanes = (columns + kLaneChannels - 1) / kLaneChannels;
  for (const IndexRange& share : splitEvenly(lanes, threads)) {
    const std::uint64_t first = share.first * kLaneChannels;
    run.groups.push_back({first, std::min(columns, first + share.count * kLaneChannels) - first});
  }
  const bool complex = anyComplex(sections, block);
  std::uint64_t longest = 0;
  for (std::uint64_t row = 0; const std::uint64_t cut : run.cuts) {
    longest = std::max(longest, cut - row);
    row = cut;
  }
  run.states.resize(run.groups.size());
  runTasks(run.groups.size(), [&](std::size_t g) {
    const IndexRange group = run.groups[g];
    // The group's columns of every section: the first chunk of each channel
    // from the true state, the others from rest, all at the true positions.
    std::vector<zq::FilterInputs> chain;
    for (const zq::FilterInputs& section : sections) {
      const auto part = [&](const Array& history) {
        ArrayPtr h = matrix(history, rowsOf(history), group.count, history.isComplex(),
                            zq::Fill::zeros);
        for (std::uint64_t j = 0; j < group.count; ++j) {
          if (group.first + j < channels) {
            copyRows(history, group.first + j, 0, *h, j, 0, rowsOf(history));
          }
        }
        return h;
      };
      chain.push_back({section.b->clone(), section.a->clone(), nullptr, part(*section.inputHistory),
                       part(*section.outputHistory), section.inputPosition->clone(),
                       section.outputPosition->clone()});
    }
    // Two buffers of the longest piece, made once by the thread that fills
    // them: each section's call reads one and makes its output in the other,
    // so that no piece obtains, faults in or hands back memory of its own.
    ArrayPtr buffers[2] = {matrix(block, longest, group.count, complex),
                           matrix(block, longest, group.count, complex)};
    std::uint64_t row = 0;
    for (const std::uint64_t cut : run.cuts) {
      const std::uint64_t n = cut - row;
      ArrayPtr signal = viewOf(*buffers[0], n, group.count, block.isComplex());
      for (std::uint64_t j = 0; j < group.count; ++j) {
        const std::uint64_t column = group.first + j;
        copyRows(block, column % channels, from + start[column / channels] + row, *signal, j, 0, n);
      }
      std::size_t into = 1;
      for (zq::FilterInputs& section : chain) {
        const bool complexOut = signal->isComplex() || complexSection(section);
        ArrayPtr made = viewOf(*buffers[into], n, group.count, complexOut);
        // The placement takes the first array of its shape the call makes: a
        // piece no longer than a history could be mistaken for one.
        zq::CallOptions options;
        if (n > rowsOf(*section.inputHistory) && n > rowsOf(*section.outputHistory)) {
          options.placement = {made->classId(), complexOut ? zqComplex : zqReal,
                               {n, group.count}, made->realBytes().data(),
                               complexOut ? made->imagBytes().data() : nullptr};
        }
        section.signal = std::move(signal);
        zq::FilterOutputs y = section.filter(plugin, options);
        section.signal.reset();
        if (y.signal->elementCount() != n * group.count) {
          throw std::logic_error("the plug-in returned a signal of another shape");
        }
        y.carryInto(section);
        if (y.stats.arraysPlaced != 0) {
          signal = std::move(made);
          into = 1 - into;
        } else {
          signal = std::move(y.signal);
        }
      }
      for (std::uint64_t j = 0; j < group.count; ++j) {
        const std::uint64_t column = group.first + j, k = column / channels;
        const std::uint64_t first = std::max(row, ownFrom[k]);
        if (first < cut) {
          copyRows(*signal, j, first - row, output, column % channels, from + start[k] + first,
                   cut - first);
        }
      }
      run.states[g].push_back(stateOf(chain));
      row = cut;
    }
  });
  return run;
}

std::vector<std::uint64_t> cutsOf(std::uint64_t rows, std::initializer_list<std::uint64_t> also) {
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t r = kPieceRows; r < rows; r += kPieceRows) cuts.push_back(r);
  for (const std::uint64_t r : also) {
    if (r > 0 && r <= rows) cuts.push_back(r);
  }
  cuts.push_back(rows);
  std::ranges::sort(cuts);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// How a block's rows after `from` are cut: `chunks` columns of warmUp +
// length rows each, the first from row 0, the last ending at the block's
// end, the others `length` apart.
struct Chunking {
  std::uint64_t warmUp, length, chunks, rows;
  std::vector<std::uint64_t> start;  // of each chunk's column, in the block's rows from `from`
  // The row of each chunk's column from which its outputs are its own: 0
  // for the first, warmUp for the middle ones, later for the last.
  std::uint64_t ownFrom(std::uint64_t k) const {
    return k == 0 ? 0 : (k + 1 == chunks ? (warmUp + k * length) - start[k] : warmUp);
  }
};

// How far apart the two halves of a probe's output are over the second
// half of its rows (the largest difference of finite values), and the size
// of the true half there.
std::pair<float, float> spreadOf(const Array& y, std::uint64_t channels) {
  float spread = 0.0f, size = 0.0f;
  const std::uint64_t rows = rowsOf(y);
  for (const bool imag : {false, true}) {
    if (imag && !y.isComplex()) break;
    const std::span<const float> part = imag ? y.imag<float>() : y.real<float>();
    for (std::uint64_t c = 0; c < channels; ++c) {
      for (std::uint64_t r = rows / 2; r < rows; ++r) {
        const float truth = part[c * rows + r], other = part[(c + channels) * rows + r];
        if (!std::isfinite(truth) || !std::isfinite(other)) continue;
        spread = std::max(spread, std::fabs(truth - other));
        size = std::max(size, std::fabs(truth));
      }
    }
  }
  return {spread, size};
}

}  // namespace

Probe probeWarmUp(const zq::Plugin& plugin, std::vector<zq::FilterInputs>& sections,
                  const zq::Array& block, zq::Array& output) {
  const std::uint64_t channels = columnsOf(block);
  Probe probe;
  const std::uint64_t most = std::min(kMostProbeRows, rowsOf(block) / kProbeShare);
  if (most == 0 || channels == 0) return probe;
  // The other state: every slot the size of the signal, so that the two
  // runs meet where a guess from rest would meet the truth.
  float size = 0.0f;
  for (std::uint64_t c = 0; c < channels; ++c) {
    for (const float v : block.real<float>().subspan(c * rowsOf(block), std::min(most, kPieceRows))) {
      if (std::isfinite(v)) size = std::max(size, std::fabs(v));
    }
  }
  if (size == 0.0f) size = 1.0f;
  std::vector<zq::FilterInputs> both;
  for (const zq::FilterInputs& section : sections) {
    const auto twice = [&](const Array& history) {
      ArrayPtr h = matrix(history, rowsOf(history), 2 * channels, history.isComplex());
      for (std::uint64_t c = 0; c < channels; ++c) copyRows(history, c, 0, *h, c, 0, rowsOf(history));
      std::fill(h->real<float>().begin() + channels * rowsOf(history), h->real<float>().end(), size);
      if (h->isComplex()) {
        std::fill(h->imag<float>().begin() + channels * rowsOf(history), h->imag<float>().end(), size);
      }
      return h;
    };
    both.push_back({section.b->clone(), section.a->clone(), nullptr, twice(*section.inputHistory),
                    twice(*section.outputHistory), section.inputPosition->clone(),
                    section.outputPosition->clone()});
  }
  GroupCalls calls(plugin, both, {{0, 2 * channels}});
  const std::vector<Lengths> lengths = lengthsOf(sections);
  // Pieces growing from a fraction of a grid step: a filter that converges fast is
  // told so after few rows, a slow one is given the probe's rows, and one
  // whose two runs stay as far apart as they were (a pole at or next to the
  // unit circle, rounding that the recursion carries on) is given up early.
  bool met = false;
  float spreadBefore = 0.0f;
  for (std::uint64_t piece = kFirstProbeRows; probe.rows < most && !met; piece *= 2) {
    const std::uint64_t n = std::min(piece, most - probe.rows);
    ArrayPtr doubled = matrix(block, n, 2 * channels, block.isComplex());
    for (std::uint64_t c = 0; c < 2 * channels; ++c) {
      copyRows(block, c % channels, probe.rows, *doubled, c, 0, n);
    }
    const ArrayPtr y = calls.filter(0, doubled).signal;
    // Where the outputs last differ, over every channel: once the states
    // agree, so do the outputs. Each part's values are read through one
    // span: the scan goes over every row a fast filter's runs agree on.
    const std::span<const float> re = y->real<float>();
    const std::span<const float> im = y->isComplex() ? y->imag<float>() : std::span<const float>{};
    const auto differ = [&](std::span<const float> part, std::uint64_t c, std::uint64_t r) {
      return std::bit_cast<std::uint32_t>(part[c * n + r]) !=
             std::bit_cast<std::uint32_t>(part[(c + channels) * n + r]);
    };
    for (std::uint64_t c = 0; c < channels; ++c) {
      copyRows(*y, c, 0, output, c, probe.rows, n);
      for (std::uint64_t r = n; r > 0 && probe.rows + r > probe.meeting; --r) {
        if (differ(re, c, r - 1) || (!im.empty() && differ(im, c, r - 1))) {
          probe.meeting = probe.rows + r;
          break;
        }
      }
    }
    probe.rows += n;
    const State after = stateOf(calls.sections(0));
    met = true;
    for (std::uint64_t c = 0; c < channels && met; ++c) {
      met = sameState(after, c, after, c + channels, lengths);
    }
    const auto [spread, magnitude] = spreadOf(*y, channels);
    if (!met && piece >= 2 * kPieceRows && spread > kFarApart * magnitude && spread > spreadBefore / 2) {
      break;
    }
    spreadBefore = spread;
  }
  // A margin past the probe's meeting: guesses meet earlier or later along
  // the signal. A late one costs a re-run of the rows to the next grid step
  // on one thread, side by side with the other late ones; a longer warm-up
  // costs every chunk as much. Twice the meeting leaves few late ones.
  if (met) probe.warmUp = 2 * probe.meeting + 1024;
  // The true half of the state goes on.
  const std::vector<zq::FilterInputs> after = calls.state();
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const auto half = [&](const Array& history) {
      ArrayPtr h = matrix(history, rowsOf(history), channels, history.isComplex());
      for (std::uint64_t c = 0; c < channels; ++c) copyRows(history, c, 0, *h, c, 0, rowsOf(history));
      return h;
    };
    sections[k].inputHistory = half(*after[k].inputHistory);
    sections[k].outputHistory = half(*after[k].outputHistory);
    sections[k].inputPosition = after[k].inputPosition->clone();
    sections[k].outputPosition = after[k].outputPosition->clone();
  }
  return probe;
}

zq::ArrayPtr filterSpeculatively(const zq::Plugin& plugin, std::vector<zq::FilterInputs>& sections,
                                 const zq::Array& block, const SpeculationOptions& options,
                                 SpeculationReport* report, const zq::ArrayPlacement& into) {
  SpeculationReport local;
  SpeculationReport& done = report != nullptr ? *report : local;
  done = {};
  const std::uint64_t channels = columnsOf(block), total = rowsOf(block);
  const bool complex = anyComplex(sections, block);
  const std::array<std::uint64_t, 2> dims{total, channels};
  const bool fits = into.real != nullptr && into.classId == zqSingleClass &&
                    into.complexity == (complex ? zqComplex : zqReal) && into.dims == dims;
  ArrayPtr output = fits ? Array::over(zqSingleClass, into.complexity, dims, into.real, into.imag)
                         : Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims,
                                         zq::Fill::unspecified);
  if (total == 0 || channels == 0) {
    filterInSequence(plugin, sections, block, 0, *output);
    return output;
  }
  std::uint64_t from = 0;
  std::optional<std::uint64_t> warmUp = options.warmUp;
  done.converges = warmUp.has_value();
  using Clock = std::chrono::steady_clock;
  auto began = Clock::now();
  const auto lap = [&began](std::chrono::nanoseconds& phase) {
    const auto now = Clock::now();
    phase += now - began;
    began = now;
  };
  if (!warmUp) {
    const Probe probe = probeWarmUp(plugin, sections, block, *output);
    done.probeMeeting = probe.meeting;
    from = probe.rows;
    warmUp = probe.warmUp;
    done.converges = probe.warmUp.has_value();
    lap(done.probeTime);
  }
  const std::uint64_t rows = total - from;
  const std::uint64_t threads = std::max<std::uint64_t>(options.threads, 1);
  // Two registers of lanes on each thread when its share of the samples is
  // long beside the warm-up that each chunk more costs.
  const std::uint64_t registers =
      warmUp && rows * channels / threads >= kWideSamplesPerWarmUp * *warmUp ? 2 : 1;
  const std::uint64_t units = kLaneChannels * registers * threads;
  std::uint64_t chunks = options.chunks.value_or(std::max<std::uint64_t>(units / channels, 1));
  Chunking plan{warmUp.value_or(0), 0, chunks, rows, {}};
  if (warmUp && rows > plan.warmUp && chunks >= 2) {
    plan.length = (rows - plan.warmUp + chunks - 1) / chunks;
    // Every chunk but the last ends inside the block: fewer chunks when the
    // rows are too few for that many.
    while (plan.chunks > 1 && (plan.chunks - 1) * plan.length > rows - plan.warmUp) {
      --plan.chunks;
      plan.length = (rows - plan.warmUp + plan.chunks - 1) / plan.chunks;
    }
    chunks = plan.chunks;
    // Unasked, speculating pays when a column's rows, warm-up and all, are
    // at most a third of the block's: a row of a group of lanes costs up to
    // about twice a lone channel's. Channels that fill their lanes cost no
    // more for being cut: it pays when a column is shorter than the block by
    // more than a quarter.
    const bool lanesFull = channels >= kLaneChannels;
    if (!options.chunks && (lanesFull ? kFullLaneRowCost * (plan.warmUp + plan.length) > 3 * rows
                                      : kLaneRowCost * (plan.warmUp + plan.length) > rows)) {
      plan.length = 0;
    }
    if (plan.warmUp + plan.length > rows) plan.length = 0;
  }
  if (plan.length == 0 || chunks < 2) {
    done.warmUp = warmUp.value_or(0);
    filterInSequence(plugin, sections, block, from, *output);
    return output;
  }
  done.speculated = true;
  done.warmUp = plan.warmUp;
  done.chunks = chunks;
  done.chunkRows = plan.length;
  const std::uint64_t T = plan.warmUp + plan.length;
  for (std::uint64_t k = 0; k < chunks; ++k) {
    plan.start.push_back(k + 1 == chunks ? rows - T : k * plan.length);
  }
  std::vector<std::uint64_t> ownFrom;
  for (std::uint64_t k = 0; k < chunks; ++k) ownFrom.push_back(plan.ownFrom(k));
  const std::vector<Lengths> lengths = lengthsOf(sections);
  const State startState = stateOf(sections);
  GuessedRun run = runGuesses(plugin, sections, block, from, plan.start, ownFrom,
                              cutsOf(T, {plan.warmUp, ownFrom.back()}), options.threads, *output);
  lap(done.guessTime);
  const auto guessedAt = [&](std::uint64_t column, std::uint64_t row) -> const State& {
    return run.states[run.groupOf(column)][run.cutAt(row)];
  };
  const auto guessColumn = [&](std::uint64_t column) { return column - run.groups[run.groupOf(column)].first; };
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const SectionState& end = guessedAt(0, T)[k];
    if (end.inputPosition != advanced(startState[k].inputPosition, lengths[k].input, T) ||
        end.outputPosition != advanced(startState[k].outputPosition, lengths[k].output, T)) {
      throw std::logic_error("the plug-in's positions moved otherwise than the slot rule says");
    }
  }

  // Chunk k of channel c settled from the true state at its boundary
  // (column `truthColumn` of `truth`): its guess exact, or its rows filtered
  // again from there over the guessed run's in the output until the two
  // runs' states meet, and at least to row `reach` of its column (where an
  // earlier re-run of it from a wrong state wrote).
  struct Settled {
    bool rerun = false;
    bool met = true;         // its end is the guessed run's
    std::uint64_t reach = 0;  // the row of its column the re-run wrote to
    std::uint64_t samples = 0;
    State end;  // the true end state, when it never met
  };
  const auto settle = [&](std::uint64_t c, std::uint64_t k, const State& truth,
                          std::uint64_t truthColumn, std::uint64_t reach) {
    Settled s;
    const std::uint64_t column = k * channels + c, own = plan.ownFrom(k);
    // A guess at the column's first row is rest at the start positions, a
    // state no snapshot holds: it is filtered again.
    if (reach <= own && own > 0 &&
        sameState(guessedAt(column, own), guessColumn(column), truth, truthColumn, lengths)) {
      return s;
    }
    s.rerun = true;
    s.met = false;
    std::vector<zq::FilterInputs> rerun = runFrom(sections, truth, truthColumn);
    GroupCalls calls(plugin, rerun, {{0, 1}});
    std::uint64_t row = own;
    for (std::size_t i = run.cutAt(own + 1); i < run.cuts.size() && (!s.met || row < reach); ++i) {
      const std::uint64_t cut = run.cuts[i];
      const std::uint64_t at = from + plan.start[k] + row;
      ArrayPtr piece = rowsOfColumn(block, c, at, cut - row);
      keep(calls.filter(0, piece, placedIn(*output, c, at, cut - row)), *output, c, at);
      s.samples += cut - row;
      row = cut;
      s.met = s.met || sameState(stateOf(calls.sections(0)), 0, guessedAt(column, cut),
                                 guessColumn(column), lengths);
    }
    s.reach = row;
    if (!s.met) s.end = stateOf(calls.sections(0));
    return s;
  };

  // Every boundary checked against the guessed end of the chunk before it,
  // and the wrong ones filtered again side by side: each chunk's own rows
  // are its alone, and the chunk before ended in the true state unless its
  // own re-run never met.
  const std::uint64_t boundaries = (chunks - 1) * channels;
  std::vector<Settled> settled(boundaries);  // chunk k of channel c at (k - 1) * channels + c
  const auto endOf = [&](std::uint64_t c, std::uint64_t k) -> const State& {
    return guessedAt(k * channels + c, T);
  };
  std::vector<std::uint64_t> wrong;
  for (std::uint64_t i = 0; i < boundaries; ++i) {
    const std::uint64_t c = i % channels, k = i / channels + 1;
    const std::uint64_t column = k * channels + c, own = plan.ownFrom(k);
    const std::uint64_t before = (k - 1) * channels + c;
    if (own == 0 || !sameState(guessedAt(column, own), guessColumn(column), endOf(c, k - 1),
                               guessColumn(before), lengths)) {
      wrong.push_back(i);
    }
  }
  if (!wrong.empty()) {
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(wrong.size(), std::max<std::uint64_t>(options.threads, 1));
    runTasks(workers, [&](std::size_t) {
      for (std::size_t w; (w = next.fetch_add(1)) < wrong.size();) {
        const std::uint64_t i = wrong[w], c = i % channels, k = i / channels + 1;
        settled[i] = settle(c, k, endOf(c, k - 1), guessColumn((k - 1) * channels + c), 0);
      }
    });
  }
  // Then in order: a chunk after one whose re-run never met was checked
  // against a state that was not the true one, and is settled again from
  // the true one.
  std::vector<State> finals(channels);
  std::vector<std::uint64_t> finalColumn(channels);
  for (std::uint64_t c = 0; c < channels; ++c) {
    const State* truth = &endOf(c, 0);
    std::uint64_t truthColumn = guessColumn(c);
    for (std::uint64_t k = 1; k < chunks; ++k) {
      Settled& s = settled[(k - 1) * channels + c];
      if (truthColumn != guessColumn((k - 1) * channels + c) || truth != &endOf(c, k - 1)) {
        Settled again = settle(c, k, *truth, truthColumn, s.rerun ? s.reach : 0);
        done.wastedSamples += s.samples;
        s = std::move(again);
      }
      done.rerunSamples += s.samples;
      ++(s.rerun ? done.boundariesRerun : done.boundariesExact);
      if (s.met) {
        truth = &endOf(c, k);
        truthColumn = guessColumn(k * channels + c);
      } else {
        truth = &s.end;
        truthColumn = 0;
      }
    }
    for (const SectionState& st : *truth) {
      finals[c].push_back({st.inputHistory->clone(), st.outputHistory->clone(), st.inputPosition,
                           st.outputPosition});
    }
    finalColumn[c] = truthColumn;
  }

  lap(done.checkTime);
  // The state after the block, as sequential calls leave it: the first
  // chunks' histories (their slots beyond those the recursion goes round
  // are the sequential run's), every used slot the true final state's, laid
  // out from the positions the whole block moves them to.
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const SectionState& first = guessedAt(0, T)[k];
    const std::uint32_t p = advanced(startState[k].inputPosition, lengths[k].input, rows);
    const std::uint32_t q = advanced(startState[k].outputPosition, lengths[k].output, rows);
    ArrayPtr in = matrix(*first.inputHistory, rowsOf(*first.inputHistory), channels,
                         first.inputHistory->isComplex());
    ArrayPtr out = matrix(*first.outputHistory, rowsOf(*first.outputHistory), channels,
                          first.outputHistory->isComplex());
    for (std::uint64_t c = 0; c < channels; ++c) {
      const SectionState& head = guessedAt(c, T)[k];
      copyRows(*head.inputHistory, guessColumn(c), 0, *in, c, 0, rowsOf(*in));
      copyRows(*head.outputHistory, guessColumn(c), 0, *out, c, 0, rowsOf(*out));
      const SectionState& truth = finals[c][k];
      placeHistory(*truth.inputHistory, finalColumn[c], truth.inputPosition, *in, c, p,
                   lengths[k].input);
      placeHistory(*truth.outputHistory, finalColumn[c], truth.outputPosition, *out, c, q,
                   lengths[k].output);
    }
    sections[k].inputHistory = std::move(in);
    sections[k].outputHistory = std::move(out);
    sections[k].inputPosition = Array::createDoubleScalar(p);
    sections[k].outputPosition = Array::createDoubleScalar(q);
  }
  return output;
}

}  // namespace sfilter
