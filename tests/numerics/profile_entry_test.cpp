// The profiles' one entry: the table of profiles, names, and every block it
// refuses, with its message, before it touches a buffer; no samples or no
// channels touch nothing.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/profiles/profiles.h"
#include "tests/numerics/profile_signals.h"

namespace {

using profiles::Profile;
using sft::messageOf;

TEST(ProfileTable, NamesAreUniqueAndFindTheirProfile) {
  std::set<std::string_view> names;
  for (const profiles::ProfileTraits& t : profiles::allProfiles()) {
    EXPECT_TRUE(names.insert(t.name).second) << t.name;
    EXPECT_EQ(profiles::profileNamed(t.name).profile, t.profile);
    EXPECT_EQ(&profiles::traitsOf(t.profile), &t);
  }
  EXPECT_EQ(messageOf([] { profiles::profileNamed("cmsis-df1"); }).substr(0, 51),
            "profile \"cmsis-df1\" is not one of cmsis-df1-f32, cm");
  EXPECT_EQ(messageOf([] { profiles::traitsOf(static_cast<Profile>(11)); }),
            "profile number 11 is not a profile (0 to 10)");
}

TEST(ProfileEntry, RefusesBadBlocksBeforeTouchingThem) {
  std::vector<float> fc(32, 0.5f), fs(16, 7.0f), fx(8, 1.0f), fy(8, 9.0f);
  std::vector<std::int16_t> qc = {1, 0, 0, 0, 0, 0}, qs(4, 3), qx(8, 1), qy(8, 9);
  std::vector<std::int32_t> lc(5, 1), ls(4, 3), lx(8, 1), ly(8, 9);
  struct Row {
    std::string message, expected;
  };
  const auto run = [](Profile p, const auto& block) {
    return messageOf([&] { profiles::runProfile(p, block); });
  };
  std::vector<std::int16_t> padded = {1, 5, 0, 0, 0, 0};
  const Row rows[] = {
      {run(Profile::cmsisDf1Q15,
           profiles::ProfileBlock<float>{fc.data(), 1, 0, fs.data(), fx.data(), fy.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-q15\" takes q15 (int16) samples, not binary32"},
      {run(Profile::cmsisDf1F32, profiles::ProfileBlock<std::int32_t>{lc.data(), 1, 0, ls.data(),
                                                                      lx.data(), ly.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-f32\" takes binary32 samples, not q31 (int32)"},
      {run(Profile::cmsisDf1F32,
           profiles::ProfileBlock<float>{fc.data(), 0, 0, fs.data(), fx.data(), fy.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-f32\": stages is 0; expected 1 or more"},
      {run(Profile::cmsisDf2tF32,
           profiles::ProfileBlock<float>{fc.data(), 1, 1, fs.data(), fx.data(), fy.data(), 8, 1}),
       "runProfile: profile \"cmsis-df2t-f32\": postShift is 1; expected 0 to 0"},
      {run(Profile::cmsisDf1Q15, profiles::ProfileBlock<std::int16_t>{qc.data(), 1, 16, qs.data(),
                                                                      qx.data(), qy.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-q15\": postShift is 16; expected 0 to 15"},
      {run(Profile::cmsisDf1Q31, profiles::ProfileBlock<std::int32_t>{lc.data(), 1, -1, ls.data(),
                                                                      lx.data(), ly.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-q31\": postShift is -1; expected 0 to 30"},
      {run(Profile::cmsisDf1Q15Mve,
           profiles::ProfileBlock<std::int16_t>{qc.data(), 1, 0, qs.data(), qx.data(), qy.data(), 3,
                                                1}),
       "runProfile: profile \"cmsis-df1-q15-mve\": a block of 3 samples; expected 4 or more"},
      {run(Profile::cmsisDf1Q15,
           profiles::ProfileBlock<std::int16_t>{padded.data(), 1, 0, qs.data(), qx.data(),
                                                qy.data(), 8, 1}),
       "runProfile: profile \"cmsis-df1-q15\": coefficient 1 of stage 0 (the pad after b0) is 5; "
       "expected 0"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.message.substr(0, r.expected.size()), r.expected);
  EXPECT_EQ(fs, std::vector<float>(16, 7.0f));
  EXPECT_EQ(fy, std::vector<float>(8, 9.0f));
  EXPECT_EQ(qs, std::vector<std::int16_t>(4, 3));
  EXPECT_EQ(qy, std::vector<std::int16_t>(8, 9));
  EXPECT_EQ(ly, std::vector<std::int32_t>(8, 9));
  EXPECT_EQ(messageOf([&] {
              profiles::runProfileOn("no-such-target", Profile::cmsisDf1F32,
                                     {fc.data(), 1, 0, fs.data(), fx.data(), fy.data(), 8, 1});
            }),
            "target \"no-such-target\" is not in this build");
}

TEST(ProfileEntry, NoSamplesOrNoChannelsTouchNothing) {
  std::vector<float> c(5, 0.5f), s(8, 7.0f), x(8, 1.0f), y(8, 9.0f);
  // The MVE build's minimum does not apply to an empty block.
  std::vector<std::int16_t> qc = {1, 0, 0, 0, 0, 0}, qs(4, 3), qx(1, 1), qy(1, 9);
  profiles::runProfile(Profile::cmsisDf1F32, {c.data(), 1, 0, s.data(), x.data(), y.data(), 0, 2});
  profiles::runProfile(Profile::cmsisDf1F32, {c.data(), 1, 0, s.data(), x.data(), y.data(), 4, 0});
  profiles::runProfile(Profile::cmsisDf1Q15Mve,
                       {qc.data(), 1, 0, qs.data(), qx.data(), qy.data(), 0, 1});
  EXPECT_EQ(s, std::vector<float>(8, 7.0f));
  EXPECT_EQ(y, std::vector<float>(8, 9.0f));
  EXPECT_EQ(qs, std::vector<std::int16_t>(4, 3));
}

}  // namespace
