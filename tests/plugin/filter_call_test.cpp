// Whole filter calls through the loader, as a host makes them: positions,
// kernel selection, shapes, state carried between calls, untouched data,
// inputs read in place from read-only memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "numerics/kernels.h"
#include "tests/support/kernel_traits.h"
#include "tests/support/test_support.h"

namespace {

using sft::bitsEqual;
using sft::FilterInputs;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// M samples by N channels, with nb and na coefficients. Rx and Ry are the rows of the two
// histories and may exceed the nb and na - 1 slots that a filter uses; the extra rows must come
// back unchanged.
struct Shape {
  std::uint32_t nb, na, M, N, Rx, Ry;
};

// Which of b, a, x, input history and output history are complex.
struct Complexity {
  // The field order matters: tests fill this struct positionally, and the 32-mask loops map bit 0
  // to b and on up to bit 4 for outputHistory.
  bool b, a, x, inputHistory, outputHistory;
  bool any() const { return b || a || x || inputHistory || outputHistory; }
};

// Takes its values from the shared source and so advances it; the order of calls decides which
// values each array gets.
zq::ArrayPtr randomArray(sft::ValueSource& source, bool complex, std::uint64_t rows,
                         std::uint64_t columns, float magnitude = 1.0f) {
  const std::size_t count = rows * columns;
  if (complex) return sft::complexSingle(source.values<ComplexSingle>(count, magnitude), {rows, columns});
  return sft::single(source.values<float>(count, magnitude), {rows, columns});
}

// One source feeds b, a, signal and both histories in that order, so the same seed, shape,
// complexity and specials rebuild the same inputs. Changing one size or complex flag also shifts
// the values of the arrays drawn after it.
FilterInputs randomInputs(std::uint32_t seed, Shape s, Complexity c, double p = 0, double q = 0,
                          double specials = 0.02) {
  sft::ValueSource source(seed, specials);
  FilterInputs in;
  in.b = randomArray(source, c.b, s.nb, 1);
  in.a = randomArray(source, c.a, s.na, 1, 0.4f);
  if (c.a) {
    // Keep a[0] away from zero so the outputs stay mostly finite.
    auto re = in.a->real<float>();
    // Only the real part is fixed. The imaginary part keeps its drawn value, so the complex front
    // still gets a complex a[0].
    re[0] = 1.5f;
  } else {
    in.a->real<float>()[0] = 1.5f;
  }
  in.signal = randomArray(source, c.x, s.M, s.N);
  in.inputHistory = randomArray(source, c.inputHistory, s.Rx, s.N);
  in.outputHistory = randomArray(source, c.outputHistory, s.Ry, s.N);
  in.inputPosition = sft::scalar(p);
  in.outputPosition = sft::scalar(q);
  return in;
}

// One call; checks that it left its inputs alone and the host's books balanced.
zq::CallResult call(const FilterInputs& in) {
  // The copy must be taken before the call, since it is the only record of what the inputs held.
  const FilterInputs before = in.clone();
  zq::CallResult result = sft::callFilter(in);
  const auto was = before.handles();
  const auto is = in.handles();
  for (std::size_t i = 0; i < was.size(); ++i) {
    EXPECT_TRUE(sft::sameArray(zq::Array::of(was[i]), zq::Array::of(is[i]))) << "input " << i << " changed";
  }
  EXPECT_TRUE(result.stats.balanced());
  // Non-fatal expectations are used throughout because a function that returns a value cannot
  // contain a fatal gtest assertion.
  EXPECT_EQ(result.outputs.size(), 5u);
  return result;
}

// The value an output position holds, as it was returned.
double positionValue(const zq::Array& scalar) {
  // Class, size and realness are checked here so that every test reading a position also checks
  // the form in which it was returned.
  EXPECT_EQ(scalar.classId(), zqDoubleClass);
  EXPECT_EQ(scalar.elementCount(), 1u);
  EXPECT_FALSE(scalar.isComplex());
  return scalar.real<double>()[0];
}

// --- Positions ---------------------------------------------------------------

struct PositionCase {
  // The double handed to the plug-in, and in slot the unsigned 32-bit position it must turn into,
  // counted from zero.
  double given;
  std::uint32_t slot;
};

// 2.9 truncates to 2 and -0.5 to 0. 4294967298 is 2^32 + 2, whose low 32 bits are 2, and 2^32 + 1
// likewise gives 1. NaN and both signs of 2^63 are expected to give 0.
TEST(Positions, InputPositionIsTruncatedThenItsLow32Bits) {
  // nb = 3 in a column of 3 rows: the first sample lands in the converted slot.
  const PositionCase cases[] = {{2.9, 2},  {-0.5, 0}, {nan, 0}, {4294967298.0, 2},
                                {1.0, 1}, {-0.0, 0}, {std::ldexp(1.0, 63), 0}, {-std::ldexp(1.0, 63), 0},
                                {std::ldexp(1.0, 32) + 1.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // One sample in one channel, so exactly one history slot is written. With na = 1 there is no
    // feedback, and the output history has zero rows.
    FilterInputs in = randomInputs(1, {3, 1, 1, 1, 3, 0}, {});
    in.inputPosition = sft::scalar(c.given);
    const auto result = call(in);
    // Compared as bits because the drawn sample may be a NaN, which never equals itself as a
    // float.
    EXPECT_EQ(sft::bitsOf(result.outputs[1]->real<float>()[c.slot]), sft::bitsOf(in.signal->real<float>()[0]));
    // The returned position has moved on by the one sample and wraps at nb: slot 2 gives (2 + 1) %
    // 3 = 0.
    EXPECT_EQ(positionValue(*result.outputs[3]), (c.slot + 1) % 3);
  }
}

// With na = 1 there is no ring to wrap in, so the position is converted but neither advanced nor
// reduced: 7.5 comes back as 7 despite four samples. -1 becomes 4294967295, its low 32 bits read
// as unsigned.
TEST(Positions, OutputPositionPassesThroughWithoutFeedback) {
  const PositionCase cases[] = {{-1.0, 4294967295u}, {7.5, 7}, {nan, 0}, {4294967298.0, 2}, {1e300, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    FilterInputs in = randomInputs(2, {2, 1, 4, 2, 2, 0}, {});
    in.outputPosition = sft::scalar(c.given);
    const auto result = call(in);
    EXPECT_EQ(positionValue(*result.outputs[4]), static_cast<double>(c.slot));
  }
}

// The two parts lead to different answers: real part 1 gives (1 + 5) % 3 = 0, while imaginary part
// 2 would give 1.
TEST(Positions, ComplexPositionInputsAreReadThroughTheirRealPart) {
  FilterInputs in = randomInputs(3, {3, 3, 5, 1, 3, 2}, {});
  auto p = zq::Array::create(zqDoubleClass, zqComplex, std::vector<std::uint64_t>{1, 1});
  p->real<double>()[0] = 1.0;
  p->imag<double>()[0] = 2.0;
  in.inputPosition = std::move(p);
  const auto result = call(in);
  EXPECT_EQ(positionValue(*result.outputs[3]), (1 + 5) % 3);
}

// Each position wraps at its own length, nb = 4 and na - 1 = 2, so they end at 2 and 0. They move
// once per sample, not once per sample and channel: the second channel adds nothing.
TEST(Positions, AdvanceByTheSampleCount) {
  FilterInputs in = randomInputs(4, {4, 3, 7, 2, 4, 2}, {}, 3, 1);
  const auto result = call(in);
  EXPECT_EQ(positionValue(*result.outputs[3]), (3 + 7) % 4);
  EXPECT_EQ(positionValue(*result.outputs[4]), (1 + 7) % 2);
}

// --- Kernel selection --------------------------------------------------------

enum class Kernel { RRR, RRC, RCC, CRC, CCC };

// The tests run in order of precedence. A complex b or a makes both coefficient vectors complex,
// and the histories count only when b, a and x are all real. A complex a with a real b and x
// therefore gives CRC.
Kernel selected(Complexity c) {
  if (c.b || c.a) return c.x ? Kernel::CCC : Kernel::CRC;
  if (c.x) return Kernel::RCC;
  if (c.inputHistory || c.outputHistory) return Kernel::RRC;
  return Kernel::RRR;
}


// Results are held as pairs whatever the kernel's element type, so real and complex kernels go
// through the same comparisons.
struct Expected {
  std::vector<ComplexSingle> output, inputHistory, outputHistory;
  std::uint32_t p, q;
};

// Pairs as the element type T (the real parts when T is float), and back.
template <class T>
std::vector<T> as(const std::vector<ComplexSingle>& pairs) {
  if constexpr (std::is_same_v<T, ComplexSingle>) {
    return pairs;
  } else {
    // The imaginary parts are dropped here, so float is right only for inputs that have none.
    std::vector<float> reals;
    for (auto z : pairs) reals.push_back(z.re);
    return reals;
  }
}
template <class T>
std::vector<ComplexSingle> asPairs(const std::vector<T>& values) {
  if constexpr (std::is_same_v<T, ComplexSingle>) {
    return values;
  } else {
    // The added imaginary part is positive zero; a bitwise comparison would tell it from negative
    // zero.
    std::vector<ComplexSingle> pairs;
    for (float v : values) pairs.push_back({v, 0.0f});
    return pairs;
  }
}

// What kernel K gives on buffers made here from the inputs, through its front.
template <class K>
Expected runDirectly(const FilterInputs& in, Shape s) {
  using H = typename K::History;
  Expected e;
  // These start as the converted input positions. K::run advances them in place, so they end as
  // the positions expected from the plug-in.
  e.p = zq::positionOf(*in.inputPosition);
  e.q = zq::positionOf(*in.outputPosition);
  const auto b = as<typename K::Coefficient>(sft::pairsOf(*in.b));
  const auto a = as<typename K::Coefficient>(sft::pairsOf(*in.a));
  const auto x = as<typename K::Sample>(sft::pairsOf(*in.signal));
  // Mutable copies, because the kernel updates the histories in place while the host arrays in the
  // inputs must keep their values.
  auto inputHistory = as<H>(sft::pairsOf(*in.inputHistory));
  auto outputHistory = as<H>(sft::pairsOf(*in.outputHistory));
  std::vector<H> output(std::size_t{s.M} * s.N);
  zq::CallScope scope;  // for the fronts' NaN test
  // A lambda called at once, so that the compile-time branch settles the type of front. The
  // discarded branch takes no part in return type deduction, so the two fronts may have different
  // types.
  const auto front = [&] {
    if constexpr (std::is_same_v<typename K::Coefficient, float>) return realFront(a[0]);
    else return complexFront(a[0]);
  }();
  K::run(output, inputHistory, outputHistory, b, a, x, front.scale, front.applyScale, e.p, e.q,
         s.M, s.N, s.Rx, s.Ry);
  e.output = asPairs(output);
  e.inputHistory = asPairs(inputHistory);
  e.outputHistory = asPairs(outputHistory);
  return e;
}

// Turns the run-time choice into a compile-time kernel type. The return after the switch is
// reached only by a value that is none of the enumerators.
Expected runDirectly(Kernel kernel, const FilterInputs& in, Shape s) {
  switch (kernel) {
    case Kernel::RRR: return runDirectly<sft::RRR>(in, s);
    case Kernel::RRC: return runDirectly<sft::RRC>(in, s);
    case Kernel::RCC: return runDirectly<sft::RCC>(in, s);
    case Kernel::CRC: return runDirectly<sft::CRC>(in, s);
    case Kernel::CCC: return runDirectly<sft::CCC>(in, s);
  }
  return {};
}

// Every combination of complex inputs runs the kernel the selection rules
// name, and slots 0 to 2 are complex exactly when any input is.
TEST(KernelSelection, EveryCombinationOfComplexInputs) {
  // Both histories have exactly the rows in use here, 3 and 2, so this test is about selection and
  // not about spare rows.
  const Shape s{3, 3, 9, 2, 3, 2};
  // Five independent flags give 32 masks. Mask 9 sets b and inputHistory: b decides, x is real,
  // and the expected kernel is CRC.
  for (int mask = 0; mask < 32; ++mask) {
    const Complexity c{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0,
                       (mask & 16) != 0};
    SCOPED_TRACE(::testing::Message() << "complex inputs mask " << mask);
    // Specials make the kernels' arithmetic differ visibly.
    const FilterInputs in = randomInputs(100 + mask, s, c, 1, 1, 0.15);
    const auto result = call(in);
    for (int slot = 0; slot < 3; ++slot) {
      // One complex input makes all three arrays complex, even those whose own input was real.
      // Mask 16 has only a complex output history and still gives a complex signal output.
      EXPECT_EQ(result.outputs[slot]->isComplex(), c.any()) << "slot " << slot;
      EXPECT_EQ(result.outputs[slot]->classId(), zqSingleClass);
    }
    // The inputs can be used again here because call() has checked that the plug-in left them as
    // they were.
    const Expected e = runDirectly(selected(c), in, s);
    // Bits are compared so that NaNs match themselves and zeros of opposite sign do not.
    EXPECT_TRUE(bitsEqual(e.output, sft::pairsOf(*result.outputs[0])));
    EXPECT_TRUE(bitsEqual(e.inputHistory, sft::pairsOf(*result.outputs[1])));
    EXPECT_TRUE(bitsEqual(e.outputHistory, sft::pairsOf(*result.outputs[2])));
    EXPECT_EQ(positionValue(*result.outputs[3]), e.p);
    EXPECT_EQ(positionValue(*result.outputs[4]), e.q);
  }
}

// Only input 4 complex, every imaginary part zero: still complex outputs.
TEST(KernelSelection, ComplexOutputHistoryAloneMakesComplexOutputs) {
  FilterInputs in = randomInputs(7, {2, 2, 3, 1, 2, 1}, {false, false, false, false, true}, 0, 0, 0);
  // Being complex is a property of the array, not of its values: clearing the imaginary part does
  // not make it real.
  for (auto& v : in.outputHistory->imag<float>()) v = 0.0f;
  const auto result = call(in);
  EXPECT_TRUE(result.outputs[0]->isComplex());
  EXPECT_TRUE(result.outputs[1]->isComplex());
}

// --- Shapes and untouched data -----------------------------------------------

TEST(Shapes, OutputsKeepTheDimensionsOfTheInputsTheyReplace) {
  // Only b, a and the positions of these inputs are kept. The trailing dimensions of the signal
  // fold into channels, 2 * 2 * 2 = 8 columns of 3 rows. The histories hold 8 columns too, written
  // as 2 x 4 and as plain 8.
  FilterInputs in = randomInputs(8, {2, 2, 3, 4, 2, 1}, {});
  in.signal = sft::single(std::vector<float>(24, 1.0f), {3, 2, 2, 2});
  in.inputHistory = sft::single(std::vector<float>(16, 0.0f), {2, 2, 4});
  in.outputHistory = sft::single(std::vector<float>(8, 0.0f), {1, 8});
  const auto result = call(in);
  EXPECT_EQ(result.outputs[0]->dims().size(), 4u);
  EXPECT_TRUE(std::ranges::equal(result.outputs[0]->dims(), in.signal->dims()));
  EXPECT_TRUE(std::ranges::equal(result.outputs[1]->dims(), in.inputHistory->dims()));
  EXPECT_TRUE(std::ranges::equal(result.outputs[2]->dims(), in.outputHistory->dims()));
}

// The given positions are 2 and 1. Advancing the first by the five rows would give (2 + 5) % 3 =
// 1, so the expected 0 shows that positions are reset when there are no channels.
TEST(Shapes, NoChannelsGivesZeroPositionsAndEmptyOutputs) {
  for (bool complex : {false, true}) {
    FilterInputs in = randomInputs(9, {3, 3, 5, 0, 3, 2}, {complex, false, false, false, false}, 2, 1);
    const auto result = call(in);
    EXPECT_EQ(positionValue(*result.outputs[3]), 0.0);
    EXPECT_EQ(positionValue(*result.outputs[4]), 0.0);
    EXPECT_TRUE(std::ranges::equal(result.outputs[0]->dims(), in.signal->dims()));
    EXPECT_EQ(result.outputs[0]->elementCount(), 0u);
  }
}

// Unlike the case without channels, an empty signal that has channels hands back the given
// positions 2 and 1.
TEST(Shapes, NoSamplesKeepsPositionsAndHistories) {
  for (int mask : {0, 31}) {
    // All inputs are real or all are complex. With a mixture, a real history would come back
    // promoted and could not equal its input as an array.
    const Complexity c{mask != 0, mask != 0, mask != 0, mask != 0, mask != 0};
    FilterInputs in = randomInputs(10, {3, 3, 0, 2, 3, 2}, c, 2, 1);
    const auto result = call(in);
    EXPECT_EQ(positionValue(*result.outputs[3]), 2.0);
    EXPECT_EQ(positionValue(*result.outputs[4]), 1.0);
    EXPECT_TRUE(sft::sameArray(*in.inputHistory, *result.outputs[1]));
    EXPECT_TRUE(sft::sameArray(*in.outputHistory, *result.outputs[2]));
  }
}

// Rows beyond the used slots and columns beyond N come back with their bits,
// NaN payloads and negative zeros included.
TEST(UntouchedData, RealHistoriesKeepUnusedRowsAndExtraColumns) {
  const float payload = sft::fromBits(0x7fa0beefu);  // a signalling NaN
  FilterInputs in = randomInputs(11, {2, 2, 4, 2, 4, 3}, {});
  // Stored by columns of four rows. With nb = 2 and two channels the filter uses elements 0, 1, 4
  // and 5; 2, 3, 6 and 7 are spare rows, and 8 to 11 form a third column beyond the channels.
  in.inputHistory = sft::single({0, 0, payload, -0.0f, 0, 0, -0.0f, payload, 5, 6, 7, 8}, {4, 3});
  // Columns of three rows with na - 1 = 1 slot in use: only elements 0 and 3 may change, and 6 to
  // 8 are the extra column.
  in.outputHistory = sft::single({0, -0.0f, payload, 0, payload, -0.0f, 9, 10, 11}, {3, 3});
  const auto result = call(in);
  const auto ih = result.outputs[1]->real<float>();
  const auto oh = result.outputs[2]->real<float>();
  // Both NaN payloads and the sign of zero are lost to a float comparison, hence the bits.
  for (int i : {2, 3, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(sft::bitsOf(ih[i]), sft::bitsOf(in.inputHistory->real<float>()[i])) << i;
  for (int i : {1, 2, 4, 5, 6, 7, 8}) EXPECT_EQ(sft::bitsOf(oh[i]), sft::bitsOf(in.outputHistory->real<float>()[i])) << i;
}

TEST(UntouchedData, RealHistoryInAComplexComputationComesBackPromoted) {
  FilterInputs in = randomInputs(12, {2, 2, 3, 1, 3, 1}, {false, false, true, false, false});
  // Row 2 lies beyond the nb = 2 slots in use. Its negative zero must keep its sign in the real
  // part and gain an imaginary part of positive zero.
  in.inputHistory = sft::single({0, 0, -0.0f}, {3, 1});
  const auto result = call(in);
  ASSERT_TRUE(result.outputs[1]->isComplex());
  EXPECT_EQ(sft::bitsOf(result.outputs[1]->real<float>()[2]), sft::bitsOf(-0.0f));
  EXPECT_EQ(sft::bitsOf(result.outputs[1]->imag<float>()[2]), 0u);
}

// In a complex computation a short history is padded with zeros and a long
// one keeps its extra elements.
TEST(UntouchedData, ShortAndLongHistoriesInComplexComputations) {
  const Shape s{2, 2, 3, 3, 2, 1};
  FilterInputs in = randomInputs(13, s, {true, false, false, false, false}, 0, 0, 0);
  // Cloned before the histories are replaced, so both input sets share b, a, signal and positions
  // and differ only in their histories.
  FilterInputs padded = in.clone();
  in.inputHistory = sft::single({1, 2, 3, 4}, {2, 2});  // one column short
  padded.inputHistory = sft::single({1, 2, 3, 4, 0, 0}, {2, 3});
  in.outputHistory = sft::single({5, 6, 7, 8, 9}, {1, 5});  // two extra columns
  padded.outputHistory = sft::single({5, 6, 7}, {1, 3});
  const auto result = call(in);
  const auto reference = call(padded);
  EXPECT_TRUE(bitsEqual(sft::pairsOf(*reference.outputs[0]), sft::pairsOf(*result.outputs[0])));
  const auto ih = sft::pairsOf(*result.outputs[1]);
  const auto ihPadded = sft::pairsOf(*reference.outputs[1]);
  // The short history comes back with its own four elements, while the padded call returns six;
  // they are compared over the part they share.
  EXPECT_TRUE(bitsEqual(std::span(ihPadded).first(4), ih));
  const auto oh = sft::pairsOf(*result.outputs[2]);
  EXPECT_TRUE(bitsEqual(sft::pairsOf(*reference.outputs[2]), std::span(oh).first(3)));
  // The two elements past the third channel return with their values, promoted to pairs.
  EXPECT_TRUE(bitsEqual(std::vector<ComplexSingle>{{8, 0}, {9, 0}}, std::span(oh).subspan(3)));
}

// --- State carried between calls ------------------------------------------------

TEST(Blocks, EveryKernelContinuesExactlyAcrossCalls) {
  // Five input history rows for nb = 4 and three output history rows for na - 1 = 2 leave one
  // spare row in each, which must also survive both calls.
  const Shape s{4, 3, 40, 3, 5, 3};
  for (int mask : {0, 16, 4, 1, 5}) {  // RRR, RRC, RCC, CRC, CCC
    const Complexity c{(mask & 1) != 0, false, (mask & 4) != 0, false, (mask & 16) != 0};
    SCOPED_TRACE(::testing::Message() << "complex inputs mask " << mask);
    const FilterInputs in = randomInputs(200 + mask, s, c, 3, 1, 0.0);
    const auto whole = call(in);
    // Splits 0 and 40 leave one of the two calls without samples, and 1 and 39 leave one with a
    // single sample. After 7 samples the input position stands at (3 + 7) % 4 = 2, so the second
    // call starts inside the ring.
    for (std::uint32_t split : {0u, 1u, 7u, 39u, 40u}) {
      FilterInputs first = in.clone();
      // Cuts a range of rows out of every channel. Channels lie one after another, so row 7 of
      // channel 1 is element 40 + 7 = 47, and the cut has to be gathered column by column.
      auto take = [&](std::uint32_t from, std::uint32_t count) {
        const auto all = sft::pairsOf(*in.signal);
        std::vector<ComplexSingle> part;
        for (std::uint32_t ch = 0; ch < s.N; ++ch)
          for (std::uint32_t n = from; n < from + count; ++n) part.push_back(all[ch * s.M + n]);
        // The part stays complex if the signal was, even when it is empty, so that both halves run
        // the same kernel as the whole.
        if (c.x) return sft::complexSingle(part, {count, s.N});
        std::vector<float> re;
        for (auto z : part) re.push_back(z.re);
        return sft::single(re, {count, s.N});
      };
      first.signal = take(0, split);
      zq::FilterOutputs one = zq::FilterOutputs::from(call(first));
      FilterInputs second = in.clone();
      second.signal = take(split, s.M - split);
      // Must come before the second call: until then second still holds the histories and
      // positions from before the first block.
      one.carryInto(second);
      const auto two = call(second);
      auto joined = sft::pairsOf(*one.signal);
      const auto rest = sft::pairsOf(*two.outputs[0]);
      std::vector<ComplexSingle> expected = sft::pairsOf(*whole.outputs[0]), actual;
      for (std::uint32_t ch = 0; ch < s.N; ++ch) {
        // Each part has its own column length, so joining means alternating between them for every
        // channel; appending one array to the other would mix up the channels.
        for (std::uint32_t n = 0; n < split; ++n) actual.push_back(joined[ch * split + n]);
        for (std::uint32_t n = 0; n < s.M - split; ++n) actual.push_back(rest[ch * (s.M - split) + n]);
      }
      SCOPED_TRACE(::testing::Message() << "split after " << split);
      EXPECT_TRUE(bitsEqual(expected, actual));
      // The final histories and positions must match as well, or a further call would drift from
      // the unsplit run.
      for (int slot = 1; slot < 5; ++slot) EXPECT_TRUE(sft::sameArray(*whole.outputs[slot], *two.outputs[slot])) << slot;
    }
  }
}

// A front end may say where a call's output goes (a stretch of a larger
// array): the first array made of that kind and shape is made there, and
// nothing else is, whatever shapes the call's other outputs have.
TEST(PlacedOutput, TheFirstArrayOfItsKindAndShapeIsMadeInTheGivenMemory) {
  // Four rows, as many as the input history's, so that two outputs have the
  // placement's shape.
  const Shape s{4, 3, 4, 2, 4, 2};
  // A complex signal is enough to make the outputs complex, which brings the separate imaginary
  // buffer into use.
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const FilterInputs in = randomInputs(500, s, {false, false, complex, false, false});
    const zq::CallResult plain = sft::callFilter(in);
    const std::size_t count = std::size_t{s.M} * s.N, guard = 3;
    // Declared outside the loop below because a placed output refers to this memory and must not
    // outlive it. Three NaNs on each side surround the eight elements and reveal a write out of
    // bounds.
    std::vector<float> re(count + 2 * guard, nan), im(count + 2 * guard, nan);
    // One column more, 4 by 3, matches none of the call's outputs, so nothing may be placed.
    for (const bool fits : {true, false}) {
      zq::CallOptions options;
      // The pointers skip the leading guard. A real placement has no imaginary part and passes
      // null for it.
      options.placement = {zqSingleClass, complex ? zqComplex : zqReal,
                           {s.M, fits ? s.N : s.N + 1}, re.data() + guard,
                           complex ? im.data() + guard : nullptr};
      const zq::CallResult placed = sft::callFilter(in, options);
      EXPECT_EQ(placed.stats.arraysPlaced, fits ? 1u : 0u);
      const zq::Array& y = *placed.outputs[0];
      EXPECT_EQ(y.isBorrowed(), fits);
      EXPECT_EQ(y.realBytes().data() == reinterpret_cast<std::byte*>(re.data() + guard), fits);
      // The returned input history is also 4 by 2, but the placement is used up by the signal
      // output, so this array has its own memory.
      EXPECT_FALSE(placed.outputs[1]->isBorrowed());
      for (std::size_t slot = 0; slot < 5; ++slot) {
        // Where an output is made must not alter its bits.
        EXPECT_TRUE(sft::sameArray(*plain.outputs[slot], *placed.outputs[slot])) << "slot " << slot;
      }
      // With guard 3 and count 8 the indices checked are 0 to 2 and 11 to 13. In the real case the
      // imaginary buffer is never offered and stays NaN throughout.
      for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_TRUE(std::isnan(re[i]) && std::isnan(re[guard + count + i]));
        EXPECT_TRUE(std::isnan(im[i]) && std::isnan(im[guard + count + i]));
      }
    }
  }
}

}  // namespace

// --- Borrowed inputs -------------------------------------------------------------

// The inputs' elements copied into pages that are then made read-only, and
// host arrays that read them there: a call that wrote any input would fault.
class ReadOnlyInputs {
 public:
  // Works in two passes, since the mapping has to be sized before anything is copied and the
  // borrowed arrays need the final addresses.
  explicit ReadOnlyInputs(const FilterInputs& in) {
    const auto handles = in.handles();
    std::size_t bytes = 0;
    for (const zqArray_tag* handle : handles) {
      const zq::Array& array = zq::Array::of(handle);
      // An upper bound: two parts for every array, real or not, each with up to 64 bytes of
      // padding. It is above zero even for empty arrays, and mmap rejects a length of zero.
      bytes += 2 * (array.realBytes().size() + 64);
    }
    // Rounds up to a multiple of 4096, so 5000 bytes become 8192.
    size_ = (bytes + 4095) / 4096 * 4096;
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    pages_ = static_cast<std::byte*>(mapped);
    std::byte* next = pages_;
    const auto place = [&next](std::span<const std::byte> part) {
      std::byte* at = next;
      std::memcpy(at, part.data(), part.size());
      // Moves to the next multiple of 64 strictly past the part: 280 bytes take 320, and 64 take
      // 128. Since the mapping starts on a page boundary, every part is 64-byte aligned, and an
      // empty one still gets an address of its own.
      next += (part.size() + 64) / 64 * 64;
      return at;
    };
    std::vector<std::pair<const std::byte*, const std::byte*>> parts;
    for (const zqArray_tag* handle : handles) {
      const zq::Array& array = zq::Array::of(handle);
      const std::byte* re = place(array.realBytes());
      const std::byte* im = array.isComplex() ? place(array.imagBytes()) : nullptr;
      parts.emplace_back(re, im);
    }
    // Has to follow the last copy, as any write to these pages from here on faults.
    if (mprotect(pages_, size_, PROT_READ) != 0) throw std::runtime_error("mprotect failed");
    std::vector<zq::ArrayPtr> borrowed;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const zq::Array& array = zq::Array::of(handles[i]);
      borrowed.push_back(zq::Array::borrow(array.classId(), array.isComplex() ? zqComplex : zqReal,
                                           array.dims(), parts[i].first, parts[i].second));
    }
    // Filled by position, so this relies on handles() listing the inputs in the order of the
    // FilterInputs members.
    inputs_ = {std::move(borrowed[0]), std::move(borrowed[1]), std::move(borrowed[2]),
               std::move(borrowed[3]), std::move(borrowed[4]), std::move(borrowed[5]),
               std::move(borrowed[6])};
  }
  // The object owns its mapping; a copy would unmap the same pages a second time.
  ReadOnlyInputs(const ReadOnlyInputs&) = delete;
  ReadOnlyInputs& operator=(const ReadOnlyInputs&) = delete;
  ~ReadOnlyInputs() {
    // Members are destroyed only after this body has run, so the arrays are dropped by hand while
    // the pages they refer to are still mapped.
    inputs_ = {};
    munmap(pages_, size_);
  }
  // The arrays read from this object's pages and are valid only as long as it lives.
  const FilterInputs& inputs() const { return inputs_; }

 private:
  std::byte* pages_ = nullptr;
  std::size_t size_ = 0;
  FilterInputs inputs_;
};

// Every kernel reads its inputs where they are and writes none of them, so
// a host may hand the plug-in another's memory (a NumPy array) uncopied.
TEST(BorrowedInputs, EveryCombinationReadsReadOnlyInputsInPlace) {
  const Shape s{4, 3, 70, 11, 5, 3};
  for (int mask = 0; mask < 32; ++mask) {
    const Complexity c{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0,
                       (mask & 16) != 0};
    SCOPED_TRACE(::testing::Message() << "complex inputs mask " << mask);
    const FilterInputs in = randomInputs(300 + mask, s, c, 2, 1, 0.1);
    const ReadOnlyInputs readOnly(in);
    // Confirms that the signal, third in the list, really refers to the read-only pages; with a
    // private copy the test would prove nothing about reading in place.
    EXPECT_TRUE(zq::Array::of(readOnly.inputs().handles()[2]).isBorrowed());
    const zq::CallResult owned = sft::callFilter(in);
    // No before-and-after comparison is needed, since a write to an input would end the test with
    // a fault. What remains to check is that the results match those from owned arrays.
    const zq::CallResult borrowed = sft::callFilter(readOnly.inputs());
    for (std::size_t slot = 0; slot < 5; ++slot) {
      EXPECT_TRUE(sft::sameArray(*owned.outputs[slot], *borrowed.outputs[slot])) << "slot " << slot;
    }
  }
}
