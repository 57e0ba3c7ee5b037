// The streaming job's frame moves on their own: one block of frames into
// channel columns and back, as `sfilter filter` moves every block of an
// interleaved input and output, for a group's width and a block's length.
// Block lengths a power of two long put every column in the same cache
// sets; the lengths beside them do not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/calls/frame_transpose.h"

namespace {

void framesRoundTrip(benchmark::State& state) {
  const auto channels = static_cast<std::uint64_t>(state.range(0));
  const auto rows = static_cast<std::uint64_t>(state.range(1));
  std::vector<float> frames(rows * channels, 1.0f), back(rows * channels);
  std::vector<float> columns(rows * channels);
  const sfilter::FrameTile tile{0, rows, channels, 0, channels, rows};
  for (auto _ : state) {
    sfilter::framesToColumns(tile, frames.data(), columns.data());
    sfilter::columnsToFrames(tile, columns.data(), back.data());
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.counters["time_per_sample"] = benchmark::Counter(
      static_cast<double>(rows * channels), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

BENCHMARK(framesRoundTrip)
    ->ArgNames({"channels", "frames"})
    ->ArgsProduct({{2, 8, 64}, {4096, 4112, 65536}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
