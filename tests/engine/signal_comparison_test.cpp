// The comparison of two signals on its own: each criterion's pass/fail edge,
// the SNR's NaN and infinity rules, LSBs for integer signals, and each fact
// of the report on a made-up device output with a known defect (a bit flip,
// a reset, a lag, a warm-up, a state not carried across blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/analysis/comparison_report.h"
#include "engine/analysis/double_reference.h"
#include "engine/analysis/signal_comparison.h"
#include "tests/support/noise.h"

namespace {

using sfilter::Alignment;
using sfilter::ComparisonOptions;
using sfilter::ComparisonResult;
using sfilter::Criteria;
using sfilter::SignalComparison;
using sfilter::SignalShape;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

ComparisonResult compared(const std::vector<float>& a, const std::vector<float>& b,
                          std::uint64_t channels, ComparisonOptions options = {},
                          bool integer = false) {
  const SignalShape shapeA{0, channels, false, integer};
  const Alignment at = sfilter::alignmentOf(options.skipped, options.lag);
  const std::uint64_t framesA = a.size() / channels, framesB = b.size() / channels;
  const std::uint64_t frames =
      std::min(framesA - std::min(at.dropA, framesA), framesB - std::min(at.dropB, framesB));
  SignalComparison comparison(shapeA, shapeA, options);
  comparison.compare(frames, std::span(a).subspan(at.dropA * channels),
                     std::span(b).subspan(at.dropB * channels));
  return comparison.finish(framesA, framesB);
}

sfilter::ComparedFiles named(const std::string& a, const std::string& b) {
  sfilter::ComparedFiles files;
  files.a = a;
  files.b = b;
  return files;
}

std::vector<std::string> failed(const ComparisonResult& result, Criteria criteria) {
  return sfilter::failedCriteria(result, criteria);
}

float up(float x) { return std::nextafter(x, kInf); }
float down(float x) { return std::nextafter(x, -kInf); }

TEST(Tolerance, PassesExactlyAtAbsolutePlusRelativeAndFailsJustOver) {
  struct Case {
    float a, b;
    double absolute, relative;
    bool passes;
  };
  // Bounds exact in binary64, so that the edge is the edge.
  const Case cases[] = {
      {1.0f, 1.25f, 0.25, 0, true},          {1.0f, up(1.25f), 0.25, 0, false},
      {2.0f, 3.0f, 0, 0.5, true},            {2.0f, up(3.0f), 0, 0.5, false},
      {-4.0f, -2.5f, 0.5, 0.25, true},       {-4.0f, up(-2.5f), 0.5, 0.25, false},
      {-4.0f, -5.5f, 0.5, 0.25, true},       {-4.0f, down(-5.5f), 0.5, 0.25, false},
      {0.0f, 0.5f, 0.5, 1e9, true},          {0.0f, up(0.5f), 0.5, 1e9, false},
      {kNan, kNan, 0, 0, true},              {kNan, 1.0f, 1e30, 1e30, false},
      {1.0f, kNan, 1e30, 1e30, false},       {kInf, kInf, 0, 0, true},
      {kInf, -kInf, 1e30, 1e30, false},      {kInf, 3e38f, 1e30, 1e30, false},
  };
  for (const Case& c : cases) {
    ComparisonOptions options;
    options.tolerance = sfilter::Tolerance{c.absolute, c.relative};
    const ComparisonResult result = compared({c.a}, {c.b}, 1, options);
    Criteria criteria;
    criteria.maxUlps.reset();
    criteria.tolerance = true;
    EXPECT_EQ(failed(result, criteria).empty(), c.passes)
        << c.a << " against " << c.b << " within " << c.absolute << " + " << c.relative << " |a|";
  }
}

TEST(Snr, IsTenLog10OfSignalOverNoisePassingAtTheThreshold) {
  // a = 10, b = 11: 100 / 1, exactly 20 dB.
  const ComparisonResult result = compared({10.0f, 0.0f}, {11.0f, 0.0f}, 1);
  EXPECT_EQ(result.snr().snr(), 20.0);
  Criteria criteria;
  criteria.maxUlps.reset();
  criteria.minSnr = 20.0;
  EXPECT_TRUE(failed(result, criteria).empty());
  criteria.minSnr = std::nextafter(20.0, 30.0);
  EXPECT_EQ(failed(result, criteria), std::vector<std::string>{"--min-snr"});
}

TEST(Snr, NanOrInfinityThatDiffersIsUndefinedAndFailsAnyThreshold) {
  struct Case {
    std::vector<float> a, b;
    double snr;  // NaN: undefined
  };
  const Case cases[] = {
      {{1.0f, 2.0f}, {1.0f, 2.0f}, std::numeric_limits<double>::infinity()},
      {{1.0f, kNan}, {1.0f, kNan}, std::numeric_limits<double>::infinity()},  // the same bits
      {{1.0f, kInf}, {1.0f, kInf}, std::numeric_limits<double>::infinity()},
      {{1.0f, 2.0f}, {1.0f, kNan}, std::nan("")},
      {{kNan, 2.0f}, {1.0f, 2.0f}, std::nan("")},
      {{1.0f, kInf}, {1.0f, 2.0f}, std::nan("")},
      {{1.0f, 2.0f}, {1.0f, -kInf}, std::nan("")},
      {{0.0f, 0.0f}, {1.0f, 0.0f}, -std::numeric_limits<double>::infinity()},  // no signal
  };
  for (const Case& c : cases) {
    const ComparisonResult result = compared(c.a, c.b, 1);
    const double snr = result.snr().snr();
    if (std::isnan(c.snr)) {
      EXPECT_TRUE(std::isnan(snr));
    } else {
      EXPECT_EQ(snr, c.snr);
    }
    Criteria criteria;
    criteria.maxUlps.reset();
    criteria.minSnr = -1e300;
    EXPECT_EQ(failed(result, criteria).empty(), !std::isnan(c.snr) && c.snr > -1e300);
  }
}

TEST(Snr, ComplexValuesCountBothParts) {
  // One complex sample 3+4j against 3+5j: |.|^2 = 25 against 1.
  SignalShape shape{0, 1, true, false};
  SignalComparison comparison(shape, shape, {});
  const std::vector<float> a{3.0f, 4.0f}, b{3.0f, 5.0f};
  comparison.compare(1, a, b);
  EXPECT_EQ(comparison.finish(1, 1).snr().snr(), 10 * std::log10(25.0));
}

TEST(Criteria, CombinedMustAllPassAndTheFailuresAreNamed) {
  const ComparisonResult result = [] {
    ComparisonOptions options;
    options.tolerance = sfilter::Tolerance{0.5, 0};
    return compared({10.0f, 20.0f}, {11.0f, 20.0f}, 1, options);
  }();
  Criteria criteria;
  criteria.maxUlps = 1;
  criteria.tolerance = true;
  criteria.minSnr = 40;
  EXPECT_EQ(failed(result, criteria),
            (std::vector<std::string>{"--max-ulp", "--abs/--rel", "--min-snr"}));
  criteria.maxUlps = 1u << 20;
  criteria.minSnr = 20;
  EXPECT_EQ(failed(result, criteria), std::vector<std::string>{"--abs/--rel"});
}

TEST(Criteria, LargestErrorsSayWhere) {
  const ComparisonResult result = compared({1.0f, 100.0f, 0.5f, 3.0f}, {1.5f, 101.5f, 0.5f, 3.0f}, 2);
  ASSERT_TRUE(result.channels[0].absolute.at);
  EXPECT_EQ(result.channels[0].absolute.error, 0.5);
  EXPECT_EQ(result.channels[1].absolute.error, 1.5);
  EXPECT_EQ(result.channels[1].relative.error, 0.015);
  EXPECT_EQ(result.channels[1].absolute.at->frame, 0u);
  const ComparisonResult zero = compared({0.0f}, {1e-30f}, 1);
  EXPECT_EQ(zero.channels[0].relative.error, std::numeric_limits<double>::infinity());
}

std::vector<float> words(const std::vector<std::int32_t>& integers) {
  std::vector<float> out;
  for (const std::int32_t i : integers) out.push_back(std::bit_cast<float>(i));
  return out;
}

TEST(Integers, DifferencesCountInLsbsAndSignFlipsAsIntegers) {
  const ComparisonResult result =
      compared(words({5, -3, -32768, 7}), words({7, 3, 32767, 7}), 1, {}, true);
  ASSERT_EQ(result.differences.size(), 3u);
  EXPECT_EQ(result.differences[0].ulps, 2u);
  EXPECT_EQ(result.differences[1].ulps, 6u);
  EXPECT_EQ(result.differences[2].ulps, 65535u);
  EXPECT_EQ(result.signFlips, 1u);
  EXPECT_EQ(result.oppositeSigns, 1u);
  EXPECT_EQ(result.largestUlps, 65535u);
  EXPECT_STREQ(result.unit(), "lsb");
  const std::string text = sfilter::comparisonText(result, named("a.npy", "b.npy"));
  EXPECT_NE(text.find("largest distance: 65535 LSBs"), std::string::npos) << text;
  EXPECT_NE(text.find("-32768 (0xffff8000) in a.npy"), std::string::npos) << text;
}

TEST(Integers, AgainstBinary32IsRefusedNamingBoth) {
  try {
    sfilter::refuseMixedSampleTypes({0, 1, false, false}, "ref.npy", {0, 1, false, true}, "dev.wav");
    FAIL();
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("ref.npy holds binary32 values and dev.wav integer samples"),
              std::string::npos)
        << message;
  }
}

