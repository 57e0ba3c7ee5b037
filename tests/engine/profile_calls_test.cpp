// The engine's profile runner against one runProfile call over the whole
// signal: every profile, in blocks of several sizes carried as the program
// streams them, on one to three channel groups; and the exact form Python
// uses, with the refusals that keep a profile's block rule.
#include "engine/calls/profile_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "numerics/profiles/profiles.h"
#include "tests/support/profile_reference.h"

namespace {

using profiles::Profile;
using sfilter::ProfileCalls;
using sfilter::ProfileSetup;

constexpr std::uint64_t kChannels = 17;  // three lanes of 8, or five of 4: groups of whole lanes
constexpr std::uint64_t kFrames = 301;

std::vector<float> asFloats(std::span<const std::int32_t> words) {
  std::vector<float> floats(words.size());
  std::ranges::transform(words, floats.begin(), [](std::int32_t w) { return std::bit_cast<float>(w); });
  return floats;
}

std::vector<std::int32_t> asWords(std::span<const float> floats) {
  std::vector<std::int32_t> words(floats.size());
  std::ranges::transform(floats, words.begin(), [](float f) { return std::bit_cast<std::int32_t>(f); });
  return words;
}

// Blocks of `block` frames through filter(), then finish(): the frames out.
std::vector<std::int32_t> streamed(ProfileCalls& calls, std::span<const std::int32_t> x,
                                   std::uint64_t block) {
  const std::vector<float> in = asFloats(x);
  std::vector<float> out;
  std::vector<float> step((block + sfilter::kMostCarriedFrames) * kChannels);
  for (std::uint64_t f = 0; f < in.size() / kChannels; f += block) {
    const std::uint64_t frames = std::min(block, in.size() / kChannels - f);
    const std::uint64_t got = calls.filter(std::span(in).subspan(f * kChannels, frames * kChannels), step);
    out.insert(out.end(), step.begin(), step.begin() + got * kChannels);
  }
  const std::uint64_t last = calls.finish(step);
  out.insert(out.end(), step.begin(), step.begin() + last * kChannels);
  return asWords(out);
}

TEST(ProfileCalls, EveryProfileInBlocksAndGroupsGivesOneCallsBits) {
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    const ProfileSetup setup = sft::seededSetup(traits.profile, 3, kChannels, 7);
    const std::vector<std::int32_t> x =
        sft::seededWords(traits.profile, kChannels * kFrames, 11, true);
    const sft::ProfileRun whole = sft::referenceRun(setup, x);
    for (const std::uint64_t block : {1, 3, 7, 64, 1000}) {
      for (const std::uint64_t threads : {1, 2, 3}) {
        SCOPED_TRACE(std::string(traits.name) + ", blocks of " + std::to_string(block) + ", " +
                     std::to_string(threads) + " groups");
        ProfileCalls calls(sfilter::restingProfileState(setup),
                           sfilter::profileGroups(setup, block, threads, false));
        EXPECT_EQ(calls.groupCount(), threads);  // every group its own thread
        EXPECT_TRUE(sft::sameWords(traits.profile, whole.y, streamed(calls, x, block)));
        EXPECT_TRUE(sft::sameWords(traits.profile, whole.state, calls.state().state));
        EXPECT_EQ(calls.state().framesFiltered, kFrames);
      }
    }
  }
}

TEST(ProfileCalls, ExactBlocksOnTheProfilesGridGiveOneCallsBits) {
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    SCOPED_TRACE(traits.name);
    const ProfileSetup setup = sft::seededSetup(traits.profile, 2, kChannels, 3);
    const std::vector<std::int32_t> x = sft::seededWords(traits.profile, kChannels * kFrames, 5);
    const sft::ProfileRun whole = sft::referenceRun(setup, x);
    ProfileCalls calls(sfilter::restingProfileState(setup), sfilter::profileGroups(setup, 64, 2, false));
    std::vector<float> in = asFloats(x);
    // 8, 64, then the rest (229 frames): every block but the last a multiple of four.
    for (const auto& [first, frames] : {std::pair<std::uint64_t, std::uint64_t>{0, 8}, {8, 64}, {72, 229}}) {
      const std::span<float> block = std::span(in).subspan(first * kChannels, frames * kChannels);
      calls.filterExactly(block, block);  // in place
    }
    EXPECT_TRUE(sft::sameWords(traits.profile, whole.y, asWords(in)));
    EXPECT_TRUE(sft::sameWords(traits.profile, whole.state, calls.state().state));
  }
}

