// The avx2 target's lanes for the profiles that fuse (the Helium build's
// vfmaq): the avx2 registers and tuning under a type of their own,
// Avx2Fused, with vfmadd…ps, which rounds once as std::fma does. Compiled
// with -mavx2 -mfma, this file alone; with -ffp-contract=off the compiler
// fuses nothing itself, so the only fused instructions are the ones
// fusedMultiplyAdd asks for, and only the fused profiles are instantiated
// here. The avx2 header refuses a translation unit with FMA, to keep the
// default filter's kernels unfused; it is read here as if FMA were off.
// The table of profile targets calls into this file only on a processor
// with AVX2 and FMA; it lives in a library of its own, outside the check
// that the profiles' library has no fused instruction.
#pragma push_macro("__FMA__")
#undef __FMA__
#include "numerics/targets/avx2.h"
#pragma pop_macro("__FMA__")

#include <immintrin.h>

#include "numerics/lanes/float_lanes.h"

struct Avx2Fused : Avx2 {};

template <unsigned R>
[[gnu::always_inline]] inline FloatLanes<Avx2Fused, R> fusedMultiplyAdd(
    const FloatLanes<Avx2Fused, R>& a, const FloatLanes<Avx2Fused, R>& b,
    const FloatLanes<Avx2Fused, R>& c) {
  FloatLanes<Avx2Fused, R> r;
  for (unsigned i = 0; i < R; ++i) r.part[i] = _mm256_fmadd_ps(a.part[i], b.part[i], c.part[i]);
  return r;
}

#include "numerics/profiles/profile_lanes_of.h"

extern constinit const profiles::ProfileLanes avx2FusedProfileLanes =
    profiles::profileLanesOf<Avx2Fused, true>();
