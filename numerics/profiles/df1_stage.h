// The direct-form I stage the profiles share: b0, b1, b2, a1, a2 taken
// from the profile's row, the state {x[n−1], x[n−2], y[n−1], y[n−2]}
// loaded and saved, and the loop over the samples that shifts it. What
// differs between profiles is how one output is formed from x[n], x[n−1],
// x[n−2], y[n−1], y[n−2] and the coefficients, and that is the profile's
// own `output`:
//
//   P::layout                      where b0, b1, b2, a1, a2 sit in a row
//   P::shift(postShift)            the stage's shift, handed to output
//   P::output(k, shift, u0, u1, u2, v1, v2)
//
// Binary32 profiles, and fixed-point ones in a target's integer lanes
// (numerics/profiles/fixed_lanes.h), compute on the value type itself (its
// arithmetic is already lanewise); fixed-point ones on single integers or
// interleaved ones are given one channel's values at a time. A profile whose first output of each
// group of four sums in another order declares `group` and takes whether this output leads a group.
#pragma once

#include <cstdint>
#include <type_traits>

#include "numerics/profiles/biquad_row.h"
#include "numerics/profiles/interleaved.h"
#include "numerics/profiles/profile_values.h"

namespace profiles {

// b0·x[n] + b1·x[n−1] + b2·x[n−2] + a1·y[n−1] + a2·y[n−2] as a 64-bit
// accumulator, each product exact and each addition wrapping, in that
// order: the sum the fixed-point profiles that add in it share before each
// forms its output (shift, saturation) in its own way.
template <class V, class K>
[[gnu::always_inline]] inline auto accumulate64(const BiquadCoefficients<K>& k, V u0, V u1, V u2,
                                                V v1, V v2) {
  auto acc = product64(k.b0, u0);
  acc = wrappingAdd(acc, product64(k.b1, u1));
  acc = wrappingAdd(acc, product64(k.b2, u2));
  acc = wrappingAdd(acc, product64(k.a1, v1));
  return wrappingAdd(acc, product64(k.a2, v2));
}

template <class P, class V>
class Df1Stage {
  using E = typename P::ElementType;
  // Whether output takes V itself, rather than each channel's E.
  static constexpr bool onLanes =
      std::is_floating_point_v<E> || !(std::is_arithmetic_v<V> || isInterleaved<V>);
  using C = std::conditional_t<onLanes, V, E>;

  static C coefficient(E c) {
    if constexpr (onLanes) {
      return splat<V>(c);
    } else {
      return c;
    }
  }

 public:
  Df1Stage(const E* c, const V* s, std::int32_t postShift)
      : k_{coefficient(c[P::layout.b0]), coefficient(c[P::layout.b1]), coefficient(c[P::layout.b2]),
           coefficient(c[P::layout.a1]), coefficient(c[P::layout.a2])},
        shift_(P::shift(postShift)),
        x1_(s[0]),
        x2_(s[1]),
        y1_(s[2]),
        y2_(s[3]) {}

  void save(V* s) const {
    s[0] = x1_;
    s[1] = x2_;
    s[2] = y1_;
    s[3] = y2_;
  }

  // Samples n0 … n0 + count − 1 of a call of M samples; n0 is a multiple
  // of four.
  [[gnu::always_inline]] void run(const V* in, V* out, std::uint32_t n0, std::uint32_t count,
                                  std::uint32_t M) {
    [[maybe_unused]] const std::uint32_t grouped = M - M % 4;
    V x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (std::uint32_t t = 0; t < count; ++t) {
      const V x = in[t];
      V y;
      if constexpr (requires { P::group; }) {
        const std::uint32_t n = n0 + t;
        const bool leads = n < grouped && n % P::group == 0;
        if constexpr (onLanes) {
          y = P::output(k_, shift_, leads, x, x1, x2, y1, y2);
        } else {
          // u: x[n], x[n−1], x[n−2]; v: y[n−1], y[n−2], of one channel.
          y = lanewise(
              [ this, leads ](E u0, E u1, E u2, E v1, E v2) __attribute__((always_inline)) {
                return P::output(k_, shift_, leads, u0, u1, u2, v1, v2);
              },
              x, x1, x2, y1, y2);
        }
      } else if constexpr (onLanes) {
        y = P::output(k_, shift_, x, x1, x2, y1, y2);
      } else {
        y = lanewise(
            [this](E u0, E u1, E u2, E v1, E v2) __attribute__((always_inline)) {
              return P::output(k_, shift_, u0, u1, u2, v1, v2);
            },
            x, x1, x2, y1, y2);
      }
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[t] = y;
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
  }

 private:
  BiquadCoefficients<C> k_;
  std::int32_t shift_;
  V x1_, x2_, y1_, y2_;
};

}  // namespace profiles
