// The one entry the front ends call: a block of samples of many channels
// through a profile's cascade (numerics/profiles/profile_traits.h), with
// the coefficients and the state in the profile's own layout
// (numerics/profiles/profile_block.h), on the first target this processor
// runs (numerics/profiles/profile_targets.h). The conversions from and to
// scipy's sos rows are in numerics/profiles/profile_coefficients.h.
//
// Every check comes before any buffer is touched; a call that throws has
// changed nothing. No samples (M = 0) or no channels (N = 0): nothing is
// read or written.
#pragma once

#include <cstdint>
#include <string_view>

#include "numerics/profiles/profile_block.h"
#include "numerics/profiles/profile_traits.h"

namespace profiles {

// Throws std::invalid_argument, the message starting "runProfile:", when
// the profile's element type is not the block's, stages is 0, postShift is
// outside 0 … maximumPostShift, M is below the profile's minimumBlock, or a
// q15 stage's pad coefficient is not 0.
void runProfile(Profile profile, const ProfileBlock<float>& block);
void runProfile(Profile profile, const ProfileBlock<std::int16_t>& block);
void runProfile(Profile profile, const ProfileBlock<std::int32_t>& block);

// The same on a named target (numerics/profiles/profile_targets.h), for
// tests and benchmarks; throws as runnableProfileTarget does for a target
// this build lacks or this processor cannot run.
void runProfileOn(std::string_view target, Profile profile, const ProfileBlock<float>& block);

}  // namespace profiles
