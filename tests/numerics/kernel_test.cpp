// The kernels called directly on plain buffers: an independent sequence
// model for every kernel, the properties the recursion must keep, and the
// worked examples with their exact bits.
#include <gtest/gtest.h>

#include <limits>

#include "host/zq_call.h"
#include "numerics/kernels.h"
#include "tests/support/kernel_traits.h"
#include "tests/support/test_support.h"

namespace {

using sft::bitsEqual;
using sft::view;
// Runs the kernel types on buffers filled here and compares the outcome bit for bit with a result
// reached another way. A case is copied before the run, because the kernel updates histories and
// positions in place; the copy then goes through sequenceModel or serves as the earlier state. The
// block test sets one call against two shorter ones that hand histories and positions on. The
// worked examples take their scale from the front functions first, and the closing tests look at
// those functions alone, with the host operations they count.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// --- An independent model: the signal as one sequence with its past -------

template <class H>
H asHistory(float x) {
  if constexpr (std::is_same_v<H, float>) return x;
  else return promote(x);
}
template <class H>
H asHistory(ComplexSingle x) {
  return x;
}
template <class C, class H>
H product(C c, H v) {
  // A real coefficient meeting a complex value is promoted and goes through the full complex
  // product. This shows in the bits: 1 times (3, -0) has the imaginary part 1 * -0 + 0 * 3, which
  // is +0, and the promoted zero times an infinity brings in a NaN.
  if constexpr (std::is_same_v<H, float>) return v * c;
  else if constexpr (std::is_same_v<C, float>) return multiply(promote(c), v);
  else return multiply(c, v);
}
inline float plus(float x, float y) { return x + y; }
inline ComplexSingle plus(ComplexSingle x, ComplexSingle y) { return add(x, y); }
inline float minus(float x, float y) { return x - y; }
inline ComplexSingle minus(ComplexSingle x, ComplexSingle y) { return subtract(x, y); }
inline float applied(float s, float t) { return t * s; }
// A real scale multiplies the two parts separately, unlike a real coefficient in product: (2, +0)
// times -0.5 gives (-1, -0), where the full product would end in +0.
inline ComplexSingle applied(float s, ComplexSingle t) { return scaleReal(t, s); }
inline ComplexSingle applied(ComplexSingle s, ComplexSingle t) { return multiply(s, t); }

// Maps a slot below zero back into the ring. In C++ the remainder of a negative number is not
// positive, so length is added before the second remainder: slot -1 of 3 gives -1, then 2. The
// slot must be signed, or p0 - k would wrap modulo 2^32 first, and length must not be 0.
std::uint32_t wrap(std::int64_t slot, std::uint32_t length) {
  return static_cast<std::uint32_t>(((slot % length) + length) % length);
}

// Filters with x[n−k] and y[n−k] read from linear sequences that begin with
// the past the histories hold, then writes the histories back: no circular
// walk to get wrong the same way twice.
template <class K>
void sequenceModel(std::vector<typename K::History>& output,
                   std::vector<typename K::History>& inputHistory,
                   std::vector<typename K::History>& outputHistory,
                   const std::vector<typename K::Coefficient>& b,
                   const std::vector<typename K::Coefficient>& a,
                   const std::vector<typename K::Sample>& x, typename K::ScaleType scale,
                   bool applyScale, std::uint32_t& p, std::uint32_t& q, std::uint32_t M,
                   std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  using H = typename K::History;
  const auto nb = static_cast<std::uint32_t>(b.size());
  const auto na = static_cast<std::uint32_t>(a.size());
  // Every channel starts from the same slots, while p and q are overwritten at the end of each
  // channel, so the start values are kept apart.
  const std::uint32_t p0 = p, q0 = q;
  for (std::uint32_t c = 0; c < N; ++c) {
    // The past comes first and sample n follows at index nb - 1 + n, so x[n - k] is a plain step
    // back. This needs nb and na of at least 1.
    std::vector<H> xs(nb - 1 + M), ys(na - 1 + M);
    // Slot p0 - 1 holds the newest old sample. With nb = 3 and p0 = 0, slot 2 goes to xs[1] and
    // slot 1 to xs[0]; slot 0 is left out, as the first new sample replaces it.
    for (std::uint32_t k = 1; k < nb; ++k) xs[nb - 1 - k] = inputHistory[c * Rx + wrap(std::int64_t{p0} - k, nb)];
    // The output ring has na - 1 slots, and its oldest output sits in slot q0 itself. With na = 1
    // the loop does not run, so wrap never gets a zero length.
    for (std::uint32_t k = 1; k < na; ++k) ys[na - 1 - k] = outputHistory[c * Ry + wrap(std::int64_t{q0} - k, na - 1)];
    for (std::uint32_t n = 0; n < M; ++n) {
      xs[nb - 1 + n] = asHistory<H>(x[c * M + n]);
      // The sum starts from the first product and not from zero, since +0 plus -0 would lose the
      // sign. Terms then follow in rising k, numerator before feedback: additions round, so
      // another order could give other bits.
      H sum = product(b[0], xs[nb - 1 + n]);
      for (std::uint32_t k = 1; k < nb; ++k) sum = plus(sum, product(b[k], xs[nb - 1 + n - k]));
      for (std::uint32_t k = 1; k < na; ++k) sum = minus(sum, product(a[k], ys[na - 1 + n - k]));
      // The scaled value is what is stored and fed back, so later samples subtract a[k] times the
      // output after scaling.
      ys[na - 1 + n] = output[c * M + n] = applyScale ? applied(scale, sum) : sum;
    }
    // An empty call changes nothing. Without this, the write back would read xs at nb - 1 + 0 -
    // nb, before its first element.
    if (M == 0) continue;
    p = (p0 + M) % nb;
    // All nb slots are rewritten, newest at p - 1 and oldest at p. After a call shorter than nb,
    // some slots simply get back the value they held. Rows from nb up to Rx are not touched.
    for (std::uint32_t k = 1; k <= nb; ++k) inputHistory[c * Rx + wrap(std::int64_t{p} - k, nb)] = xs[nb - 1 + M - k];
    // Without feedback there is no ring to move in, so q keeps the value it came with.
    if (na > 1) {
      q = (q0 + M) % (na - 1);
      for (std::uint32_t k = 1; k < na; ++k) outputHistory[c * Ry + wrap(std::int64_t{q} - k, na - 1)] = ys[na - 1 + M - k];
    }
  }
}

// --- Properties of every kernel ---------------------------------------------

// Random operands with in-range start positions.
template <class K>
sft::KernelCase<K> randomCase(sft::ValueSource& source, std::uint32_t maxSamples) {
  using H = typename K::History;
  sft::KernelCase<K> c;
  const std::uint32_t nb = 1 + source.below(7), na = 1 + source.below(7);
  c.M = source.below(maxSamples + 1);
  c.N = 1 + source.below(4);
  // Columns may be longer than the slots in use. The model never writes those spare rows, so a
  // kernel that changes them is caught by the history comparison.
  c.Rx = nb + source.below(3);
  c.Ry = (na - 1) + source.below(3);
  c.b = source.values<typename K::Coefficient>(nb);
  c.a = source.values<typename K::Coefficient>(na, 0.4f);
  c.x = source.values<typename K::Sample>(std::size_t{c.M} * c.N);
  c.inputHistory = source.values<H>(std::size_t{c.Rx} * c.N);
  c.outputHistory = source.values<H>(std::size_t{c.Ry} * c.N);
  c.output.assign(std::size_t{c.M} * c.N, H{});
  // The scale is drawn on its own instead of from a[0], which the model never reads.
  c.scale = source.value<typename K::ScaleType>(2.0f);
  c.applyScale = source.below(4) != 0;
  c.p = source.below(nb);
  // With na = 1 no output slot is in use, so q need not fit a ring and has to come back unchanged.
  c.q = na > 1 ? source.below(na - 1) : source.below(1000);
  return c;
}

template <class K>
class EveryKernel : public ::testing::Test {};
TYPED_TEST_SUITE(EveryKernel, sft::Kernels);

// A real value in any element type.
template <class T>
T real(float v) {
  if constexpr (std::is_same_v<T, float>) return v;
  else return T{v, 0.0f};
}

TYPED_TEST(EveryKernel, MatchesTheSequenceModel) {
  sft::ValueSource source(1234);
  for (int trial = 0; trial < 400; ++trial) {
    auto kernel = randomCase<TypeParam>(source, 24);
    auto model = kernel;
    kernel.run();
    sequenceModel<TypeParam>(model.output, model.inputHistory, model.outputHistory, model.b,
                             model.a, model.x, model.scale, model.applyScale, model.p, model.q,
                             model.M, model.N, model.Rx, model.Ry);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ": nb " << kernel.b.size() << ", na "
                                      << kernel.a.size() << ", M " << kernel.M << ", N " << kernel.N);
    ASSERT_TRUE(bitsEqual(view(model.output), view(kernel.output)));
    ASSERT_TRUE(bitsEqual(view(model.inputHistory), view(kernel.inputHistory)));
    ASSERT_TRUE(bitsEqual(view(model.outputHistory), view(kernel.outputHistory)));
    ASSERT_EQ(model.p, kernel.p);
    ASSERT_EQ(model.q, kernel.q);
  }
}

