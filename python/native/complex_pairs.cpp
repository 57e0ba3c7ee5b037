#include "python/native/complex_pairs.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sfilter::python {

void splitPairs(const float* pairs, std::size_t count, float* re, float* im) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128 low = _mm_loadu_ps(pairs + 2 * i), high = _mm_loadu_ps(pairs + 2 * i + 4);
    _mm_storeu_ps(re + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(im + i, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  }
#endif
  for (; i < count; ++i) {
    std::memcpy(re + i, pairs + 2 * i, sizeof(float));
    std::memcpy(im + i, pairs + 2 * i + 1, sizeof(float));
  }
}

void joinPairs(const float* re, const float* im, std::size_t count, float* pairs) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
    _mm_storeu_ps(pairs + 2 * i, _mm_unpacklo_ps(r, m));
    _mm_storeu_ps(pairs + 2 * i + 4, _mm_unpackhi_ps(r, m));
  }
#endif
  for (; i < count; ++i) {
    std::memcpy(pairs + 2 * i, re + i, sizeof(float));
    std::memcpy(pairs + 2 * i + 1, im + i, sizeof(float));
  }
}

}  // namespace sfilter::python
