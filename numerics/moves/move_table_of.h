// The move table (numerics/moves/move_table.h) of one target, from two
// register types: Quads, four binary32 lanes, moves the frames (load, store,
// transpose of four rows, loadHalves, storeHalves, interleave and
// deinterleave); Counter counts the non-finite samples, Counter::width
// floats at a time (Counts, zeroCounts, countNonFinite, sumCounts). NoLanes for
// either: values one by one, as the scalar target does. Every function is a
// member of MovesOn<Quads, Counter>, so that code a target's translation unit
// compiles carries the target's name (numerics/check_instructions.sh).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "numerics/moves/move_table.h"

// No registers: the scalar table.
struct NoLanes {};

template <class Quads, class Counter>
struct MovesOn {
  static void framesToColumns(const float* frames, std::uint64_t frameStride,
                              std::uint64_t frameCount, std::uint64_t width,
                              const TileColumns<float>& columns) {
    moveTile<true>(frames, frameStride, columns, frameCount, width);
  }

  static void columnsToFrames(const TileColumns<const float>& columns, std::uint64_t frameCount,
                              std::uint64_t width, float* frames, std::uint64_t frameStride) {
    moveTile<false>(frames, frameStride, columns, frameCount, width);
  }

  static std::uint64_t nonFiniteSamples(const float* values, std::size_t count, bool complex) {
    std::uint64_t flagged = 0;  // floats; with complex, two for each pair
    std::size_t whole = 0;
    if constexpr (!std::is_same_v<Counter, NoLanes>) {
      constexpr std::size_t step = Counter::width;  // even: pairs never straddle a step
      whole = count / step * step;
      // Each lane counts by one per flag: 2^16 steps keep it far from wrapping.
      constexpr std::size_t run = step << 16;
      for (std::size_t first = 0; first < whole; first += run) {
        const std::size_t last = std::min(whole, first + run);
        typename Counter::Counts counts = Counter::zeroCounts();
        for (std::size_t i = first; i < last; i += step) {
          counts = Counter::countNonFinite(counts, values + i, complex);
        }
        flagged += Counter::sumCounts(counts);
      }
    }
    std::uint64_t samples = complex ? flagged / 2 : flagged;
    if (complex) {
      for (std::size_t i = whole; i + 1 < count; i += 2) {
        samples += nonFinite(values[i]) || nonFinite(values[i + 1]) ? 1 : 0;
      }
    } else {
      for (std::size_t i = whole; i < count; ++i) samples += nonFinite(values[i]) ? 1 : 0;
    }
    return samples;
  }

 private:
  // Infinite or NaN: every exponent bit set.
  static bool nonFinite(float value) {
    constexpr std::uint32_t exponent = 0x7f800000;
    return (std::bit_cast<std::uint32_t>(value) & exponent) == exponent;
  }

  template <class Float>
  static Float* column(const TileColumns<Float>& columns, std::uint64_t k) {
    return columns.pairs ? columns.part[k & 1] + (k >> 1) * columns.rows
                         : columns.part[0] + k * columns.rows;
  }

  // Frames to columns (ToColumns) or columns to frames: float k of frame f
  // is frames[f·frameStride + k] and column(k)[f]. Both directions walk the
  // columns outermost, so that each is read or written in one run. The side
  // read is const.
  template <bool ToColumns, class FrameFloat, class ColumnFloat>
  static void moveTile(FrameFloat* frames, std::uint64_t frameStride,
                       const TileColumns<ColumnFloat>& columns, std::uint64_t frameCount,
                       std::uint64_t width) {
    static_assert(std::is_const_v<FrameFloat> == ToColumns &&
                  std::is_const_v<ColumnFloat> != ToColumns);
    const auto move = [&](std::uint64_t f, std::uint64_t k) {
      if constexpr (ToColumns) {
        column(columns, k)[f] = frames[f * frameStride + k];
      } else {
        frames[f * frameStride + k] = column(columns, k)[f];
      }
    };
    std::uint64_t k = 0;
    if constexpr (!std::is_same_v<Quads, NoLanes>) {
      const std::uint64_t whole = frameCount / 4 * 4;
      for (; k + 4 <= width; k += 4) {
        ColumnFloat* const to[4] = {column(columns, k), column(columns, k + 1),
                                    column(columns, k + 2), column(columns, k + 3)};
        for (std::uint64_t f = 0; f < whole; f += 4) {
          if constexpr (ToColumns) {
            rowsToColumns(frames + f * frameStride + k, frameStride, to, f);
          } else {
            columnsToRows(to, f, frames + f * frameStride + k, frameStride);
          }
        }
      }
      // Two floats of each frame: stereo, one complex pair, or what the
      // blocks of four leave.
      for (; k + 2 <= width; k += 2) {
        ColumnFloat* const first = column(columns, k);
        ColumnFloat* const second = column(columns, k + 1);
        for (std::uint64_t f = 0; f < whole; f += 4) {
          if constexpr (ToColumns) {
            rowsToTwoColumns(frames + f * frameStride + k, frameStride, first + f, second + f);
          } else {
            twoColumnsToRows(first + f, second + f, frames + f * frameStride + k, frameStride);
          }
        }
      }
      // The columns the blocks covered, in the frames they left.
      for (std::uint64_t done = 0; done < k; ++done) {
        for (std::uint64_t f = whole; f < frameCount; ++f) move(f, done);
      }
    }
    for (; k < width; ++k) {
      for (std::uint64_t f = 0; f < frameCount; ++f) move(f, k);
    }
  }

  // Four frames × four floats, whole: rows in, columns out, or the reverse
  // (the transpose being its own inverse). Loads and stores move bits only.
  static void rowsToColumns(const float* in, std::uint64_t stride, float* const (&to)[4],
                            std::uint64_t f) {
    typename Quads::Register rows[4] = {Quads::load(in), Quads::load(in + stride),
                                        Quads::load(in + 2 * stride),
                                        Quads::load(in + 3 * stride)};
    Quads::transpose(rows);
    for (int i = 0; i < 4; ++i) Quads::store(to[i] + f, rows[i]);
  }

  static void columnsToRows(const float* const (&from)[4], std::uint64_t f, float* out,
                            std::uint64_t stride) {
    typename Quads::Register rows[4] = {Quads::load(from[0] + f), Quads::load(from[1] + f),
                                        Quads::load(from[2] + f), Quads::load(from[3] + f)};
    Quads::transpose(rows);
    for (int i = 0; i < 4; ++i) Quads::store(out + i * stride, rows[i]);
  }

  // Four frames × two floats to two columns of four, and back.
  static void rowsToTwoColumns(const float* in, std::uint64_t stride, float* first,
                               float* second) {
    typename Quads::Register even, odd;
    Quads::deinterleave(Quads::loadHalves(in, in + stride),
                        Quads::loadHalves(in + 2 * stride, in + 3 * stride), even, odd);
    Quads::store(first, even);
    Quads::store(second, odd);
  }

  static void twoColumnsToRows(const float* first, const float* second, float* out,
                               std::uint64_t stride) {
    typename Quads::Register low, high;
    Quads::interleave(Quads::load(first), Quads::load(second), low, high);
    Quads::storeHalves(out, out + stride, low);
    Quads::storeHalves(out + 2 * stride, out + 3 * stride, high);
  }
};

template <class Quads, class Counter>
constexpr MoveTable moveTableOf() {
  using On = MovesOn<Quads, Counter>;
  return {&On::framesToColumns, &On::columnsToFrames, &On::nonFiniteSamples};
}
