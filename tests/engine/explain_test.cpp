// explain: device outputs made by each profile, as intended and with each
// common mistake, must be named exactly; the coefficient layouts round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/profiles/coefficient_layouts.h"
#include "engine/profiles/explain.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profiles.h"
#include "tests/support/noise.h"

namespace {

using sfilter::ExplainElement;
using sfilter::Mistake;
using profiles::Element;
using profiles::ProfileTraits;

constexpr std::uint64_t kFrames = 300, kChannels = 2;

// Two stages with a0 = 1.25, so that dividing it out rounds, and a1 ≠ a2.
const std::vector<double> kSos = {0.25, 0.5, 0.25, 1.25, -1.0, 0.5,
                                  0.5, -0.25, 0.125, 1.25, -0.75, 0.25};

// The mistake made by hand, apart from explain's own.
std::vector<double> madeWith(Mistake mistake) {
  std::vector<double> sos = kSos;
  for (std::size_t r = 0; r < sos.size(); r += 6) {
    if (mistake == Mistake::a0NotDivided) sos[r + 3] = 1.0;
    if (mistake == Mistake::feedbackSignFlipped) sos[r + 4] = -sos[r + 4], sos[r + 5] = -sos[r + 5];
    if (mistake == Mistake::a1a2Swapped) std::swap(sos[r + 4], sos[r + 5]);
  }
  return sos;
}

template <class E>
std::vector<E> samplesOf(ExplainElement element, std::uint32_t seed) {
  const std::vector<float> noise = sft::noise(kFrames * kChannels, 1.0f, seed);
  std::vector<E> out;
  for (float v : noise) {
    if constexpr (std::is_same_v<E, float>) {
      out.push_back(v * 4);
    } else {
      const double scale = element == ExplainElement::int16 ? 12000.0 : 800000000.0;
      out.push_back(static_cast<E>(v * scale));
    }
  }
  return out;
}

template <class E>
std::vector<std::uint32_t> wordsOf(const std::vector<E>& values) {
  std::vector<std::uint32_t> words;
  for (E v : values) {
    if constexpr (std::is_same_v<E, float>) {
      words.push_back(std::bit_cast<std::uint32_t>(v));
    } else {
      words.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    }
  }
  return words;
}

// The device: the profile over each channel in blocks of `block` (0: the
// whole signal), the state zeroed at each block.
template <class E>
std::vector<E> deviceRun(const ProfileTraits& traits, const std::vector<E>& coefficients,
                         std::int32_t postShift, const std::vector<E>& x, std::uint32_t block) {
  std::vector<E> y(x.size());
  const auto stages = static_cast<std::uint32_t>(coefficients.size() / traits.coefficientsPerStage);
  const std::uint64_t length = block == 0 ? kFrames : block;
  for (std::uint64_t c = 0; c < kChannels; ++c) {
    for (std::uint64_t start = 0; start < kFrames; start += length) {
      std::vector<E> state(stages * traits.statePerStage);
      const auto M = static_cast<std::uint32_t>(std::min(length, kFrames - start));
      const std::uint64_t at = c * kFrames + start;
      profiles::runProfile(traits.profile, profiles::ProfileBlock<E>{coefficients.data(), stages,
                                                                      postShift, state.data(),
                                                                      x.data() + at, y.data() + at,
                                                                      M, 1});
    }
  }
  return y;
}

struct Made {
  std::vector<std::uint32_t> x, y;
};

template <class E>
Made makeDevice(const ProfileTraits& traits, ExplainElement element, Mistake mistake,
                std::uint32_t block) {
  const std::vector<E> x = samplesOf<E>(element, 7);
  const std::vector<double> sos = madeWith(mistake);
  std::vector<E> coefficients;
  std::int32_t postShift = 0;
  if constexpr (std::is_same_v<E, float>) {
    coefficients = profiles::floatCoefficients(traits.profile, sos);
  } else if constexpr (std::is_same_v<E, std::int16_t>) {
    const auto q = profiles::q15Coefficients(traits.profile, sos, 2);
    coefficients = q.values, postShift = q.postShift;
  } else {
    const auto q = profiles::q31Coefficients(traits.profile, sos, 2);
    coefficients = q.values, postShift = q.postShift;
  }
  return {wordsOf(x), wordsOf(deviceRun(traits, coefficients, postShift, x, block))};
}

std::string candidateName(const std::string& filter, Mistake mistake, std::uint32_t block) {
  sfilter::CandidateResult c;
  c.filter = filter, c.mistake = mistake, c.block = block;
  return c.name();
}

std::set<std::string> matchesOf(const sfilter::Explanation& e) {
  std::set<std::string> names;
  for (std::size_t i : e.matches) names.insert(e.candidates[i].name());
  return names;
}

sfilter::ExplainRequest requestFor(ExplainElement element, Made made) {
  sfilter::ExplainRequest request;
  request.sos = kSos;
  request.element = element;
  request.frames = kFrames, request.channels = kChannels;
  if (element != ExplainElement::binary32) request.postShift = 2;
  request.x = std::move(made.x), request.deviceY = std::move(made.y);
  return request;
}

TEST(Explain, NamesEveryProfileAndEveryMistakeBitForBit) {
  const std::pair<Mistake, std::uint32_t> mistakes[] = {
      {Mistake::none, 0},           {Mistake::a0NotDivided, 0}, {Mistake::feedbackSignFlipped, 0},
      {Mistake::a1a2Swapped, 0},    {Mistake::stateReset, 64},  {Mistake::stateReset, 128}};
  for (const ProfileTraits& traits : profiles::allProfiles()) {
    for (const auto& [mistake, block] : mistakes) {
      SCOPED_TRACE(candidateName(std::string(traits.name), mistake, block));
      Made made;
      ExplainElement element = ExplainElement::binary32;
      if (traits.element == Element::binary32) {
        made = makeDevice<float>(traits, element, mistake, block);
      } else if (traits.element == Element::q15) {
        element = ExplainElement::int16;
        made = makeDevice<std::int16_t>(traits, element, mistake, block);
      } else {
        element = ExplainElement::int32;
        made = makeDevice<std::int32_t>(traits, element, mistake, block);
      }
      const sfilter::Explanation e = sfilter::explain(requestFor(element, made));
      // What coincides bit for bit: the q15 builds everywhere but at
      // postShift 14 and 15; the plain C df1 and the default filter once
      // a0 is 1 (here, where it was not divided out).
      std::set<std::string> expected = {candidateName(std::string(traits.name), mistake, block)};
      if (traits.element == Element::q15) {
        expected.insert(candidateName("cmsis-df1-q15", mistake, block));
        expected.insert(candidateName("cmsis-df1-q15-mve", mistake, block));
      }
      if (traits.profile == profiles::Profile::cmsisDf1F32 && mistake == Mistake::a0NotDivided) {
        expected.insert(candidateName("default", mistake, block));
      }
      EXPECT_EQ(matchesOf(e), expected);
      EXPECT_FALSE(e.nearestByFirstDifference);
    }
  }
}

TEST(Explain, ListsTheDefaultFilterBesideTheProfileItEqualsWhenA0IsOne) {
  const ProfileTraits& traits = profiles::traitsOf(profiles::Profile::cmsisDf1F32);
  Made made = makeDevice<float>(traits, ExplainElement::binary32, Mistake::a0NotDivided, 0);
  sfilter::ExplainRequest request = requestFor(ExplainElement::binary32, made);
  request.sos = madeWith(Mistake::a0NotDivided);
  const sfilter::Explanation e = sfilter::explain(request);
  EXPECT_EQ(matchesOf(e), (std::set<std::string>{"cmsis-df1-f32", "default"}));
  // With a0 = 1 everywhere, not dividing it out is no candidate of its own.
  for (const sfilter::CandidateResult& c : e.candidates) EXPECT_NE(c.mistake, Mistake::a0NotDivided);
}

TEST(Explain, WithoutAMatchNamesTheLatestFirstDifferenceAndTheSmallestDistance) {
  const ProfileTraits& traits = profiles::traitsOf(profiles::Profile::tiBiquadF32);
  Made made = makeDevice<float>(traits, ExplainElement::binary32, Mistake::none, 0);
  made.y[kFrames + 250] += 1;  // channel 1, frame 250: one ulp
  const sfilter::Explanation e = sfilter::explain(requestFor(ExplainElement::binary32, made));
  ASSERT_TRUE(e.matches.empty());
  ASSERT_TRUE(e.nearestByFirstDifference && e.nearestByDistance);
  const sfilter::CandidateResult& late = e.candidates[*e.nearestByFirstDifference];
  EXPECT_EQ(late.name(), "ti-biquad-f32");
  EXPECT_EQ(late.first->frame, 250u);
  EXPECT_EQ(late.first->channel, 1u);
  EXPECT_EQ(late.differing, 1u);
  EXPECT_EQ(e.candidates[*e.nearestByDistance].name(), "ti-biquad-f32");
  EXPECT_EQ(e.candidates[*e.nearestByDistance].largestDistance, 1u);
  const std::string text = sfilter::explanationText(e);
  EXPECT_NE(text.find("No candidate reproduces the device output bit for bit."), std::string::npos);
  EXPECT_NE(text.find("Nearest by first difference: ti-biquad-f32\n"), std::string::npos) << text;
}

TEST(Explain, IntegerDistancesAreSteps) {
  const ProfileTraits& traits = profiles::traitsOf(profiles::Profile::cmsisDf1Q31);
  Made made = makeDevice<std::int32_t>(traits, ExplainElement::int32, Mistake::none, 0);
  made.y[10] -= 3;
  const sfilter::Explanation e = sfilter::explain(requestFor(ExplainElement::int32, made));
  ASSERT_TRUE(e.nearestByDistance);
  const sfilter::CandidateResult& c = e.candidates[*e.nearestByDistance];
  EXPECT_EQ(c.name(), "cmsis-df1-q31");
  EXPECT_EQ(c.largestDistance, 3u);
  EXPECT_EQ(*e.postShift, 2);
}

TEST(Explain, RefusesWhatItCannotCompare) {
  sfilter::ExplainRequest request = requestFor(ExplainElement::binary32, {{1, 2, 3}, {1, 2}});
  request.frames = 3, request.channels = 1;
  EXPECT_THROW(sfilter::explain(request), std::invalid_argument);
  request = requestFor(ExplainElement::int16, {{70000}, {0}});
  request.frames = 1, request.channels = 1;
  try {
    sfilter::explain(request);
    ADD_FAILURE() << "an int32 word in an int16 signal was taken";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "explain: the input's value 0 is 70000; expected int16 values");
  }
}

