// A cascade's sections pipelined across lanes (numerics/pipelined_sections.h)
// against the same sections one after another, each one RRR kernel call on
// the dispatched target, as the plug-in makes them: mono and stereo, 4 and
// 8 biquads, blocks of 4,096 samples streamed with the state carried (the
// Python Filter.process path) and one block of 2^20.
//
//   build-bench/bin/sfilter_pipelined_bench --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/kernels.h"
#include "numerics/pipelined_sections.h"
#include "numerics/targets.h"

namespace {

constexpr std::uint32_t kSamples = 1u << 20;

// Butterworth-like biquads: a pole pair each near the unit circle.
struct Cascade {
  std::uint32_t S, N;
  std::vector<std::vector<float>> b, a, xh, yh;
  std::vector<float> scale;

  Cascade(std::uint32_t sections, std::uint32_t channels) : S(sections), N(channels) {
    for (std::uint32_t k = 0; k < S; ++k) {
      const float r = 0.95f + 0.04f * static_cast<float>(k) / static_cast<float>(S);
      const float theta = 0.05f + 0.02f * static_cast<float>(k);
      b.push_back({0.25f, 0.5f, 0.25f});
      a.push_back({1.0f, -2.0f * r * std::cos(theta), r * r});
      scale.push_back(1.0f);
      xh.emplace_back(3 * N, 0.0f);
      yh.emplace_back(2 * N, 0.0f);
    }
  }
};

std::vector<float> signal(std::uint32_t n) {
  std::vector<float> x(n);
  std::uint32_t state = 1;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) * 0x1p-23f - 1.0f;
  }
  return x;
}

void inSequence(Cascade& c, const float* x, float* y, std::uint32_t M, std::uint32_t& p,
                std::uint32_t& q) {
  const Target& target = dispatchedTarget();
  std::uint32_t p1 = p, q1 = q;
  for (std::uint32_t k = 0; k < c.S; ++k) {
    p1 = p;
    q1 = q;
    target.kernels.rrr(y, c.xh[k].data(), c.yh[k].data(), c.b[k].data(), c.a[k].data(),
                       k == 0 ? x : y, c.scale[k], false, p1, q1, 3, 3, M, c.N, 3, 2);
  }
  p = p1;
  q = q1;
}

void pipelined(Cascade& c, const float* x, float* y, std::uint32_t M, std::uint32_t& p,
               std::uint32_t& q) {
  std::vector<PipelinedSection> sections;
  for (std::uint32_t k = 0; k < c.S; ++k) {
    sections.push_back({c.b[k].data(), c.a[k].data(), c.scale[k], c.xh[k].data(), c.yh[k].data(), 3, 2});
  }
  SectionsCall call{sections.data(), c.S, false, 3, 3, M, c.N, x, y, p, q};
  runSections(dispatchedTarget(), call);
  p = call.inputPosition;
  q = call.outputPosition;
}

// state.range(0): sections; (1): channels; (2): block rows.
template <auto Run>
void cascade(benchmark::State& state) {
  const auto S = static_cast<std::uint32_t>(state.range(0));
  const auto N = static_cast<std::uint32_t>(state.range(1));
  const auto block = static_cast<std::uint32_t>(state.range(2));
  Cascade c(S, N);
  const std::vector<float> x = signal(kSamples * N);
  std::vector<float> y(x.size());
  std::vector<float> in(std::size_t{block} * N), out(in.size());
  for (auto _ : state) {
    std::uint32_t p = 0, q = 0;
    for (std::uint32_t first = 0; first < kSamples; first += block) {
      for (std::uint32_t ch = 0; ch < N; ++ch) {
        std::copy_n(x.begin() + ch * kSamples + first, block, in.begin() + ch * block);
      }
      Run(c, in.data(), out.data(), block, p, q);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples * N);
  state.SetLabel(std::string(dispatchedTarget().name));
}

void shapes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t S : {4, 8}) {
    for (const std::int64_t N : {1, 2}) {
      for (const std::int64_t block : {4096, 1 << 20}) b->Args({S, N, block});
    }
  }
  b->ArgNames({"sections", "channels", "block"});
  b->Unit(benchmark::kMillisecond);
}

// Run with --benchmark_enable_random_interleaving=true on a loaded machine,
// so that the load weighs on both alike.
BENCHMARK(cascade<&inSequence>)->Name("Sections/in_sequence")->Apply(shapes);
BENCHMARK(cascade<&pipelined>)->Name("Sections/pipelined")->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
