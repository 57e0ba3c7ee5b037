// The small value functions the profiles' recursions are written with.
// Each recursion (numerics/profiles/*.h) is written once over a value type
// V: a single float or integer, or lanes of floats holding one channel each
// (numerics/lanes/float_lanes.h). Every lane gets exactly the operations a
// single value gets, one rounding each; a fused multiply-add is one
// rounding for the product and the sum together. The fixed-point functions
// are the instructions and C expressions of the modelled sources, on
// integers, exactly: two's-complement wrapping where the hardware wraps,
// saturation where it saturates.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace profiles {

// A coefficient c in every lane of V (or c itself).
template <class V, class Scalar>
[[gnu::always_inline]] inline V splat(Scalar c) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<V>(c);
  } else {
    return V::broadcast(c);
  }
}

// Lanes of a target that has a fused multiply-add say so with
// Isa::fusedMultiplyAdd (numerics/profiles/targets/).
template <class V>
concept FusedLanes = requires(const V& v) {
  fusedMultiplyAdd(v, v, v);
};

// a·b + c rounded once, as vfmaq_f32(c, a, b) and fmaf(a, b, c) are.
template <class V>
[[gnu::always_inline]] inline V fused(const V& a, const V& b, const V& c) {
  if constexpr (std::is_same_v<V, float>) {
    return std::fma(a, b, c);
  } else {
    return fusedMultiplyAdd(a, b, c);
  }
}

// --- Fixed point --------------------------------------------------------

// The low 32 bits of v as a signed value: what a 64-bit value becomes when
// C converts it to int32_t, or a 32-bit register keeps of it.
[[gnu::always_inline]] inline std::int32_t low32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// The exact product of two q15 or two q31 values, in 64 bits.
[[gnu::always_inline]] inline std::int64_t product64(std::int16_t a, std::int16_t b) {
  return std::int32_t{a} * b;
}
[[gnu::always_inline]] inline std::int64_t product64(std::int32_t a, std::int32_t b) {
  return std::int64_t{a} * b;
}

// v >> shift on a 64-bit value: arithmetic, truncating toward −∞.
[[gnu::always_inline]] inline std::int64_t shiftRight64(std::int64_t v, std::int32_t shift) {
  return v >> shift;
}

// The high 32 bits of v as a signed value.
[[gnu::always_inline]] inline std::int32_t high32(std::int64_t v) {
  return static_cast<std::int32_t>(v >> 32);
}

// A 32-bit result as the value type V keeps it: a q15 output's int16_t (a
// saturated value fits), the value itself in lanes (which carry 32-bit
// words; numerics/profiles/fixed_lanes.h).
template <class V, class T>
requires std::is_arithmetic_v<V>
[[gnu::always_inline]] inline V keepAs(T v) { return static_cast<V>(v); }

// __SSAT(v, 16): v clamped to −32768 … 32767.
[[gnu::always_inline]] inline std::int32_t saturate16(std::int32_t v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// A sum of 64-bit values as a 64-bit register holds it: modulo 2^64 (the
// q31 accumulator's one guard bit is all it has).
[[gnu::always_inline]] inline std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// SMMULR (mult_32x32_keep32_R): the high word of x·y + 2^31.
[[gnu::always_inline]] inline std::int32_t multiplyHighRounded(std::int32_t x, std::int32_t y) {
  const std::int64_t product = std::int64_t{x} * y;
  return static_cast<std::int32_t>(wrappingAdd(product, 0x80000000LL) >> 32);
}

// SMMLAR (multAcc_32x32_keep32_R): the high word of a·2^32 + x·y + 2^31,
// the sum modulo 2^64 as the 64-bit datapath holds it.
[[gnu::always_inline]] inline std::int32_t multiplyAccumulateHighRounded(std::int32_t a,
                                                                         std::int32_t x,
                                                                         std::int32_t y) {
  const std::uint64_t high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32;
  const std::uint64_t product = static_cast<std::uint64_t>(std::int64_t{x} * y);
  const std::uint64_t sum = high + product + 0x80000000ULL;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum >> 32));
}

// a << shift in a 32-bit register (LSL): the bits shifted out are lost.
[[gnu::always_inline]] inline std::int32_t shiftLeft32(std::int32_t a, std::int32_t shift) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << shift);
}

// SQRSHRL with #48 (sqrshrl_sat48): value shifted right by the signed
// bottom byte of shift, rounding (adding half of the last bit shifted out)
// when it shifts right; a negative amount shifts left, which is exact.
// Then saturated to a signed 48-bit value, sign-extended to 64 bits.
[[gnu::always_inline]] inline std::int64_t shiftRightRoundSaturate48(std::int64_t value,
                                                                     std::int32_t shift) {
  __extension__ typedef __int128 Wide;
  const int amount = static_cast<std::int8_t>(static_cast<std::uint8_t>(shift & 0xff));
  Wide result;
  if (amount > 0) {
    result = (Wide{value} + (Wide{1} << (amount - 1))) >> amount;
  } else {
    // A left shift is exact; it saturates where value·2^left leaves the
    // 48 bits, which comparing value with the bounds shifted right tells
    // (floor for the top, exact for the bottom) without a wider type.
    constexpr std::int64_t top = (std::int64_t{1} << 47) - 1, bottom = -(std::int64_t{1} << 47);
    const int left = -amount;
    if (value == 0) return 0;
    if (left > 47) return value > 0 ? top : bottom;
    if (value > (top >> left)) return top;
    if (value < -(std::int64_t{1} << (47 - left))) return bottom;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << left);
  }
  constexpr Wide highest = (Wide{1} << 47) - 1, lowest = -(Wide{1} << 47);
  if (result > highest) result = highest;
  if (result < lowest) result = lowest;
  return static_cast<std::int64_t>(result);
}

}  // namespace profiles
