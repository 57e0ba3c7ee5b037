// Every target of the kernels against the scalar one, bit for bit: channel
// lanes with every remainder of channels, sample lanes for the
// channels left over, the fallbacks beyond the fixed stack buffers, start
// positions anywhere in the column, and calls split into blocks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/targets.h"
#include "tests/support/kernel_traits.h"
#include "tests/support/test_support.h"

namespace {

using sft::view;

template <class K>
auto kernelOf(const KernelTable& set) {
  if constexpr (std::is_same_v<K, sft::RRR>) return set.rrr;
  if constexpr (std::is_same_v<K, sft::RRC>) return set.rrc;
  if constexpr (std::is_same_v<K, sft::RCC>) return set.rcc;
  if constexpr (std::is_same_v<K, sft::CRC>) return set.crc;
  if constexpr (std::is_same_v<K, sft::CCC>) return set.ccc;
}

// The targets besides the scalar one that this processor runs.
std::vector<std::string> vectorTargets() {
  std::vector<std::string> names;
  for (const Target& target : builtTargets()) {
    if (target.name != "scalar" && target.runs()) names.emplace_back(target.name);
  }
  return names;
}

template <class K>
using Call = sft::KernelCase<K>;

struct Shape {
  std::uint32_t nb, na, M, N, extraRows;
};

// Random operands of a shape, with NaN, infinities, subnormals and signed
// zeros in every operand, and start positions anywhere in the column.
template <class K>
Call<K> randomCall(sft::ValueSource& source, const Shape& s) {
  using H = typename K::History;
  Call<K> c;
  c.M = s.M;
  c.N = s.N;
  c.Rx = s.nb + source.below(s.extraRows + 1);
  c.Ry = (s.na - 1) + source.below(s.extraRows + 1);
  c.b = source.values<typename K::Coefficient>(s.nb);
  c.a = source.values<typename K::Coefficient>(s.na, 0.3f);
  c.x = source.values<typename K::Sample>(std::size_t{c.M} * c.N);
  c.inputHistory = source.values<H>(std::size_t{c.Rx} * c.N);
  c.outputHistory = source.values<H>(std::size_t{c.Ry} * c.N);
  c.output = source.values<H>(std::size_t{c.M} * c.N);  // overwritten: any bits will do
  c.scale = source.value<typename K::ScaleType>(2.0f);
  c.applyScale = source.below(4) != 0;
  c.p = source.below(c.Rx);
  c.q = c.Ry > 0 ? source.below(c.Ry) : source.below(1000);
  return c;
}

template <class K>
::testing::AssertionResult sameResults(const Call<K>& expected, const Call<K>& actual) {
  if (auto r = sft::bitsEqual(view(expected.output), view(actual.output)); !r)
    return r << " (output)";
  if (auto r = sft::bitsEqual(view(expected.inputHistory), view(actual.inputHistory)); !r) {
    return r << " (input history)";
  }
  if (auto r = sft::bitsEqual(view(expected.outputHistory), view(actual.outputHistory)); !r) {
    return r << " (output history)";
  }
  if (expected.p != actual.p || expected.q != actual.q) {
    return ::testing::AssertionFailure()
           << "positions (" << actual.p << ", " << actual.q << "), expected (" << expected.p << ", "
           << expected.q << ")";
  }
  return ::testing::AssertionSuccess();
}

template <class K>
class EveryTarget : public ::testing::Test {
 protected:
  // Runs the case on the scalar target, on every other one and on the
  // dispatched kernels of numerics/kernels.h, and compares.
  void expectSameEverywhere(const Call<K>& start, const std::string& what) {
    Call<K> expected = start;
    expected.run(kernelOf<K>(runnableTarget("scalar").kernels));
    const KernelTable dispatched{kernelRRR, kernelRRC, kernelRCC, kernelCRC, kernelCCC};
    Call<K> actual = start;
    actual.run(kernelOf<K>(dispatched));
    ASSERT_TRUE(sameResults(expected, actual)) << what << ", dispatched";
    for (const std::string& name : vectorTargets()) {
      actual = start;
      actual.run(kernelOf<K>(runnableTarget(name).kernels));
      ASSERT_TRUE(sameResults(expected, actual)) << what << ", " << name;
    }
  }
};
TYPED_TEST_SUITE(EveryTarget, sft::Kernels);

std::string describe(const Shape& s, int trial) {
  return "trial " + std::to_string(trial) + ": nb " + std::to_string(s.nb) + ", na " +
         std::to_string(s.na) + ", M " + std::to_string(s.M) + ", N " + std::to_string(s.N);
}

// Every channel count up to 20 covers every remainder of the lane widths
// (4 and 8, in groups of 1, 2 or 4 registers); orders up to 12; signals
// shorter and longer than a tile, and a few past a block of sample lanes.
TYPED_TEST(EveryTarget, RandomCasesMatchTheScalarPath) {
  sft::ValueSource source(20240611, 0.04);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t M = trial % 25 == 0 ? 250 + source.below(300) : source.below(70);
    const Shape shape{1 + source.below(12), 1 + source.below(12), M, 1 + source.below(20), 3};
    const Call<TypeParam> start = randomCall<TypeParam>(source, shape);
    this->expectSameEverywhere(start, describe(shape, trial));
    if (this->HasFatalFailure()) return;
  }
}

