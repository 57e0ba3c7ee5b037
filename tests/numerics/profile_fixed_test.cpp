// The fixed-point profiles against second implementations typed here from
// each library's source: the C as written (its types, casts and shifts;
// where C would overflow a signed type, the same sum in unsigned, as the
// hardware wraps), the MVE build's eight-lane dot product and its
// saturating shift. Random cascades at full scale, so that outputs
// saturate (q15) or wrap (q31), for several channel counts and block
// lengths, blocks split with the state carried, on every target this
// processor runs (channel counts that fill the integer lanes' groups, the
// narrow one, and leave channels to the scalar code); and hand-picked cases
// at the edges: the 32-bit wrap before the q15 saturation, the 48-bit
// saturation of the MVE build, the q31 accumulator's wrap, the fast q31's
// rounding and its first product, also with every lane of a group at an
// edge of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profile_targets.h"
#include "numerics/profiles/profiles.h"
#include "tests/numerics/profile_signals.h"

namespace {

using profiles::Profile;
using q15_t = std::int16_t;
using q31_t = std::int32_t;
using q63_t = std::int64_t;

// __SSAT(x, 16) as the C fallback writes it, on an int32_t.
q31_t ssat16(q31_t val) {
  const q31_t max = (1 << 15) - 1, min = -(1 << 15);
  if (val > max) return max;
  if (val < min) return min;
  return val;
}

// arm_biquad_cascade_df1_q15, plain C.
void cmsisQ15(const q15_t* pCoeffs, std::uint32_t numStages, std::int32_t postShift, q15_t* pState,
              const q15_t* pSrc, q15_t* pDst, std::uint32_t blockSize) {
  const q15_t* pIn = pSrc;
  q15_t* pOut = pDst;
  const std::int32_t shift = (15 - postShift);
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    const q15_t b0 = *pCoeffs++;
    pCoeffs++;
    const q15_t b1 = *pCoeffs++, b2 = *pCoeffs++, a1 = *pCoeffs++, a2 = *pCoeffs++;
    q15_t Xn1 = pState[0], Xn2 = pState[1], Yn1 = pState[2], Yn2 = pState[3];
    for (std::uint32_t sample = blockSize; sample > 0; --sample) {
      const q15_t Xn = *pIn++;
      q63_t acc = (q31_t)b0 * Xn;
      acc += (q31_t)b1 * Xn1;
      acc += (q31_t)b2 * Xn2;
      acc += (q31_t)a1 * Yn1;
      acc += (q31_t)a2 * Yn2;
      acc = ssat16(static_cast<q31_t>(acc >> shift));
      Xn2 = Xn1;
      Xn1 = Xn;
      Yn2 = Yn1;
      Yn1 = (q15_t)acc;
      *pOut++ = (q15_t)acc;
    }
    pIn = pDst;
    pOut = pDst;
    *pState++ = Xn1;
    *pState++ = Xn2;
    *pState++ = Yn1;
    *pState++ = Yn2;
  }
}

// SQRSHRL #48 as its description reads: a right shift by the signed bottom
// byte of the shift, rounded; a left one for a negative byte; then signed
// saturation to 48 bits.
q63_t sqrshrlSat48(q63_t value, std::int32_t shift) {
  __extension__ typedef __int128 i128;
  const int amount = static_cast<signed char>(shift & 0xff);
  i128 r = value;
  if (amount < 0) {
    for (int i = 0; i < -amount; ++i) {
      r *= 2;
      if (r > (i128{1} << 64) || r < -(i128{1} << 64)) break;  // saturates anyway
    }
  } else if (amount > 0) {
    r = (r + (i128{1} << (amount - 1))) >> amount;
  }
  const i128 high = (i128{1} << 47) - 1, low = -(i128{1} << 47);
  return static_cast<q63_t>(r > high ? high : (r < low ? low : r));
}

// vmlaldavq: the sum of the eight lane products, into 64 bits.
q63_t vmlaldavq(const q15_t (&a)[8], const q15_t (&b)[8]) {
  q63_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += q31_t{a[i]} * b[i];
  return sum;
}

