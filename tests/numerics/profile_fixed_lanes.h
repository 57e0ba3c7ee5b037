// A target's integer lanes' value functions (numerics/profiles/fixed_lanes.h
// over numerics/profiles/targets/*_words.h) on arrays of maximumValues,
// each value in a lane of its own, for
// tests/numerics/profile_fixed_lanes_test.cpp. One table per target, each
// compiled apart with the target's options
// (tests/numerics/profile_fixed_lanes_<target>.cpp).
#pragma once

#include <cstdint>

namespace fixed_lanes {

inline constexpr unsigned maximumValues = 64;

struct Products {
  std::int64_t product[maximumValues];
  std::int32_t high[maximumValues], accumulated[maximumValues], saturated[maximumValues];
  std::int32_t shiftedLeft[32][maximumValues];
};

struct LaneFunctions {
  const char* target;
  void (*shiftRight64)(const std::int64_t* v, std::int64_t* out, std::int32_t shift);
  void (*shiftRightRoundSaturate48)(const std::int64_t* v, std::int64_t* out, std::int32_t shift);
  // low32 and high32
  void (*words)(const std::int64_t* v, std::int32_t* low, std::int32_t* high);
  // x·y, its rounded high word, a plus that, x saturated to 16 bits, x << s.
  void (*products)(const std::int32_t* a, const std::int32_t* x, const std::int32_t* y,
                   Products* out);
};

#if defined(__x86_64__)
extern const LaneFunctions avx2Functions;
#elif defined(__aarch64__)
extern const LaneFunctions neonFunctions;
#endif

}  // namespace fixed_lanes
