// A block filtered along its length by verified guesses, against one plug-in
// call per section over the whole signal: the outputs bit for bit (a NaN
// for a NaN) and every section's final histories and positions, on every
// path (guesses all exact, re-runs, re-runs that never meet, the fallback),
// through the runner too (GroupCalls), in any block split and on 1 to 4
// threads.
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "engine/calls/channel_split.h"
#include "engine/calls/group_calls.h"
#include "engine/calls/speculative_calls.h"
#include "tests/support/test_support.h"

namespace {

using sfilter::SpeculationOptions;
using sfilter::SpeculationReport;

// A section by its poles: pairs at radius r and angle theta (or one real
// pole at r when theta is 0 and the order is 1), numerator the low-pass
// (1 + z^-1)^order scaled to unit gain at 0; complex coefficients when
// `turn` is not 0, every coefficient of a[k] and b[k] turned by k * turn.
struct Poles {
  double radius;
  double theta;
  int order;  // 1, or an even number of poles in conjugate pairs
  double turn = 0.0;
  bool fir = false;  // no poles: a = {1}, b of the order's taps
};

std::vector<double> polynomialOf(const Poles& poles) {
  if (poles.fir) return {1.0};
  std::vector<std::complex<double>> p{1.0};
  const auto times = [&](std::complex<double> root) {
    std::vector<std::complex<double>> next(p.size() + 1);
    for (std::size_t i = 0; i < p.size(); ++i) {
      next[i] += p[i];
      next[i + 1] -= root * p[i];
    }
    p = next;
  };
  if (poles.order == 1) {
    times(poles.radius);
  } else {
    for (int i = 0; i < poles.order / 2; ++i) {
      times(std::polar(poles.radius, poles.theta));
      times(std::polar(poles.radius, -poles.theta));
    }
  }
  std::vector<double> real;
  for (const auto& c : p) real.push_back(c.real());
  return real;
}

struct SectionCoefficients {
  std::vector<ComplexSingle> b, a;
  bool complex;
};

SectionCoefficients coefficientsOf(const Poles& poles) {
  const std::vector<double> a = polynomialOf(poles);
  std::vector<double> b{1.0};
  for (int i = 0; i < poles.order; ++i) {
    std::vector<double> next(b.size() + 1, 0.0);
    for (std::size_t k = 0; k < b.size(); ++k) {
      next[k] += b[k];
      next[k + 1] += b[k];
    }
    b = next;
  }
  double gain = 0.0, sum = 0.0;
  for (const double v : a) gain += v;
  for (const double v : b) sum += v;
  SectionCoefficients c{{}, {}, poles.turn != 0.0};
  for (std::size_t k = 0; k < b.size(); ++k) {
    const std::complex<double> v = std::polar(b[k] * gain / sum, k * poles.turn);
    c.b.push_back({static_cast<float>(v.real()), static_cast<float>(v.imag())});
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::complex<double> v = std::polar(a[k], k * poles.turn);
    c.a.push_back({static_cast<float>(v.real()), static_cast<float>(v.imag())});
  }
  return c;
}

enum class Signal { noise, tiny, nonFinite, silentStretch, complexNoise };

struct Filter {
  std::vector<zq::FilterInputs> sections;
  zq::ArrayPtr signal;
};

zq::ArrayPtr values(const std::vector<ComplexSingle>& v, bool complex, std::vector<std::uint64_t> dims) {
  if (complex) return sft::complexSingle(v, std::move(dims));
  std::vector<float> re;
  for (const ComplexSingle& c : v) re.push_back(c.re);
  return sft::single(re, std::move(dims));
}

// The sections at a state that is not rest (random histories, positions
// anywhere in them, a history row more than the recursion uses, its
// position beyond them for the first section), and the signal.
Filter filterOf(const std::vector<Poles>& poles, Signal kind, std::uint64_t rows,
                std::uint64_t channels, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Filter f;
  for (std::size_t k = 0; k < poles.size(); ++k) {
    const SectionCoefficients c = coefficientsOf(poles[k]);
    const std::uint64_t nb = c.b.size(), na = c.a.size(), extra = 1;
    std::vector<ComplexSingle> in((nb + extra) * channels), out((na - 1 + extra) * channels);
    for (ComplexSingle& v : in) v = {normal(random), c.complex ? normal(random) : 0.0f};
    for (ComplexSingle& v : out) v = {normal(random), c.complex ? normal(random) : 0.0f};
    const double p = k == 0 ? static_cast<double>(nb) : static_cast<double>(random() % nb);
    const double q = static_cast<double>(random() % (na - 1 + extra));
    f.sections.push_back({values(c.b, c.complex, {}), values(c.a, c.complex, {}), nullptr,
                          values(in, c.complex, {nb + extra, channels}),
                          values(out, c.complex, {na - 1 + extra, channels}), sft::scalar(p),
                          sft::scalar(q)});
  }
  std::vector<ComplexSingle> x(rows * channels);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = {normal(random), kind == Signal::complexNoise ? normal(random) : 0.0f};
    if (kind == Signal::tiny) x[i].re *= 1e-39f;  // subnormal inputs and outputs
  }
  if (kind == Signal::nonFinite) {
    x[rows / 3].re = std::numeric_limits<float>::quiet_NaN();
    x[rows / 2].re = std::numeric_limits<float>::infinity();
  }
  if (kind == Signal::silentStretch) {
    for (std::size_t i = rows / 5; i < rows * 4 / 5; ++i) x[i] = {0.0f, 0.0f};
  }
  f.signal = values(x, kind == Signal::complexNoise, {rows, channels});
  return f;
}

