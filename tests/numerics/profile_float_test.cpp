// The binary32 profiles against second implementations typed here from
// each library's own source, one channel at a time, as the library writes
// it: pointers, the stage loop outside, the first stage from the input and
// the others in place, the vector intrinsics as small functions on arrays
// of lanes. Every profile, on random cascades with signals of ordinary
// values, of signed zeros and subnormals, and of infinities and NaNs, for
// several channel counts and block lengths, on every target; blocks split
// with the state carried; and the plain-C direct form I against the
// default filter's kernel, which it equals with a0 = 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/zq_call.h"
#include "numerics/kernels.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profile_targets.h"
#include "numerics/profiles/profiles.h"
#include "tests/numerics/profile_signals.h"
#include "tests/support/test_support.h"

namespace {

using profiles::Profile;
using profiles::ProfileBlock;

// --- The references -----------------------------------------------------

// arm_biquad_cascade_df1_f32, plain C.
void cmsisDf1(const float* pCoeffs, std::uint32_t numStages, float* pState, const float* pSrc,
              float* pDst, std::uint32_t blockSize) {
  const float* pIn = pSrc;
  float* pOut = pDst;
  for (std::uint32_t stage = 0; stage < numStages; ++stage) {
    const float b0 = *pCoeffs++, b1 = *pCoeffs++, b2 = *pCoeffs++, a1 = *pCoeffs++, a2 = *pCoeffs++;
    float Xn1 = pState[0], Xn2 = pState[1], Yn1 = pState[2], Yn2 = pState[3];
    for (std::uint32_t sample = blockSize; sample > 0; --sample) {
      const float Xn = *pIn++;
      const float acc = (b0 * Xn) + (b1 * Xn1) + (b2 * Xn2) + (a1 * Yn1) + (a2 * Yn2);
      *pOut++ = acc;
      Xn2 = Xn1;
      Xn1 = Xn;
      Yn2 = Yn1;
      Yn1 = acc;
    }
    *pState++ = Xn1;
    *pState++ = Xn2;
    *pState++ = Yn1;
    *pState++ = Yn2;
    pIn = pDst;
    pOut = pDst;
  }
}

// Advanced SIMD registers as arrays of lanes, each operation as the
// instruction does it (vmla: a product rounded, then a sum).
struct F4 {
  float v[4];
};
struct F2 {
  float v[2];
};
F4 vextq(F4 a, F4 b, int n) {
  F4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = i + n < 4 ? a.v[i + n] : b.v[i + n - 4];
  return r;
}
F2 low(F4 a) { return {{a.v[0], a.v[1]}}; }
F2 high(F4 a) { return {{a.v[2], a.v[3]}}; }
F2 vmul(F2 a, F2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
F2 vmla(F2 t, F2 a, F2 b) {
  const F2 p = vmul(a, b);
  return {{t.v[0] + p.v[0], t.v[1] + p.v[1]}};
}
F2 vpadd(F2 a, F2 b) { return {{a.v[0] + a.v[1], b.v[0] + b.v[1]}}; }
F2 vext(F2 a, F2 b) { return {{a.v[1], b.v[0]}}; }

// arm_biquad_cascade_df1_f32, ARM_MATH_NEON build.
void cmsisDf1Neon(const float* pCoeffs, std::uint32_t numStages, float* pState, const float* pSrc,
                  float* pDst, std::uint32_t blockSize) {
  const float* pIn = pSrc;
  float* pOut = pDst;
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    F4 Xn{{0, 0, pState[0], pState[1]}};
    F2 Yn{{pState[2], pState[3]}};
    F4 b{{pCoeffs[0], pCoeffs[1], pCoeffs[2], pCoeffs[3]}};
    b = F4{{b.v[1], b.v[0], b.v[3], b.v[2]}};  // vrev64q_f32
    b = F4{{b.v[2], b.v[3], b.v[0], b.v[1]}};  // vcombine_f32(high, low)
    F2 a{{pCoeffs[3], pCoeffs[4]}};
    a = F2{{a.v[1], a.v[0]}};  // vrev64_f32
    b.v[0] = 0.0f;
    pCoeffs += 5;
    const auto output = [&](F4 tmp) {
      F2 t = vmul(high(b), high(tmp));
      t = vmla(t, low(b), low(tmp));
      t = vmla(t, a, Yn);
      t = vpadd(t, t);
      Yn = vext(Yn, t);
    };
    for (std::uint32_t sample = blockSize >> 2; sample > 0; --sample) {
      const F4 x{{pIn[0], pIn[1], pIn[2], pIn[3]}};
      pIn += 4;
      output(vextq(Xn, x, 1));
      output(vextq(Xn, x, 2));
      const F2 first = Yn;
      output(vextq(Xn, x, 3));
      Xn = x;
      output(Xn);
      const F2 second = Yn;
      *pOut++ = first.v[0];
      *pOut++ = first.v[1];
      *pOut++ = second.v[0];
      *pOut++ = second.v[1];
    }
    for (std::uint32_t sample = blockSize & 3; sample > 0; --sample) {
      const float Xns = *pIn++;
      const float acc = (b.v[1] * Xn.v[2]) + (b.v[2] * Xn.v[3]) + (b.v[3] * Xns) +
                        (a.v[0] * Yn.v[0]) + (a.v[1] * Yn.v[1]);
      *pOut++ = acc;
      Xn.v[2] = Xn.v[3];
      Xn.v[3] = Xns;
      Yn.v[0] = Yn.v[1];
      Yn.v[1] = acc;
    }
    pState[0] = Xn.v[2];
    pState[1] = Xn.v[3];
    pState[2] = Yn.v[0];
    pState[3] = Yn.v[1];
    pState += 4;
    pIn = pDst;
    pOut = pDst;
  }
}

// arm_biquad_cascade_df1_f32, Helium build. What the library reads beyond
// the buffers is zero here: the buffers are copied with four zeros after.
void cmsisDf1Helium(const float* pCoeffs, std::uint32_t numStages, float* pState, const float* pSrc,
                    float* pDst, std::uint32_t blockSize) {
  std::vector<float> src(pSrc, pSrc + blockSize), dst(blockSize + 4, 0.0f);
  src.resize(blockSize + 4, 0.0f);
  const float* pIn = src.data();
  float* pOut = dst.data();
  float X0, X1, X2, X3 = 0;
  using Vec = std::array<float, 4>;
  const auto vmulq = [](const float* c, float s) {
    return Vec{c[0] * s, c[1] * s, c[2] * s, c[3] * s};
  };
  const auto vfmaq = [](Vec acc, const float* c, float s) {
    for (int l = 0; l < 4; ++l) acc[l] = std::fma(c[l], s, acc[l]);
    return acc;
  };
  const auto outputs = [&](float Xn1, float Xn2, float Yn1, float Yn2) {
    Vec acc = vmulq(pCoeffs, X3);
    acc = vfmaq(acc, &pCoeffs[4], X2);
    acc = vfmaq(acc, &pCoeffs[8], X1);
    acc = vfmaq(acc, &pCoeffs[12], X0);
    acc = vfmaq(acc, &pCoeffs[16], Xn1);
    acc = vfmaq(acc, &pCoeffs[20], Xn2);
    acc = vfmaq(acc, &pCoeffs[24], Yn1);
    acc = vfmaq(acc, &pCoeffs[28], Yn2);
    return acc;
  };
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    float Xn1 = pState[0], Xn2 = pState[1], Yn1 = pState[2], Yn2 = pState[3];
    for (std::uint32_t sample = blockSize >> 2; sample > 0; --sample) {
      X0 = *pIn++;
      X1 = *pIn++;
      X2 = *pIn++;
      X3 = *pIn++;
      const Vec acc = outputs(Xn1, Xn2, Yn1, Yn2);
      for (float v : acc) *pOut++ = v;
      Xn1 = X3;
      Xn2 = X2;
      Yn1 = acc[3];
      Yn2 = acc[2];
    }
    const std::uint32_t sample = blockSize & 3;
    if (sample) {
      const float lastX = X3, lastY = Yn1;
      X0 = *pIn++;
      X1 = *pIn++;
      X2 = *pIn++;
      X3 = *pIn++;
      const Vec acc = outputs(Xn1, Xn2, Yn1, Yn2);
      if (sample == 1) {
        *pOut++ = acc[0];
        Xn1 = X0;
        Xn2 = lastX;
        Yn1 = acc[0];
        Yn2 = lastY;
      } else if (sample == 2) {
        *pOut++ = acc[0];
        *pOut++ = acc[1];
        Xn1 = X1;
        Xn2 = X0;
        Yn1 = acc[1];
        Yn2 = acc[0];
      } else {
        *pOut++ = acc[0];
        *pOut++ = acc[1];
        *pOut++ = acc[2];
        Xn1 = X2;
        Xn2 = X1;
        Yn1 = acc[2];
        Yn2 = acc[1];
      }
    }
    *pState++ = Xn1;
    *pState++ = Xn2;
    *pState++ = Yn1;
    *pState++ = Yn2;
    pCoeffs += 32;
    pIn = dst.data();
    pOut = dst.data();
  }
  std::copy(dst.begin(), dst.begin() + blockSize, pDst);
}

