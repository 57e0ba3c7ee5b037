// What a call does with values besides filtering them, per target: moving a
// tile of frames to channel columns and back, and counting the infinite and
// NaN samples of a block. Nothing here computes on a value: every bit
// pattern moves unchanged, and the count reads the bits. Each target has one
// table (numerics/targets.h), built from its registers by
// numerics/moves/move_table_of.h; every table gives the scalar one's bits.
#pragma once

#include <cstddef>
#include <cstdint>

// The columns of a tile: float k of every frame (k < the tile's width) goes
// to its own column. Real channels: column k at part[0] + k·rows. Complex
// pairs, a channel taking floats 2c and 2c + 1 of a frame: the real parts'
// column c at part[0] + c·rows, the imaginary parts' at part[1] + c·rows.
template <class Float>
struct TileColumns {
  Float* part[2];      // part[1] only with pairs
  std::uint64_t rows;  // floats from one column to the next
  bool pairs;
};

struct MoveTable {
  // A tile of `frameCount` frames of `width` floats each, float k of frame
  // f at frames[f·frameStride + k], to row f of column k, or back. With
  // pairs, width is even.
  void (*framesToColumns)(const float* frames, std::uint64_t frameStride,
                          std::uint64_t frameCount, std::uint64_t width,
                          const TileColumns<float>& columns);
  void (*columnsToFrames)(const TileColumns<const float>& columns, std::uint64_t frameCount,
                          std::uint64_t width, float* frames, std::uint64_t frameStride);
  // Samples of values[0, count) whose value is infinite or NaN; with
  // `complex`, (real, imaginary) pairs, a pair counting once when either
  // part is (a last odd float is no sample).
  std::uint64_t (*nonFiniteSamples)(const float* values, std::size_t count, bool complex);
};