// A section's inputs but the signal.
zq::FilterInputs cloneOf(const zq::FilterInputs& s) {
  return {s.b->clone(),             s.a->clone(),
          nullptr,                  s.inputHistory->clone(),
          s.outputHistory->clone(), s.inputPosition->clone(),
          s.outputPosition->clone()};
}

// One plug-in call per section over the whole signal.
struct Sequential {
  zq::ArrayPtr output;
  std::vector<zq::FilterOutputs> sections;
};

Sequential sequential(const Filter& f) {
  Sequential s;
  zq::ArrayPtr x = f.signal->clone();
  for (const zq::FilterInputs& section : f.sections) {
    zq::FilterInputs call = cloneOf(section);
    call.signal = std::move(x);
    s.sections.push_back(call.filter(sft::plugin()));
    x = s.sections.back().signal->clone();
  }
  s.output = std::move(x);
  return s;
}

::testing::AssertionResult sameResult(const Sequential& expected, const zq::Array& output,
                                      std::span<const zq::FilterInputs> after) {
  ::testing::AssertionResult same =
      sft::bitsEqual(sft::pairsOf(*expected.output), sft::pairsOf(output));
  if (!same) return ::testing::AssertionFailure() << same.message() << " (the outputs)";
  for (std::size_t k = 0; k < after.size(); ++k) {
    const zq::FilterOutputs& e = expected.sections[k];
    for (const auto& [want, got, what] :
         {std::tuple{&*e.inputHistory, &*after[k].inputHistory, "input history"},
          std::tuple{&*e.outputHistory, &*after[k].outputHistory, "output history"},
          std::tuple{&*e.inputPosition, &*after[k].inputPosition, "input position"},
          std::tuple{&*e.outputPosition, &*after[k].outputPosition, "output position"}}) {
      const ::testing::AssertionResult ok = sft::sameArray(*want, *got);
      if (!ok) {
        return ::testing::AssertionFailure() << ok.message() << " (section " << k << "'s "
                                             << what << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<zq::FilterInputs> copyOf(const std::vector<zq::FilterInputs>& sections) {
  std::vector<zq::FilterInputs> copy;
  for (const zq::FilterInputs& s : sections) copy.push_back(cloneOf(s));
  return copy;
}

// What a case expects the block to have done.
enum class Path {
  allExact,    // speculated, no boundary re-run
  someRerun,   // speculated, at least one boundary re-run
  allRerun,    // speculated, every boundary re-run
  neverMeet,   // speculated, every re-run to its chunk's end: the block in sequence
  settledAgain,  // speculated, a chunk's side-by-side re-run redone in order
  sequential,  // not speculated
  speculated,  // speculated, boundaries exact or re-run
  any,
};

struct Case {
  std::string name;
  std::vector<Poles> poles;
  Signal signal;
  std::uint64_t rows, channels;
  SpeculationOptions options;
  Path path;
};

constexpr double kPi = std::numbers::pi;

std::vector<Case> cases() {
  const Poles fast{0.8, 0.5, 2}, medium{0.97, 0.3, 2}, slow{0.995, 0.05, 2};
  const Poles realPole{0.9, 0.0, 1};
  const auto with = [](std::uint64_t threads, std::optional<std::uint64_t> warmUp,
                       std::optional<std::uint64_t> chunks = std::nullopt) {
    SpeculationOptions o;
    o.threads = threads;
    o.warmUp = warmUp;
    o.chunks = chunks;
    return o;
  };
  std::vector<Case> all{
      {"biquad, probed", {fast}, Signal::noise, 60000, 1, with(1, {}), Path::allExact},
      {"biquad, ample warm-up", {fast}, Signal::noise, 60000, 1, with(2, 2000), Path::allExact},
      {"biquad, warm-up 0", {fast}, Signal::noise, 60000, 1, with(3, 0), Path::allRerun},
      {"cascade of 3, probed, 4 threads", {fast, medium, fast}, Signal::noise, 90000, 1,
       with(4, {}), Path::speculated},
      {"cascade of 6, warm-up 0", {fast, medium, realPole, fast, medium, fast}, Signal::noise,
       50000, 1, with(2, 0), Path::allRerun},
      {"short warm-up: re-runs that meet", {slow}, Signal::noise, 80000, 1, with(1, 50),
       Path::someRerun},
      {"chunks shorter than the warm-up", {medium}, Signal::noise, 40000, 1, with(1, 3000, 24),
       Path::allExact},
      {"stereo, 3 threads", {medium, fast}, Signal::noise, 70000, 2, with(3, {}), Path::allExact},
      {"three channels, warm-up 0", {medium}, Signal::noise, 40000, 3, with(2, 0), Path::allRerun},
      {"complex coefficients", {Poles{0.9, 0.4, 2, 0.3}, fast}, Signal::noise, 60000, 1,
       with(2, {}), Path::speculated},
      {"complex coefficients, ample warm-up", {Poles{0.9, 0.4, 2, 0.3}, fast}, Signal::noise,
       60000, 1, with(2, 3000), Path::speculated},
      {"complex signal", {fast, medium}, Signal::complexNoise, 60000, 1, with(2, {}),
       Path::allExact},
      {"complex, warm-up 0", {Poles{0.9, 0.4, 2, 0.3}}, Signal::complexNoise, 40000, 2, with(2, 0),
       Path::allRerun},
      {"subnormal signal", {fast, medium}, Signal::tiny, 60000, 1, with(2, {}), Path::any},
      {"NaN and infinity in the input", {fast}, Signal::nonFinite, 60000, 1, with(2, 500),
       Path::any},
      {"NaN and infinity, warm-up 0", {medium, fast}, Signal::nonFinite, 60000, 1, with(3, 0),
       Path::any},
      {"a long silent stretch", {medium}, Signal::silentStretch, 60000, 1, with(2, {}), Path::any},
      {"a long silent stretch, warm-up 0", {medium}, Signal::silentStretch, 60000, 1, with(2, 0),
       Path::any},
      {"poles on the unit circle", {Poles{1.0, 0.2, 2}}, Signal::noise, 60000, 1, with(2, {}),
       Path::sequential},
      {"poles on the unit circle, forced", {Poles{1.0, 0.2, 2}}, Signal::noise, 60000, 1,
       with(2, 3000), Path::neverMeet},
      {"stereo, poles on the unit circle, forced", {fast, Poles{1.0, 0.2, 2}}, Signal::noise,
       60000, 2, with(3, 500), Path::neverMeet},
      {"poles just inside the unit circle", {Poles{0.99999, 0.01, 2}}, Signal::noise, 60000, 1,
       with(2, {}), Path::sequential},
      {"a limit cycle (no input, poles near the circle)", {Poles{0.9999, kPi / 3, 2}},
       Signal::silentStretch, 60000, 1, with(2, 1000), Path::any},
      {"FIR sections in a cascade", {Poles{0, 0, 4, 0, true}, fast, Poles{0, 0, 2, 0, true}},
       Signal::noise, 60000, 1, with(2, {}), Path::allExact},
      {"an FIR section alone, warm-up 0", {Poles{0, 0, 3, 0, true}}, Signal::noise, 40000, 2,
       with(2, 0), Path::allRerun},
      {"one thread, two registers of chunks", {fast, fast}, Signal::noise, 40000, 1, with(1, 300),
       Path::allExact},
      {"one thread, one register of chunks", {fast, fast}, Signal::noise, 40000, 1, with(1, 2000),
       Path::allExact},
      // Re-runs side by side: many short chunks on several threads, guesses
      // that are often late, and a NaN after which no re-run meets, so that
      // the chunks after it are settled again in order from the true state.
      {"short warm-up, 4 threads: re-runs side by side", {slow, medium}, Signal::noise, 120000, 1,
       with(4, 60), Path::someRerun},
      {"stereo, short warm-up, 3 threads", {slow}, Signal::noise, 90000, 2, with(3, 40),
       Path::someRerun},
      // A slow pole and chunks shorter than it takes to converge: a chunk's
      // re-run from the guessed end of one whose own re-run never met is
      // redone from the true state, and goes on at least as far as the
      // first one wrote.
      {"slow poles, short chunks: re-runs redone in order", {slow}, Signal::noise, 200000, 1,
       with(4, 1, 12), Path::settledAgain},
      {"NaN midway, 4 threads: the chunks after it in order", {fast, medium}, Signal::nonFinite,
       120000, 1, with(4, 200), Path::settledAgain},
      {"two chunks", {fast}, Signal::noise, 40000, 1, with(1, 300, 2), Path::allExact},
      {"more chunks asked for than the rows allow", {fast}, Signal::noise, 1305, 1,
       with(1, 300, 400), Path::any},
      {"a warm-up as long as the block", {fast}, Signal::noise, 5000, 1, with(2, 5000),
       Path::sequential},
      // Channels that fill a register of lanes, cut along their length as
      // well (a group of whole lanes beside others that leave threads idle).
      {"a register of channels, probed, 2 threads", {fast, medium}, Signal::noise, 80000,
       kLaneChannels, with(2, {}), Path::speculated},
      {"a register of channels, warm-up 0, 3 threads", {medium}, Signal::noise, 40000,
       kLaneChannels, with(3, 0), Path::allRerun},
      {"two registers of channels, short warm-up", {slow, fast}, Signal::noise, 60000,
       2 * kLaneChannels, with(4, 40), Path::someRerun},
      {"a register and a half of complex channels", {Poles{0.9, 0.4, 2, 0.3}},
       Signal::complexNoise, 50000, kLaneChannels + kLaneChannels / 2,
       with(2, {}), Path::any},
  };
  // (b, a) forms of order 1 to 8, probed: low orders converge, high ones are
  // left in sequence or re-run to the end.
  for (int order = 1; order <= 8; ++order) {
    all.push_back({"(b, a) of order " + std::to_string(order) + ", probed",
                   {Poles{order == 1 ? 0.9 : 0.9, order == 1 ? 0.0 : 0.3, order}},
                   Signal::noise, 50000, 1, with(2, {}), Path::any});
    all.push_back({"(b, a) of order " + std::to_string(order) + ", warm-up 0",
                   {Poles{order == 1 ? 0.9 : 0.95, order == 1 ? 0.0 : 0.1, order}},
                   Signal::noise, 30000, 1, with(4, 0), Path::allRerun});
  }
  return all;
}

class Speculation : public ::testing::TestWithParam<Case> {};

TEST_P(Speculation, GivesTheSequentialCallsBitsAndState) {
  const Case& c = GetParam();
  const Filter f = filterOf(c.poles, c.signal, c.rows, c.channels, 17);
  const Sequential expected = sequential(f);
  std::vector<zq::FilterInputs> sections = copyOf(f.sections);
  SpeculationReport report;
  const zq::ArrayPtr output =
      sfilter::filterSpeculatively(sft::plugin(), sections, *f.signal, c.options, &report);
  EXPECT_TRUE(sameResult(expected, *output, sections));
  const std::uint64_t boundaries = report.chunks > 0 ? (report.chunks - 1) * c.channels : 0;
  switch (c.path) {
    case Path::allExact:
      EXPECT_TRUE(report.speculated);
      EXPECT_EQ(report.boundariesRerun, 0u);
      break;
    case Path::someRerun:
      EXPECT_TRUE(report.speculated);
      EXPECT_GT(report.boundariesRerun, 0u);
      break;
    case Path::allRerun:
      EXPECT_TRUE(report.speculated);
      EXPECT_EQ(report.boundariesRerun, boundaries);
      break;
    case Path::neverMeet:
      EXPECT_TRUE(report.speculated);
      EXPECT_EQ(report.boundariesRerun, boundaries);
      EXPECT_EQ(report.rerunSamples, (c.rows - report.warmUp - report.chunkRows) * c.channels);
      break;
    case Path::settledAgain:
      EXPECT_TRUE(report.speculated);
      EXPECT_GT(report.wastedSamples, 0u);
      break;
    case Path::sequential:
      EXPECT_FALSE(report.speculated);
      break;
    case Path::speculated:
      EXPECT_TRUE(report.speculated);
      break;
    case Path::any:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Speculation, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char ch : param.param.name) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// The runner speculating, as both front ends use it: every block split and
// thread count, a stream's blocks each from the true state the one before
// left, the filter probed on the first long block.
TEST(SpeculatingGroupCalls, AnyBlocksAndThreadsGiveTheOneCallsBits) {
  const std::uint64_t rows = 200000;
  for (const std::uint64_t channels : {1u, 2u}) {
    const Filter f = filterOf({Poles{0.8, 0.5, 2}, Poles{0.97, 0.3, 2}}, Signal::noise, rows,
                              channels, 23);
    const Sequential expected = sequential(f);
    for (const std::uint64_t threads : {1u, 2u, 3u, 4u}) {
      for (const std::uint64_t block : {rows, std::uint64_t{70000}, std::uint64_t{40000}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(threads) +
                     " threads, blocks of " + std::to_string(block));
        sfilter::GroupCalls calls(sft::plugin(), f.sections, {{0, channels}}, threads);
        const bool complex = false;
        const std::array<std::uint64_t, 2> dims{rows, channels};
        zq::ArrayPtr whole = zq::Array::create(zqSingleClass, complex ? zqComplex : zqReal, dims);
        for (std::uint64_t first = 0; first < rows; first += block) {
          const std::uint64_t n = std::min(block, rows - first);
          std::vector<float> part;
          for (std::uint64_t ch = 0; ch < channels; ++ch) {
            const auto column = f.signal->real<float>().subspan(ch * rows + first, n);
            part.insert(part.end(), column.begin(), column.end());
          }
          zq::ArrayPtr signal = sft::single(part, {n, channels});
          // Two biquads: 2 x (3 + 3) multiply-adds a row of a channel.
          EXPECT_EQ(calls.mightSpeculate(0, n), sfilter::speculationPays(n, channels, threads, 12));
          const zq::ArrayPtr y = calls.filter(0, signal).signal;
          for (std::uint64_t ch = 0; ch < channels; ++ch) {
            std::copy_n(y->real<float>().begin() + ch * n, n,
                        whole->real<float>().begin() + ch * rows + first);
          }
        }
        std::vector<zq::FilterInputs> after = calls.state();
        EXPECT_TRUE(sameResult(expected, *whole, after));
      }
    }
  }
}

// Groups of whole lanes that leave threads idle, each cut along its length
// too, side by side on the pool as a split call runs them: the one call's
// bits in every block split and thread count.
TEST(SpeculatingGroupCalls, GroupsOfWholeLanesCutAlongTheirLengthGiveTheOneCallsBits) {
  const std::uint64_t lanes = kLaneChannels, rows = 300000, channels = 2 * lanes;
  const Filter f = filterOf({Poles{0.8, 0.5, 2}, Poles{0.97, 0.3, 2}}, Signal::noise, rows,
                            channels, 29);
  const Sequential expected = sequential(f);
  bool cut = false;
  for (const std::uint64_t threads : {2u, 3u, 4u, 5u}) {
    for (const std::uint64_t block : {rows, std::uint64_t{270000}, std::uint64_t{150000}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block));
      sfilter::GroupCalls calls(sft::plugin(), f.sections, {{0, lanes}, {lanes, lanes}}, threads);
      const std::array<std::uint64_t, 2> dims{rows, channels};
      zq::ArrayPtr whole = zq::Array::create(zqSingleClass, zqReal, dims);
      for (std::uint64_t first = 0; first < rows; first += block) {
        const std::uint64_t n = std::min(block, rows - first);
        const bool beyond = sfilter::threadsBeyondGroups(n, lanes, 2, threads) > 1;
        cut = cut || beyond;
        calls.forEachGroup([&](std::size_t g) {
          // Two biquads: 2 x (3 + 3) multiply-adds a row of a channel.
          EXPECT_EQ(calls.mightSpeculate(g, n),
                    beyond || sfilter::speculationPays(n, lanes, threads / 2, 12));
          std::vector<float> part;
          for (std::uint64_t ch = g * lanes; ch < (g + 1) * lanes; ++ch) {
            const auto column = f.signal->real<float>().subspan(ch * rows + first, n);
            part.insert(part.end(), column.begin(), column.end());
          }
          zq::ArrayPtr signal = sft::single(part, {n, lanes});
          const zq::ArrayPtr y = calls.filter(g, signal).signal;
          for (std::uint64_t ch = 0; ch < lanes; ++ch) {
            std::copy_n(y->real<float>().begin() + ch * n, n,
                        whole->real<float>().begin() + (g * lanes + ch) * rows + first);
          }
        });
      }
      std::vector<zq::FilterInputs> after = calls.state();
      EXPECT_TRUE(sameResult(expected, *whole, after));
    }
  }
  EXPECT_TRUE(cut || lanes < 2) << "no block was cut along its length";
}

TEST(SpeculatingGroupCalls, AFilterThatNeverConvergesIsProbedOnce) {
  const std::uint64_t rows = 100000;
  const Filter f = filterOf({Poles{1.0, 0.2, 2}}, Signal::noise, rows, 1, 5);
  sfilter::GroupCalls calls(sft::plugin(), f.sections, {{0, 1}}, 4);
  zq::ArrayPtr first = sft::single(std::vector<float>(f.signal->real<float>().begin(),
                                                      f.signal->real<float>().begin() + rows / 2),
                                   {rows / 2, 1});
  EXPECT_TRUE(calls.mightSpeculate(0, rows / 2));
  calls.filter(0, first);
  EXPECT_FALSE(calls.mightSpeculate(0, rows / 2));
}

// How many chunks a block is cut into: a register of lanes on each thread,
// two when each thread's share of the samples is long beside the warm-up,
// fewer when the rows are too few.
TEST(SpeculationChunks, FillOneOrTwoRegistersOfEachThread) {
  const std::uint64_t lanes = kLaneChannels;
  if (lanes < 2) GTEST_SKIP() << "the target has no lanes";
  struct Chunks {
    std::uint64_t rows, channels, threads, warmUp, expected;
  };
  for (const Chunks& c : std::vector<Chunks>{
           {400000, 1, 1, 1000, 2 * lanes},  // 400 warm-ups' samples: two registers
           {400000, 1, 4, 1000, 8 * lanes},  // 100 a thread: still two
           {400000, 1, 4, 4000, 4 * lanes},  // 25 a thread: one register each
           {400000, 2, 2, 1000, 2 * lanes},  // two channels: 2 x 2 x lanes columns
           {400000, 2, 4, 8000, 2 * lanes},  // 25 a thread
           {30000, 1, 1, 100, 2 * lanes},
       }) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.threads) + " threads");
    const Filter f = filterOf({Poles{0.8, 0.5, 2}}, Signal::noise, c.rows, c.channels, 3);
    const Sequential expected = sequential(f);
    std::vector<zq::FilterInputs> sections = copyOf(f.sections);
    SpeculationOptions options;
    options.threads = c.threads;
    options.warmUp = c.warmUp;
    SpeculationReport report;
    const zq::ArrayPtr output =
        sfilter::filterSpeculatively(sft::plugin(), sections, *f.signal, options, &report);
    EXPECT_TRUE(sameResult(expected, *output, sections));
    EXPECT_EQ(report.chunks, c.expected);
  }
}

TEST(SpeculationRule, PaysForFewChannelsOnLongBlocks) {
  const std::uint64_t lanes = kLaneChannels;
  EXPECT_EQ(sfilter::speculationPays(1u << 20, 1, 1, 4), lanes >= 2);
  EXPECT_FALSE(sfilter::speculationPays(1000, 1, 16, 4));
  EXPECT_FALSE(sfilter::speculationPays(1u << 20, lanes, 1, 4));
  EXPECT_TRUE(sfilter::speculationPays(1u << 20, lanes, 2, 4));
  EXPECT_FALSE(sfilter::speculationPays(1u << 20, 0, 4, 4));
}

TEST(SpeculationRule, GroupsOfWholeLanesLeavingThreadsIdleAreCutToo) {
  const std::uint64_t lanes = kLaneChannels;
  if (lanes < 2) GTEST_SKIP() << "the target has no lanes";
  struct Beyond {
    std::uint64_t rows, width, groups, threads, expected;
  };
  for (const Beyond& c : std::vector<Beyond>{
           {1u << 18, lanes, 8, 15, 2},        // 64 channels on 15 threads: one over
           {1u << 20, lanes, 2, 15, 8},        // 16 on 15: one over
           {1u << 20, lanes, 6, 15, 2},        // 3 each would be 18: three over
           {1u << 20, 2 * lanes, 4, 15, 4},    // wider groups, as many chunks a channel
           {1u << 18, 2 * lanes, 4, 15, 1},    // each channel fewer than two chunks
           {1u << 18, lanes, 8, 8, 1},         // no thread idle
           {1u << 19, lanes, 8, 32, 4},
           {1u << 18, lanes, 8, 32, 2},        // each thread's share long enough
           {1u << 17, lanes, 8, 15, 1},        // too short
           {1u << 20, lanes / 2, 4, 15, 1},    // narrow groups: speculationThreads' rule
           {1u << 20, lanes, 0, 15, 1},
       }) {
    EXPECT_EQ(sfilter::threadsBeyondGroups(c.rows, c.width, c.groups, c.threads), c.expected)
        << c.rows << " rows, " << c.groups << " groups of " << c.width << ", " << c.threads
        << " threads";
  }
}

}  // namespace