// arm_biquad_cascade_df2T_f32, plain C.
void cmsisDf2t(const float* pCoeffs, std::uint32_t numStages, float* pState, const float* pSrc,
               float* pDst, std::uint32_t blockSize) {
  const float* pIn = pSrc;
  float* pOut = pDst;
  for (std::uint32_t stage = numStages; stage > 0; --stage) {
    const float b0 = pCoeffs[0], b1 = pCoeffs[1], b2 = pCoeffs[2], a1 = pCoeffs[3], a2 = pCoeffs[4];
    float d1 = pState[0], d2 = pState[1];
    pCoeffs += 5;
    for (std::uint32_t sample = blockSize; sample > 0; --sample) {
      const float Xn1 = *pIn++;
      const float acc1 = b0 * Xn1 + d1;
      d1 = b1 * Xn1 + d2;
      d1 += a1 * acc1;
      d2 = b2 * Xn1;
      d2 += a2 * acc1;
      *pOut++ = acc1;
    }
    pState[0] = d1;
    pState[1] = d2;
    pState += 2;
    pIn = pDst;
    pOut = pDst;
  }
}

// DSPF_sp_biquad_cn, once per stage.
void tiBiquad(const float* coefficients, std::uint32_t stages, float* state, const float* x,
              float* y, std::uint32_t n) {
  for (std::uint32_t s = 0; s < stages; ++s) {
    const float* b = coefficients + 6 * s;
    const float* a = b + 3;
    float* delay = state + 2 * s;
    const float* in = s == 0 ? x : y;
    for (std::uint32_t i = 0; i < n; i++) {
      const float xi = in[i];
      y[i] = b[0] * xi + delay[0];
      delay[0] = b[1] * xi - a[1] * y[i] + delay[1];
      delay[1] = b[2] * xi - a[2] * y[i];
    }
  }
}

