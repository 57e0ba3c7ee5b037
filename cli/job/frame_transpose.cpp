#include "cli/job/frame_transpose.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sfilter::cli {
namespace {

// Frames per tile: a column's share of a tile is one 64-byte line.
constexpr std::uint64_t kTileFrames = 16;

#if defined(__SSE2__)
// Four frames x four channels, whole: rows in, columns out (or the reverse,
// the transpose being its own inverse). Loads and stores move bits only.
inline void transpose4(const float* in, std::uint64_t inStride, float* out,
                       std::uint64_t outStride) {
  __m128 r0 = _mm_loadu_ps(in);
  __m128 r1 = _mm_loadu_ps(in + inStride);
  __m128 r2 = _mm_loadu_ps(in + 2 * inStride);
  __m128 r3 = _mm_loadu_ps(in + 3 * inStride);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(out, r0);
  _mm_storeu_ps(out + outStride, r1);
  _mm_storeu_ps(out + 2 * outStride, r2);
  _mm_storeu_ps(out + 3 * outStride, r3);
}
#endif

// `rows` x `columns` values, row-major with `inStride` to column-major with
// `outStride` (in[r·inStride + c] to out[c·outStride + r]).
void transposeTile(const float* in, std::uint64_t inStride, float* out, std::uint64_t outStride,
                   std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t c = 0;
#if defined(__SSE2__)
  if (rows % 4 == 0) {
    for (; c + 4 <= columns; c += 4) {
      for (std::uint64_t r = 0; r < rows; r += 4) {
        transpose4(in + r * inStride + c, inStride, out + c * outStride + r, outStride);
      }
    }
  }
#endif
  for (; c < columns; ++c) {
    for (std::uint64_t r = 0; r < rows; ++r) out[c * outStride + r] = in[r * inStride + c];
  }
}

}  // namespace

void framesToColumns(const FrameTile& tile, const float* frames, float* columns) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f = tile.firstFrame; f < end; f += kTileFrames) {
    const std::uint64_t count = std::min(kTileFrames, end - f);
    transposeTile(frames + f * tile.frameStride + tile.firstChannel, tile.frameStride,
                  columns + f, tile.columnRows, count, tile.channels);
  }
}

void columnsToFrames(const FrameTile& tile, const float* columns, float* frames) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f = tile.firstFrame; f < end; f += kTileFrames) {
    const std::uint64_t count = std::min(kTileFrames, end - f);
    // The columns are rows of the transposed tile.
    transposeTile(columns + f, tile.columnRows, frames + f * tile.frameStride + tile.firstChannel,
                  tile.frameStride, tile.channels, count);
  }
}

void pairFramesToColumns(const FrameTile& tile, const float* frames, float* re, float* im) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f0 = tile.firstFrame; f0 < end; f0 += kTileFrames) {
    const std::uint64_t last = std::min(end, f0 + kTileFrames);
    for (std::uint64_t c = 0; c < tile.channels; ++c) {
      const float* from = frames + 2 * (tile.firstChannel + c);
      float* toRe = re + c * tile.columnRows;
      float* toIm = im + c * tile.columnRows;
      for (std::uint64_t f = f0; f < last; ++f) {
        toRe[f] = from[f * tile.frameStride];
        toIm[f] = from[f * tile.frameStride + 1];
      }
    }
  }
}

void columnsToPairFrames(const FrameTile& tile, const float* re, const float* im, float* frames) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f0 = tile.firstFrame; f0 < end; f0 += kTileFrames) {
    const std::uint64_t last = std::min(end, f0 + kTileFrames);
    for (std::uint64_t f = f0; f < last; ++f) {
      float* to = frames + f * tile.frameStride + 2 * tile.firstChannel;
      for (std::uint64_t c = 0; c < tile.channels; ++c) {
        to[2 * c] = re[c * tile.columnRows + f];
        to[2 * c + 1] = im[c * tile.columnRows + f];
      }
    }
  }
}

}  // namespace sfilter::cli