TEST(SignsAndNonFinite, AreCountedApart) {
  const ComparisonResult result = compared({1.0f, 2.0f, 0.0f, 1.0f, kInf, kNan, 5.0f},
                                           {-1.0f, -3.0f, -0.0f, kNan, 1.0f, 1.0f, 5.0f}, 1);
  EXPECT_EQ(result.signFlips, 2u);  // 1 and -1, +0 and -0
  EXPECT_EQ(result.oppositeSigns, 1u);
  EXPECT_EQ(result.nanAgainstNumber, 2u);
  EXPECT_EQ(result.infinityMismatches, 1u);
}

// A made-up device: y[n] = 0.25 x[n] + 0.5 x[n-1] + 0.75 y[n-1] in binary32,
// each operation rounded, with its state zeroed where `resets` says.
std::vector<float> device(const std::vector<float>& x, std::uint64_t channels,
                          const std::function<bool(std::uint64_t)>& resets) {
  std::vector<float> y(x.size());
  std::vector<float> x1(channels), y1(channels);
  for (std::uint64_t f = 0; f < x.size() / channels; ++f) {
    if (resets(f)) {
      std::fill(x1.begin(), x1.end(), 0.0f);
      std::fill(y1.begin(), y1.end(), 0.0f);
    }
    for (std::uint64_t c = 0; c < channels; ++c) {
      const float in = x[f * channels + c];
      const float b0 = 0.25f * in, b1 = 0.5f * x1[c], fb = 0.75f * y1[c];
      const float out = (b0 + b1) + fb;
      y[f * channels + c] = out;
      x1[c] = in;
      y1[c] = out;
    }
  }
  return y;
}