// dsps_biquad_f32_ansi, once per stage.
void espBiquad(const float* coefficients, std::uint32_t stages, float* state, const float* x,
               float* y, std::uint32_t len) {
  for (std::uint32_t s = 0; s < stages; ++s) {
    const float* coef = coefficients + 5 * s;
    float* w = state + 2 * s;
    const float* input = s == 0 ? x : y;
    for (std::uint32_t i = 0; i < len; i++) {
      const float d0 = input[i] - coef[3] * w[0] - coef[4] * w[1];
      y[i] = coef[0] * d0 + coef[1] * w[0] + coef[2] * w[1];
      w[1] = w[0];
      w[0] = d0;
    }
  }
}

// DSPF_sp_iir_cn, once per section, with the caller's history arrays.
void tiIir(const float* coefficients, std::uint32_t sections, float* state, const float* in,
           float* out, std::uint32_t n) {
  for (std::uint32_t s = 0; s < sections; ++s) {
    const float* hb = coefficients + 10 * s;
    const float* ha = hb + 5;
    float* history = state + 8 * s;
    std::vector<float> x(4 + n), y1(4 + n), y2(n);
    for (int k = 0; k < 4; ++k) {
      x[k] = history[k];
      y1[k] = history[4 + k];
    }
    for (std::uint32_t i = 0; i < n; ++i) x[4 + i] = (s == 0 ? in : out)[i];
    for (std::uint32_t i = 0; i < n; i++) {
      float sum = hb[0] * x[4 + i];
      for (std::uint32_t j = 1; j <= 4; j++) sum += hb[j] * x[4 + i - j] - ha[j] * y1[4 + i - j];
      y1[4 + i] = sum;
      y2[i] = y1[4 + i];
    }
    for (int k = 0; k < 4; ++k) {
      history[k] = x[n + k];
      history[4 + k] = y1[n + k];
    }
    std::copy(y2.begin(), y2.end(), out);
  }
}