// First-order sections and biquads keep their two newest outputs in
// registers over whole stretches of samples and write the slots at the end;
// short numerators are formed as the feedback asks for them, and two or
// three channels of a real call go side by side: every start slot of both
// histories, lengths around the 256-sample stretches, one channel, two and
// three, and channels left beside lane groups.
TYPED_TEST(EveryKernel, LowOrdersOverLongSignalsMatchTheSequenceModel) {
  sft::ValueSource source(77);
  for (const std::uint32_t na : {2u, 3u}) {
    for (const std::uint32_t nb : {1u, 2u, 3u, 5u}) {
      for (const std::uint32_t M : {1u, 2u, 3u, 255u, 256u, 257u, 1000u}) {
        for (const std::uint32_t N : {1u, 2u, 3u, 11u}) {
          for (std::uint32_t p = 0; p < nb; ++p) {
            for (std::uint32_t q = 0; q < na - 1; ++q) {
              // A maximum of 0 samples is enough here, as the case is drawn for its scale; sizes,
              // operands and positions are replaced below.
              auto kernel = randomCase<TypeParam>(source, 0);
              kernel.M = M;
              kernel.N = N;
              // No spare rows, so the columns of neighbouring channels touch and a write past one
              // lands in the next.
              kernel.Rx = nb;
              kernel.Ry = na - 1;
              kernel.b = source.values<typename TypeParam::Coefficient>(nb);
              kernel.a = source.values<typename TypeParam::Coefficient>(na, 0.4f);
              kernel.x = source.values<typename TypeParam::Sample>(std::size_t{M} * N);
              kernel.inputHistory = source.values<typename TypeParam::History>(std::size_t{nb} * N);
              kernel.outputHistory =
                  source.values<typename TypeParam::History>(std::size_t{na - 1} * N);
              kernel.output.assign(std::size_t{M} * N, typename TypeParam::History{});
              kernel.p = p;
              kernel.q = q;
              // Parity alternates scaled and unscaled calls over neighbouring starts: with M = 256
              // and p = 0, q = 0 is scaled and q = 1 is not.
              kernel.applyScale = (M + p + q) % 2 == 0;
              auto model = kernel;
              kernel.run();
              sequenceModel<TypeParam>(model.output, model.inputHistory, model.outputHistory,
                                       model.b, model.a, model.x, model.scale, model.applyScale,
                                       model.p, model.q, model.M, model.N, model.Rx, model.Ry);
              SCOPED_TRACE(::testing::Message()
                           << "na " << na << ", nb " << nb << ", M " << M << ", N " << N << ", p "
                           << p << ", q " << q << ", scale " << model.applyScale);
              ASSERT_TRUE(bitsEqual(view(model.output), view(kernel.output)));
              ASSERT_TRUE(bitsEqual(view(model.inputHistory), view(kernel.inputHistory)));
              ASSERT_TRUE(bitsEqual(view(model.outputHistory), view(kernel.outputHistory)));
              ASSERT_EQ(model.p, kernel.p);
              ASSERT_EQ(model.q, kernel.q);
            }
          }
        }
      }
    }
  }
}

