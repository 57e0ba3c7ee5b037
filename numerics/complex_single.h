// Complex binary32 values and the operations the complex kernels compute
// with. Each operation is fixed down to its individual binary32 operations
// and their order: that order is the result, signed zeros and NaN included.
// This header must be compiled with -ffp-contract=off (no fused multiply-add).
#pragma once

#include <cmath>
#include <limits>

struct ComplexSingle {
  float re;
  float im;
};
static_assert(sizeof(ComplexSingle) == 2 * sizeof(float));

// A pair of parts: one ComplexSingle, or lanes of them
// (numerics/lanes/float_lanes.h), where each part operation is one rounded
// binary32 operation per lane. The operations below take either; their
// order is written here only.
template <class T>
concept ComplexPair = requires(const T& z) {
  z.re;
  z.im;
};

// The float components of a value: 1 for a real one, 2 for a complex one.
template <class T>
inline constexpr unsigned componentsOf = 1;
template <ComplexPair T>
inline constexpr unsigned componentsOf<T> = 2;

// A real value entering a complex computation: (r, +0.0). The zero is an
// operand like any other from then on.
constexpr ComplexSingle promote(float r) { return {r, 0.0f}; }

// x·y: four rounded products, then one difference and one sum.
template <ComplexPair Complex = ComplexSingle>
[[gnu::always_inline]] constexpr Complex multiply(const Complex& x, const Complex& y) {
  const auto p1 = x.re * y.re;
  const auto p2 = x.im * y.im;
  const auto p3 = x.re * y.im;
  const auto p4 = x.im * y.re;
  return {p1 - p2, p3 + p4};
}

// x·r by parts, with no promotion of r: differs from multiply(x, promote(r))
// in signed zeros and NaN.
template <ComplexPair Complex = ComplexSingle, class Real = float>
[[gnu::always_inline]] constexpr Complex scaleReal(const Complex& x, const Real& r) {
  return {x.re * r, x.im * r};
}

template <ComplexPair Complex = ComplexSingle>
[[gnu::always_inline]] constexpr Complex add(const Complex& x, const Complex& y) {
  return {x.re + y.re, x.im + y.im};
}
template <ComplexPair Complex = ComplexSingle>
[[gnu::always_inline]] constexpr Complex subtract(const Complex& x, const Complex& y) {
  return {x.re - y.re, x.im - y.im};
}

// x / d by the scaled method. Divisors with a NaN part, zero divisors and a
// scaled denominator that is NaN or zero give (NaN, NaN).
inline ComplexSingle divide(ComplexSingle x, ComplexSingle d) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr ComplexSingle undefined{nan, nan};
  if (std::isnan(d.re) || std::isnan(d.im)) return undefined;
  if (std::fabs(d.re) > std::fabs(d.im)) {
    const float w = d.im / d.re;
    const float e = w * d.im + d.re;
    if (std::isnan(e) || e == 0.0f) return undefined;
    return {(x.im * w + x.re) / e, (x.im - x.re * w) / e};
  }
  if (d.im == 0.0f) return undefined;
  const float w = d.re / d.im;
  const float e = w * d.re + d.im;
  if (std::isnan(e) || e == 0.0f) return undefined;
  return {(x.re * w + x.im) / e, (x.im * w - x.re) / e};
}
