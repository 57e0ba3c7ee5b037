// Each target's integer lanes' value functions against the scalar ones
// (numerics/profiles/profile_values.h) on values at every edge and every
// shift, including the shifts and the high words the profiles never reach
// (an arithmetic right shift past 32 bits, SQRSHRL's rounding right
// shift), so that each function is exact on its own and not only where a
// recursion looks.
#include "tests/numerics/profile_fixed_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "numerics/profiles/profile_values.h"
#include "tests/numerics/profile_signals.h"

namespace {

// The tables of the targets this processor runs.
std::vector<const fixed_lanes::LaneFunctions*> runnableTables() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {&fixed_lanes::avx2Functions};
  return {};
#elif defined(__aarch64__)
  return {&fixed_lanes::neonFunctions};
#else
  return {};
#endif
}

std::vector<std::int64_t> wideEdges() {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                         max = std::numeric_limits<std::int64_t>::max(),
                         b47 = std::int64_t{1} << 47;
  std::vector<std::int64_t> v = {
      0,   1,    -1,       min,       max,          min + 1,    max - 1,       b47 - 1,
      b47, -b47, -b47 - 1, 1LL << 32, -(1LL << 32), 0x7fffffff, -0x80000000LL, 0x80000000LL,
      3,   -3};
  sft::Seeded random(41);
  while (v.size() % 4 != 0 || v.size() < fixed_lanes::maximumValues) {
    const std::int64_t r =
        static_cast<std::int64_t>((std::uint64_t{random.next()} << 32) | random.next());
    v.push_back(r >> (v.size() % 40));
  }
  v.resize(fixed_lanes::maximumValues);
  return v;
}

std::vector<std::int32_t> wordEdges(std::uint32_t seed) {
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min(),
                         max = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> v = {0,       1,     -1,         min,   max,    min + 1,
                                 max - 1, 32767, -32768,     32768, -32769, 0x40000000,
                                 2,       -2,    0x7fff0000, 0x8000};
  sft::Seeded random(seed);
  std::uint32_t skip = seed % static_cast<std::uint32_t>(v.size());
  std::rotate(v.begin(), v.begin() + skip, v.end());
  while (v.size() < fixed_lanes::maximumValues) {
    v.push_back(static_cast<std::int32_t>(random.next()) >> (v.size() % 20));
  }
  return v;
}

TEST(FixedLanes, WideShiftsAndWordsAsTheScalarOnes) {
  const std::vector<std::int64_t> v = wideEdges();
  const unsigned n = fixed_lanes::maximumValues;
  for (const fixed_lanes::LaneFunctions* f : runnableTables()) {
    SCOPED_TRACE(f->target);
    std::vector<std::int64_t> out(n);
    for (std::int32_t s = 0; s < 64; ++s) {
      f->shiftRight64(v.data(), out.data(), s);
      for (unsigned i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], profiles::shiftRight64(v[i], s)) << v[i] << " >> " << s;
      }
    }
    // The bottom byte is the amount; the bits above it are ignored.
    for (std::int32_t shift = -300; shift <= 300; ++shift) {
      f->shiftRightRoundSaturate48(v.data(), out.data(), shift);
      for (unsigned i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], profiles::shiftRightRoundSaturate48(v[i], shift))
            << "sqrshrl_sat48(" << v[i] << ", " << shift << ")";
      }
    }
    std::vector<std::int32_t> low(n), high(n);
    f->words(v.data(), low.data(), high.data());
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_EQ(low[i], profiles::low32(v[i])) << v[i];
      EXPECT_EQ(high[i], profiles::high32(v[i])) << v[i];
    }
  }
}

TEST(FixedLanes, ProductsAndWordsAsTheScalarOnes) {
  const std::vector<std::int32_t> a = wordEdges(3), x = wordEdges(7), y = wordEdges(11);
  const unsigned n = fixed_lanes::maximumValues;
  for (const fixed_lanes::LaneFunctions* f : runnableTables()) {
    SCOPED_TRACE(f->target);
    auto out = std::make_unique<fixed_lanes::Products>();
    f->products(a.data(), x.data(), y.data(), out.get());
    for (unsigned i = 0; i < n; ++i) {
      SCOPED_TRACE("a " + std::to_string(a[i]) + ", x " + std::to_string(x[i]) + ", y " +
                   std::to_string(y[i]));
      EXPECT_EQ(out->product[i], profiles::product64(x[i], y[i]));
      EXPECT_EQ(out->high[i], profiles::multiplyHighRounded(x[i], y[i]));
      EXPECT_EQ(out->accumulated[i], profiles::multiplyAccumulateHighRounded(a[i], x[i], y[i]));
      EXPECT_EQ(out->saturated[i], profiles::saturate16(x[i]));
      for (std::int32_t s = 0; s < 32; ++s) {
        EXPECT_EQ(out->shiftedLeft[s][i], profiles::shiftLeft32(x[i], s)) << "<< " << s;
      }
    }
  }
}

}  // namespace
