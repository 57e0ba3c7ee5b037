// The kernel terms (numerics/kernel_terms.h) on lanes: each lane does what
// the scalar overload does with its own values, operation for operation. A
// coefficient or scale is one value, the same in every lane. Always inlined,
// as every lane operation is (numerics/float_lanes.h).
#pragma once

#include "numerics/float_lanes.h"

// Gives the recursion one set of names, such as store, term, add and scaled, that work on real and
// complex lanes alike, so the same template body serves both. The argument types pick the
// overload: samples enter slots through store, coefficients multiply them in term, add and
// subtract gather the terms, and scaled applies the scale. Both lane operands must have the same
// Isa and register count, as template deduction accepts no mixture.
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> promote(const FloatLanes<Isa, R>& r) {
  return {r, FloatLanes<Isa, R>::zero()};
}

template <class Isa, unsigned R>
[[gnu::always_inline]] inline void store(FloatLanes<Isa, R>& slot, const FloatLanes<Isa, R>& x) {
  slot = x;
}
// A real sample entering a complex slot gets imaginary part +0.0 in every lane, so 3 is held as
// (3, +0.0).
template <class Isa, unsigned R>
[[gnu::always_inline]] inline void store(ComplexLanes<Isa, R>& slot, const FloatLanes<Isa, R>& x) {
  slot = promote(x);
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline void store(ComplexLanes<Isa, R>& slot,
                                         const ComplexLanes<Isa, R>& x) {
  slot = x;
}

template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R> term(float c, const FloatLanes<Isa, R>& v) {
  return v * FloatLanes<Isa, R>::broadcast(c);
}
// The real coefficient is widened to (c, +0.0) and goes through the full complex product, unlike
// scaled below, which works by parts. Swapping one for the other could change signed zeros,
// infinities and NaNs.
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> term(float c, const ComplexLanes<Isa, R>& v) {
  return productOf(promote(FloatLanes<Isa, R>::broadcast(c)), v);
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> term(ComplexSingle c,
                                                        const ComplexLanes<Isa, R>& v) {
  return productOf(ComplexLanes<Isa, R>::broadcast(c), v);
}

template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R> add(const FloatLanes<Isa, R>& x,
                                                     const FloatLanes<Isa, R>& y) {
  return x + y;
}
// Operand order matters: y is taken from x, so lanes 5 and 2 give 3.
template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R> subtract(const FloatLanes<Isa, R>& x,
                                                          const FloatLanes<Isa, R>& y) {
  return x - y;
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> add(const ComplexLanes<Isa, R>& x,
                                                       const ComplexLanes<Isa, R>& y) {
  return sumOf(x, y);
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> subtract(const ComplexLanes<Isa, R>& x,
                                                            const ComplexLanes<Isa, R>& y) {
  return differenceOf(x, y);
}

template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R> scaled(float s, const FloatLanes<Isa, R>& t) {
  return t * FloatLanes<Isa, R>::broadcast(s);
}
// A real scale multiplies each part on its own, with no zero imaginary part entering the
// arithmetic: 2 times (3, 4) is (6, 8).
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> scaled(float s, const ComplexLanes<Isa, R>& t) {
  return scaledByParts(t, FloatLanes<Isa, R>::broadcast(s));
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> scaled(ComplexSingle s,
                                                          const ComplexLanes<Isa, R>& t) {
  return productOf(ComplexLanes<Isa, R>::broadcast(s), t);
}