// Values in each layout back to sos rows and again, bit for bit.
TEST(CoefficientLayouts, RoundTripExactly) {
  const std::vector<double> sos = {0.25, 0.5, 0.25, 1.0, -1.0, 0.5,
                                   0.5, -0.25, 0.125, 1.0, -0.75, 0.25};
  for (const sfilter::CoefficientLayout& layout : sfilter::coefficientLayouts()) {
    if (layout.profile == profiles::Profile::tiIirF32) continue;  // order 4: no way back
    SCOPED_TRACE(std::string(layout.name));
    const sfilter::LayoutCoefficients values = sfilter::layoutOfSos(layout, sos, std::nullopt);
    EXPECT_EQ(values.values.size(), 2 * layout.valuesPerStage);
    EXPECT_EQ(sfilter::sosOfLayout(layout, values.values, values.postShift), sos);
  }
}

TEST(CoefficientLayouts, ReadTheVendorsOwnSigns) {
  // CMSIS stores the feedback negated; TI, ESP-DSP and Audio Weaver do not.
  const std::vector<double> sos = {1, 2, 3, 1, 0.5, -0.25};
  const auto values = [&](std::string_view name) {
    return sfilter::sosOfLayout(sfilter::layoutNamed(name),
                                sfilter::layoutOfSos(sfilter::layoutNamed(name), sos).values);
  };
  EXPECT_EQ(sfilter::layoutOfSos(sfilter::layoutNamed("cmsis-df1-f32"), sos).values,
            (std::vector<double>{1, 2, 3, -0.5, 0.25}));
  EXPECT_EQ(sfilter::layoutOfSos(sfilter::layoutNamed("esp-biquad-f32"), sos).values,
            (std::vector<double>{1, 2, 3, 0.5, -0.25}));
  EXPECT_EQ(sfilter::layoutOfSos(sfilter::layoutNamed("ti-biquad-f32"), sos).values,
            (std::vector<double>{1, 2, 3, 1, 0.5, -0.25}));
  EXPECT_EQ(values("cmsis-df1-f32-helium"), sos);
  // Two stages of Audio Weaver's matrix, read row by row: b0 of both, b1 of both, ...
  EXPECT_EQ(sfilter::sosOfLayout(sfilter::layoutNamed("audio-weaver"),
                                 std::vector<double>{1, 4, 2, 5, 3, 6, 0.5, 0.25, -0.25, 0.125}),
            (std::vector<double>{1, 2, 3, 1, 0.5, -0.25, 4, 5, 6, 1, 0.25, 0.125}));
  // q15: {b0, 0, b1, b2, -a1, -a2} at postShift 2, each value·2^13.
  EXPECT_EQ(sfilter::sosOfLayout(sfilter::layoutNamed("cmsis-df1-q15"),
                                 std::vector<double>{8192, 0, 16384, 24576, -4096, 2048}, 2),
            sos);
}

TEST(CoefficientLayouts, RefuseValuesTheLayoutCannotHold) {
  const auto message = [](std::string_view name, std::vector<double> values, std::int32_t shift) {
    try {
      sfilter::sosOfLayout(sfilter::layoutNamed(name), values, shift);
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("(taken)");
  };
  EXPECT_EQ(message("cmsis-df1-f32", {1, 2, 3, 4}, 0),
            "layout cmsis-df1-f32: 4 values; expected 5 per stage, at least one stage");
  EXPECT_EQ(message("cmsis-df1-f32", {0.1, 0, 0, 0, 0}, 0),
            "layout cmsis-df1-f32: value 0 is 0.10000000000000001; expected a finite binary32 value");
  EXPECT_EQ(message("cmsis-df1-q15", {40000, 0, 0, 0, 0, 0}, 0),
            "layout cmsis-df1-q15: value 0 is 40000; expected an integer in -32768 … 32767");
  EXPECT_EQ(message("cmsis-df1-q31", {1, 0, 0, 0, 0}, 31).rfind("layout cmsis-df1-q31: sosOf: postShift is 31", 0), 0u);
  EXPECT_THROW(sfilter::layoutNamed("cmsis"), std::invalid_argument);
}

}  // namespace
