// Circular positions cross the boundary as binary64 scalars and live as
// uint32 during a call. The one rule for reading them: the host side
// (zq::positionOf) reads returned positions with it too.
#pragma once

#include <cmath>
#include <cstdint>

// Truncated toward zero to int64, then its low 32 bits: 2.9 → 2, −1 →
// 4294967295, 4294967298 → 2. NaN and magnitudes of 2^63 or more give 0.
inline std::uint32_t positionFromDouble(double value) {
  constexpr double twoTo63 = 9223372036854775808.0;
  if (!(std::fabs(value) < twoTo63)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Exact: every uint32 is a binary64.
inline double positionToDouble(std::uint32_t position) { return static_cast<double>(position); }
