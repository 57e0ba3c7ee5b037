// The stage the two-state binary32 profiles share (transposed direct form
// II, direct form II): b0, b1, b2, a1, a2 taken from the profile's row and
// broadcast, the two state values {s0, s1} loaded and saved, and the loop
// over the samples. The profile's own `step(k, x, s0, s1)` is one sample:
// it returns the output and updates the two state values in the source's
// order of operations.
#pragma once

#include <cstdint>

#include "numerics/profiles/biquad_row.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

template <class P, class V>
class TwoStateStage {
 public:
  TwoStateStage(const float* c, const V* s, std::int32_t)
      : k_{splat<V>(c[P::layout.b0]), splat<V>(c[P::layout.b1]), splat<V>(c[P::layout.b2]),
           splat<V>(c[P::layout.a1]), splat<V>(c[P::layout.a2])},
        s0_(s[0]),
        s1_(s[1]) {}

  void save(V* s) const {
    s[0] = s0_;
    s[1] = s1_;
  }

  [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t, std::uint32_t count,
                                  std::uint32_t) {
    V s0 = s0_, s1 = s1_;
    for (std::uint32_t t = 0; t < count; ++t) out[t] = P::step(k_, in[t], s0, s1);
    s0_ = s0;
    s1_ = s1;
  }

 private:
  BiquadCoefficients<V> k_;
  V s0_, s1_;
};

}  // namespace profiles