TEST(ProfileCalls, ResumedFromAStateGoesOnAsOneCall) {
  const ProfileSetup setup = sft::seededSetup(Profile::cmsisDf1Q31, 2, kChannels, 9);
  const std::vector<std::int32_t> x = sft::seededWords(Profile::cmsisDf1Q31, kChannels * kFrames, 2);
  const sft::ProfileRun whole = sft::referenceRun(setup, x);
  ProfileCalls first(sfilter::restingProfileState(setup), sfilter::profileGroups(setup, 1, 1, false));
  const std::uint64_t split = 100;
  std::vector<std::int32_t> y = streamed(first, std::span(x).first(split * kChannels), 7);
  ProfileCalls second(first.state(), sfilter::profileGroups(setup, 1, 3, false));
  const std::vector<std::int32_t> rest = streamed(second, std::span(x).subspan(split * kChannels), 64);
  y.insert(y.end(), rest.begin(), rest.end());
  EXPECT_TRUE(sft::sameWords(setup.profile, whole.y, y));
}

TEST(ProfileCalls, RefusesBlocksThatBreakTheProfilesRule) {
  const auto refusal = [](Profile profile, std::uint64_t firstBlock, std::uint64_t secondBlock) {
    ProfileSetup setup = sft::seededSetup(profile, 1, 1, 1);
    ProfileCalls calls(sfilter::restingProfileState(setup), sfilter::profileGroups(setup, 8, 1, false));
    std::vector<float> block(std::max(firstBlock, secondBlock), 0.0f);
    return sft::messageOf([&] {
      calls.filterExactly(std::span(block).first(firstBlock), std::span(block).first(firstBlock));
      calls.filterExactly(std::span(block).first(secondBlock), std::span(block).first(secondBlock));
    });
  };
  struct Case {
    Profile profile;
    std::uint64_t first, second;
    const char* expected;  // in the message; empty: no refusal
  };
  const Case cases[] = {
      {Profile::cmsisDf1F32Neon, 8, 5, ""},
      {Profile::cmsisDf1F32Neon, 5, 4, "stopped after 5 samples, not a multiple of 4"},
      {Profile::cmsisDf1F32Helium, 6, 8, "profile \"cmsis-df1-f32-helium\" works in groups of 4"},
      {Profile::cmsisDf1F32, 5, 3, ""},
      {Profile::cmsisDf1Q15Mve, 4, 3, "blocks of at least 4 samples; this one has 3"},
      {Profile::cmsisDf1Q15Mve, 5, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(profiles::traitsOf(c.profile).name) + " " + std::to_string(c.first) +
                 ", " + std::to_string(c.second));
    const std::string message = refusal(c.profile, c.first, c.second);
    if (*c.expected == '\0') {
      EXPECT_EQ(message, "(nothing thrown)");
    } else {
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
  }
}

TEST(ProfileCalls, AStreamShorterThanTheMinimumBlockIsRefusedAtTheEnd) {
  const ProfileSetup setup = sft::seededSetup(Profile::cmsisDf1Q15Mve, 1, 2, 1);
  ProfileCalls calls(sfilter::restingProfileState(setup), sfilter::profileGroups(setup, 8, 1, false));
  std::vector<float> in(3 * 2, 0.0f), out(32);
  EXPECT_EQ(calls.filter(in, out), 0u);
  EXPECT_EQ(calls.carried(), 3u);
  try {
    calls.finish(out);
    FAIL() << "no refusal";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("\"cmsis-df1-q15-mve\" filters blocks of at least 4"),
              std::string::npos)
        << error.what();
  }
}

TEST(ProfileCalls, StatesOfOtherProfilesOrSetupsDoNotFit) {
  const ProfileSetup q15 = sft::seededSetup(Profile::cmsisDf1Q15, 2, 3, 1);
  ProfileSetup mve = q15;
  mve.profile = Profile::cmsisDf1Q15Mve;
  ProfileSetup shifted = q15;
  shifted.postShift = q15.postShift + 1;
  ProfileSetup wider = q15;
  wider.channels = 4;
  const sfilter::ProfileState state = sfilter::restingProfileState(q15);
  EXPECT_EQ(sfilter::whyProfileStateDoesNotFit(state, q15), "");
  EXPECT_EQ(sfilter::whyProfileStateDoesNotFit(state, mve),
            "it is a state of profile \"cmsis-df1-q15\", and this run filters with profile "
            "\"cmsis-df1-q15-mve\"");
  EXPECT_NE(sfilter::whyProfileStateDoesNotFit(state, shifted).find("post-shift"), std::string::npos);
  EXPECT_NE(sfilter::whyProfileStateDoesNotFit(state, wider).find("3 channels"), std::string::npos);
}

}  // namespace
