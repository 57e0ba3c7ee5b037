// Frames (frame-major: every channel of frame f, then frame f + 1) to
// channel columns (column-major: every frame of channel c, then c + 1) and
// back, a tile of frames and channels at a time so that each cache line read
// or written is used whole. Values are moved, never computed: every bit
// pattern arrives unchanged. The tiles move on a target's registers
// (numerics/targets.h): the dispatched one unless a caller names another.
#pragma once

#include <cstdint>

#include "numerics/targets.h"

namespace sfilter {

// Where one run of frames meets the columns of a group of channels.
struct FrameTile {
  std::uint64_t firstFrame;  // the frames moved: [firstFrame, firstFrame + frames)
  std::uint64_t frames;
  std::uint64_t frameStride;   // floats from one frame to the next
  std::uint64_t firstChannel;  // the group's first channel within a frame
  std::uint64_t channels;      // the group's width
  std::uint64_t columnRows;    // floats from one column to the next: the block's frames
};

// Real frames: channel c of frame f is frames[f·frameStride + firstChannel + c],
// and goes to columns[c·columnRows + f].
void framesToColumns(const FrameTile& tile, const float* frames, float* columns,
                     const Target& target = dispatchedTarget());
void columnsToFrames(const FrameTile& tile, const float* columns, float* frames,
                     const Target& target = dispatchedTarget());

// Complex frames: channel c of frame f is the pair at
// frames[f·frameStride + 2·(firstChannel + c)], its real part going to
// re[c·columnRows + f] and its imaginary part to im[...].
void pairFramesToColumns(const FrameTile& tile, const float* frames, float* re, float* im,
                         const Target& target = dispatchedTarget());
void columnsToPairFrames(const FrameTile& tile, const float* re, const float* im, float* frames,
                         const Target& target = dispatchedTarget());

}  // namespace sfilter