using Reference = void (*)(const float*, std::uint32_t, float*, const float*, float*,
                           std::uint32_t);

struct FloatProfile {
  Profile profile;
  Reference reference;
};

const FloatProfile floatProfiles[] = {
    {Profile::cmsisDf1F32, cmsisDf1},
    {Profile::cmsisDf1F32Neon, cmsisDf1Neon},
    {Profile::cmsisDf1F32Helium, cmsisDf1Helium},
    {Profile::cmsisDf2tF32, cmsisDf2t},
    {Profile::tiBiquadF32, tiBiquad},
    {Profile::espBiquadF32, espBiquad},
    {Profile::tiIirF32, tiIir},
};

// --- One case -----------------------------------------------------------

using sft::Signal;

// Coefficients, state and signal of N channels for a profile: `rows` sos
// rows (TI's iir takes them in pairs), states and signals of one kind.
struct Case {
  Profile profile;
  std::vector<float> coefficients;
  std::uint32_t stages = 0;
  std::vector<float> state, x;
  std::uint32_t M = 0, N = 0;

  Case(Profile p, std::uint32_t rows, std::uint32_t samples, std::uint32_t channels, Signal kind,
       bool sparse, std::uint32_t seed)
      : profile(p), M(samples), N(channels) {
    const profiles::ProfileTraits& traits = profiles::traitsOf(p);
    coefficients = profiles::floatCoefficients(p, sos(rows, sparse, seed));
    stages = static_cast<std::uint32_t>(coefficients.size() / traits.coefficientsPerStage);
    state = sft::floatSignal(kind == Signal::nonFinite ? Signal::noise : kind,
                             std::size_t{N} * stages * traits.statePerStage, seed + 1);
    x = sft::floatSignal(kind, std::size_t{M} * N, seed + 2);
  }

  static std::vector<double> sos(std::uint32_t rows, bool sparse, std::uint32_t seed) {
    return sft::sosRows(rows, sparse, seed);
  }

  ProfileBlock<float> block(std::vector<float>& stateOut, std::vector<float>& y) const {
    return {coefficients.data(), stages, 0, stateOut.data(), x.data(), y.data(), M, N};
  }

  // Each channel through the reference.
  void expected(Reference reference, std::vector<float>& stateOut, std::vector<float>& y) const {
    const std::uint32_t S = profiles::traitsOf(profile).statePerStage;
    stateOut = state;
    y.assign(x.size(), 0.0f);
    for (std::uint32_t c = 0; c < N; ++c) {
      reference(coefficients.data(), stages, stateOut.data() + std::size_t{c} * stages * S,
                x.data() + std::size_t{c} * M, y.data() + std::size_t{c} * M, M);
    }
  }

  // The profile on a target (empty: the dispatched one).
  void actual(const std::string& target, std::vector<float>& stateOut,
              std::vector<float>& y) const {
    stateOut = state;
    y.assign(x.size(), 0.0f);
    if (target.empty()) {
      profiles::runProfile(profile, block(stateOut, y));
    } else {
      profiles::runProfileOn(target, profile, block(stateOut, y));
    }
  }
};

std::string describe(const FloatProfile& p) {
  return std::string(profiles::traitsOf(p.profile).name);
}

void PrintTo(const FloatProfile& p, std::ostream* os) { *os << describe(p); }

std::vector<std::string> runnableTargets() {
  std::vector<std::string> names;
  for (const profiles::ProfileTarget& t : profiles::profileTargets()) {
    try {
      profiles::runnableProfileTarget(t.name);
      names.emplace_back(t.name);
    } catch (const std::invalid_argument&) {
    }
  }
  return names;
}

class EveryFloatProfile : public ::testing::TestWithParam<FloatProfile> {};

