// Frames to channel columns and back, real channels and complex pairs, on
// every target this processor runs (each must give the scalar target's
// bits, which are the definition below): every width the four- and
// two-float moves and the single ones share between them, frame counts
// around the four-frame steps and the tiles, groups inside wider frames,
// and values whose bits must arrive unchanged (NaN payloads, -0).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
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

std::vector<std::string> runnableTargets() {
  std::vector<std::string> names;
  for (const Target& target : builtTargets()) {
    if (target.runs()) names.emplace_back(target.name);
  }
  return names;
}

struct Group {
  std::uint64_t firstChannel, channels, frameStride;  // the stride in floats
};

class FrameMoves : public ::testing::TestWithParam<std::string> {
 protected:
  // A group's frames to its columns and back, for each frame count and
  // start: the columns get exactly the group's floats of the frames moved,
  // and the frames back exactly those; nothing else is written.
  void moveAndBack(const Group& g, bool pairs) {
    const Target& target = runnableTarget(GetParam());
    const std::uint64_t floats = pairs ? 2 : 1;
    for (const std::uint64_t frames : {0u, 1u, 3u, 4u, 5u, 127u, 128u, 131u, 300u}) {
      for (const std::uint64_t firstFrame : {0u, 3u}) {
        const std::uint64_t rows = firstFrame + frames + 2;  // columns longer than the run
        const FrameTile tile{firstFrame, frames, g.frameStride, g.firstChannel, g.channels, rows};
        const std::string what = std::to_string(g.channels) + (pairs ? " pairs" : " channels") +
                                 " from " + std::to_string(g.firstChannel) + " of " +
                                 std::to_string(g.frameStride) + " floats, frames " +
                                 std::to_string(firstFrame) + "+" + std::to_string(frames);
        std::vector<float> in(rows * g.frameStride);
        for (std::uint64_t i = 0; i < in.size(); ++i) in[i] = valueAt(i);
        std::vector<float> re(rows * g.channels, 0.25f), im(rows * g.channels, 0.25f);
        if (pairs) {
          sfilter::pairFramesToColumns(tile, in.data(), re.data(), im.data(), target);
        } else {
          sfilter::framesToColumns(tile, in.data(), re.data(), target);
        }
        for (std::uint64_t c = 0; c < g.channels; ++c) {
          for (std::uint64_t f = 0; f < rows; ++f) {
            const bool moved = f >= firstFrame && f < firstFrame + frames;
            const std::uint64_t from = f * g.frameStride + floats * (g.firstChannel + c);
            ASSERT_EQ(bitsOf(re[c * rows + f]), bitsOf(moved ? in[from] : 0.25f))
                << what << ": channel " << c << ", frame " << f;
            ASSERT_EQ(bitsOf(im[c * rows + f]), bitsOf(moved && pairs ? in[from + 1] : 0.25f))
                << what << ": channel " << c << ", frame " << f << ", imaginary part";
          }
        }
        std::vector<float> back(in.size(), -0.0f);
        if (pairs) {
          sfilter::columnsToPairFrames(tile, re.data(), im.data(), back.data(), target);
        } else {
          sfilter::columnsToFrames(tile, re.data(), back.data(), target);
        }
        for (std::uint64_t f = 0; f < rows; ++f) {
          for (std::uint64_t k = 0; k < g.frameStride; ++k) {
            const bool moved = f >= firstFrame && f < firstFrame + frames &&
                               k >= floats * g.firstChannel &&
                               k < floats * (g.firstChannel + g.channels);
            ASSERT_EQ(bitsOf(back[f * g.frameStride + k]),
                      bitsOf(moved ? in[f * g.frameStride + k] : -0.0f))
                << what << ": frame " << f << ", place " << k;
          }
        }
      }
    }
  }
};

TEST_P(FrameMoves, RealFramesToColumnsAndBackKeepEveryBit) {
  const Group groups[] = {{0, 1, 1}, {0, 2, 2}, {1, 2, 5}, {0, 3, 3}, {0, 4, 4}, {2, 5, 9},
                          {0, 6, 6}, {3, 7, 11}, {0, 8, 8}, {8, 8, 64}, {0, 9, 9}, {0, 64, 64}};
  for (const Group& g : groups) {
    moveAndBack(g, false);
    if (HasFatalFailure()) return;
  }
}

// A pair is two floats of a frame: one pair takes the two-float moves,
// two or more the four-float ones, an odd count both.
TEST_P(FrameMoves, ComplexPairFramesToColumnsAndBackKeepEveryBit) {
  const Group groups[] = {{0, 1, 2},  {1, 1, 5},  {0, 2, 4},  {1, 2, 7},   {0, 3, 6},
                          {2, 3, 11}, {0, 4, 8},  {1, 5, 13}, {0, 8, 16},  {3, 9, 25},
                          {0, 32, 64}};
  for (const Group& g : groups) {
    moveAndBack(g, true);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, FrameMoves, ::testing::ValuesIn(runnableTargets()),
                         [](const auto& named) { return named.param; });

}  // namespace
