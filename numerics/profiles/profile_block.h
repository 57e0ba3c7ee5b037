// One call of a profile: a block of samples of many channels through a
// cascade of stages, with the coefficients and the state in the profile's
// own layout (numerics/profiles/profile_traits.h gives the counts and the
// order for each profile).
#pragma once

#include <cstdint>

namespace profiles {

// E is float for binary32 profiles, int16_t for q15, int32_t for q31.
template <class E>
struct ProfileBlock {
  // [stages · coefficientsPerStage], read; the same for every channel.
  const E* coefficients = nullptr;
  std::uint32_t stages = 0;  // ≥ 1
  // 0 … maximumPostShift for fixed-point profiles; 0 for binary32 ones.
  std::int32_t postShift = 0;
  // [N · stages · statePerStage], read and written: channel c's state at
  // c · stages · statePerStage, stage after stage.
  E* state = nullptr;
  // [N · M], read: channel c's samples at c · M.
  const E* x = nullptr;
  // [N · M], written: channel c's at c · M. May be x itself (in place);
  // otherwise it does not overlap x, the state or the coefficients.
  E* y = nullptr;
  std::uint32_t M = 0;  // samples per channel
  std::uint32_t N = 0;  // channels
};

}  // namespace profiles
