// A cascade's sections pipelined across lanes, on every target, against one
// kernel call per section in order on the scalar target (RRR for a real
// signal, RCC for a complex one): the outputs, every history row and the
// positions, by bit pattern, block after block with the state carried.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "numerics/kernels.h"
#include "numerics/pipelined_sections.h"
#include "numerics/targets.h"
#include "tests/support/noise.h"
#include "tests/support/test_support.h"

namespace {

// Builds the same cascade twice, sends the same blocks of signal through both copies and requires
// equal bits after each block. inSequence takes one copy section by section, each output becoming
// the next section's signal; pipelined hands the other copy over as one call to the target under
// test. Each copy keeps its histories and positions from block to block, so a slip in the carried
// state can also show later. Targets that do not run on the processor are skipped. The last test
// asks which call shapes a target pipelines at all.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

enum class Shape { biquad, firstOrder, fir, sixthOrder };
enum class Input { noise, specials };

struct Case {
  std::string name;
  std::uint32_t S;
  Shape shape;
  std::uint32_t N;
  std::vector<std::uint32_t> blocks;
  bool scaled = false;           // a[0] ≠ 1 in every section
  bool fromRest = true;          // else random histories and positions inside the used slots
  Input input = Input::noise;
  float radius = 0.95f;          // of the poles
};

// The cascade's state: each section's histories (Rx, Ry rows a column) and
// the shared positions.
template <class Value>
struct Cascade {
  std::uint32_t nb = 0, na = 0, Rx = 0, Ry = 0;
  std::vector<std::vector<float>> b, a;
  std::vector<std::vector<Value>> xh, yh;
  std::vector<float> scale;
  // One flag and one pair of positions serve the whole cascade: the sections share nb and na and
  // take the same number of samples, so they move in step.
  bool applyScale = false;
  std::uint32_t p = 0, q = 0;
};

// n values from noise, complex ones from two draws.
template <class Value>
std::vector<Value> valuesOf(std::size_t n, float scale, std::uint32_t seed) {
  const std::vector<float> re = sft::noise(n, scale, seed);
  if constexpr (std::is_same_v<Value, float>) {
    return re;
  } else {
    const std::vector<float> im = sft::noise(n, scale, seed + 1000);
    std::vector<Value> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {re[i], im[i]};
    return v;
  }
}

template <class Value>
Cascade<Value> cascadeOf(const Case& c) {
  Cascade<Value> k;
  switch (c.shape) {
    case Shape::biquad: k.nb = 3; k.na = 3; break;
    case Shape::firstOrder: k.nb = 2; k.na = 2; break;
    case Shape::fir: k.nb = 5; k.na = 1; break;
    case Shape::sixthOrder: k.nb = 7; k.na = 7; break;
  }
  // Two rows more than the slots in use, in both histories (na - 1 outputs are kept). The
  // comparison covers whole columns, so a changed spare row shows.
  k.Rx = k.nb + 2;
  k.Ry = k.na + 1;
  for (std::uint32_t s = 0; s < c.S; ++s) {
    std::vector<float> b = sft::noise(k.nb, 1.0f, 11 + s);
    std::vector<float> a(k.na, 0.0f);
    // Scaled sections get a[0] = 1.5, 1.75, 2 and so on, never 1, so each has its own scale.
    a[0] = c.scaled ? 1.5f + 0.25f * static_cast<float>(s) : 1.0f;
    const float theta = 0.3f + 0.2f * static_cast<float>(s);
    const float r = c.radius;
    if (k.na == 2) a[1] = -r * a[0];
    // Dividing by a[0] leaves 1 - 2r cos(theta) z^-1 + r^2 z^-2 for a biquad, a pole pair at
    // radius r and angles plus and minus theta; hence the factor a[0] in both terms. Theta starts
    // at 0.3 and grows by 0.2 per section.
    if (k.na >= 3) {
      // A pair of poles, then (for higher orders) small further terms.
      a[1] = -2.0f * r * std::cos(theta) * a[0];
      a[2] = r * r * a[0];
      for (std::uint32_t i = 3; i < k.na; ++i) a[i] = 0.001f * static_cast<float>(i);
    }
    const RealScale front = realFrontOutsideCall(a[0]);
    k.scale.push_back(front.scale);
    // Each pass overwrites the flag, which works because a[0] is 1 in all sections or in none.
    k.applyScale = front.applyScale;
    k.b.push_back(b);
    k.a.push_back(a);
    const std::uint32_t seed = 100 + s;
    k.xh.push_back(c.fromRest ? std::vector<Value>(k.Rx * c.N)
                              : valuesOf<Value>(k.Rx * c.N, 2.0f, seed));
    k.yh.push_back(c.fromRest ? std::vector<Value>(k.Ry * c.N)
                              : valuesOf<Value>(k.Ry * c.N, 2.0f, seed + 50));
  }
  if (!c.fromRest) {
    // The last used slot of each ring, so the first sample already makes the position wrap: a
    // biquad starts at p = 2 and q = 1 and is at 0 and 0 one sample later.
    k.p = k.nb - 1;
    k.q = k.na > 1 ? k.na - 2 : 0;
  }
  return k;
}

template <class Value>
std::vector<Value> signalOf(const Case& c, std::uint32_t M, std::uint32_t seed) {
  std::vector<Value> x = valuesOf<Value>(std::size_t{M} * c.N, 1.0f, seed);
  if (c.input == Input::specials) {
    const float specials[] = {nan, inf, -inf, 1e-40f, -1e-45f, -0.0f,
                              std::numeric_limits<float>::max()};
    // Every fifth value becomes special, the seven taken in turn, so the NaN comes at 0, 35, 70
    // and so on.
    for (std::size_t i = 0; i < x.size(); i += 5) {
      const float v = specials[(i / 5) % std::size(specials)];
      if constexpr (std::is_same_v<Value, float>) {
        x[i] = v;
      } else {
        // Parts alternate from one special to the next. As seven is odd, a special that falls on a
        // real part comes on an imaginary part in the next round.
        x[i] = (i / 5) % 2 == 0 ? Value{v, x[i].im} : Value{x[i].re, v};
      }
    }
  }
  return x;
}

// One kernel call per section, in order, on the scalar target.
template <class Value>
std::vector<Value> inSequence(Cascade<Value>& k, const std::vector<Value>& x, std::uint32_t M,
                              std::uint32_t N) {
  const Target& scalar = runnableTarget("scalar");
  std::vector<Value> signal = x, output(x.size());
  std::uint32_t p = k.p, q = k.q;
  for (std::size_t s = 0; s < k.b.size(); ++s) {
    // Every section starts from the positions the block began with. The kernel advances p and q,
    // so without the reset section 1 would start where section 0 ended.
    p = k.p;
    q = k.q;
    const auto kernel = [&] {
      if constexpr (std::is_same_v<Value, float>) {
        return scalar.kernels.rrr;
      } else {
        return scalar.kernels.rcc;
      }
    }();
    kernel(output.data(), k.xh[s].data(), k.yh[s].data(), k.b[s].data(),
                       k.a[s].data(), signal.data(), k.scale[s], k.applyScale, p, q, k.nb, k.na,
                       M, N, k.Rx, k.Ry);
    signal = output;
  }
  k.p = p;
  k.q = q;
  return signal;
}

template <class Value>
std::vector<Value> pipelined(const Target& target, Cascade<Value>& k, const std::vector<Value>& x,
                             std::uint32_t M, std::uint32_t N) {
  std::vector<PipelinedSectionOf<Value>> sections;
  for (std::size_t s = 0; s < k.b.size(); ++s) {
    // The entries point into the vectors of k, so histories are updated in place and those vectors
    // must not be resized before runSections returns.
    sections.push_back({k.b[s].data(), k.a[s].data(), k.scale[s], k.xh[s].data(), k.yh[s].data(),
                        k.Rx, k.Ry});
  }
  std::vector<Value> output(x.size());
  SectionsCallOf<Value> call{sections.data(), static_cast<std::uint32_t>(sections.size()), k.applyScale,
                    k.nb, k.na, M, N, x.data(), output.data(), k.p, k.q};
  runSections(target, call);
  k.p = call.inputPosition;
  k.q = call.outputPosition;
  return output;
}

// An ASSERT leaves just this function, so after a mismatch the caller still goes on to the
// histories. The size check comes first, as the loop indexes both vectors by the expected size.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual,
                    const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(zq::sameBits(expected[i], actual[i]))
        << what << " [" << i << "]: " << expected[i] << " expected, " << actual[i] << " found";
  }
}
void expectSameBits(const std::vector<ComplexSingle>& expected,
                    const std::vector<ComplexSingle>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(zq::sameBits(expected[i].re, actual[i].re) &&
                zq::sameBits(expected[i].im, actual[i].im))
        << what << " [" << i << "]: (" << expected[i].re << ", " << expected[i].im
        << ") expected, (" << actual[i].re << ", " << actual[i].im << ") found";
  }
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of a Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PipelinedSections : public testing::TestWithParam<Case> {};