// Enough channels for the widest groups (up to eight registers of lanes)
// and the narrower ones after them.
TYPED_TEST(EveryTarget, WideGroupsAndWhatFollowsThem) {
  sft::ValueSource source(4242, 0.04);
  int trial = 0;
  for (std::uint32_t N : {32u, 35u, 48u, 64u, 67u, 79u, 96u, 127u}) {
    const Shape shape{1 + source.below(10), 1 + source.below(10), 1 + source.below(80), N, 3};
    const Call<TypeParam> start = randomCall<TypeParam>(source, shape);
    this->expectSameEverywhere(start, describe(shape, trial++));
    if (this->HasFatalFailure()) return;
  }
}

// Full groups over long signals: signals shorter than a lane group of
// samples, ending inside one, at and around 64- and 256-sample tile edges;
// orders whose walk reaches back into the history up to the 64-slot limit;
// groups of every width followed by leftover channels; starts inside and
// beyond the used slots. Specials are rarer in every other case, so that
// long signals are not all NaN after the first one enters the feedback.
TYPED_TEST(EveryTarget, FullGroupsAcrossTileEdges) {
  sft::ValueSource sources[] = {sft::ValueSource(8128, 0.04), sft::ValueSource(8129, 0.002)};
  const Shape shapes[] = {
      {9, 9, 3, 8, 0},     {9, 9, 8, 16, 0},    {9, 9, 13, 64, 0},   {9, 9, 255, 64, 0},
      {9, 9, 256, 64, 0},  {9, 9, 257, 72, 0},  {9, 9, 520, 67, 2},  {2, 3, 263, 24, 0},
      {1, 5, 300, 32, 0},  {17, 1, 270, 40, 0}, {33, 33, 70, 16, 0}, {64, 2, 300, 8, 0},
      {64, 64, 513, 9, 0}, {63, 9, 262, 17, 0}, {12, 12, 777, 96, 3}, {5, 1, 6, 8, 0},
  };
  int trial = 0;
  for (const Shape& shape : shapes) {
    for (sft::ValueSource& source : sources) {
      const Call<TypeParam> start = randomCall<TypeParam>(source, shape);
      this->expectSameEverywhere(start, describe(shape, trial++));
      if (this->HasFatalFailure()) return;
    }
  }
}

// Orders and start positions at and past the lane buffers' slot limit,
// where a group or a channel falls back to the scalar recursion.
TYPED_TEST(EveryTarget, OrdersAroundTheFallbackLimit) {
  sft::ValueSource source(77, 0.04);
  const Shape shapes[] = {
      {64, 65, 40, 17, 0}, {65, 2, 40, 9, 0},  {2, 66, 40, 9, 0},  {70, 70, 300, 3, 0},
      {3, 3, 30, 13, 80},  {1, 1, 30, 20, 70}, {63, 1, 280, 5, 4}, {66, 1, 50, 2, 0},
  };
  int trial = 0;
  for (const Shape& shape : shapes) {
    for (int repeat = 0; repeat < 4; ++repeat, ++trial) {
      const Call<TypeParam> start = randomCall<TypeParam>(source, shape);
      this->expectSameEverywhere(start, describe(shape, trial));
      if (this->HasFatalFailure()) return;
    }
  }
}