// arm_biquad_cascade_df1_q15, MVE build: each output the dot product of
// {b2, b1, b0, 0, 0, 0, a2, a1} with {x[n−2], x[n−1], x[n], …, y[n−2],
// y[n−1]}, then the shift; the state written back in the documented order.
void cmsisQ15Mve(const q15_t* pCoeffs, std::uint32_t numStages, std::int32_t postShift,
                 q15_t* pState, const q15_t* pSrc, q15_t* pDst, std::uint32_t blockSize) {
  const int shift = (15 - postShift) - 32;
  std::vector<q15_t> in(pSrc, pSrc + blockSize);
  for (std::uint32_t stage = 0; stage < numStages; ++stage, pCoeffs += 6, pState += 4) {
    const q15_t bCoeffs0[8] = {pCoeffs[3], pCoeffs[2], pCoeffs[0], 0, 0, 0, pCoeffs[5], pCoeffs[4]};
    std::vector<q15_t> x{pState[1], pState[0]};
    x.insert(x.end(), in.begin(), in.end());
    q15_t yn2 = pState[3], yn1 = pState[2];
    for (std::uint32_t n = 0; n < blockSize; ++n) {
      const q15_t inVec0[8] = {x[n], x[n + 1], x[n + 2], 0, 0, 0, yn2, yn1};
      q63_t acc = vmlaldavq(bCoeffs0, inVec0);
      acc = sqrshrlSat48(acc, shift);
      const q31_t out = (q31_t)((acc >> 32) & 0xffffffff);
      yn2 = yn1;
      yn1 = (q15_t)out;
      pDst[n] = (q15_t)out;
    }
    pState[0] = x[blockSize + 1];
    pState[1] = x[blockSize];
    pState[2] = yn1;
    pState[3] = yn2;
    in.assign(pDst, pDst + blockSize);
  }
}

// arm_biquad_cascade_df1_q31, plain C; the q63_t sum in unsigned, which
// is how the hardware's 64-bit adds wrap.
void cmsisQ31(const q31_t* pCoeffs, std::uint32_t numStages, std::int32_t postShift, q31_t* pState,
              const q31_t* pSrc, q31_t* pDst, std::uint32_t blockSize) {
  const q31_t* pIn = pSrc;
  q31_t* pOut = pDst;
  const std::uint32_t uShift = ((std::uint32_t)postShift + 1U);
  const std::uint32_t lShift = 32U - uShift;
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    const q31_t b0 = *pCoeffs++, b1 = *pCoeffs++, b2 = *pCoeffs++, a1 = *pCoeffs++, a2 = *pCoeffs++;
    q31_t Xn1 = pState[0], Xn2 = pState[1], Yn1 = pState[2], Yn2 = pState[3];
    for (std::uint32_t sample = blockSize; sample > 0; --sample) {
      const q31_t Xn = *pIn++;
      const std::uint64_t sum = (std::uint64_t)((q63_t)b0 * Xn) + (std::uint64_t)((q63_t)b1 * Xn1) +
                                (std::uint64_t)((q63_t)b2 * Xn2) +
                                (std::uint64_t)((q63_t)a1 * Yn1) + (std::uint64_t)((q63_t)a2 * Yn2);
      q63_t acc = (q63_t)sum;
      acc = acc >> lShift;
      *pOut++ = (q31_t)acc;
      Xn2 = Xn1;
      Xn1 = Xn;
      Yn2 = Yn1;
      Yn1 = (q31_t)acc;
    }
    *pState++ = Xn1;
    *pState++ = Xn2;
    *pState++ = Yn1;
    *pState++ = Yn2;
    pIn = pDst;
    pOut = pDst;
  }
}

// The two macros, their q63_t sums in unsigned.
void mult_32x32_keep32_R(q31_t& a, q31_t x, q31_t y) {
  a = (q31_t)(q63_t)(((std::uint64_t)((q63_t)x * y) + 0x80000000ULL) >> 32);
}
void multAcc_32x32_keep32_R(q31_t& a, q31_t x, q31_t y) {
  a = (q31_t)(((((std::uint64_t)(std::uint32_t)a) << 32) + (std::uint64_t)((q63_t)x * y) +
               0x80000000ULL) >>
              32);
}

