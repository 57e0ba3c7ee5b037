// The avx2 integer lanes' value functions (numerics/profiles/fixed_lanes.h
// over numerics/profiles/targets/avx2_words.h) on arrays, four values a
// register, for tests/numerics/profile_fixed_lanes_test.cpp, which calls
// them only on a processor with AVX2. Compiled with -mavx2, this file
// alone.
#include <immintrin.h>

#include <cstdint>

#include "numerics/profiles/fixed_lanes.h"
#include "numerics/profiles/targets/avx2_words.h"
#include "tests/numerics/profile_fixed_lanes.h"

namespace {

using W = Avx2Words;
using L = profiles::Words<W, 1>;
using Wide = profiles::Wide<W, 1>;

Wide wideAt(const std::int64_t* from) {
  return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from))}};
}
void storeWide(std::int64_t* to, const Wide& v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v.part[0]);
}
L wordsAt(const std::int32_t* from) { return {{W::load(from)}}; }
void storeWords(std::int32_t* to, const L& v) { W::store(to, v.part[0]); }

}  // namespace

namespace fixed_lanes {

void shiftRight64(const std::int64_t* v, std::int64_t* out, unsigned n, std::int32_t shift) {
  for (unsigned i = 0; i < n; i += 4)
    storeWide(out + i, profiles::shiftRight64(wideAt(v + i), shift));
}

void shiftRightRoundSaturate48(const std::int64_t* v, std::int64_t* out, unsigned n,
                               std::int32_t shift) {
  for (unsigned i = 0; i < n; i += 4) {
    storeWide(out + i, profiles::shiftRightRoundSaturate48(wideAt(v + i), shift));
  }
}

void lowAndHigh(const std::int64_t* v, std::int32_t* low, std::int32_t* high, unsigned n) {
  for (unsigned i = 0; i < n; i += 4) {
    storeWords(low + i, profiles::low32(wideAt(v + i)));
    storeWords(high + i, profiles::high32(wideAt(v + i)));
  }
}

void products(const std::int32_t* a, const std::int32_t* x, const std::int32_t* y, unsigned n,
              Products* out) {
  for (unsigned i = 0; i < n; i += 4) {
    const L av = wordsAt(a + i), xv = wordsAt(x + i), yv = wordsAt(y + i);
    storeWide(out->product + i, profiles::product64(xv, yv));
    storeWords(out->high + i, profiles::multiplyHighRounded(xv, yv));
    storeWords(out->accumulated + i, profiles::multiplyAccumulateHighRounded(av, xv, yv));
    storeWords(out->saturated + i, profiles::saturate16(xv));
    for (unsigned s = 0; s < 32; ++s) {
      storeWords(out->shiftedLeft[s] + i, profiles::shiftLeft32(xv, static_cast<std::int32_t>(s)));
    }
  }
}

}  // namespace fixed_lanes