// Calls that continue each other give the one-call result, at every split.
TYPED_TEST(EveryKernel, BlocksContinueExactly) {
  using H = typename TypeParam::History;
  using S = typename TypeParam::Sample;
  sft::ValueSource source(99, 0.0);
  for (int trial = 0; trial < 40; ++trial) {
    auto whole = randomCase<TypeParam>(source, 30);
    // Channels lie one after another in x, so a cut in time is a single cut of the buffer for one
    // channel only; the resizes keep the first channel.
    whole.N = 1;
    whole.x.resize(whole.M);
    whole.output.resize(whole.M);
    whole.inputHistory.resize(whole.Rx);
    whole.outputHistory.resize(whole.Ry);
    const auto start = whole;
    whole.run();
    // Splits 0 and M make one of the two calls empty, and that call must leave the carried state
    // as it is.
    for (std::uint32_t split = 0; split <= start.M; ++split) {
      auto blocks = start;
      std::vector<H> joined;
      std::uint32_t offset = 0;
      for (std::uint32_t length : {split, start.M - split}) {
        std::vector<S> x(start.x.begin() + offset, start.x.begin() + offset + length);
        std::vector<H> out(length);
        TypeParam::run(out, blocks.inputHistory, blocks.outputHistory, blocks.b, blocks.a, x,
                       blocks.scale, blocks.applyScale, blocks.p, blocks.q, length, 1, blocks.Rx,
                       blocks.Ry);
        joined.insert(joined.end(), out.begin(), out.end());
        offset += length;
      }
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", split after " << split);
      ASSERT_TRUE(bitsEqual(view(whole.output), view(joined)));
      ASSERT_TRUE(bitsEqual(view(whole.inputHistory), view(blocks.inputHistory)));
      ASSERT_TRUE(bitsEqual(view(whole.outputHistory), view(blocks.outputHistory)));
      ASSERT_EQ(whole.p, blocks.p);
      ASSERT_EQ(whole.q, blocks.q);
    }
  }
}

