// The neon target's lanes for the profiles, the fused profile included
// (AArch64's fmla rounds once, as std::fma does), and the fixed-point ones
// in its integer registers.
#include "numerics/targets/neon.h"

#include "numerics/profiles/profile_lanes_of.h"
#include "numerics/profiles/targets/neon_words.h"

// Lanes of Neon registers get a fused multiply-add here only.
template <unsigned R>
[[gnu::always_inline]] inline FloatLanes<Neon, R> fusedMultiplyAdd(const FloatLanes<Neon, R>& a,
                                                                   const FloatLanes<Neon, R>& b,
                                                                   const FloatLanes<Neon, R>& c) {
  FloatLanes<Neon, R> r;
  for (unsigned i = 0; i < R; ++i) r.part[i] = vfmaq_f32(c.part[i], a.part[i], b.part[i]);
  return r;
}

extern constinit const profiles::ProfileLanes neonProfileLanes =
    profiles::profileLanesOf<Neon, false, NeonWords>();
