#include "engine/calls/frame_transpose.h"

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Two adjacent values of each of four rows, as (row 0, row 1) in one
// register and (row 2, row 3) in the other.
inline void loadPairs(const float* in, std::uint64_t stride, __m128& low, __m128& high) {
  // loadl/storel_epi64 take any alignment; a pair of floats may sit at any
  // multiple of four bytes.
  const auto pair = [](const float* at) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
  };
  low = _mm_movelh_ps(pair(in), pair(in + stride));
  high = _mm_movelh_ps(pair(in + 2 * stride), pair(in + 3 * stride));
}

inline void storePairs(float* out, std::uint64_t stride, __m128 low, __m128 high) {
  const auto put = [](float* at, __m128 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_castps_si128(v));
  };
  put(out, low);
  put(out + stride, _mm_movehl_ps(low, low));
  put(out + 2 * stride, high);
  put(out + 3 * stride, _mm_movehl_ps(high, high));
}

// Four rows x two columns (stereo, or what four-wide blocks leave) to two
// columns of four.
inline void rowsToTwoColumns(const float* in, std::uint64_t inStride, float* out,
                             std::uint64_t outStride) {
  __m128 low, high;
  loadPairs(in, inStride, low, high);
  _mm_storeu_ps(out, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(out + outStride, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Two columns of four to four rows x two columns.
inline void twoColumnsToRows(const float* in, std::uint64_t inStride, float* out,
                             std::uint64_t outStride) {
  const __m128 first = _mm_loadu_ps(in);
  const __m128 second = _mm_loadu_ps(in + inStride);
  storePairs(out, outStride, _mm_unpacklo_ps(first, second), _mm_unpackhi_ps(first, second));
}
#endif

// One tile of `frames` frames x `channels` channels, frames to columns
// (ToColumns) or columns to frames: channel c of frame f is
// frames[f·frameStride + c] and columns[c·columnRows + f]. Both directions
// walk the channels outermost, so that each column is read or written in
// one run. The side read is const: frames to columns, or the reverse.
template <bool ToColumns, class Frames, class Columns>
void moveTile(Frames* frames, std::uint64_t frameStride, Columns* columns,
              std::uint64_t columnRows, std::uint64_t frameCount, std::uint64_t channels) {
  static_assert(std::is_const_v<Frames> == ToColumns && std::is_const_v<Columns> != ToColumns);
  const auto move = [&](std::uint64_t f, std::uint64_t c) {
    if constexpr (ToColumns) {
      columns[c * columnRows + f] = frames[f * frameStride + c];
    } else {
      frames[f * frameStride + c] = columns[c * columnRows + f];
    }
  };
  std::uint64_t c = 0, whole = 0;
#if defined(__SSE2__)
  whole = frameCount / 4 * 4;
  for (; c + 4 <= channels; c += 4) {
    for (std::uint64_t f = 0; f < whole; f += 4) {
      if constexpr (ToColumns) {
        transpose4(frames + f * frameStride + c, frameStride, columns + c * columnRows + f,
                   columnRows);
      } else {
        transpose4(columns + c * columnRows + f, columnRows, frames + f * frameStride + c,
                   frameStride);
      }
    }
  }
  for (; c + 2 <= channels; c += 2) {
    for (std::uint64_t f = 0; f < whole; f += 4) {
      if constexpr (ToColumns) {
        rowsToTwoColumns(frames + f * frameStride + c, frameStride, columns + c * columnRows + f,
                         columnRows);
      } else {
        twoColumnsToRows(columns + c * columnRows + f, columnRows,
                         frames + f * frameStride + c, frameStride);
      }
    }
  }
  // The channels the blocks covered, in the frames they left.
  for (std::uint64_t done = 0; done < c; ++done) {
    for (std::uint64_t f = whole; f < frameCount; ++f) move(f, done);
  }
#endif
  for (; c < channels; ++c) {
    for (std::uint64_t f = 0; f < frameCount; ++f) move(f, c);
  }
}

}  // namespace

void framesToColumns(const FrameTile& tile, const float* frames, float* columns) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f = tile.firstFrame; f < end; f += kTileFrames) {
    const std::uint64_t count = std::min(kTileFrames, end - f);
    moveTile<true>(frames + f * tile.frameStride + tile.firstChannel, tile.frameStride,
                   columns + f, tile.columnRows, count, tile.channels);
  }
}

void columnsToFrames(const FrameTile& tile, const float* columns, float* frames) {
  const std::uint64_t end = tile.firstFrame + tile.frames;
  for (std::uint64_t f = tile.firstFrame; f < end; f += kTileFrames) {
    const std::uint64_t count = std::min(kTileFrames, end - f);
    moveTile<false>(frames + f * tile.frameStride + tile.firstChannel, tile.frameStride,
                    columns + f, tile.columnRows, count, tile.channels);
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

}  // namespace sfilter