// No samples: positions and histories as they were. No channels: both
// positions 0 and nothing touched.
TYPED_TEST(EveryTarget, EmptyCalls) {
  sft::ValueSource source(3, 0.04);
  const Shape shapes[] = {{4, 5, 0, 9, 2}, {9, 9, 0, 16, 0}, {4, 5, 20, 0, 2}};
  int trial = 0;
  for (const Shape& shape : shapes) {
    const Call<TypeParam> start = randomCall<TypeParam>(source, shape);
    this->expectSameEverywhere(start, describe(shape, trial++));
  }
}

// A call cut into two calls, on a vector target, continues exactly
// as the scalar path does in one call: histories, positions and the newest
// output carried across.
TYPED_TEST(EveryTarget, BlocksOnVectorPathsJoinToOneScalarCall) {
  using K = TypeParam;
  sft::ValueSource source(515, 0.04);
  for (const std::string& name : vectorTargets()) {
    const KernelTable lanes = runnableTarget(name).kernels;
    for (int trial = 0; trial < 40; ++trial) {
      const Shape shape{1 + source.below(10), 1 + source.below(10), 1 + source.below(90),
                        1 + source.below(20), 2};
      const Call<K> start = randomCall<K>(source, shape);
      Call<K> whole = start;
      whole.run(kernelOf<K>(runnableTarget("scalar").kernels));

      const std::uint32_t split = source.below(start.M + 1);
      Call<K> blocks = start;
      std::vector<typename K::History> joined(start.output.size());
      for (const auto& [first, length] :
           {std::pair{0u, split}, std::pair{split, start.M - split}}) {
        Call<K> part = blocks;
        part.M = length;
        part.x.clear();
        for (std::uint32_t c = 0; c < start.N; ++c) {
          for (std::uint32_t n = 0; n < length; ++n)
            part.x.push_back(start.x[c * start.M + first + n]);
        }
        part.output.assign(std::size_t{length} * start.N, {});
        part.run(kernelOf<K>(lanes));
        for (std::uint32_t c = 0; c < start.N; ++c) {
          for (std::uint32_t n = 0; n < length; ++n) {
            joined[c * start.M + first + n] = part.output[c * length + n];
          }
        }
        blocks.inputHistory = part.inputHistory;
        blocks.outputHistory = part.outputHistory;
        blocks.p = part.p;
        blocks.q = part.q;
      }
      blocks.output = joined;
      ASSERT_TRUE(sameResults(whole, blocks))
          << describe(shape, trial) << ", split after " << split << ", " << name;
    }
  }
}

TEST(Targets, ScalarLastAndTheDispatchedOneIsTheFirstThatRuns) {
  const auto built = builtTargets();
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.back().name, "scalar");
  EXPECT_TRUE(built.back().runs());
  // The dispatcher takes the first one the processor runs, in the table's
  // order of priority: the widest.
  const Target* first = nullptr;
  for (const Target& target : built) {
    if (target.runs()) {
      first = &target;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(&dispatchedTarget(), first);
  EXPECT_TRUE(targetRuns(dispatchedTarget().name));
}

TEST(Targets, AnUnknownOrUnrunnableNameIsAnError) {
  for (const char* name : {"", "sve", "AVX2", "scalar ", "avx512"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(targetRuns(name));
    EXPECT_THROW(runnableTarget(name), std::invalid_argument);
  }
  for (const Target& target : builtTargets()) {
    SCOPED_TRACE(std::string(target.name));
    EXPECT_EQ(targetRuns(target.name), target.runs());
    if (target.runs()) {
      EXPECT_EQ(&runnableTarget(target.name), &target);
    } else {
      EXPECT_THROW(runnableTarget(target.name), std::invalid_argument);
    }
  }
}

}  // namespace