// arm_biquad_cascade_df1_fast_q31, ARM_MATH_LOOPUNROLL build.
void cmsisFastQ31(const q31_t* pCoeffs, std::uint32_t numStages, std::int32_t postShift,
                  q31_t* pState, const q31_t* pSrc, q31_t* pDst, std::uint32_t blockSize) {
  const q31_t* pIn = pSrc;
  q31_t* pOut = pDst;
  q31_t acc = 0;
  const std::int32_t shift = postShift + 1;
  const auto lsl = [](q31_t v, std::int32_t s) { return (q31_t)((std::uint32_t)v << s); };
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    const q31_t b0 = *pCoeffs++, b1 = *pCoeffs++, b2 = *pCoeffs++, a1 = *pCoeffs++, a2 = *pCoeffs++;
    q31_t Xn1 = pState[0], Xn2 = pState[1], Yn1 = pState[2], Yn2 = pState[3], Xn;
    for (std::uint32_t sample = blockSize >> 2U; sample > 0U; --sample) {
      Xn = *pIn;
      mult_32x32_keep32_R(acc, b1, Xn1);
      multAcc_32x32_keep32_R(acc, b0, Xn);
      multAcc_32x32_keep32_R(acc, b2, Xn2);
      multAcc_32x32_keep32_R(acc, a1, Yn1);
      multAcc_32x32_keep32_R(acc, a2, Yn2);
      Yn2 = lsl(acc, shift);
      Xn2 = *(pIn + 1U);
      *pOut = Yn2;
      mult_32x32_keep32_R(acc, b0, Xn2);
      multAcc_32x32_keep32_R(acc, b1, Xn);
      multAcc_32x32_keep32_R(acc, b2, Xn1);
      multAcc_32x32_keep32_R(acc, a1, Yn2);
      multAcc_32x32_keep32_R(acc, a2, Yn1);
      Yn1 = lsl(acc, shift);
      Xn1 = *(pIn + 2U);
      *(pOut + 1U) = Yn1;
      mult_32x32_keep32_R(acc, b0, Xn1);
      multAcc_32x32_keep32_R(acc, b1, Xn2);
      multAcc_32x32_keep32_R(acc, b2, Xn);
      multAcc_32x32_keep32_R(acc, a1, Yn1);
      multAcc_32x32_keep32_R(acc, a2, Yn2);
      Yn2 = lsl(acc, shift);
      Xn = *(pIn + 3U);
      *(pOut + 2U) = Yn2;
      pIn += 4U;
      mult_32x32_keep32_R(acc, b0, Xn);
      multAcc_32x32_keep32_R(acc, b1, Xn1);
      multAcc_32x32_keep32_R(acc, b2, Xn2);
      multAcc_32x32_keep32_R(acc, a1, Yn2);
      multAcc_32x32_keep32_R(acc, a2, Yn1);
      Xn2 = Xn1;
      Yn1 = lsl(acc, shift);
      Xn1 = Xn;
      *(pOut + 3U) = Yn1;
      pOut += 4U;
    }
    for (std::uint32_t sample = (blockSize & 0x3U); sample > 0U; --sample) {
      Xn = *pIn++;
      mult_32x32_keep32_R(acc, b0, Xn);
      multAcc_32x32_keep32_R(acc, b1, Xn1);
      multAcc_32x32_keep32_R(acc, b2, Xn2);
      multAcc_32x32_keep32_R(acc, a1, Yn1);
      multAcc_32x32_keep32_R(acc, a2, Yn2);
      acc = lsl(acc, shift);
      Xn2 = Xn1;
      Xn1 = Xn;
      Yn2 = Yn1;
      Yn1 = acc;
      *pOut++ = acc;
    }
    pIn = pDst;
    pOut = pDst;
    *pState++ = Xn1;
    *pState++ = Xn2;
    *pState++ = Yn1;
    *pState++ = Yn2;
  }
}

