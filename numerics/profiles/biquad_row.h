// One stage's five coefficients, as the stage templates hold them, and
// where a profile's row keeps them.
#pragma once

namespace profiles {

// Where b0, b1, b2, a1, a2 sit in one stage's row.
struct BiquadLayout {
  unsigned b0, b1, b2, a1, a2;
};

template <class C>
struct BiquadCoefficients {
  C b0, b1, b2, a1, a2;
};

}  // namespace profiles
