// Frames to channel columns and back, for every width the four- and
// two-channel moves and the single ones share between them, frame counts
// around the four-frame steps and the tiles, groups inside wider frames,
// and values whose bits must arrive unchanged (NaN payloads, -0).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/calls/frame_transpose.h"

namespace {

using sfilter::FrameTile;

// A distinct bit pattern per place, NaNs with payloads among them.
float valueAt(std::uint64_t i) {
  const std::uint32_t bits = static_cast<std::uint32_t>(i * 2654435761u);
  return std::bit_cast<float>(i % 7 == 0 ? (0x7fc00000u | (bits & 0x3fffffu)) : bits);
}

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(FrameTranspose, RealFramesToColumnsAndBackKeepEveryBit) {
  const struct {
    std::uint64_t firstChannel, channels, frameStride;
  } groups[] = {{0, 1, 1}, {0, 2, 2}, {1, 2, 5}, {0, 3, 3}, {0, 4, 4}, {2, 5, 9},
                {0, 6, 6}, {3, 7, 11}, {0, 8, 8}, {8, 8, 64}, {0, 9, 9}, {0, 64, 64}};
  for (const auto& g : groups) {
    for (const std::uint64_t frames : {0u, 1u, 3u, 4u, 5u, 127u, 128u, 131u, 300u}) {
      for (const std::uint64_t firstFrame : {0u, 3u}) {
        const std::uint64_t rows = firstFrame + frames + 2;  // columns longer than the run
        const FrameTile tile{firstFrame, frames, g.frameStride, g.firstChannel, g.channels, rows};
        std::vector<float> in(rows * g.frameStride);
        for (std::uint64_t i = 0; i < in.size(); ++i) in[i] = valueAt(i);
        std::vector<float> columns(rows * g.channels, 0.25f);
        sfilter::framesToColumns(tile, in.data(), columns.data());
        for (std::uint64_t c = 0; c < g.channels; ++c) {
          for (std::uint64_t f = 0; f < rows; ++f) {
            const bool moved = f >= firstFrame && f < firstFrame + frames;
            const float expected = moved ? in[f * g.frameStride + g.firstChannel + c] : 0.25f;
            ASSERT_EQ(bitsOf(columns[c * rows + f]), bitsOf(expected))
                << g.channels << " channels from " << g.firstChannel << " of " << g.frameStride
                << ", frames " << firstFrame << "+" << frames << ": channel " << c << ", frame " << f;
          }
        }
        std::vector<float> back(in.size(), -0.0f);
        sfilter::columnsToFrames(tile, columns.data(), back.data());
        for (std::uint64_t f = 0; f < rows; ++f) {
          for (std::uint64_t k = 0; k < g.frameStride; ++k) {
            const bool moved = f >= firstFrame && f < firstFrame + frames && k >= g.firstChannel &&
                               k < g.firstChannel + g.channels;
            const float expected = moved ? in[f * g.frameStride + k] : -0.0f;
            ASSERT_EQ(bitsOf(back[f * g.frameStride + k]), bitsOf(expected))
                << g.channels << " channels from " << g.firstChannel << " of " << g.frameStride
                << ", frames " << firstFrame << "+" << frames << ": frame " << f << ", place " << k;
          }
        }
      }
    }
  }
}

}  // namespace