template <class E>
using Reference = void (*)(const E*, std::uint32_t, std::int32_t, E*, const E*, E*, std::uint32_t);

template <class E>
struct FixedProfile {
  Profile profile;
  Reference<E> reference;
};

// Coefficients from random sos rows (the postShift chosen), state and
// signals at full scale or at a small amplitude.
template <class E>
struct Case {
  Profile profile;
  std::vector<E> coefficients;
  std::int32_t postShift = 0;
  std::uint32_t stages = 0, M = 0, N = 0;
  std::vector<E> state, x;

  Case(Profile p, std::uint32_t rows, std::uint32_t samples, std::uint32_t channels, bool fullScale,
       std::uint32_t seed)
      : profile(p), M(samples), N(channels) {
    const std::vector<double> sos = sft::sosRows(rows, seed % 3 == 0, seed);
    if constexpr (std::is_same_v<E, std::int16_t>) {
      const auto c = profiles::q15Coefficients(p, sos);
      coefficients = c.values;
      postShift = c.postShift;
    } else {
      const auto c = profiles::q31Coefficients(p, sos);
      coefficients = c.values;
      postShift = c.postShift;
    }
    stages = rows;
    sft::Seeded random(seed + 7);
    const auto value = [&] {
      const auto v = static_cast<std::int32_t>(random.next());
      const int bits = std::is_same_v<E, std::int16_t> ? 16 : 32;
      const int drop = fullScale ? 0 : 6;
      return static_cast<E>(static_cast<std::int64_t>(v) >> (32 - bits + drop));
    };
    state.resize(std::size_t{N} * stages * 4);
    for (E& v : state) v = value();
    x.resize(std::size_t{M} * N);
    for (E& v : x) v = value();
  }

  profiles::ProfileBlock<E> block(std::vector<E>& s, std::vector<E>& y) const {
    return {coefficients.data(), stages, postShift, s.data(), x.data(), y.data(), M, N};
  }
};

std::vector<const profiles::ProfileTarget*> runnableTargets() {
  std::vector<const profiles::ProfileTarget*> targets;
  for (const profiles::ProfileTarget& t : profiles::profileTargets()) {
    try {
      targets.push_back(&profiles::runnableProfileTarget(t.name));
    } catch (const std::invalid_argument&) {
    }
  }
  return targets;
}

// The reference on each channel of a block, one at a time.
template <class E>
void runReference(const FixedProfile<E>& p, const Case<E>& c, std::vector<E>& state,
                  std::vector<E>& y) {
  for (std::uint32_t ch = 0; ch < c.N; ++ch) {
    p.reference(c.coefficients.data(), c.stages, c.postShift,
                state.data() + std::size_t{ch} * c.stages * 4, c.x.data() + std::size_t{ch} * c.M,
                y.data() + std::size_t{ch} * c.M, c.M);
  }
}

template <class E>
void checkAgainstReference(const FixedProfile<E>& p) {
  std::uint32_t seed = 11;
  const std::uint32_t minimum = profiles::traitsOf(p.profile).minimumBlock;
  for (const bool fullScale : {false, true}) {
    // 31: groups of 16, 8 and 4 and a narrow one of 3 in four-channel
    // lanes; 33: two of 16 and one channel left over.
    for (const std::uint32_t N : {1u, 3u, 4u, 31u, 33u}) {
      for (const std::uint32_t M : {1u, 3u, 4u, 5u, 6u, 7u, 260u, 517u}) {
        if (M < minimum) continue;
        for (const std::uint32_t rows : {1u, 3u}) {
          const Case<E> c(p.profile, rows, M, N, fullScale, seed++);
          std::vector<E> expectedState = c.state, expected(c.x.size());
          runReference(p, c, expectedState, expected);
          for (const profiles::ProfileTarget* target : runnableTargets()) {
            std::vector<E> state = c.state, y(c.x.size());
            profiles::runBlockOn(*target, p.profile, c.block(state, y));
            SCOPED_TRACE(std::string(profiles::traitsOf(p.profile).name) + " on " +
                         std::string(target->name) + ", N " + std::to_string(N) + ", M " +
                         std::to_string(M) + ", rows " + std::to_string(rows) + ", postShift " +
                         std::to_string(c.postShift) + (fullScale ? ", full scale" : ""));
            ASSERT_TRUE(sft::integersEqual<E>(expected, y));
            ASSERT_TRUE(sft::integersEqual<E>(expectedState, state));
          }
        }
      }
    }
  }
}