template <class Value>
void expectKernelCallsBits(const Case& c) {
  for (const Target& target : builtTargets()) {
    if (!target.runs()) continue;
    SCOPED_TRACE(std::string(target.name));
    // Both copies come from the same fixed seeds, so they start out equal, and each target begins
    // afresh.
    Cascade<Value> expected = cascadeOf<Value>(c), actual = cascadeOf<Value>(c);
    std::uint32_t seed = 7;
    for (const std::uint32_t M : c.blocks) {
      SCOPED_TRACE("block of " + std::to_string(M));
      const std::vector<Value> x = signalOf<Value>(c, M, seed++);
      const std::vector<Value> want = inSequence(expected, x, M, c.N);
      const std::vector<Value> got = pipelined(target, actual, x, M, c.N);
      expectSameBits(want, got, "output");
      for (std::uint32_t s = 0; s < c.S; ++s) {
        expectSameBits(expected.xh[s], actual.xh[s], "input history of section " + std::to_string(s));
        expectSameBits(expected.yh[s], actual.yh[s], "output history of section " + std::to_string(s));
      }
      ASSERT_EQ(expected.p, actual.p);
      ASSERT_EQ(expected.q, actual.q);
    }
  }
}

TEST_P(PipelinedSections, RealSignalGivesEachSectionsKernelCallsBits) {
  expectKernelCallsBits<float>(GetParam());
}
TEST_P(PipelinedSections, ComplexSignalGivesEachSectionsKernelCallsBits) {
  expectKernelCallsBits<ComplexSingle>(GetParam());
}