// Lane groups of every width, the narrow group and single channels left
// over; blocks shorter than a group of four, between tiles and longer
// than several; one stage and several.
TEST_P(EveryFloatProfile, MatchesItsReferenceOnEveryTarget) {
  const FloatProfile p = GetParam();
  std::uint32_t seed = 1;
  for (const std::string& target : runnableTargets()) {
    for (const Signal kind : {Signal::noise, Signal::zeros, Signal::nonFinite}) {
      for (const std::uint32_t N : {1u, 3u, 8u, 45u}) {
        for (const std::uint32_t M : {1u, 2u, 3u, 7u, 68u, 261u}) {
          for (const std::uint32_t rows : {1u, 3u}) {
            const Case c(p.profile, rows, M, N, kind, seed % 3 == 0, seed);
            ++seed;
            std::vector<float> expectedState, expectedY, state, y;
            c.expected(p.reference, expectedState, expectedY);
            c.actual(target, state, y);
            SCOPED_TRACE(describe(p) + " on " + target + ", signal " +
                         std::to_string(static_cast<int>(kind)) + ", N " + std::to_string(N) +
                         ", M " + std::to_string(M) + ", rows " + std::to_string(rows));
            ASSERT_TRUE(sft::bitsEqual(expectedY, y));
            ASSERT_TRUE(sft::bitsEqual(expectedState, state));
          }
        }
      }
    }
  }
}

// A block in two calls, the state of the first carried into the second,
// gives one call's bits: anywhere for most profiles, at multiples of four
// for those that group four samples from the start of each call (there the
// reference itself shows what a split elsewhere does).
TEST_P(EveryFloatProfile, SplitBlocksCarryTheState) {
  const FloatProfile p = GetParam();
  const bool anywhere = profiles::traitsOf(p.profile).splitsAnywhere;
  const Case whole(p.profile, 2, 300, 21, Signal::noise, false, 77);
  std::vector<float> wholeState, wholeY;
  whole.actual("", wholeState, wholeY);
  for (const std::uint32_t first : {0u, 1u, 4u, 5u, 64u, 67u, 299u}) {
    if (!anywhere && first % 4 != 0) continue;
    std::vector<float> state = whole.state, y(whole.x.size());
    for (const auto& [n0, count] : {std::pair{0u, first}, std::pair{first, whole.M - first}}) {
      std::vector<float> x(std::size_t{count} * whole.N), part(x.size());
      for (std::uint32_t c = 0; c < whole.N; ++c) {
        for (std::uint32_t n = 0; n < count; ++n) x[c * count + n] = whole.x[c * whole.M + n0 + n];
      }
      profiles::runProfile(p.profile, {whole.coefficients.data(), whole.stages, 0, state.data(),
                                       x.data(), part.data(), count, whole.N});
      for (std::uint32_t c = 0; c < whole.N; ++c) {
        for (std::uint32_t n = 0; n < count; ++n) y[c * whole.M + n0 + n] = part[c * count + n];
      }
    }
    SCOPED_TRACE(describe(p) + " split after " + std::to_string(first));
    ASSERT_TRUE(sft::bitsEqual(wholeY, y));
    ASSERT_TRUE(sft::bitsEqual(wholeState, state));
  }
}

