// The table of tests/numerics/profile_fixed_lanes.h for one target's
// integer registers W, included by that target's own translation unit.
// Values go in and out as words (a 64-bit one as its high word shifted up
// plus its low word), so that only the functions under test touch them.
#pragma once

#include <cstdint>

#include "numerics/profiles/fixed_lanes.h"
#include "tests/numerics/profile_fixed_lanes.h"

namespace fixed_lanes {

template <class W>
struct LanesOf {
  using L = profiles::Words<W, 1>;
  using Wide = profiles::Wide<W, 1>;
  static constexpr unsigned n = W::channels;

  static L wordsAt(const std::int32_t* from) { return {{W::load(from)}}; }
  static Wide wideAt(const std::int64_t* from) {
    std::int32_t low[n], high[n];
    for (unsigned j = 0; j < n; ++j) {
      low[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(from[j]));
      high[j] = static_cast<std::int32_t>(from[j] >> 32);
    }
    return {{W::add64(W::shiftLeft64(W::load(high), 32),
                      W::bitAnd(W::load(low), W::wide(0xffffffffLL)))}};
  }
  static void storeWide(std::int64_t* to, const Wide& v) {
    std::int32_t low[n], high[n];
    W::store(low, profiles::low32(v).part[0]);
    W::store(high, profiles::high32(v).part[0]);
    for (unsigned j = 0; j < n; ++j) {
      to[j] = static_cast<std::int64_t>((std::uint64_t{static_cast<std::uint32_t>(high[j])} << 32) |
                                        static_cast<std::uint32_t>(low[j]));
    }
  }

  static void shiftRight64(const std::int64_t* v, std::int64_t* out, std::int32_t shift) {
    for (unsigned i = 0; i < maximumValues; i += n) {
      storeWide(out + i, profiles::shiftRight64(wideAt(v + i), shift));
    }
  }
  static void shiftRightRoundSaturate48(const std::int64_t* v, std::int64_t* out,
                                        std::int32_t shift) {
    for (unsigned i = 0; i < maximumValues; i += n) {
      storeWide(out + i, profiles::shiftRightRoundSaturate48(wideAt(v + i), shift));
    }
  }
  static void words(const std::int64_t* v, std::int32_t* low, std::int32_t* high) {
    for (unsigned i = 0; i < maximumValues; i += n) {
      W::store(low + i, profiles::low32(wideAt(v + i)).part[0]);
      W::store(high + i, profiles::high32(wideAt(v + i)).part[0]);
    }
  }
  static void products(const std::int32_t* a, const std::int32_t* x, const std::int32_t* y,
                       Products* out) {
    for (unsigned i = 0; i < maximumValues; i += n) {
      const L av = wordsAt(a + i), xv = wordsAt(x + i), yv = wordsAt(y + i);
      storeWide(out->product + i, profiles::product64(xv, yv));
      W::store(out->high + i, profiles::multiplyHighRounded(xv, yv).part[0]);
      W::store(out->accumulated + i, profiles::multiplyAccumulateHighRounded(av, xv, yv).part[0]);
      W::store(out->saturated + i, profiles::saturate16(xv).part[0]);
      for (std::int32_t s = 0; s < 32; ++s) {
        W::store(out->shiftedLeft[s] + i, profiles::shiftLeft32(xv, s).part[0]);
      }
    }
  }

  static constexpr LaneFunctions table(const char* target) {
    return {target, &shiftRight64, &shiftRightRoundSaturate48, &words, &products};
  }
};

}  // namespace fixed_lanes
