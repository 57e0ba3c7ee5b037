// The split-call runner's pipelined sections (engine/calls/pipelined_sections.h):
// with the engine's own plug-in a cascade's blocks give, bit for bit, one
// plug-in call per section over the whole signal, and make no plug-in
// call; a plug-in the user names makes every call itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/calls/group_calls.h"
#include "engine/calls/pipelined_sections.h"
#include "tests/support/noise.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_support.h"

namespace {

using sfilter::IndexRange;

// S biquads with poles at radius 0.99, from rest but for the first
// section's histories; a[0] = 2 (a scale) when asked.
std::vector<zq::FilterInputs> biquads(std::uint32_t S, std::uint64_t channels, bool scaled) {
  std::vector<zq::FilterInputs> sections;
  for (std::uint32_t k = 0; k < S; ++k) {
    const float a0 = scaled ? 2.0f : 1.0f, theta = 0.1f + 0.3f * static_cast<float>(k);
    zq::FilterInputs section = zq::FilterInputs::atRest(
        sft::single(sft::noise(3, 1.0f, 5 + k)),
        sft::single({a0, -2.0f * 0.99f * std::cos(theta) * a0, 0.99f * 0.99f * a0}), channels);
    if (k == 0) {
      section.inputHistory = sft::single(sft::noise(3 * channels, 1.0f, 40), {3, channels});
      section.outputHistory = sft::single(sft::noise(2 * channels, 1.0f, 41), {2, channels});
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

// A block of samples as a host array, and a host array's samples back.
zq::ArrayPtr arrayOf(const std::vector<float>& values, std::vector<std::uint64_t> dims) {
  return sft::single(values, dims);
}
zq::ArrayPtr arrayOf(const std::vector<ComplexSingle>& values, std::vector<std::uint64_t> dims) {
  return sft::complexSingle(values, dims);
}
std::vector<float> samplesOf(const zq::Array& array, float) {
  const auto real = array.real<float>();
  return {real.begin(), real.end()};
}
std::vector<ComplexSingle> samplesOf(const zq::Array& array, ComplexSingle) {
  return sft::pairsOf(array);
}

// One plug-in call per section over the whole signal, each section's
// output the next one's signal: what a stream of blocks must give.
std::vector<zq::FilterOutputs> sectionBySection(const std::vector<zq::FilterInputs>& sections,
                                                zq::ArrayPtr signal) {
  std::vector<zq::FilterOutputs> expected;
  for (const zq::FilterInputs& section : sections) {
    zq::FilterInputs call{section.b->clone(),           section.a->clone(),
                          std::move(signal),           section.inputHistory->clone(),
                          section.outputHistory->clone(), section.inputPosition->clone(),
                          section.outputPosition->clone()};
    expected.push_back(call.filter(sft::plugin()));
    signal = expected.back().signal->clone();
  }
  return expected;
}

// Blocks of `lengths` in turn, cut from the signal, through one group of
// all channels; every block's output back in place, and whether each made
// a plug-in call.
template <class T>
struct Streamed {
  std::vector<T> output;
  std::vector<bool> called;
  std::vector<zq::FilterInputs> state;
};

template <class T>
Streamed<T> stream(const zq::Plugin& plugin, const std::vector<zq::FilterInputs>& sections,
                   const std::vector<T>& x, std::uint64_t rows, std::uint64_t channels,
                   const std::vector<std::uint64_t>& lengths) {
  sfilter::GroupCalls calls(plugin, sections, {IndexRange{0, channels}});
  Streamed<T> s;
  s.output.resize(x.size());
  for (std::uint64_t first = 0, i = 0; first < rows; ++i) {
    const std::uint64_t n = std::min(lengths[i % lengths.size()], rows - first);
    std::vector<T> part;
    for (std::uint64_t c = 0; c < channels; ++c) {
      part.insert(part.end(), x.begin() + c * rows + first, x.begin() + c * rows + first + n);
    }
    zq::ArrayPtr block = arrayOf(part, {n, channels});
    const zq::FilterOutputs y = calls.filter(0, block);
    const std::vector<T> out = samplesOf(*y.signal, T{});
    for (std::uint64_t c = 0; c < channels; ++c) {
      std::copy_n(out.begin() + c * n, n, s.output.begin() + c * rows + first);
    }
    s.called.push_back(y.stats.hostOperations != 0);
    first += n;
  }
  s.state = calls.state();
  return s;
}

struct Case {
  std::string name;
  std::uint32_t S;
  std::uint64_t channels;
  bool scaled;
  std::vector<std::uint64_t> lengths;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OwnPlugin : public testing::TestWithParam<Case> {};

TEST_P(OwnPlugin, GivesOneCallPerSectionsBitsWithoutCallingIt) {
  const Case& c = GetParam();
  sfilter::markOwnPlugin(sft::plugin().file());
  const std::uint64_t rows = 20000;
  const std::vector<float> x = sft::noise(rows * c.channels, 1.0f, 3);
  const std::vector<zq::FilterInputs> sections = biquads(c.S, c.channels, c.scaled);

  const std::vector<zq::FilterOutputs> expected =
      sectionBySection(sections, sft::single(x, {rows, c.channels}));
  const Streamed<float> got = stream(sft::plugin(), sections, x, rows, c.channels, c.lengths);
  EXPECT_TRUE(sft::bitsEqual(expected.back().signal->real<float>(), got.output));
  for (std::size_t k = 0; k < sections.size(); ++k) {
    EXPECT_TRUE(sft::sameArray(*expected[k].inputHistory, *got.state[k].inputHistory)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].outputHistory, *got.state[k].outputHistory)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].inputPosition, *got.state[k].inputPosition)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].outputPosition, *got.state[k].outputPosition)) << k;
  }
  // The long blocks were pipelined: no plug-in call.
  EXPECT_TRUE(std::find(got.called.begin(), got.called.end(), false) != got.called.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cascades, OwnPlugin,
    testing::Values(Case{"four_mono", 4, 1, false, {4096}},
                    Case{"four_stereo_uneven", 4, 2, true, {1, 2, 4, 7, 4096, 13, 1000}},
                    Case{"eight_mono_uneven", 8, 1, false, {3000, 57, 5}},
                    Case{"two_four_channels", 2, 4, false, {4096, 1}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// A complex signal through real sections whose histories start real: the
// plug-in makes them complex, and so does the pipelined path.
TEST(OwnPluginComplex, GivesOneCallPerSectionsBitsWithoutCallingIt) {
  sfilter::markOwnPlugin(sft::plugin().file());
  const std::uint64_t rows = 12000, channels = 2;
  const std::vector<float> re = sft::noise(rows * channels, 1.0f, 21);
  const std::vector<float> im = sft::noise(rows * channels, 1.0f, 22);
  std::vector<ComplexSingle> x(rows * channels);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = {re[i], im[i]};
  const std::vector<zq::FilterInputs> sections = biquads(4, channels, true);

  const std::vector<zq::FilterOutputs> expected =
      sectionBySection(sections, sft::complexSingle(x, {rows, channels}));
  const Streamed<ComplexSingle> got =
      stream(sft::plugin(), sections, x, rows, channels, {4096, 7, 1000, 1});
  EXPECT_TRUE(sft::bitsEqual(sft::pairsOf(*expected.back().signal), got.output));
  const std::vector<zq::FilterInputs>& after = got.state;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    EXPECT_TRUE(sft::sameArray(*expected[k].inputHistory, *after[k].inputHistory)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].outputHistory, *after[k].outputHistory)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].inputPosition, *after[k].inputPosition)) << k;
    EXPECT_TRUE(sft::sameArray(*expected[k].outputPosition, *after[k].outputPosition)) << k;
  }
  const bool anyPipelined = std::find(got.called.begin(), got.called.end(), false) != got.called.end();
  EXPECT_TRUE(anyPipelined);
}

class NamedPlugin : public sft::TestInFolder {
 protected:
  NamedPlugin() : TestInFolder("sfilter_named_plugin_") {}
};

TEST_F(NamedPlugin, MakesEveryCallItself) {
  sfilter::markOwnPlugin(sft::plugin().file());
  const std::filesystem::path copy = dir_ / "named_plugin.so";
  std::filesystem::copy_file(sft::plugin().file(), copy);
  const zq::Plugin named = zq::Plugin::open(copy);
  EXPECT_FALSE(sfilter::isOwnPlugin(named));
  const std::uint64_t rows = 8192;
  const std::vector<float> x = sft::noise(rows, 1.0f, 9);
  const Streamed<float> got = stream(named, biquads(4, 1, false), x, rows, 1, {4096});
  EXPECT_EQ(got.called, std::vector<bool>(2, true));
}

}  // namespace