class Defects : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kChannels = 2, kFrames = 4096;
  std::vector<float> input = sft::noise(kChannels * kFrames, 1.0f, 7);
  std::vector<float> reference = device(input, kChannels, [](std::uint64_t) { return false; });
};

TEST_F(Defects, ABitFlipIsOneRunOfOneValue) {
  std::vector<float> b = reference;
  b[1000 * kChannels + 1] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(b[1000 * kChannels + 1]) ^ 8u);
  ComparisonOptions options;
  options.blockFrames = 256;
  const ComparisonResult result = compared(reference, b, kChannels, options);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->frame, 1000u);
  EXPECT_EQ(result.first->channel, 1u);
  EXPECT_EQ(result.first->ulps, 8u);
  EXPECT_EQ(result.runCount, 1u);
  EXPECT_EQ(result.runs[0].first, 1000u);
  EXPECT_EQ(result.runs[0].last, 1000u);
  EXPECT_FALSE(result.blocks->atBoundaries(result.runCount));
  EXPECT_FALSE(result.channels[0].first);
}

TEST_F(Defects, AResetStartsTheDifferencesAtItsFrame) {
  const std::vector<float> b = device(input, kChannels, [](std::uint64_t f) { return f == 700; });
  ComparisonOptions options;
  options.differencesKept = 3;
  const ComparisonResult result = compared(reference, b, kChannels, options);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->frame, 700u);
  EXPECT_EQ(result.runs.front().first, 700u);
  ASSERT_EQ(result.differences.size(), 3u);
  EXPECT_EQ(result.differences[1].frame, 700u);
  EXPECT_EQ(result.differences[1].channel, 1u);
  EXPECT_EQ(result.channels[1].first->frame, 700u);
  ASSERT_TRUE(result.largest);
  EXPECT_GE(result.largest->frame, 700u);
}

