// The AVX2 peak: built with -mavx2 only, so multiplies and adds stay apart.
#include <immintrin.h>

#include "bench/machine_limits.h"

namespace bench::detail {

double independentChainsAvx2(long rounds) {
  __m256 k = _mm256_set1_ps(1.0f), z = _mm256_setzero_ps();
  asm volatile("" : "+x"(k), "+x"(z));
  __m256 p0 = _mm256_set1_ps(1.5f), p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0;
  __m256 s0 = p0, s1 = p0, s2 = p0, s3 = p0, s4 = p0, s5 = p0;
  for (long i = 0; i < rounds; ++i) {
    p0 = _mm256_mul_ps(p0, k);
    s0 = _mm256_add_ps(s0, z);
    p1 = _mm256_mul_ps(p1, k);
    s1 = _mm256_add_ps(s1, z);
    p2 = _mm256_mul_ps(p2, k);
    s2 = _mm256_add_ps(s2, z);
    p3 = _mm256_mul_ps(p3, k);
    s3 = _mm256_add_ps(s3, z);
    p4 = _mm256_mul_ps(p4, k);
    s4 = _mm256_add_ps(s4, z);
    p5 = _mm256_mul_ps(p5, k);
    s5 = _mm256_add_ps(s5, z);
    asm volatile("" : "+x"(p0), "+x"(p1), "+x"(p2), "+x"(p3), "+x"(p4), "+x"(p5));
    asm volatile("" : "+x"(s0), "+x"(s1), "+x"(s2), "+x"(s3), "+x"(s4), "+x"(s5));
  }
  return 12.0 * 8 * static_cast<double>(rounds);
}

}  // namespace bench::detail
