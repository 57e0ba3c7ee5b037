// The runner on one or two channels of 2^22 samples: in sequence against
// filtered along its length (engine/calls/speculative_calls.h) on 1 thread
// and on every usable processor, the probe included in each run. The whole cascade goes through
// one runner, as the program's filter job drives it; in sequence it is one
// plug-in call per section over the whole signal.
//
//   build-bench/bin/sfilter_speculation_bench --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/calls/channel_split.h"
#include "engine/calls/group_calls.h"
#include "engine/calls/processors.h"
#include "engine/calls/speculative_calls.h"
#include "engine/calls/worker_pool.h"
#include "numerics/lane_channels.h"
#include "host/filter_call.h"
#include "host/loader.h"
#include "host/zq_array.h"

namespace {

struct Section {
  std::vector<float> b, a;
};

// scipy.signal.butter(8, 0.05, output='sos'), rounded to binary32.
const std::vector<Section> kButter8 = {
    {{9.835591230356044e-10f, 1.967118246071209e-09f, 9.835591230356044e-10f},
     {1.0f, -1.7126128673553467f, 0.7339608073234558f}},
    {{1.0f, 2.0f, 1.0f}, {1.0f, -1.7480119466781616f, 0.7698010802268982f}},
    {{1.0f, 2.0f, 1.0f}, {1.0f, -1.8174238204956055f, 0.8400781750679016f}},
    {{1.0f, 2.0f, 1.0f}, {1.0f, -1.9168758392333984f, 0.9407699108123779f}}};
// scipy.signal.butter(2, 0.05).
const std::vector<Section> kBiquad = {
    {{0.005542717408388853f, 0.011085434816777706f, 0.005542717408388853f},
     {1.0f, -1.7786318063735962f, 0.8008026480674744f}}};
// scipy.signal.butter(8, 0.2) as one (b, a) pair: guesses never meet.
const std::vector<Section> kOrder8 = {
    {{2.395964474999346e-05f, 0.00019167715799994767f, 0.0006708700093440711f,
      0.0013417400186881423f, 0.0016771750524640083f, 0.0013417400186881423f,
      0.0006708700093440711f, 0.00019167715799994767f, 2.395964474999346e-05f},
     {1.0f, -4.784514904022217f, 10.445040702819824f, -13.457719802856445f, 11.1293306350708f,
      -6.0252604484558105f, 2.0792737007141113f, -0.4172171652317047f, 0.03720010071992874f}}};

// The nb = na = 9 filter of the many-channel rows (bench/user_paths.py, U1).
const std::vector<Section> kNineTaps = {
    {{0.0625f, 0.125f, 0.1875f, 0.25f, 0.25f, 0.1875f, 0.125f, 0.0625f, 0.03125f},
     {2.0f, -0.5f, 0.25f, -0.125f, 0.0625f, -0.03125f, 0.015625f, -0.0078125f, 0.00390625f}}};

constexpr std::uint64_t kRows = std::uint64_t{1} << 22;

const zq::Plugin& plugin() {
  static const zq::Plugin opened = zq::Plugin::open(SFILTER_PLUGIN_PATH);
  return opened;
}

zq::ArrayPtr column(const std::vector<float>& values) {
  const std::array<std::uint64_t, 2> dims{values.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, dims);
  std::copy(values.begin(), values.end(), array->real<float>().begin());
  return array;
}

// A benchmark's channels (range 0) and threads (range 1; -1 for every
// usable processor), its signal of noise and its sections at rest.
struct Workload {
  std::uint64_t channels = 0, threads = 0;
  zq::ArrayPtr signal;
  std::vector<zq::FilterInputs> sections;
};

Workload workloadOf(const benchmark::State& state, const std::vector<Section>& filter) {
  Workload work;
  work.channels = static_cast<std::uint64_t>(state.range(0));
  work.threads = state.range(1) < 0 ? sfilter::usableProcessors()
                                    : static_cast<std::uint64_t>(state.range(1));
  std::mt19937 random(1);
  std::normal_distribution<float> normal;
  const std::array<std::uint64_t, 2> dims{kRows, work.channels};
  work.signal = zq::Array::create(zqSingleClass, zqReal, dims, zq::Fill::unspecified);
  for (float& v : work.signal->real<float>()) v = normal(random);
  for (const Section& s : filter) {
    work.sections.push_back(zq::FilterInputs::atRest(column(s.b), column(s.a), work.channels));
  }
  return work;
}

void filterSignal(benchmark::State& state, const std::vector<Section>& filter) {
  Workload work = workloadOf(state, filter);
  const std::uint64_t channels = work.channels, threads = work.threads;
  zq::ArrayPtr& signal = work.signal;
  const std::vector<zq::FilterInputs>& sections = work.sections;
  // In sequence: one plug-in call per section over the whole signal.
  for (auto _ : state) {
    sfilter::GroupCalls calls(plugin(), sections, {{0, channels}}, threads);
    benchmark::DoNotOptimize(calls.filter(0, signal).signal.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows * channels));
}

// The phases' milliseconds per block over a benchmark's iterations (`sum`
// added up from each block's report) and what the last block did.
void countPhases(benchmark::State& state, const sfilter::SpeculationReport& sum,
                 const sfilter::SpeculationReport& last) {
  const auto ms = [&](std::chrono::nanoseconds t) {
    return static_cast<double>(t.count()) * 1e-6 / static_cast<double>(state.iterations());
  };
  state.counters["probe_ms"] = ms(sum.probeTime);
  state.counters["guess_ms"] = ms(sum.guessTime);
  state.counters["check_ms"] = ms(sum.checkTime);
  state.counters["warm_up"] = static_cast<double>(last.warmUp);
  state.counters["chunks"] = static_cast<double>(last.chunks);
  state.counters["reruns"] = static_cast<double>(last.boundariesRerun);
}

void addPhases(sfilter::SpeculationReport& sum, const sfilter::SpeculationReport& report) {
  sum.probeTime += report.probeTime;
  sum.guessTime += report.guessTime;
  sum.checkTime += report.checkTime;
}

// Where a block's time goes, filtered along its length on 2, 4, 8 and every
// usable processor: each phase's milliseconds per block (the probe, the
// guessed run, the boundaries' checks and re-runs) and what the block did.
void phases(benchmark::State& state, const std::vector<Section>& filter) {
  const Workload work = workloadOf(state, filter);
  const std::uint64_t threads = work.threads;
  const zq::ArrayPtr& signal = work.signal;
  const std::vector<zq::FilterInputs>& rest = work.sections;
  sfilter::SpeculationOptions options;
  options.threads = threads;
  if (std::getenv("CHUNKS")) options.chunks = std::atoi(std::getenv("CHUNKS"));
  sfilter::SpeculationReport report, sum;
  for (auto _ : state) {
    std::vector<zq::FilterInputs> sections;
    for (const zq::FilterInputs& s : rest) {
      sections.push_back({s.b->clone(), s.a->clone(), nullptr, s.inputHistory->clone(),
                          s.outputHistory->clone(), s.inputPosition->clone(),
                          s.outputPosition->clone()});
    }
    benchmark::DoNotOptimize(
        sfilter::filterSpeculatively(plugin(), sections, *signal, options, &report).get());
    addPhases(sum, report);
  }
  countPhases(state, sum, report);
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["meeting"] = static_cast<double>(report.probeMeeting);
  state.counters["rerun_rows"] = static_cast<double>(report.rerunSamples);
}

// Many channels beyond their groups: 64 channels of 2^18 samples in groups
// of whole lanes, every group on the pool at once as a split call runs
// them, in sequence (range 0 is 0) or each group also cut along its length
// where the groups leave threads idle (range 0 is 1).
constexpr std::uint64_t kManyChannels = 64, kManyRows = std::uint64_t{1} << 18;

void manyChannels(benchmark::State& state, const std::vector<Section>& filter) {
  const std::uint64_t threads = sfilter::usableProcessors();
  std::mt19937 random(2);
  std::normal_distribution<float> normal;
  std::vector<zq::FilterInputs> sections;
  for (const Section& s : filter) {
    sections.push_back(zq::FilterInputs::atRest(column(s.b), column(s.a), kManyChannels));
  }
  const std::uint64_t groups = (kManyChannels + kLaneChannels - 1) / kLaneChannels;
  std::vector<zq::ArrayPtr> blocks;
  std::vector<sfilter::IndexRange> ranges;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t width = std::min<std::uint64_t>(kLaneChannels, kManyChannels - g * kLaneChannels);
    ranges.push_back({g * kLaneChannels, width});
    const std::array<std::uint64_t, 2> dims{kManyRows, width};
    blocks.push_back(zq::Array::create(zqSingleClass, zqReal, dims, zq::Fill::unspecified));
    for (float& v : blocks.back()->real<float>()) v = normal(random);
  }
  if (state.range(0) == 2) {
    // One group alone on the threads the rule gives it, phase by phase.
    sfilter::SpeculationOptions options;
    options.threads = sfilter::threadsBeyondGroups(kManyRows, kLaneChannels, groups, threads);
    sfilter::SpeculationReport report, sum;
    for (auto _ : state) {
      std::vector<zq::FilterInputs> group;
      for (const Section& s : filter) {
        group.push_back(zq::FilterInputs::atRest(column(s.b), column(s.a), kLaneChannels));
      }
      benchmark::DoNotOptimize(
          sfilter::filterSpeculatively(plugin(), group, *blocks[0], options, &report).get());
      addPhases(sum, report);
    }
    countPhases(state, sum, report);
    state.counters["speculated"] = report.speculated ? 1 : 0;
    return;
  }
  for (auto _ : state) {
    sfilter::GroupCalls calls(plugin(), sections, ranges, state.range(0) != 0 ? threads : 0);
    calls.forEachGroup(
        [&](std::size_t g) { benchmark::DoNotOptimize(calls.filter(g, blocks[g]).signal.get()); });
  }
  state.counters["threads_each"] = static_cast<double>(
      state.range(0) != 0 ? sfilter::threadsBeyondGroups(kManyRows, kLaneChannels, groups, threads)
                          : 1);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kManyRows * kManyChannels));
}

