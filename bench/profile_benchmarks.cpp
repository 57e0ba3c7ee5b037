// The kernel profiles beside the default filter on one workload: 64
// channels of 65,536 samples through a cascade of 4 biquad stages. The
// default filter runs it as one kernelRRR call per stage (b = {b0, b1,
// b2}, a = {1, a1, a2}, no scale), each stage's output the next one's
// input; each profile as one runProfile call with the same sections in its
// own layout (TI's iir: two sections of order 4), on the dispatched target
// and on each target (the fixed-point profiles' lanes are integer ones;
// a target without them runs the channels two at a time). Counters: ns per sample
// and channel, and the time relative to the default filter's.
//
//   build-bench/bin/sfilter_profile_bench [--benchmark_filter=…]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/kernels.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profile_targets.h"
#include "numerics/profiles/profiles.h"

namespace {

constexpr std::uint32_t channels = 64, samples = 65536, sections = 4;

// Four stable sections, the same for every filter.
const std::vector<double>& sos() {
  static const std::vector<double> rows = [] {
    std::vector<double> r;
    const double poles[sections][2] = {{-1.6, 0.81}, {-1.2, 0.5}, {0.3, 0.4}, {-0.5, 0.64}};
    for (const auto& p : poles) {
      const double row[6] = {0.25, 0.5, 0.25, 1.0, p[0], p[1]};
      for (double v : row) r.push_back(static_cast<float>(v));
    }
    return r;
  }();
  return rows;
}

template <class T>
const std::vector<T>& signal() {
  static const std::vector<T> x = [] {
    std::vector<T> v(std::size_t{channels} * samples);
    std::uint32_t s = 12345;
    for (T& e : v) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      if constexpr (std::is_same_v<T, float>) {
        e = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
      } else {
        e = static_cast<T>(static_cast<std::int32_t>(s) >>
                           (std::is_same_v<T, std::int16_t> ? 18 : 2));
      }
    }
    return v;
  }();
  return x;
}

double& defaultNs() {
  static double ns = 0;
  return ns;
}

void report(benchmark::State& state, double seconds) {
  const double ns = seconds * 1e9 / (static_cast<double>(state.iterations()) * channels * samples);
  state.counters["ns_per_sample"] = ns;
  if (defaultNs() > 0) state.counters["of_default_time"] = ns / defaultNs();
}

void defaultFilter(benchmark::State& state) {
  const std::vector<float>& x = signal<float>();
  std::vector<float> a(x.size()), b(x.size()), xh(3 * channels), yh(2 * channels);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const float* in = x.data();
    float* out = a.data();
    for (std::uint32_t s = 0; s < sections; ++s) {
      const double* row = sos().data() + 6 * s;
      const float bs[3] = {float(row[0]), float(row[1]), float(row[2])};
      const float as[3] = {1.0f, float(row[4]), float(row[5])};
      std::fill(xh.begin(), xh.end(), 0.0f);
      std::fill(yh.begin(), yh.end(), 0.0f);
      std::uint32_t p = 0, q = 0;
      kernelRRR(out, xh.data(), yh.data(), bs, as, in, 1.0f, false, p, q, 3, 3, samples, channels,
                3, 2);
      in = out;
      out = out == a.data() ? b.data() : a.data();
    }
    benchmark::DoNotOptimize(out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
  defaultNs() = seconds * 1e9 / (static_cast<double>(state.iterations()) * channels * samples);
}

template <class E>
void profile(benchmark::State& state, profiles::Profile p, std::string target) {
  const profiles::ProfileTraits& traits = profiles::traitsOf(p);
  std::vector<E> coefficients;
  std::int32_t postShift = 0;
  if constexpr (std::is_same_v<E, float>) {
    coefficients = profiles::floatCoefficients(p, sos());
  } else if constexpr (std::is_same_v<E, std::int16_t>) {
    const auto c = profiles::q15Coefficients(p, sos());
    coefficients = c.values;
    postShift = c.postShift;
  } else {
    const auto c = profiles::q31Coefficients(p, sos());
    coefficients = c.values;
    postShift = c.postShift;
  }
  const auto stages = static_cast<std::uint32_t>(coefficients.size() / traits.coefficientsPerStage);
  const std::vector<E>& x = signal<E>();
  std::vector<E> y(x.size()), st(std::size_t{channels} * stages * traits.statePerStage);
  double seconds = 0;
  for (auto _ : state) {
    std::fill(st.begin(), st.end(), E{});
    const auto start = std::chrono::steady_clock::now();
    const profiles::ProfileBlock<E> block{
        coefficients.data(), stages, postShift, st.data(), x.data(), y.data(), samples, channels};
    if (target.empty()) {
      profiles::runProfile(p, block);
    } else {
      profiles::runBlockOn(profiles::runnableProfileTarget(target), p, block);
    }
    benchmark::DoNotOptimize(y.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}

template <class E>
void registerProfile(const profiles::ProfileTraits& t) {
  const std::string name(t.name);
  benchmark::RegisterBenchmark(name.c_str(), profile<E>, t.profile, std::string())
      ->Unit(benchmark::kMillisecond);
  for (const profiles::ProfileTarget& target : profiles::profileTargets()) {
    try {
      profiles::runnableProfileTarget(target.name);
    } catch (const std::invalid_argument&) {
      continue;
    }
    benchmark::RegisterBenchmark((name + "/" + std::string(target.name)).c_str(), profile<E>,
                                 t.profile, std::string(target.name))
        ->Unit(benchmark::kMillisecond);
  }
}

void registerAll() {
  benchmark::RegisterBenchmark("default/RRR", defaultFilter)->Unit(benchmark::kMillisecond);
  for (const profiles::ProfileTraits& t : profiles::allProfiles()) {
    switch (t.element) {
      case profiles::Element::binary32: registerProfile<float>(t); break;
      case profiles::Element::q15: registerProfile<std::int16_t>(t); break;
      case profiles::Element::q31: registerProfile<std::int32_t>(t); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
