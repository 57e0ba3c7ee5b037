// A profile's state file: its text, read back exactly for every profile,
// and refused by the default filter's reader (and the other way round).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/text/state_file.h"
#include "tests/support/profile_reference.h"

namespace {

using profiles::Profile;

std::string runtimeMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(ProfileStateFile, TheTextOfAQ15State) {
  sfilter::ProfileState state;
  state.setup = {Profile::cmsisDf1Q15, 1, 1, 1, {8192, 0, 16384, 8192, 13107, -6554}};
  state.framesFiltered = 4800;
  state.state = {120, -7, 311, 290};
  const std::string text = sfilter::profileStateText(state);
  EXPECT_EQ(text,
            "# sfilter filter state; values are binary32 bit patterns in hex\n"
            "sfilter-state 2\n"
            "profile cmsis-df1-q15\n"
            "channels 1\n"
            "frames 4800\n"
            "stages 1\n"
            "post-shift 1\n"
            "coefficients 6 8192 0 16384 8192 13107 -6554\n"
            "state 0 120 -7 311 290\n");
}

TEST(ProfileStateFile, EveryProfilesStateReadsBackExactly) {
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    SCOPED_TRACE(traits.name);
    sfilter::ProfileState state = sfilter::restingProfileState(sft::seededSetup(traits.profile, 2, 3, 4));
    state.state = sft::seededWords(traits.profile, state.state.size(), 8, true);
    state.framesFiltered = 123456789012ULL;
    const sfilter::SavedState back =
        sfilter::parseAnyStateText(sfilter::profileStateText(state), "s.state");
    ASSERT_TRUE(back.profile.has_value());
    EXPECT_FALSE(back.filter.has_value());
    EXPECT_EQ(back.profile->setup.profile, traits.profile);
    EXPECT_EQ(back.profile->setup.channels, 3u);
    EXPECT_EQ(back.profile->setup.stages, state.setup.stages);
    EXPECT_EQ(back.profile->setup.postShift, state.setup.postShift);
    EXPECT_EQ(back.profile->setup.coefficients, state.setup.coefficients);
    EXPECT_EQ(back.profile->state, state.state);  // bit patterns, NaN payloads included
    EXPECT_EQ(back.profile->framesFiltered, state.framesFiltered);
    EXPECT_EQ(back.owner(), "profile \"" + std::string(traits.name) + "\"");
  }
}

TEST(ProfileStateFile, IntegersReadInDecimalOrHex) {
  const sfilter::SavedState back = sfilter::parseAnyStateText(
      "sfilter-state 2\nprofile cmsis-df1-q31\nchannels 1\nframes 0\nstages 1\npost-shift 2\n"
      "coefficients 5 0x40000000 -0x80000000 -2147483648 +17 0\nstate 0 0x7fffffff -1 0 0\n",
      "s.state");
  ASSERT_TRUE(back.profile.has_value());
  EXPECT_EQ(back.profile->setup.coefficients,
            (std::vector<std::int32_t>{0x40000000, INT32_MIN, INT32_MIN, 17, 0}));
  EXPECT_EQ(back.profile->state, (std::vector<std::int32_t>{INT32_MAX, -1, 0, 0}));
}

TEST(ProfileStateFile, FaultsAreNamedByLine) {
  const std::string head = "sfilter-state 2\nprofile cmsis-df1-q15\nchannels 1\nframes 0\nstages 1\n";
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"sfilter-state 2\nprofile cmsis-df9\nchannels 1\n", "line 2: profile \"cmsis-df9\" is not one of"},
      {head + "post-shift 16\n", "line 6: the post-shift '16' is not a whole number up to 15"},
      {head + "post-shift 0\ncoefficients 5 1 0 1 1 1\n", "line 7: expected 6 coefficients (6 a stage)"},
      {head + "post-shift 0\ncoefficients 6 1 0 1 1 1 32768\n",
       "line 7: '32768' is not an int16 (-32768 to 32767, in decimal or 0x hex)"},
      {head + "post-shift 0\ncoefficients 6 1 0 1 1 1 1\nstate 0 1 2 3\n",
       "line 8: expected 5 value(s) after 'state', found 4"},
      {head + "post-shift 0\ncoefficients 6 1 0 1 1 1 1\nstate 0 1 2 3 4\nstate 1 0 0 0 0\n",
       "line 9: unexpected text after the last channel's state"},
  };
  for (const Case& c : cases) {
    const std::string message = runtimeMessageOf([&] { sfilter::parseAnyStateText(c.text, "s.state"); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

TEST(ProfileStateFile, TheDefaultFiltersReaderRefusesAProfilesState) {
  const sfilter::ProfileState state =
      sfilter::restingProfileState(sft::seededSetup(Profile::espBiquadF32, 1, 1, 1));
  EXPECT_EQ(runtimeMessageOf([&] { sfilter::parseStateText(sfilter::profileStateText(state), "s.state"); }),
            "state file s.state: it is a state of profile \"esp-biquad-f32\", which the default "
            "filter cannot continue");
  sfilter::FilterState plain;
  plain.setup.channels = 1;
  plain.setup.sections.push_back({sfilter::parseCoefficientText("0.5"), sfilter::parseCoefficientText("1")});
  plain = sfilter::restingState(plain.setup);
  const sfilter::SavedState back = sfilter::parseAnyStateText(sfilter::stateText(plain), "d.state");
  EXPECT_TRUE(back.filter.has_value());
  EXPECT_FALSE(back.profile.has_value());
  EXPECT_EQ(back.owner(), "the default filter");
}

}  // namespace