TYPED_TEST(EveryKernel, NoChannelsSetsBothPositionsToZeroAndTouchesNothing) {
  sft::ValueSource source(5);
  auto kernel = randomCase<TypeParam>(source, 5);
  kernel.p = 2;
  kernel.q = 77;
  const auto before = kernel;
  kernel.N = 0;
  kernel.run();
  EXPECT_EQ(kernel.p, 0u);
  EXPECT_EQ(kernel.q, 0u);
  EXPECT_TRUE(bitsEqual(view(before.output), view(kernel.output)));
  EXPECT_TRUE(bitsEqual(view(before.inputHistory), view(kernel.inputHistory)));
  EXPECT_TRUE(bitsEqual(view(before.outputHistory), view(kernel.outputHistory)));
}

// Unlike a call with no channels, one with M = 0 must not reset the positions.
TYPED_TEST(EveryKernel, NoSamplesKeepsPositionsAndHistories) {
  sft::ValueSource source(6);
  auto kernel = randomCase<TypeParam>(source, 5);
  kernel.M = 0;
  kernel.x.clear();
  kernel.output.clear();
  const auto before = kernel;
  kernel.run();
  EXPECT_EQ(kernel.p, before.p);
  EXPECT_EQ(kernel.q, before.q);
  EXPECT_TRUE(bitsEqual(view(before.inputHistory), view(kernel.inputHistory)));
  EXPECT_TRUE(bitsEqual(view(before.outputHistory), view(kernel.outputHistory)));
}

