/*
 * Converts between interleaved float pairs and two separate arrays, four values at a time where
 * SSE2 or NEON is compiled in. Each function carries one index from its vector loop into its
 * scalar loop, which finishes the last count % 4 values, or does them all on other targets.
 */
#include "numerics/complex_parts.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Whole floats through memcpy: no floating-point load or store that could
// quieten a signalling NaN.
void moveFloat(float* to, const float* from) { std::memcpy(to, from, sizeof(float)); }

}  // namespace

void interleaveParts(const float* re, const float* im, std::size_t count, float* pairs) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Unpacks and unaligned loads and stores move bits only.
  if (im != nullptr) {
    // With count 10 this runs at i = 0 and 4, leaving values 8 and 9 to the scalar loop.
    for (; i + 4 <= count; i += 4) {
      const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
      // The low unpack gives r0 m0 r1 m1, the high one r2 m2 r3 m3.
      _mm_storeu_ps(pairs + 2 * i, _mm_unpacklo_ps(r, m));
      _mm_storeu_ps(pairs + 2 * i + 4, _mm_unpackhi_ps(r, m));
    }
  } else {
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
      const __m128 r = _mm_loadu_ps(re + i);
      _mm_storeu_ps(pairs + 2 * i, _mm_unpacklo_ps(r, zero));
      _mm_storeu_ps(pairs + 2 * i + 4, _mm_unpackhi_ps(r, zero));
    }
  }
#elif defined(__ARM_NEON)
  if (im != nullptr) {
    for (; i + 4 <= count; i += 4) {
      vst2q_f32(pairs + 2 * i, float32x4x2_t{{vld1q_f32(re + i), vld1q_f32(im + i)}});
    }
  } else {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    for (; i + 4 <= count; i += 4) {
      vst2q_f32(pairs + 2 * i, float32x4x2_t{{vld1q_f32(re + i), zero}});
    }
  }
#endif
  constexpr float zero = 0.0f;
  for (; i < count; ++i) {
    moveFloat(pairs + 2 * i, re + i);
    // A null im must not be offset or read, so the copy takes its source from zero instead.
    moveFloat(pairs + 2 * i + 1, im != nullptr ? im + i : &zero);
  }
}

// Unlike interleaveParts, this has no null case for im: both outputs need room for count floats.
void splitParts(const float* pairs, std::size_t count, float* re, float* im) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128 low = _mm_loadu_ps(pairs + 2 * i), high = _mm_loadu_ps(pairs + 2 * i + 4);
    // Lanes 0 and 2 of each load are real parts, lanes 1 and 3 imaginary; low fills the first two
    // results.
    _mm_storeu_ps(re + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(im + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  }
#elif defined(__ARM_NEON)
  for (; i + 4 <= count; i += 4) {
    const float32x4x2_t parts = vld2q_f32(pairs + 2 * i);
    vst1q_f32(re + i, parts.val[0]);
    vst1q_f32(im + i, parts.val[1]);
  }
#endif
  for (; i < count; ++i) {
    moveFloat(re + i, pairs + 2 * i);
    moveFloat(im + i, pairs + 2 * i + 1);
  }
}
