// How far apart two binary32 values are, counted in units in the last
// place: the distance between their encodings laid out in numeric order,
// from -inf (0xff800000) up through -0, +0 (one apart) to +inf. NaNs have no
// place in that order and are told apart by the caller.
#pragma once

#include <bit>
#include <cstdint>

namespace sfilter {

// The encodings in numeric order: negative values reversed below the positive ones.
constexpr std::uint32_t orderedEncoding(std::uint32_t bits) {
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

constexpr std::uint64_t ulpDistance(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = orderedEncoding(a), y = orderedEncoding(b);
  return x > y ? x - y : y - x;
}

constexpr bool isNanBits(std::uint32_t bits) { return (bits & 0x7fffffffu) > 0x7f800000u; }

}  // namespace sfilter