// A start position beyond the used slots but inside the column: the first
// sample uses that slot, reads the slots below it, and the position is 0
// afterwards. Rows beyond the used ones are otherwise never touched.
TYPED_TEST(EveryKernel, StartPositionsBeyondTheUsedSlots) {
  using H = typename TypeParam::History;
  using C = typename TypeParam::Coefficient;
  using S = typename TypeParam::Sample;
  // Powers of ten as coefficients and slot numbers as history values let the sum tell which slots
  // were read: 237 is sample 7, then slot 3, then slot 2.
  const std::vector<C> b = {real<C>(1), real<C>(10), real<C>(100)};
  const std::vector<C> a = {real<C>(1), real<C>(0.5f), real<C>(0.25f)};
  std::vector<H> inputHistory, outputHistory;
  for (float v : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) inputHistory.push_back(real<H>(v));
  for (float v : {7.0f, 9.0f, -11.0f, 13.0f, 17.0f}) outputHistory.push_back(real<H>(v));
  const std::vector<S> x = {real<S>(7), real<S>(8)};
  std::vector<H> output(2);
  std::uint32_t p = 4, q = 4;
  TypeParam::run(output, inputHistory, outputHistory, b, a, x, {}, false, p, q, 2, 1, 6, 5);
  // Sample 7 goes to slot 4 and reads slots 3 and 2: 7 + 30 + 200; sample 8
  // goes to slot 0 and reads slots 2 and 1. The output history is read from
  // slot 4 down (slots 3, 2), then from slot 0 (slots 1, 0).
  const float y0 = 237.0f - 0.5f * 13.0f - 0.25f * -11.0f;
  // Sample 8 reads neither sample 7 nor y0, as slot 4 lies outside the ring that slot 0 wraps in.
  // The results are y0 = 233.25 and y1 = 121.75.
  const float y1 = 128.0f - 0.5f * 9.0f - 0.25f * 7.0f;
  std::vector<H> expectedInput, expectedOutput;
  for (float v : {8.0f, 1.0f, 2.0f, 3.0f, 7.0f, 5.0f}) expectedInput.push_back(real<H>(v));
  for (float v : {y1, 9.0f, -11.0f, 13.0f, y0}) expectedOutput.push_back(real<H>(v));
  EXPECT_TRUE(bitsEqual(view(std::vector<H>{real<H>(y0), real<H>(y1)}), view(output)));
  EXPECT_EQ(p, 1u);
  EXPECT_EQ(q, 1u);
  EXPECT_TRUE(bitsEqual(view(expectedInput), view(inputHistory)));
  EXPECT_TRUE(bitsEqual(view(expectedOutput), view(outputHistory)));
}

// --- Worked examples, one sample or a few, with their exact bits ----------

// One call of any kernel on single-channel buffers.
template <class K>
struct Example {
  const char* name;
  std::vector<typename K::Coefficient> b, a;
  std::vector<typename K::Sample> x;
  // Left empty, a history means zeros in exactly the used slots; when given, its size also sets
  // the column length.
  std::vector<typename K::History> inputHistory, outputHistory;
  std::uint32_t p, q;
  std::vector<typename K::History> expected;
};

// The scale as the front makes it, so applyScale follows a[0].
inline RealScale frontFor(float a0) {
  zq::CallScope call;
  return realFront(a0);
}
inline ComplexScale frontFor(ComplexSingle a0) {
  zq::CallScope call;
  return complexFront(a0);
}

