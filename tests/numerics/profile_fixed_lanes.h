// The avx2 integer lanes' value functions on arrays (n a multiple of
// four), compiled apart with -mavx2 (tests/numerics/profile_fixed_lanes_avx2.cpp).
#pragma once

#include <cstdint>

namespace fixed_lanes {

inline constexpr unsigned maximumValues = 64;

void shiftRight64(const std::int64_t* v, std::int64_t* out, unsigned n, std::int32_t shift);
void shiftRightRoundSaturate48(const std::int64_t* v, std::int64_t* out, unsigned n,
                               std::int32_t shift);
void lowAndHigh(const std::int64_t* v, std::int32_t* low, std::int32_t* high, unsigned n);

struct Products {
  std::int64_t product[maximumValues];
  std::int32_t high[maximumValues], accumulated[maximumValues], saturated[maximumValues];
  std::int32_t shiftedLeft[32][maximumValues];
};
// x·y, its rounded high word, a plus that, x saturated to 16 bits, x << s.
void products(const std::int32_t* a, const std::int32_t* x, const std::int32_t* y, unsigned n,
              Products* out);

}  // namespace fixed_lanes
