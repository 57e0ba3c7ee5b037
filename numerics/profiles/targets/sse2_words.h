// The sse2 target's integer registers for the fixed-point profiles' lanes
// (numerics/profiles/fixed_lanes.h): two channels per register, one per
// 64-bit lane. SSE2 multiplies unsigned words only (pmuludq): the signed
// product is the unsigned one less 2^32 times each factor whose partner is
// negative, modulo 2^64, which is exact, the signed product fitting 64
// bits. The arithmetic right shift and the signed 64-bit compare are put
// together from 32-bit ones, the clamp and the selection from masks.
#pragma once

#include <emmintrin.h>

#include <cstdint>

struct Sse2Words {
  using Register = __m128i;
  static constexpr unsigned channels = 2;

  [[gnu::always_inline]] static Register words(std::int32_t v) { return _mm_set1_epi64x(v); }
  [[gnu::always_inline]] static Register wide(std::int64_t v) { return _mm_set1_epi64x(v); }
  [[gnu::always_inline]] static Register load(const std::int32_t* from) {
    const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
    return _mm_unpacklo_epi32(pair, _mm_srai_epi32(pair, 31));
  }
  // The low words of the two lanes.
  [[gnu::always_inline]] static void store(std::int32_t* to, Register v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)));
  }

  [[gnu::always_inline]] static Register multiply(Register a, Register b) {
    const __m128i unsignedProduct = _mm_mul_epu32(a, b);
    // The low word of each lane: b where a's low word is negative, and the
    // other way round; moved to the high word, the rest dropped.
    const __m128i fromA = _mm_slli_epi64(_mm_and_si128(_mm_srai_epi32(a, 31), b), 32);
    const __m128i fromB = _mm_slli_epi64(_mm_and_si128(_mm_srai_epi32(b, 31), a), 32);
    return _mm_sub_epi64(_mm_sub_epi64(unsignedProduct, fromA), fromB);
  }
  [[gnu::always_inline]] static Register add64(Register a, Register b) {
    return _mm_add_epi64(a, b);
  }
  [[gnu::always_inline]] static Register add32(Register a, Register b) {
    return _mm_add_epi32(a, b);
  }
  [[gnu::always_inline]] static Register bitAnd(Register a, Register b) {
    return _mm_and_si128(a, b);
  }

  // Below 32, the low word is the logical shift's and the high word the
  // 32-bit arithmetic shift of the high word; from 32 on, the low word is
  // the high word shifted by the rest and the high word its sign.
  [[gnu::always_inline]] static Register shiftRight64(Register a, int s) {
    if (s < 32) {
      const __m128i count = _mm_cvtsi32_si128(s);
      return select(highWords(), _mm_sra_epi32(a, count), _mm_srl_epi64(a, count));
    }
    const __m128i high = _mm_sra_epi32(a, _mm_cvtsi32_si128(s - 32));
    return select(highWords(), _mm_srai_epi32(a, 31),
                  _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 1, 1)));
  }
  [[gnu::always_inline]] static Register shiftRightLogical64(Register a, int s) {
    return _mm_srl_epi64(a, _mm_cvtsi32_si128(s));
  }
  [[gnu::always_inline]] static Register shiftLeft64(Register a, int s) {
    return _mm_sll_epi64(a, _mm_cvtsi32_si128(s));
  }
  [[gnu::always_inline]] static Register shiftLeft32(Register a, int s) {
    return _mm_sll_epi32(a, _mm_cvtsi32_si128(s));
  }

  [[gnu::always_inline]] static Register clamp32(Register a, std::int32_t low, std::int32_t high) {
    const __m128i lowest = _mm_set1_epi32(low), highest = _mm_set1_epi32(high);
    const __m128i atMost = select(_mm_cmpgt_epi32(a, highest), highest, a);
    return select(_mm_cmpgt_epi32(lowest, atMost), lowest, atMost);
  }
  // Greater where the high words are, or they are equal and the low words
  // are as unsigned numbers; the answer of the high word in both.
  [[gnu::always_inline]] static Register greater64(Register a, Register b) {
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i lowGreater = _mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
    const __m128i answer =
        _mm_or_si128(_mm_cmpgt_epi32(a, b),
                     _mm_and_si128(_mm_cmpeq_epi32(a, b),
                                   _mm_shuffle_epi32(lowGreater, _MM_SHUFFLE(2, 2, 0, 0))));
    return _mm_shuffle_epi32(answer, _MM_SHUFFLE(3, 3, 1, 1));
  }
  [[gnu::always_inline]] static Register select(Register mask, Register a, Register b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }

 private:
  [[gnu::always_inline]] static Register highWords() { return _mm_set_epi32(-1, 0, -1, 0); }
};
