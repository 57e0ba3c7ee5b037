// The kernel fronts: the leading scale, formed once per call.
#include "zq/zq.h"
#include "numerics/kernels.h"

RealScale realFront(float a0) {
  const float s = 1.0f / a0;
  const double widened = s;
  // The host's NaN test is asked on every call, before the comparison.
  if (zqIsNaN(widened)) return {s, true};
  return {s, !(widened == 1.0)};
}

RealScale realFrontOutsideCall(float a0) {
  const float s = 1.0f / a0;
  return {s, !(s == 1.0f)};  // NaN compares unequal: applied
}

ComplexScale complexFront(ComplexSingle a0) {
  const ComplexSingle s = divide({1.0f, 0.0f}, a0);
  const double im = s.im;
  const double re = s.re;
  if (!(im == 0.0)) return {s, true};  // NaN or non-zero; no host test then
  if (zqIsNaN(re)) return {s, true};
  return {s, !(re == 1.0)};
}
