#include "engine/calls/frame_transpose.h"

#include <algorithm>
#include <type_traits>

namespace sfilter {
namespace {

// Frames per tile. Column-major blocks are often a power of two of frames
// long, so every channel's column lies the same distance apart and the
// same few cache sets hold all of them: a tile writes (or reads) a run of
// each column at once, 512 bytes, before the next channels, instead of one
// line of every column in turn. The tile's frames (32 KiB for 64 channels)
// stay in the core's cache meanwhile. Shorter tiles bring the cache-set
// conflicts back; longer ones gain nothing and take more cache.
constexpr std::uint64_t kTileFrames = 128;

// The tile's frames, kTileFrames at a time, to the columns `parts` (one:
// real channels; two: real and imaginary parts of complex ones), or back.
template <bool ToColumns, class Float>
void moveTiles(const FrameTile& tile, const MoveTable& moves, Float* const (&parts)[2], bool pairs,
               std::conditional_t<ToColumns, const float*, float*> frames) {
  const std::uint64_t floats = pairs ? 2 : 1;  // per channel and frame
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f = tile.firstFrame; f < end; f += kTileFrames) {
    const std::uint64_t count = std::min(kTileFrames, end - f);
    const TileColumns<Float> columns{{parts[0] + f, pairs ? parts[1] + f : nullptr},
                                     tile.columnRows, pairs};
    const auto at = frames + f * tile.frameStride + floats * tile.firstChannel;
    if constexpr (ToColumns) {
      moves.framesToColumns(at, tile.frameStride, count, floats * tile.channels, columns);
    } else {
      moves.columnsToFrames(columns, count, floats * tile.channels, at, tile.frameStride);
    }
  }
}

}  // namespace

void framesToColumns(const FrameTile& tile, const float* frames, float* columns,
                     const Target& target) {
  float* const parts[2] = {columns, nullptr};
  moveTiles<true>(tile, target.moves, parts, false, frames);
}

void columnsToFrames(const FrameTile& tile, const float* columns, float* frames,
                     const Target& target) {
  const float* const parts[2] = {columns, nullptr};
  moveTiles<false>(tile, target.moves, parts, false, frames);
}

void pairFramesToColumns(const FrameTile& tile, const float* frames, float* re, float* im,
                         const Target& target) {
  float* const parts[2] = {re, im};
  moveTiles<true>(tile, target.moves, parts, true, frames);
}

void columnsToPairFrames(const FrameTile& tile, const float* re, const float* im, float* frames,
                         const Target& target) {
  const float* const parts[2] = {re, im};
  moveTiles<false>(tile, target.moves, parts, true, frames);
}

}  // namespace sfilter