TEST_F(Defects, ALagOfThreeIsFoundAndThenNothingDiffers) {
  std::vector<float> b(reference.size(), 0.0f);
  std::copy(reference.begin(), reference.end() - 3 * kChannels, b.begin() + 3 * kChannels);
  const sfilter::LagSearch lag = sfilter::findLag(reference, 0, b, kChannels, 64);
  EXPECT_EQ(lag.lag, 3);
  EXPECT_EQ(lag.equalValues, (kFrames - 3) * kChannels);
  ComparisonOptions options;
  options.lag = lag.lag;
  const ComparisonResult result = compared(reference, b, kChannels, options);
  EXPECT_EQ(result.differing(), 0u);
  EXPECT_EQ(result.framesCompared, kFrames - 3);
  // B early by three: a lag of -3.
  const sfilter::LagSearch early = sfilter::findLag(b, 0, reference, kChannels, 64);
  EXPECT_EQ(early.lag, -3);
}

TEST_F(Defects, AWarmUpIsSkipped) {
  std::vector<float> b = reference;
  for (std::uint64_t i = 0; i < 100 * kChannels; ++i) b[i] = 0.0f;
  EXPECT_EQ(compared(reference, b, kChannels).runs.front().last, 99u);
  ComparisonOptions options;
  options.skipped = 100;
  const ComparisonResult result = compared(reference, b, kChannels, options);
  EXPECT_EQ(result.differing(), 0u);
  EXPECT_EQ(result.firstFrame, 100u);
  EXPECT_EQ(result.framesCompared, kFrames - 100);
}

TEST_F(Defects, AStateNotCarriedAcrossBlocksShowsAtTheBoundaries) {
  const std::vector<float> b =
      device(input, kChannels, [](std::uint64_t f) { return f % 256 == 0; });
  ComparisonOptions options;
  options.blockFrames = 256;
  const ComparisonResult result = compared(reference, b, kChannels, options);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->frame, 256u);
  EXPECT_TRUE(result.blocks->atBoundaries(result.runCount));
  EXPECT_EQ(result.blocks->blocksWithDifferences, kFrames / 256 - 1);
  EXPECT_EQ(result.blocks->peaksAtBlockStart, kFrames / 256 - 1);
  const std::string text = sfilter::comparisonText(result, named("a", "b"));
  EXPECT_NE(text.find("the differences start at block boundaries"), std::string::npos) << text;
}

TEST(Alignment, SkipsAWarmUpOfAAndMeetsBAtTheLag) {
  struct Case {
    std::uint64_t skip;
    std::int64_t lag;
    std::uint64_t dropA, dropB;
  };
  const Case cases[] = {{0, 0, 0, 0},     {0, 3, 0, 3},    {0, -3, 3, 0},
                        {100, 3, 100, 103}, {100, -3, 100, 97}, {2, -5, 5, 0}};
  for (const Case& c : cases) {
    const Alignment at = sfilter::alignmentOf(c.skip, c.lag);
    EXPECT_EQ(at.dropA, c.dropA) << c.skip << ", " << c.lag;
    EXPECT_EQ(at.dropB, c.dropB) << c.skip << ", " << c.lag;
  }
}

TEST(Runs, KeepTheFirstAndCountAll) {
  std::vector<float> a(1000, 1.0f), b = a;
  for (std::size_t f = 0; f < 1000; f += 2) b[f] = 2.0f;
  ComparisonOptions options;
  options.runsKept = 5;
  const ComparisonResult result = compared(a, b, 1, options);
  EXPECT_EQ(result.runCount, 500u);
  ASSERT_EQ(result.runs.size(), 5u);
  EXPECT_EQ(result.runs[4].first, 8u);
}

TEST(DoubleReference, IsTheRecursionInBinary64) {
  // y[n] = x[n] + 0.5 y[n-1]: the impulse response is 0.5^n exactly; the
  // second section, 2 y[n] = x[n] - x[n-1], halves the first difference.
  sfilter::Section first, second;
  first.b.real = {1.0f};
  first.a.real = {1.0f, -0.5f};
  second.b.real = {1.0f, -1.0f};
  second.a.real = {2.0f};
  const std::vector<float> impulse{1, 0, 0, 0};
  std::vector<double> out(4);
  sfilter::DoubleReference one({first}, 1);
  one.filter(4, impulse, out);
  EXPECT_EQ(out, (std::vector<double>{1, 0.5, 0.25, 0.125}));
  sfilter::DoubleReference cascade({first, second}, 1);
  cascade.filter(2, std::span(impulse).first(2), std::span(out).first(2));
  cascade.filter(2, std::span(impulse).subspan(2), std::span(out).subspan(2));
  EXPECT_EQ(out, (std::vector<double>{0.5, -0.25, -0.125, -0.0625}));
}

}  // namespace
