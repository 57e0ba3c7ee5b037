// The avx2 target's integer registers for the fixed-point profiles' lanes
// (numerics/profiles/fixed_lanes.h): four channels per register, one per
// 64-bit lane. AVX2 multiplies the low signed words of 64-bit lanes into
// exact 64-bit products (vpmuldq) and compares 64-bit lanes (vpcmpgtq);
// its one missing piece, the arithmetic right shift of a 64-bit lane, is
// put together from the logical one and the 32-bit arithmetic one. Only for
// the translation unit compiled with -mavx2.
#pragma once

#if !defined(__AVX2__)
#error "numerics/profiles/targets/avx2_words.h needs a translation unit compiled with -mavx2"
#endif

#include <immintrin.h>

#include <cstdint>

struct Avx2Words {
  using Register = __m256i;
  static constexpr unsigned channels = 4;

  [[gnu::always_inline]] static Register words(std::int32_t v) { return _mm256_set1_epi64x(v); }
  [[gnu::always_inline]] static Register wide(std::int64_t v) { return _mm256_set1_epi64x(v); }
  [[gnu::always_inline]] static Register load(const std::int32_t* from) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  // The low words of the four lanes.
  [[gnu::always_inline]] static void store(std::int32_t* to, Register v) {
    const __m256i low = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(low));
  }

  [[gnu::always_inline]] static Register multiply(Register a, Register b) {
    return _mm256_mul_epi32(a, b);
  }
  [[gnu::always_inline]] static Register add64(Register a, Register b) {
    return _mm256_add_epi64(a, b);
  }
  [[gnu::always_inline]] static Register add32(Register a, Register b) {
    return _mm256_add_epi32(a, b);
  }
  [[gnu::always_inline]] static Register bitAnd(Register a, Register b) {
    return _mm256_and_si256(a, b);
  }

  // Below 32, the low word is the logical shift's and the high word the
  // 32-bit arithmetic shift of the high word; from 32 on, the low word is
  // the high word shifted by the rest and the high word its sign.
  [[gnu::always_inline]] static Register shiftRight64(Register a, int s) {
    const __m128i count = _mm_cvtsi32_si128(s);
    if (s < 32) {
      return _mm256_blend_epi32(_mm256_srl_epi64(a, count), _mm256_sra_epi32(a, count), 0xaa);
    }
    const __m256i high = _mm256_sra_epi32(a, _mm_cvtsi32_si128(s - 32));
    const __m256i sign = _mm256_srai_epi32(a, 31);
    return _mm256_blend_epi32(_mm256_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 1, 1)), sign, 0xaa);
  }
  [[gnu::always_inline]] static Register shiftRightLogical64(Register a, int s) {
    return _mm256_srl_epi64(a, _mm_cvtsi32_si128(s));
  }
  [[gnu::always_inline]] static Register shiftLeft64(Register a, int s) {
    return _mm256_sll_epi64(a, _mm_cvtsi32_si128(s));
  }
  [[gnu::always_inline]] static Register shiftLeft32(Register a, int s) {
    return _mm256_sll_epi32(a, _mm_cvtsi32_si128(s));
  }

  [[gnu::always_inline]] static Register clamp32(Register a, std::int32_t low, std::int32_t high) {
    return _mm256_min_epi32(_mm256_max_epi32(a, _mm256_set1_epi32(low)), _mm256_set1_epi32(high));
  }
  [[gnu::always_inline]] static Register greater64(Register a, Register b) {
    return _mm256_cmpgt_epi64(a, b);
  }
  [[gnu::always_inline]] static Register select(Register mask, Register a, Register b) {
    return _mm256_blendv_epi8(b, a, mask);
  }
};