template <class K>
void runExamples(std::initializer_list<Example<K>> examples) {
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    auto inputHistory = e.inputHistory, outputHistory = e.outputHistory;
    const auto nb = static_cast<std::uint32_t>(e.b.size()), na = static_cast<std::uint32_t>(e.a.size());
    if (inputHistory.empty()) inputHistory.assign(nb, {});
    if (outputHistory.empty()) outputHistory.assign(na > 1 ? na - 1 : 0, {});
    std::vector<typename K::History> output(e.x.size());
    const auto front = frontFor(e.a[0]);
    std::uint32_t p = e.p, q = e.q;
    K::run(output, inputHistory, outputHistory, e.b, e.a, e.x, front.scale, front.applyScale, p, q,
           static_cast<std::uint32_t>(e.x.size()), 1, static_cast<std::uint32_t>(inputHistory.size()),
           static_cast<std::uint32_t>(outputHistory.size()));
    EXPECT_TRUE(bitsEqual(view(e.expected), view(output)));
  }
}

TEST(KernelRRR, Examples) {
  const float third = 1.0f / 3.0f;
  // A row gives the name, b, a, x, input history, output history, p, q and the expected outputs.
  // In the row on scaled feedback, a = {2, -1} makes the scale 0.5: the sample 1 becomes 0.5, then
  // (0 + 0.5) * 0.5 = 0.25, then 0.125.
  runExamples<sft::RRR>({
      // 5 times the binary32 reciprocal of 3, not the rounded quotient 5/3.
      {"scale is a reciprocal", {5}, {3}, {1}, {}, {}, 0, 0, {5.0f * third}},
      {"a0 = +0 gives infinite scale", {1}, {0.0f}, {2, 0, -1}, {}, {}, 0, 0, {inf, nan, -inf}},
      {"a0 = -0", {1}, {-0.0f}, {2}, {}, {}, 0, 0, {-inf}},
      {"a0 NaN", {1}, {nan}, {2, 3}, {}, {}, 0, 0, {nan, nan}},
      {"a0 = -1 still scales", {1}, {-1}, {0.0f}, {}, {}, 0, 0, {-0.0f}},
      {"a NaN sample spreads through the feedback", {1}, {1, 0}, {1, nan, 1, 1}, {}, {}, 0, 0,
       {1, nan, nan, nan}},
      {"nb = 1 overwrites slot 0", {2}, {1}, {1, 2, 3}, {}, {}, 0, 0, {2, 4, 6}},
      {"feedback reads the scaled outputs", {1}, {2, -1}, {1, 0, 0}, {}, {}, 0, 0, {0.5f, 0.25f, 0.125f}},
      // (1 + 2^-12)^2 rounds to 1 + 2^-11, so the sum is +0; a fused
      // multiply-add would keep the 2^-24 that rounding drops.
      {"each product is rounded before its sum", {-1.0f, 1.0f + 0x1p-12f}, {1},
       {1.0f + 0x1p-11f}, {0, 1.0f + 0x1p-12f}, {}, 0, 0, {0.0f}},
      {"subnormals are kept", {0x1p-10f}, {1}, {0x1p-130f}, {}, {}, 0, 0, {0x1p-140f}},
  });
}

