// Lanes of integers for the fixed-point profiles: a value type for their
// recursions (numerics/profiles/cmsis_df1_q*.h), one channel per 64-bit
// lane of a target's integer registers, and the small value functions of
// numerics/profiles/profile_values.h on it, lane by lane, exactly.
//
// Words<W, R> holds one 32-bit value per channel (a q15 sample sign-
// extended, or a q31 one) in the low half of its 64-bit lane; the high half
// is never read. Wide<W, R> holds one 64-bit value per channel: the exact
// products and the accumulators. W is a target's integer register set
// (numerics/profiles/targets/), with
//
//   Register, channels                  one register, its 64-bit lanes
//   words(v), wide(v)                   v in every lane
//   load(from), store(to, r)            `channels` 32-bit words in and out
//   multiply(a, b)                      the 64-bit products of the low words
//   add64, add32, bitAnd                lanewise, modulo 2^64 or 2^32
//   shiftRight64(a, s)                  arithmetic, 0 ≤ s ≤ 63
//   shiftRightLogical64, shiftLeft64, shiftLeft32   by s below the width
//   clamp32(a, low, high)               the low word clamped, signed
//   greater64(a, b), select(m, a, b)    signed 64-bit compare, m ? a : b
//
// Every shift count is the same in all lanes (a stage's shift).
#pragma once

#include <cstdint>

namespace profiles {

template <class W, unsigned R>
struct Words {
  static constexpr unsigned width = R * W::channels;
  typename W::Register part[R];

  [[gnu::always_inline]] static Words broadcast(std::int32_t v) {
    Words r;
#pragma GCC unroll 8
    for (unsigned i = 0; i < R; ++i) r.part[i] = W::words(v);
    return r;
  }
};

template <class W, unsigned R>
struct Wide {
  typename W::Register part[R];

  [[gnu::always_inline]] static Wide broadcast(std::int64_t v) {
    Wide r;
#pragma GCC unroll 8
    for (unsigned i = 0; i < R; ++i) r.part[i] = W::wide(v);
    return r;
  }
};

template <class V>
inline constexpr bool isWordLanes = false;
template <class W, unsigned R>
inline constexpr bool isWordLanes<Words<W, R>> = true;

namespace lanes_detail {

template <class T, class F>
[[gnu::always_inline]] inline T eachPart(const F& f) {
  T r;
#pragma GCC unroll 8
  for (unsigned i = 0; i < sizeof(r.part) / sizeof(r.part[0]); ++i) r.part[i] = f(i);
  return r;
}

}  // namespace lanes_detail

// The value functions, lane by lane (their scalar forms are in
// numerics/profiles/profile_values.h).

template <class V>
requires isWordLanes<V>
[[gnu::always_inline]] inline V keepAs(const V& v) { return v; }

template <class W, unsigned R>
[[gnu::always_inline]] inline Wide<W, R> product64(const Words<W, R>& a, const Words<W, R>& b) {
  return lanes_detail::eachPart<Wide<W, R>>(
      [&](unsigned i) { return W::multiply(a.part[i], b.part[i]); });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Wide<W, R> wrappingAdd(const Wide<W, R>& a, const Wide<W, R>& b) {
  return lanes_detail::eachPart<Wide<W, R>>(
      [&](unsigned i) { return W::add64(a.part[i], b.part[i]); });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Wide<W, R> shiftRight64(const Wide<W, R>& a, std::int32_t shift) {
  return lanes_detail::eachPart<Wide<W, R>>(
      [&](unsigned i) { return W::shiftRight64(a.part[i], shift); });
}

// The low word is where a Words value lives already.
template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> low32(const Wide<W, R>& a) {
  return lanes_detail::eachPart<Words<W, R>>([&](unsigned i) { return a.part[i]; });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> high32(const Wide<W, R>& a) {
  return lanes_detail::eachPart<Words<W, R>>(
      [&](unsigned i) { return W::shiftRightLogical64(a.part[i], 32); });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> saturate16(const Words<W, R>& a) {
  return lanes_detail::eachPart<Words<W, R>>(
      [&](unsigned i) { return W::clamp32(a.part[i], -32768, 32767); });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> multiplyHighRounded(const Words<W, R>& x,
                                                              const Words<W, R>& y) {
  return lanes_detail::eachPart<Words<W, R>>([&](unsigned i) {
    return W::shiftRightLogical64(
        W::add64(W::multiply(x.part[i], y.part[i]), W::wide(0x80000000LL)), 32);
  });
}

// The high word of a·2^32 + x·y + 2^31 modulo 2^64 is a plus the high word
// of x·y + 2^31, modulo 2^32: a·2^32 leaves the low word alone, so the
// carry out of it is the same.
template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> multiplyAccumulateHighRounded(const Words<W, R>& a,
                                                                        const Words<W, R>& x,
                                                                        const Words<W, R>& y) {
  const Words<W, R> high = multiplyHighRounded(x, y);
  return lanes_detail::eachPart<Words<W, R>>(
      [&](unsigned i) { return W::add32(a.part[i], high.part[i]); });
}

template <class W, unsigned R>
[[gnu::always_inline]] inline Words<W, R> shiftLeft32(const Words<W, R>& a, std::int32_t shift) {
  return lanes_detail::eachPart<Words<W, R>>(
      [&](unsigned i) { return W::shiftLeft32(a.part[i], shift); });
}

// SQRSHRL #48 on every lane, the amount (the signed bottom byte of shift)
// the same in all: rounding right as the high bits of value plus the last
// bit shifted out, which cannot overflow; exactly left where the result
// fits 48 bits, the bounds shifted right telling where it does not (as the
// scalar form does); then the saturation to 48 bits.
template <class W, unsigned R>
[[gnu::always_inline]] inline Wide<W, R> shiftRightRoundSaturate48(const Wide<W, R>& value,
                                                                   std::int32_t shift) {
  constexpr std::int64_t top = (std::int64_t{1} << 47) - 1, bottom = -(std::int64_t{1} << 47);
  const int amount = static_cast<std::int8_t>(static_cast<std::uint8_t>(shift & 0xff));
  const auto highest = W::wide(top), lowest = W::wide(bottom);
  return lanes_detail::eachPart<Wide<W, R>>([&](unsigned i) {
    const auto v = value.part[i];
    if (amount >= 64) return W::wide(0);
    if (amount > 0) {
      const auto rounded = W::add64(W::shiftRight64(v, amount),
                                    W::bitAnd(W::shiftRightLogical64(v, amount - 1), W::wide(1)));
      return W::select(W::greater64(rounded, highest), highest,
                       W::select(W::greater64(lowest, rounded), lowest, rounded));
    }
    const int left = -amount;
    if (left > 47) {
      return W::select(W::greater64(v, W::wide(0)), highest,
                       W::select(W::greater64(W::wide(0), v), lowest, W::wide(0)));
    }
    const auto shifted = W::shiftLeft64(v, left);
    return W::select(
        W::greater64(v, W::wide(top >> left)), highest,
        W::select(W::greater64(W::wide(-(std::int64_t{1} << (47 - left))), v), lowest, shifted));
  });
}

}  // namespace profiles