template <class E>
void checkSplits(Profile profile) {
  const Case<E> whole(profile, 2, 300, 5, true, 91);
  std::vector<E> wholeState = whole.state, wholeY(whole.x.size());
  profiles::runProfile(profile, whole.block(wholeState, wholeY));
  const bool anywhere = profiles::traitsOf(profile).splitsAnywhere;
  for (const std::uint32_t first : {4u, 5u, 6u, 64u, 131u, 296u}) {
    if (!anywhere && first % 4 != 0) continue;
    std::vector<E> state = whole.state, y(whole.x.size());
    for (const auto& [n0, count] : {std::pair{0u, first}, std::pair{first, whole.M - first}}) {
      std::vector<E> x(std::size_t{count} * whole.N), part(x.size());
      for (std::uint32_t c = 0; c < whole.N; ++c) {
        for (std::uint32_t n = 0; n < count; ++n) x[c * count + n] = whole.x[c * whole.M + n0 + n];
      }
      profiles::runProfile(profile, {whole.coefficients.data(), whole.stages, whole.postShift,
                                     state.data(), x.data(), part.data(), count, whole.N});
      for (std::uint32_t c = 0; c < whole.N; ++c) {
        for (std::uint32_t n = 0; n < count; ++n) y[c * whole.M + n0 + n] = part[c * count + n];
      }
    }
    SCOPED_TRACE(std::string(profiles::traitsOf(profile).name) + " split after " +
                 std::to_string(first));
    ASSERT_TRUE(sft::integersEqual<E>(wholeY, y));
    ASSERT_TRUE(sft::integersEqual<E>(wholeState, state));
  }
}

TEST(Q15Profiles, MatchTheirReferences) {
  checkAgainstReference<q15_t>({Profile::cmsisDf1Q15, cmsisQ15});
  checkAgainstReference<q15_t>({Profile::cmsisDf1Q15Mve, cmsisQ15Mve});
}

TEST(Q31Profiles, MatchTheirReferences) {
  checkAgainstReference<q31_t>({Profile::cmsisDf1Q31, cmsisQ31});
  checkAgainstReference<q31_t>({Profile::cmsisDf1FastQ31, cmsisFastQ31});
}

TEST(FixedProfiles, SplitBlocksCarryTheState) {
  checkSplits<q15_t>(Profile::cmsisDf1Q15);
  checkSplits<q15_t>(Profile::cmsisDf1Q15Mve);
  checkSplits<q31_t>(Profile::cmsisDf1Q31);
  checkSplits<q31_t>(Profile::cmsisDf1FastQ31);
}

// One output of one stage from hand-picked coefficients, state and input.
template <class E>
E firstOutput(Profile profile, std::vector<E> coefficients, std::int32_t postShift,
              std::vector<E> state, E x) {
  // Four samples, for the MVE build's minimum; the first output is x's.
  const E xs[4] = {x, 0, 0, 0};
  E y[4] = {};
  profiles::runProfile(profile, {coefficients.data(), 1, postShift, state.data(), xs, y, 4, 1});
  return y[0];
}

