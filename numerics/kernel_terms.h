// The three places where the five kernels differ, written once for single
// values (float, ComplexSingle) and for lanes of them
// (numerics/lanes/float_lanes.h): how the current sample is stored into the
// input history, how one term is multiplied, and how a finished sum is
// scaled; sums are accumulated with add and subtract. A coefficient or scale
// is one value; on lanes it is the same in every lane. Each lane does what
// a single value does, operation for operation.
#pragma once

#include <type_traits>

#include "numerics/complex_single.h"

// The real part type of a complex value: float, or lanes of floats.
template <ComplexPair Complex>
using PartOf = std::remove_cvref_t<decltype(std::declval<Complex>().re)>;

// A coefficient or scale c as a value of type V: itself, or c in every lane.
template <class V, class Scalar>
[[gnu::always_inline]] inline V everywhere(const Scalar& c) {
  if constexpr (std::is_same_v<V, Scalar>) {
    return c;
  } else {
    return V::broadcast(c);
  }
}

// Real values add and subtract as themselves; complex ones by parts
// (numerics/complex_single.h).
template <class Real>
  requires(!ComplexPair<Real>)
[[gnu::always_inline]] inline Real add(const Real& x, const Real& y) {
  return x + y;
}
template <class Real>
  requires(!ComplexPair<Real>)
[[gnu::always_inline]] inline Real subtract(const Real& x, const Real& y) {
  return x - y;
}

// Store: a real sample into a complex history is promoted to (x, +0.0).
template <class History, class Sample>
[[gnu::always_inline]] inline void store(History& slot, const Sample& x) {
  if constexpr (ComplexPair<History> && !ComplexPair<Sample>) {
    slot = promote(x);
  } else {
    slot = x;
  }
}

// Term: coefficient c times history value v. A real coefficient meeting a
// complex value is promoted, so its zero imaginary part is multiplied too.
template <class Coefficient, class Value>
[[gnu::always_inline]] inline Value term(const Coefficient& c, const Value& v) {
  if constexpr (!ComplexPair<Value>) {
    return v * everywhere<Value>(c);
  } else if constexpr (ComplexPair<Coefficient>) {
    return multiply(everywhere<Value>(c), v);
  } else {
    return multiply(promote(everywhere<PartOf<Value>>(c)), v);
  }
}

// Scale: a real scale multiplies each part on its own; a complex scale is a
// full complex product with the scale on the left.
template <class Scale, class Value>
[[gnu::always_inline]] inline Value scaled(const Scale& s, const Value& t) {
  if constexpr (!ComplexPair<Value>) {
    return t * everywhere<Value>(s);
  } else if constexpr (ComplexPair<Scale>) {
    return multiply(everywhere<Value>(s), t);
  } else {
    return scaleReal(t, everywhere<PartOf<Value>>(s));
  }
}