void nineTapsManyChannels(benchmark::State& state) { manyChannels(state, kNineTaps); }
void butter8ManyChannels(benchmark::State& state) { manyChannels(state, kButter8); }

void threadCounts(benchmark::internal::Benchmark* b) {
  for (const int channels : {1, 2}) {
    for (const int threads : {1, 2, 4, 8, -1}) b->Args({channels, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void butter8Phases(benchmark::State& state) { phases(state, kButter8); }
void biquadPhases(benchmark::State& state) { phases(state, kBiquad); }

// Arguments: channels, threads (0 in sequence, -1 every usable processor).
void arguments(benchmark::internal::Benchmark* b) {
  for (const int channels : {1, 2}) {
    for (const int threads : {0, 1, -1}) b->Args({channels, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void butter8(benchmark::State& state) { filterSignal(state, kButter8); }
void biquad(benchmark::State& state) { filterSignal(state, kBiquad); }
void order8(benchmark::State& state) { filterSignal(state, kOrder8); }

BENCHMARK(butter8)->Apply(arguments);
BENCHMARK(biquad)->Args({1, 0})->Args({1, 1})->Args({1, -1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(order8)->Args({1, 0})->Args({1, 1})->Args({1, -1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(butter8Phases)->Apply(threadCounts);
BENCHMARK(nineTapsManyChannels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(butter8ManyChannels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(biquadPhases)->Args({1, 2})->Args({1, 4})->Args({1, 8})->Args({1, -1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
