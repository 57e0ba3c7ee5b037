// The parts of a zero-phase run that Python's comparison does not show on
// their own: the steady states' rules on values chosen to show them, and the
// temporary the backward pass reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/scratch_file.h"
#include "engine/text/edge_state.h"

namespace sfilter {
namespace {

CoefficientList real(std::vector<float> values) {
  CoefficientList list;
  list.real = std::move(values);
  return list;
}

CoefficientList complexList(std::vector<float> re, std::vector<float> im) {
  CoefficientList list;
  list.real = std::move(re);
  list.imag = std::move(im);
  list.complex = true;
  return list;
}

TEST(EdgeState, EachSectionHoldsTheEdgeScaledByTheGainsBeforeAndAfterIt) {
  // Gains at z = 1: 1 / 0.5 = 2, then 2 * 0.5 / 1.5 = 2/3, rounded once.
  const FilterSetup setup{{{real({0.5f, 0.5f}), real({1.0f, -0.5f})},
                           {real({0.25f, 0.25f, 0.0f}), real({1.0f, 0.5f, 0.0f})}},
                          2, false};
  const UnitLevels levels = unitLevels(setup.sections);
  const float third = static_cast<float>(2.0 / 3.0);
  const std::vector<float> edge{3.0f, -1.0f};
  const FilterState state = edgeState(setup, levels, edge);
  EXPECT_EQ(state.sections[0].inputHistory.real, (std::vector<float>{3, 3, -1, -1}));
  EXPECT_EQ(state.sections[0].outputHistory.real, (std::vector<float>{6, -2}));
  EXPECT_EQ(state.sections[1].inputHistory.real, (std::vector<float>{6, 6, 6, -2, -2, -2}));
  EXPECT_EQ(state.sections[1].outputHistory.real,
            (std::vector<float>{3 * third, 3 * third, -third, -third}));
}

TEST(EdgeState, AComplexCascadeScalesByComplexProductsEvenWhereAGainIsReal) {
  // Section 0 is real (gain 2), section 1 complex: every gain is then a
  // complex value, and -0 * 2 - (-1 * 0) is +0 where -0 * 2 alone is -0.
  const FilterSetup setup{{{real({1.0f, 1.0f}), real({1.0f})},
                           {complexList({1.0f}, {1.0f}), real({1.0f})}},
                          1, true};
  const std::vector<float> edge{-0.0f, -1.0f};
  const FilterState state = edgeState(setup, unitLevels(setup.sections), edge);
  const History& out = state.sections[0].inputHistory;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out.real[0]), 0x80000000u);  // the edge itself
  const History& scaled = state.sections[1].inputHistory;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(scaled.real[0]), 0u);
  EXPECT_EQ(scaled.imag[0], -2.0f);
}

TEST(EdgeState, APoleAtOneHasNoSteadyState) {
  const std::vector<Section> cascade{{real({1.0f}), real({1.0f})},
                                     {real({1.0f}), real({1.0f, -1.0f})}};
  try {
    unitLevels(cascade);
    FAIL() << "a sum(a) of 0 was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "section 1: sum(a) is 0, a pole at z = 1: the filter has no steady state to "
                 "start the forward and backward passes from");
  }
}

TEST(PadLength, ByDefaultAsScipyCountsIt) {
  const Section biquad{real({1, 2, 1}), real({1, -1, 0.5f})};
  const Section firstOrder{real({1, 1, 0}), real({1, -0.5f, 0})};
  const Section zeroB2Only{real({1, 1, 0}), real({1, -1, 0.5f})};
  const Section longB{real({1, 1, 1, 1, 1}), real({1, 0.5f})};
  struct Case {
    std::vector<Section> sections;
    bool cascade;
    std::uint64_t padding;
  };
  for (const Case& c : std::vector<Case>{
           {{longB}, false, 15},                            // 3 * max(nb, na)
           {{biquad}, true, 9},                             // 3 * (2 + 1)
           {{biquad, firstOrder}, true, 12},                // 3 * (4 + 1 - 1)
           {{zeroB2Only, zeroB2Only}, true, 15},            // no a2 is 0: nothing off
           {{firstOrder, firstOrder, biquad}, true, 15}}) { // 3 * (6 + 1 - 2)
    EXPECT_EQ(defaultPadLength(c.sections, c.cascade), c.padding);
  }
}

TEST(PadFrame, OddEvenAndConstantEnds) {
  const std::vector<float> edge{1.0f, 3e38f}, mirror{0.25f, -1.0f};
  std::vector<float> out(2);
  padFrame(PadType::Odd, edge, mirror, out);
  EXPECT_EQ(out, (std::vector<float>{1.75f, std::numeric_limits<float>::infinity()}));
  padFrame(PadType::Even, edge, mirror, out);
  EXPECT_EQ(out, mirror);
  padFrame(PadType::Constant, edge, mirror, out);
  EXPECT_EQ(out, edge);
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zero-phase-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ScratchFile, ReadsBackWhatWasWrittenAtAnyOffsetAndLeavesNothing) {
  const TemporaryFolder folder;
  const std::string target = (folder.path() / "out.wav").string();
  {
    files::ScratchFile scratch(target, "the test's temporary");
    const std::vector<std::string> names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".out.wav.", 0), 0u) << names[0];
    EXPECT_EQ(std::filesystem::path(scratch.path()).parent_path(), folder.path());
    // Written front to back, then read and rewritten from the end, as the passes do.
    const std::vector<float> first{1, 2, 3}, second{4, 5};
    scratch.writeAt(0, std::as_bytes(std::span(first)));
    scratch.writeAt(3 * sizeof(float), std::as_bytes(std::span(second)));
    std::vector<float> back(2);
    scratch.readAt(3 * sizeof(float), std::as_writable_bytes(std::span(back)));
    EXPECT_EQ(back, second);
    const std::vector<float> changed{-4, -5};
    scratch.writeAt(3 * sizeof(float), std::as_bytes(std::span(changed)));
    std::vector<float> all(5);
    scratch.readAt(0, std::as_writable_bytes(std::span(all)));
    EXPECT_EQ(all, (std::vector<float>{1, 2, 3, -4, -5}));
    std::vector<float> beyond(6);
    EXPECT_THROW(scratch.readAt(0, std::as_writable_bytes(std::span(beyond))),
                 std::runtime_error);
  }
  EXPECT_TRUE(namesIn(folder.path()).empty());
}

}  // namespace
}  // namespace sfilter
