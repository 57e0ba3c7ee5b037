// The three places where the five kernels differ, as small value functions
// chosen by overload on the element types: how the current sample is stored
// into the input history, how one term is multiplied, and how a finished
// sum is scaled. Sums are accumulated with add/subtract on the same types.
#pragma once

#include "numerics/complex_single.h"

// Store: a real sample into a complex history is promoted to (x, +0.0).
inline void store(float& slot, float x) { slot = x; }
inline void store(ComplexSingle& slot, float x) { slot = promote(x); }
inline void store(ComplexSingle& slot, ComplexSingle x) { slot = x; }

// Term: coefficient c times history value v. A real coefficient meeting a
// complex value is promoted, so its zero imaginary part is multiplied too.
inline float term(float c, float v) { return v * c; }
inline ComplexSingle term(float c, ComplexSingle v) { return multiply(promote(c), v); }
inline ComplexSingle term(ComplexSingle c, ComplexSingle v) { return multiply(c, v); }

inline float add(float x, float y) { return x + y; }
inline float subtract(float x, float y) { return x - y; }

// Scale: a real scale multiplies each part on its own; a complex scale is a
// full complex product with the scale on the left.
inline float scaled(float s, float t) { return t * s; }
inline ComplexSingle scaled(float s, ComplexSingle t) { return scaleReal(t, s); }
inline ComplexSingle scaled(ComplexSingle s, ComplexSingle t) { return multiply(s, t); }