TEST(KernelRRC, Examples) {
  const float third = 1.0f / 3.0f;
  using H = ComplexSingle;
  // In the row about stored samples, p = 0 overwrites slot 0 before it is read, so its 5 never
  // appears; the first output reads (0, 7) from slot 1 and gives (1, 7).
  runExamples<sft::RRC>({
      {"negative coefficient and sample", {-1}, {1}, {-2}, {}, {}, 0, 0, {{2.0f, -0.0f}}},
      {"negative zero sample", {1}, {1}, {-0.0f}, {}, {}, 0, 0, {{-0.0f, 0.0f}}},
      {"infinite sample", {1}, {1}, {inf}, {}, {}, 0, 0, {{inf, nan}}},
      {"infinite coefficient", {inf}, {1}, {1}, {}, {}, 0, 0, {{inf, nan}}},
      {"infinite scale meets the zero imaginary part", {1}, {0.0f}, {2}, {}, {}, 0, 0, {{inf, nan}}},
      {"scale is a reciprocal", {5}, {3}, {1}, {}, {}, 0, 0, {{5.0f * third, 0.0f}}},
      {"stored samples replace the slot's imaginary part", {1, 1}, {1}, {1, 1, 1},
       {H{0, 5}, H{0, 7}}, {}, 0, 0, {{1, 7}, {2, 0}, {2, 0}}},
      {"imaginary output history feeds back", {1}, {1, -0.5f}, {1, 0, 0}, {}, {H{0, 2}}, 0, 0,
       {{1, 1}, {0.5f, 0.5f}, {0.25f, 0.25f}}},
      {"NaN history spreads although a[1] is 0", {1}, {1, 0}, {1, 2}, {}, {H{nan, 0}}, 0, 0,
       {{nan, nan}, {nan, nan}}},
  });
}

// The infinite sample gives 1 * 1 - 0 * inf, a NaN, as its real part and 1 * inf + 0 * 1 as its
// imaginary part.
TEST(KernelRCC, Examples) {
  runExamples<sft::RCC>({
      {"infinite imaginary sample", {1}, {1}, {{1.0f, inf}}, {}, {}, 0, 0, {{nan, inf}}},
      {"the promoted zero turns -0 into +0", {1}, {1}, {{3.0f, -0.0f}}, {}, {}, 0, 0, {{3.0f, 0.0f}}},
      {"scaled parts", {1}, {-2}, {{2.0f, -0.0f}}, {}, {}, 0, 0, {{-1.0f, -0.0f}}},
  });
}

TEST(KernelCRC, Examples) {
  using H = ComplexSingle;
  // With p = 5 the first sample reads slots 4 and 3, 7 + 40 + 300 = 347; the second goes to slot 0
  // and reads slots 2 and 1, 8 + 20 + 100 = 128. With q = 1, slot 0 holds the newer output: 1 -
  // 0.5 * 7 - 0.25 * 9 = -4.75.
  runExamples<sft::CRC>({
      {"infinite real coefficient", {{inf, 0}}, {{1, 0}}, {1}, {}, {}, 0, 0, {{inf, nan}}},
      {"infinite imaginary coefficient", {{0, inf}}, {{1, 0}}, {1}, {}, {}, 0, 0, {{nan, inf}}},
      {"negative zero sample", {{1, 0}}, {{1, 0}}, {-0.0f}, {}, {}, 0, 0, {{-0.0f, 0.0f}}},
      {"negative coefficient and sample", {{-1, 0}}, {{1, 0}}, {-2}, {}, {}, 0, 0, {{2.0f, -0.0f}}},
      {"real-valued complex scale meets an infinity", {{2, 0}}, {{2, 0}}, {3.0e38f}, {}, {}, 0, 0,
       {{inf, nan}}},
      {"start beyond the used input slots", {{1, 0}, {10, 0}, {100, 0}}, {{1, 0}}, {7, 8},
       {H{0, 0}, H{1, 0}, H{2, 0}, H{3, 0}, H{4, 0}, H{5, 0}}, {}, 5, 0, {{347, 0}, {128, 0}}},
      {"output history read from slot 0, then 1", {{1, 0}}, {{1, 0}, {0.5f, 0}, {0.25f, 0}}, {1},
       {}, {H{7, 0}, H{9, 0}}, 0, 1, {{-4.75f, 0}}},
      {"zero a0 makes everything NaN", {{1, 0}}, {{0, 0}, {0.5f, 0}}, {1, 2}, {}, {}, 0, 0,
       {{nan, nan}, {nan, nan}}},
      {"a0 = (1, -0) skips the scale", {{1, 0}}, {{1, -0.0f}}, {-0.0f}, {}, {}, 0, 0, {{-0.0f, 0.0f}}},
      {"a0 = (1, 1) scales by (0.5, -0.5)", {{1, 0}}, {{1, 1}}, {2}, {}, {}, 0, 0, {{1, -1}}},
  });
}