// In place: y may be x itself.
TEST_P(EveryFloatProfile, RunsInPlace) {
  const FloatProfile p = GetParam();
  const Case c(p.profile, 2, 131, 19, Signal::noise, false, 5);
  std::vector<float> expectedState, expectedY;
  c.expected(p.reference, expectedState, expectedY);
  std::vector<float> state = c.state, xy = c.x;
  profiles::runProfile(p.profile, {c.coefficients.data(), c.stages, 0, state.data(), xy.data(),
                                   xy.data(), c.M, c.N});
  EXPECT_TRUE(sft::bitsEqual(expectedY, xy));
  EXPECT_TRUE(sft::bitsEqual(expectedState, state));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryFloatProfile, ::testing::ValuesIn(floatProfiles),
                         [](const auto& param) {
                           std::string name = describe(param.param);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// The Neon build's zero coefficient multiplies x[n−3], and its product
// joins the sum: with every product −0 (coefficients −0 for b, +0 stored
// for the feedback, inputs positive) the plain C's sum is −0, while in the
// Neon build's groups of four 0·x[n−3] = +0 turns it into +0; the last
// blockSize mod 4 samples, one at a time, have no such term but add
// a·y = +0·+0 of those outputs, and are +0 too.
TEST(NeonProfile, ItsZeroTermJoinsTheSumInGroupsOfFour) {
  const float c[5] = {-0.0f, -0.0f, -0.0f, 0.0f, 0.0f};
  const float x[6] = {1, 2, 3, 4, 5, 6};
  float neonState[4] = {1, 1, -0.0f, -0.0f}, neon[6];
  profiles::runProfile(Profile::cmsisDf1F32Neon, {c, 1, 0, neonState, x, neon, 6, 1});
  float plainState[4] = {1, 1, -0.0f, -0.0f}, plain[6];
  profiles::runProfile(Profile::cmsisDf1F32, {c, 1, 0, plainState, x, plain, 6, 1});
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sft::bitsOf(plain[n]), sft::bitsOf(-0.0f));
    EXPECT_EQ(sft::bitsOf(neon[n]), sft::bitsOf(0.0f));
  }
}

// --- The default filter -------------------------------------------------

// The plain-C direct form I with a0 = 1 is the default filter, bit for
// bit: each stage through kernelRRR with b = {b0, b1, b2}, a = {1, −a1,
// −a2} (the stored feedback negated back), its histories holding the
// state, gives the profile's outputs and state, NaNs standing for NaNs.
TEST(DefaultFilterIdentity, PlainCDirectFormIIsTheDefaultFilterWithUnitA0) {
  std::uint32_t seed = 300;
  for (const Signal kind : {Signal::noise, Signal::zeros, Signal::nonFinite}) {
    for (const std::uint32_t N : {1u, 5u, 16u, 70u}) {
      for (const std::uint32_t M : {1u, 3u, 64u, 509u}) {
        const Case c(Profile::cmsisDf1F32, 3, M, N, kind, seed % 2 == 0, seed);
        ++seed;
        std::vector<float> profileState, profileY;
        c.actual("", profileState, profileY);

        // The kernel, one stage at a time, over all channels.
        std::vector<float> signal = c.x, state = c.state;
        const RealScale front = [] {
          zq::CallScope call;
          return realFront(1.0f);
        }();
        for (std::uint32_t s = 0; s < c.stages; ++s) {
          const float* k = c.coefficients.data() + 5 * s;
          const float b[3] = {k[0], k[1], k[2]};
          const float a[3] = {1.0f, -k[3], -k[4]};
          // Input slot 0 takes each sample; slots 2 and 1 hold x[n−1] and
          // x[n−2]. Output slot 0 takes each output; slots 1 and 0 hold
          // y[n−1] and y[n−2].
          std::vector<float> xh(3 * N), yh(2 * N), out(signal.size());
          for (std::uint32_t ch = 0; ch < N; ++ch) {
            const float* st = state.data() + (ch * c.stages + s) * 4;
            xh[3 * ch + 2] = st[0];
            xh[3 * ch + 1] = st[1];
            yh[2 * ch + 1] = st[2];
            yh[2 * ch + 0] = st[3];
          }
          std::uint32_t p = 0, q = 0;
          kernelRRR(out.data(), xh.data(), yh.data(), b, a, signal.data(), front.scale,
                    front.applyScale, p, q, 3, 3, M, N, 3, 2);
          for (std::uint32_t ch = 0; ch < N; ++ch) {
            float* st = state.data() + (ch * c.stages + s) * 4;
            st[0] = xh[3 * ch + (p + 2) % 3];
            st[1] = xh[3 * ch + (p + 1) % 3];
            st[2] = yh[2 * ch + (q + 1) % 2];
            st[3] = yh[2 * ch + q % 2];
          }
          signal = out;
        }
        SCOPED_TRACE("signal " + std::to_string(static_cast<int>(kind)) + ", N " +
                     std::to_string(N) + ", M " + std::to_string(M));
        ASSERT_TRUE(sft::bitsEqual(signal, profileY));
        ASSERT_TRUE(sft::bitsEqual(state, profileState));
      }
    }
  }
}

}  // namespace
