// A multichannel signal through a kernel profile (numerics/profiles/) block
// by block, the state carried from one block to the next: what both front
// ends run when a filter names a profile. Frames come and go frame-major
// as 32-bit words (binary32 values, or int16/int32 integers as two's-
// complement bit patterns, an int16 sign-extended), the channels are
// filtered in groups side by side on the worker pool, each group's columns
// through profiles::runProfile. Channels are independent, so the groups do
// not change the bits.
//
// The blocks a profile is given respect its traits: none shorter than its
// minimumBlock, and for a profile that does not split anywhere (it works in
// groups of four samples from the start of each call) every block but the
// last a multiple of four. Then the outputs are, bit for bit, those of one
// runProfile call over the whole signal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/calls/channel_split.h"
#include "numerics/profiles/profile_traits.h"

namespace sfilter {

// What a run filters with when it names a profile.
struct ProfileSetup {
  profiles::Profile profile = profiles::Profile::cmsisDf1F32;
  std::uint64_t channels = 0;
  std::uint32_t stages = 0;
  std::int32_t postShift = 0;  // fixed point only
  // [stages · coefficientsPerStage] words in the profile's layout.
  std::vector<std::int32_t> coefficients;
};

struct ProfileState {
  ProfileSetup setup;
  std::uint64_t framesFiltered = 0;  // over every run so far
  // [channels · stages · statePerStage] words in the profile's layout:
  // channel c's at c · stages · statePerStage.
  std::vector<std::int32_t> state;
};

// A setup from scipy's sos rows (6 doubles each), by the profile's
// converter (numerics/profiles/profile_coefficients.h); `postShift` for
// fixed point only, chosen by the converter when absent. Channels 0.
// Throws std::invalid_argument naming the profile for rows it refuses, or
// a post-shift given to a binary32 profile.
ProfileSetup profileSetupOf(profiles::Profile profile, std::span<const double> sos,
                            std::optional<std::int32_t> postShift);

// The profile's samples, in words of 32 bits: 4 for binary32 and q31
// profiles' own values, the low 16 of a sign-extended word for q15.
const char* profileSampleName(profiles::Element element);

// Zero state: the filter at rest. Throws std::invalid_argument when the
// coefficients are not stages · coefficientsPerStage words or a q15 value
// lies outside int16.
ProfileState restingProfileState(const ProfileSetup& setup);

// Why `state` cannot continue a run set up as `setup`, naming both
// profiles where they differ; empty when it can.
std::string whyProfileStateDoesNotFit(const ProfileState& state, const ProfileSetup& setup);

// Samples from which a profile's blocks must start for a continuation to
// give one call's bits: 4 where the profile does not split anywhere, else 1.
std::uint32_t profileGranule(const profiles::ProfileTraits& traits);

// Why a run of `setup` cannot go on after `framesFiltered` frames as one
// call would (a profile that splits only at multiples of four, stopped
// elsewhere); empty when it can.
std::string whyProfileCannotContinue(const ProfileSetup& setup, std::uint64_t framesFiltered);

// Channel groups for a run of `channels` channels in blocks of `frames`,
// by the split rule (engine/calls/channel_split.h): at most `threads` of
// them, with `chosen` fewer when the work does not pay for more.
std::vector<IndexRange> profileGroups(const ProfileSetup& setup, std::uint64_t frames,
                                      std::uint64_t threads, bool chosen);

// The most frames filter() ever carries to the next call: under twice the
// longest last block a rule asks for (four) and a granule.
inline constexpr std::uint64_t kMostCarriedFrames = 16;

class ProfileCalls {
 public:
  ProfileCalls(ProfileState start, std::vector<IndexRange> groups);

  std::size_t groupCount() const { return groups_.size(); }

  // The streaming form: `in` holds whole frames; the frames the profile's
  // rule lets through now (with those carried from before) go to `out`,
  // which holds at least in's frames plus carried() frames; returns how
  // many. The rest is carried to the next call or to finish().
  std::uint64_t filter(std::span<const float> in, std::span<float> out);
  // The carried frames, filtered, into `out`; returns how many. Throws
  // std::runtime_error naming the profile when fewer than its minimum
  // block were given in all.
  std::uint64_t finish(std::span<float> out);
  std::uint64_t carried() const;

  // One block exactly as given, `in` and `out` of the same whole frames
  // (may be the same). Throws std::invalid_argument, changing nothing,
  // when the block is shorter than the profile's minimum or the state
  // stopped off the profile's grid of four (whyProfileCannotContinue).
  void filterExactly(std::span<const float> in, std::span<float> out);

  // The same on channel-major samples of the profile's own type E (float,
  // int16_t, int32_t): channel c's `frames` samples at c · frames, as
  // runProfile takes them, filtered straight from `x` into `y` (which may
  // be x). Throws std::invalid_argument as filterExactly does, and for an E
  // that is not the profile's.
  template <class E>
  void filterChannelsExactly(const E* x, E* y, std::uint64_t frames);

  // The state after every frame filtered so far; std::logic_error while
  // frames are carried.
  ProfileState state() const;

 private:
  void run(const float* in, std::uint64_t frames, float* out);
  // The checks of a block taken exactly as given.
  void checkExactBlock(std::uint64_t frames) const;

  ProfileState state_;
  const profiles::ProfileTraits& traits_;
  std::vector<IndexRange> groups_;
  std::vector<float> carry_;   // frames held back, frame-major
  std::vector<float> joined_;  // carried frames and the next block's, one after the other
  std::uint64_t framesThisRun_ = 0;
};

}  // namespace sfilter