// In the signed zero row the sum is (1, -0) and the scale (0.5, 0): the imaginary part 1 * 0 + -0
// * 0.5 is +0, where scaling each part alone would leave -0.
TEST(KernelCCC, Examples) {
  runExamples<sft::CCC>({
      {"signed zero from the full scale product", {{1, -0.0f}}, {{2, 0}}, {{1.0f, -0.0f}}, {}, {}, 0,
       0, {{0.5f, 0.0f}}},
      {"real-valued complex scale meets an infinity", {{2, 0}}, {{2, 0}}, {{3.0e38f, 0}}, {}, {}, 0,
       0, {{inf, nan}}},
      {"NaN coefficient part spoils both parts", {{1, nan}}, {{1, 0}}, {{1, 1}}, {}, {}, 0, 0,
       {{nan, nan}}},
  });
}

struct RealFrontCase {
  float a0;
  float scale;
  bool applyScale;
};

TEST(RealFront, ScaleAndWhetherToApplyIt) {
  // A scale is applied unless a0 equals 1. The reciprocal of 2^-130 overflows binary32, so that
  // subnormal a0 gets an infinite scale just as +0 does.
  const RealFrontCase cases[] = {
      {1.0f, 1.0f, false}, {-1.0f, -1.0f, true}, {3.0f, 1.0f / 3.0f, true},
      {0.0f, inf, true},   {nan, nan, true},     {0x1p-130f, inf, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a0);
    zq::CallScope call;
    const RealScale front = realFront(c.a0);
    EXPECT_TRUE(sft::sameBits(c.scale, front.scale));
    EXPECT_EQ(c.applyScale, front.applyScale);
    EXPECT_EQ(call.stats().hostOperations, 1u);  // the NaN test, every time
  }
}

struct ComplexFrontCase {
  ComplexSingle a0;
  ComplexSingle scale;
  bool applyScale;
  // Expected host operations: 1 when a0 is real, nonzero and not NaN, infinity included, and 0 in
  // the other rows.
  std::uint64_t nanTests;
};

TEST(ComplexFront, ScaleAndWhetherToApplyIt) {
  // A negative zero imaginary part still compares equal to zero, so (1, -0) skips the scale, while
  // (-1, 0) needs one, whose imaginary part is -0.
  const ComplexFrontCase cases[] = {
      {{1, 0}, {1, 0}, false, 1},       {{1, -0.0f}, {1, 0}, false, 1},
      {{2, 0}, {0.5f, 0}, true, 1},     {{-1, 0}, {-1, -0.0f}, true, 1},
      {{0, 1}, {0, -1}, true, 0},       {{1, 1}, {0.5f, -0.5f}, true, 0},
      {{0, 0}, {nan, nan}, true, 0},    {{-0.0f, -0.0f}, {nan, nan}, true, 0},
      {{nan, 0}, {nan, nan}, true, 0},  {{inf, 0}, {0, 0}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "a0 = (" << c.a0.re << ", " << c.a0.im << ")");
    zq::CallScope call;
    const ComplexScale front = complexFront(c.a0);
    EXPECT_TRUE(sft::sameBits(c.scale.re, front.scale.re));
    EXPECT_TRUE(sft::sameBits(c.scale.im, front.scale.im));
    EXPECT_EQ(c.applyScale, front.applyScale);
    EXPECT_EQ(call.stats().hostOperations, c.nanTests);
  }
}

}  // namespace
