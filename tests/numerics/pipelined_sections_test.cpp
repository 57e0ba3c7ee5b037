// A cascade's sections pipelined across lanes, on every target, against one
// RRR kernel call per section in order on the scalar target: the outputs,
// every history row and the positions, by bit pattern, block after block
// with the state carried.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numerics/kernels.h"
#include "numerics/pipelined_sections.h"
#include "numerics/targets.h"
#include "tests/support/noise.h"
#include "tests/support/test_support.h"

namespace {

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
struct Cascade {
  std::uint32_t nb = 0, na = 0, Rx = 0, Ry = 0;
  std::vector<std::vector<float>> b, a, xh, yh;
  std::vector<float> scale;
  bool applyScale = false;
  std::uint32_t p = 0, q = 0;
};

Cascade cascadeOf(const Case& c) {
  Cascade k;
  switch (c.shape) {
    case Shape::biquad: k.nb = 3; k.na = 3; break;
    case Shape::firstOrder: k.nb = 2; k.na = 2; break;
    case Shape::fir: k.nb = 5; k.na = 1; break;
    case Shape::sixthOrder: k.nb = 7; k.na = 7; break;
  }
  k.Rx = k.nb + 2;
  k.Ry = k.na + 1;
  for (std::uint32_t s = 0; s < c.S; ++s) {
    std::vector<float> b = sft::noise(k.nb, 1.0f, 11 + s);
    std::vector<float> a(k.na, 0.0f);
    a[0] = c.scaled ? 1.5f + 0.25f * static_cast<float>(s) : 1.0f;
    const float theta = 0.3f + 0.2f * static_cast<float>(s);
    const float r = c.radius;
    if (k.na == 2) a[1] = -r * a[0];
    if (k.na >= 3) {
      // A pair of poles, then (for higher orders) small further terms.
      a[1] = -2.0f * r * std::cos(theta) * a[0];
      a[2] = r * r * a[0];
      for (std::uint32_t i = 3; i < k.na; ++i) a[i] = 0.001f * static_cast<float>(i);
    }
    const RealScale front = realFrontOutsideCall(a[0]);
    k.scale.push_back(front.scale);
    k.applyScale = front.applyScale;
    k.b.push_back(b);
    k.a.push_back(a);
    const std::uint32_t seed = 100 + s;
    k.xh.push_back(c.fromRest ? std::vector<float>(k.Rx * c.N) : sft::noise(k.Rx * c.N, 2.0f, seed));
    k.yh.push_back(c.fromRest ? std::vector<float>(k.Ry * c.N)
                              : sft::noise(k.Ry * c.N, 2.0f, seed + 50));
  }
  if (!c.fromRest) {
    k.p = k.nb - 1;
    k.q = k.na > 1 ? k.na - 2 : 0;
  }
  return k;
}

std::vector<float> signalOf(const Case& c, std::uint32_t M, std::uint32_t seed) {
  std::vector<float> x = sft::noise(std::size_t{M} * c.N, 1.0f, seed);
  if (c.input == Input::specials) {
    const float specials[] = {nan, inf, -inf, 1e-40f, -1e-45f, -0.0f,
                              std::numeric_limits<float>::max()};
    for (std::size_t i = 0; i < x.size(); i += 5) x[i] = specials[(i / 5) % std::size(specials)];
  }
  return x;
}

// One kernel call per section, in order, on the scalar target.
std::vector<float> inSequence(Cascade& k, const std::vector<float>& x, std::uint32_t M,
                              std::uint32_t N) {
  const Target& scalar = runnableTarget("scalar");
  std::vector<float> signal = x, output(x.size());
  std::uint32_t p = k.p, q = k.q;
  for (std::size_t s = 0; s < k.b.size(); ++s) {
    p = k.p;
    q = k.q;
    scalar.kernels.rrr(output.data(), k.xh[s].data(), k.yh[s].data(), k.b[s].data(),
                       k.a[s].data(), signal.data(), k.scale[s], k.applyScale, p, q, k.nb, k.na,
                       M, N, k.Rx, k.Ry);
    signal = output;
  }
  k.p = p;
  k.q = q;
  return signal;
}

std::vector<float> pipelined(const Target& target, Cascade& k, const std::vector<float>& x,
                             std::uint32_t M, std::uint32_t N) {
  std::vector<PipelinedSection> sections;
  for (std::size_t s = 0; s < k.b.size(); ++s) {
    sections.push_back({k.b[s].data(), k.a[s].data(), k.scale[s], k.xh[s].data(), k.yh[s].data(),
                        k.Rx, k.Ry});
  }
  std::vector<float> output(x.size());
  SectionsCall call{sections.data(), static_cast<std::uint32_t>(sections.size()), k.applyScale,
                    k.nb, k.na, M, N, x.data(), output.data(), k.p, k.q};
  runSections(target, call);
  k.p = call.inputPosition;
  k.q = call.outputPosition;
  return output;
}

void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual,
                    const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(zq::sameBits(expected[i], actual[i]))
        << what << " [" << i << "]: " << expected[i] << " expected, " << actual[i] << " found";
  }
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PipelinedSections : public testing::TestWithParam<Case> {};

TEST_P(PipelinedSections, GivesEachSectionsKernelCallsBits) {
  const Case& c = GetParam();
  for (const Target& target : builtTargets()) {
    if (!target.runs()) continue;
    SCOPED_TRACE(std::string(target.name));
    Cascade expected = cascadeOf(c), actual = cascadeOf(c);
    std::uint32_t seed = 7;
    for (const std::uint32_t M : c.blocks) {
      SCOPED_TRACE("block of " + std::to_string(M));
      const std::vector<float> x = signalOf(c, M, seed++);
      const std::vector<float> want = inSequence(expected, x, M, c.N);
      const std::vector<float> got = pipelined(target, actual, x, M, c.N);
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

// Blocks of 1, 2, the skew, 7, one just past the fill and drain of 4 and 8
// sections, uneven ones and a long one.
const std::vector<std::uint32_t> streamed = {
    1, 2, kSectionSkew, 7, kSectionSkew * 3 + 1, kSectionSkew * 7 + 1, 100, 333, 4096, 3, 1000};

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
  for (const Target& target : builtTargets()) {
    EXPECT_EQ(pipelinesSections(target, 1, 4, 4096), target.name != "scalar") << target.name;
    EXPECT_FALSE(pipelinesSections(target, 1, 4, kSectionSkew * 3)) << target.name;
    EXPECT_FALSE(pipelinesSections(target, 1, 1, 4096)) << target.name;
  }
}

}  // namespace