// Blocks of 1, 2, the skew, 7, one just past the fill and drain of 4 and 8
// sections, uneven ones and a long one.
const std::vector<std::uint32_t> streamed = {
    1, 2, kSectionSkew, 7, kSectionSkew * 3 + 1, kSectionSkew * 7 + 1, 100, 333, 4096, 3, 1000};

// After the blocks come scaled, fromRest, input and radius, in the order of Case; what is left out
// keeps its default. Names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cascades, PipelinedSections,
    testing::Values(
        Case{"two_biquads_mono", 2, Shape::biquad, 1, streamed},
        Case{"three_biquads_stereo", 3, Shape::biquad, 2, streamed},
        Case{"four_biquads_mono", 4, Shape::biquad, 1, streamed},
        Case{"four_biquads_stereo", 4, Shape::biquad, 2, streamed},
        Case{"four_biquads_four_channels", 4, Shape::biquad, 4, streamed},
        Case{"five_biquads_three_channels", 5, Shape::biquad, 3, streamed},
        Case{"eight_biquads_mono", 8, Shape::biquad, 1, streamed},
        Case{"eight_biquads_stereo", 8, Shape::biquad, 2, streamed},
        Case{"nine_biquads_mono", 9, Shape::biquad, 1, streamed},
        Case{"first_order_sections", 6, Shape::firstOrder, 2, streamed},
        Case{"fir_sections", 3, Shape::fir, 2, streamed},
        Case{"sixth_order_sections", 3, Shape::sixthOrder, 1, streamed},
        Case{"scaled_sections", 4, Shape::biquad, 2, streamed, true},
        Case{"from_histories_and_positions", 4, Shape::biquad, 2, streamed, false, false},
        Case{"first_order_from_positions", 3, Shape::firstOrder, 1, streamed, true, false},
        Case{"fir_from_positions", 4, Shape::fir, 1, streamed, false, false},
        Case{"non_finite_and_subnormal_input", 4, Shape::biquad, 2, streamed, false, false,
             Input::specials},
        Case{"poles_near_the_unit_circle", 8, Shape::biquad, 1, {4096, 4096, 77}, false, true,
             Input::noise, 0.99999f}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// The table publishes the entry on every vector target; the scalar target
// runs the sections in sequence.
TEST(PipelinedSectionsTable, EveryVectorTargetPipelines) {
  // All built targets are asked, with no check that this processor runs them. With 4 as the third
  // argument, a length of 4096 pipelines on the vector targets and kSectionSkew * 3 does not; with
  // 1, even 4096 does not.
  for (const Target& target : builtTargets()) {
    EXPECT_EQ(pipelinesSections(target, 1, 4, 4096), target.name != "scalar") << target.name;
    EXPECT_FALSE(pipelinesSections(target, 1, 4, kSectionSkew * 3)) << target.name;
    EXPECT_FALSE(pipelinesSections(target, 1, 1, 4096)) << target.name;
  }
}

}  // namespace