// The plain C keeps 32 bits of the shifted sum before it saturates; the
// MVE build saturates the whole sum (at 48 bits, then takes the high word).
TEST(Q15Profiles, SaturationEdges) {
  constexpr q15_t top = 32767, bottom = -32768;
  struct Row {
    const char* what;
    std::vector<q15_t> coefficients;
    std::int32_t postShift;
    std::vector<q15_t> state;
    q15_t x;
    q15_t plain, mve;
  };
  const Row rows[] = {
      // 3·32767² = 3221028867: above 2^31, negative in 32 bits.
      {"sum above 2^31 at postShift 15",
       {top, 0, top, top, 0, 0},
       15,
       {top, top, 0, 0},
       top,
       bottom,
       top},
      // 5·32767² = 5368381445: 2^32 more than 1073414149, positive again.
      {"sum above 2^32 at postShift 15",
       {top, 0, top, top, top, top},
       15,
       {top, top, top, top},
       top,
       top,
       top},
      // 16384·32767 >> 15 = 16383.5, truncated.
      {"half scale, truncated", {16384, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, top, 16383, 16383},
      {"the shift truncates toward -inf", {1, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, -1, -1, -1},
      {"saturation at the bottom",
       {bottom, 0, bottom, 0, 0, 0},
       1,
       {top, 0, 0, 0},
       top,
       bottom,
       bottom},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(firstOutput<q15_t>(Profile::cmsisDf1Q15, r.coefficients, r.postShift, r.state, r.x),
              r.plain);
    EXPECT_EQ(
        firstOutput<q15_t>(Profile::cmsisDf1Q15Mve, r.coefficients, r.postShift, r.state, r.x),
        r.mve);
  }
  // And the references agree with the table.
  for (const Row& r : rows) {
    q15_t y = 0, x = r.x;
    std::vector<q15_t> s = r.state;
    cmsisQ15(r.coefficients.data(), 1, r.postShift, s.data(), &x, &y, 1);
    EXPECT_EQ(y, r.plain) << r.what;
  }
}

TEST(Q31Profiles, TheAccumulatorWrapsAndTheFastOneRounds) {
  constexpr q31_t min = std::numeric_limits<q31_t>::min(), max = std::numeric_limits<q31_t>::max();
  // Five products of 2^62: 5·2^62 wraps to 2^62, whose >> 31 is 2^31,
  // whose low 32 bits are -2^31.
  EXPECT_EQ(firstOutput<q31_t>(Profile::cmsisDf1Q31, {min, min, min, min, min}, 0,
                               {min, min, min, min}, min),
            min);
  // One product: (2^31 - 1)^2 >> 31 = 2^31 - 2, no wrap.
  EXPECT_EQ(firstOutput<q31_t>(Profile::cmsisDf1Q31, {max, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, max),
            max - 1);
  // The fast one: high word of 2^62 + 2^31 is 2^30, << 1 = 2^31, which
  // wraps to -2^31 in 32 bits.
  EXPECT_EQ(firstOutput<q31_t>(Profile::cmsisDf1FastQ31, {min, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, min),
            min);
  // A product of 2^31 - 1 by 1: 0x7fffffff + 2^31 rounds to a high word 0;
  // by 2 (0xfffffffe + 2^31) to 1.
  EXPECT_EQ(firstOutput<q31_t>(Profile::cmsisDf1FastQ31, {max, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1), 0);
  EXPECT_EQ(firstOutput<q31_t>(Profile::cmsisDf1FastQ31, {max, 0, 0, 0, 0}, 0, {0, 0, 0, 0}, 2), 2);
}

// Each product's high word is rounded on its own before the 32-bit sum:
// two products of 2^31 each round up to 1, where the exact q31 sum 2^32
// shifted by 31 is 2. Also in the first output of a group of four, which
// starts with b1·x[n−1].
TEST(Q31Profiles, FastQ31RoundsEachProductOnItsOwn) {
  const std::vector<q31_t> c = {0x40000000, 0x40000000, 0, 0, 0};
  for (const std::uint32_t M : {1u, 4u}) {
    const std::vector<q31_t> x(M, 2);
    std::vector<q31_t> state = {2, 0, 0, 0}, y(M);
    profiles::runProfile(Profile::cmsisDf1FastQ31,
                         {c.data(), 1, 0, state.data(), x.data(), y.data(), M, 1});
    EXPECT_EQ(y[0], 4) << M;  // (1 + 1) << 1
    state = {2, 0, 0, 0};
    profiles::runProfile(Profile::cmsisDf1Q31,
                         {c.data(), 1, 0, state.data(), x.data(), y.data(), M, 1});
    EXPECT_EQ(y[0], 2) << M;  // 2^32 >> 31
  }
}

// Lanes side by side at different edges: the coefficients are one
// block's, so each channel's state and signal are made of full-scale and
// small values in a pattern of its own, the sums landing (for q15) above
// 2^31 or 2^32, on either saturation or inside, and (for q31) wrapping or
// not. 19 channels: a group of 16 and a narrow one of 3 in four-channel
// lanes, every lane of each checked against the reference.
template <class E>
void checkEdgesInLanes(const FixedProfile<E>& p, std::vector<E> coefficients,
                       std::int32_t postShift, std::vector<E> edges) {
  constexpr std::uint32_t N = 19, M = 8;
  Case<E> c(p.profile, 1, M, N, true, 5);
  c.coefficients = std::move(coefficients);
  c.postShift = postShift;
  const auto edge = [&](std::size_t i) { return edges[i % edges.size()]; };
  for (std::uint32_t ch = 0; ch < N; ++ch) {
    for (std::uint32_t k = 0; k < 4; ++k) c.state[ch * 4 + k] = edge(ch * 3 + k * (ch + 1));
    for (std::uint32_t n = 0; n < M; ++n) c.x[ch * M + n] = edge(ch * 5 + n * (ch % 4 + 1));
  }
  std::vector<E> expectedState = c.state, expected(c.x.size());
  runReference(p, c, expectedState, expected);
  for (const profiles::ProfileTarget* target : runnableTargets()) {
    std::vector<E> state = c.state, y(c.x.size());
    profiles::runBlockOn(*target, p.profile, c.block(state, y));
    SCOPED_TRACE(std::string(profiles::traitsOf(p.profile).name) + " on " +
                 std::string(target->name) + ", postShift " + std::to_string(postShift));
    EXPECT_TRUE(sft::integersEqual<E>(expected, y));
    EXPECT_TRUE(sft::integersEqual<E>(expectedState, state));
  }
}

TEST(Q15Profiles, EveryLaneAtAnEdgeOfItsOwn) {
  constexpr q15_t top = 32767, bottom = -32768;
  const std::vector<q15_t> edges = {top, bottom, 0, 1, -1, top - 1, bottom + 1, 16384, top, top};
  for (const FixedProfile<q15_t>& p : {FixedProfile<q15_t>{Profile::cmsisDf1Q15, cmsisQ15},
                                       {Profile::cmsisDf1Q15Mve, cmsisQ15Mve}}) {
    checkEdgesInLanes<q15_t>(p, {top, 0, top, top, top, top}, 15, edges);
    checkEdgesInLanes<q15_t>(p, {bottom, 0, bottom, top, bottom, top}, 15, edges);
    checkEdgesInLanes<q15_t>(p, {top, 0, bottom, 1, -1, 16384}, 14, edges);
    checkEdgesInLanes<q15_t>(p, {16384, 0, -16384, top, bottom, 1}, 0, edges);
  }
}

TEST(Q31Profiles, EveryLaneAtAnEdgeOfItsOwn) {
  constexpr q31_t min = std::numeric_limits<q31_t>::min(), max = std::numeric_limits<q31_t>::max();
  const std::vector<q31_t> edges = {min, max, 0, 1, -1, 2, max - 1, min + 1, 0x40000000, min};
  for (const FixedProfile<q31_t>& p : {FixedProfile<q31_t>{Profile::cmsisDf1Q31, cmsisQ31},
                                       {Profile::cmsisDf1FastQ31, cmsisFastQ31}}) {
    checkEdgesInLanes<q31_t>(p, {min, min, min, min, min}, 0, edges);
    checkEdgesInLanes<q31_t>(p, {max, min, max, min, max}, 30, edges);
    checkEdgesInLanes<q31_t>(p, {max, 0x40000000, 1, -1, min}, 0, edges);
    checkEdgesInLanes<q31_t>(p, {0x40000000, 0x40000000, 0, 0, 0}, 15, edges);
  }
}

}  // namespace
