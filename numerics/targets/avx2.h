// The avx2 target: AVX2 registers for the lane types, eight binary32 lanes,
// and the target's tuning. Each arithmetic operation is one IEEE operation
// per lane, rounded on its own (vmulps, vaddps, vsubps; never a fused
// multiply-add); moves and shuffles keep every bit; the count of
// non-finite values compares integer bits. Only for translation
// units built with -mavx2 and nothing more, which the table of targets
// (numerics/targets.cpp) calls after asking the processor.
#pragma once

#if !defined(__AVX2__)
#error "numerics/targets/avx2.h needs a translation unit compiled with -mavx2"
#endif
#if defined(__FMA__)
#error "the AVX2 kernels must be compiled without fused multiply-add"
#endif

#include <immintrin.h>

#include <cstdint>

#include "numerics/lane_channels.h"
#include "numerics/targets/target_tuning.h"

// The shared tuning unchanged (numerics/targets/target_tuning.h).
struct Avx2 : TargetTuning {
  using Register = __m256;
  static constexpr unsigned width = 8;

  [[gnu::always_inline]] static Register multiply(Register x, Register y) {
    return _mm256_mul_ps(x, y);
  }
  [[gnu::always_inline]] static Register add(Register x, Register y) { return _mm256_add_ps(x, y); }
  [[gnu::always_inline]] static Register subtract(Register x, Register y) {
    return _mm256_sub_ps(x, y);
  }
  [[gnu::always_inline]] static Register broadcast(float v) { return _mm256_set1_ps(v); }
  [[gnu::always_inline]] static Register zero() { return _mm256_setzero_ps(); }
  [[gnu::always_inline]] static Register load(const float* from) { return _mm256_loadu_ps(from); }
  [[gnu::always_inline]] static void store(float* to, Register v) { _mm256_storeu_ps(to, v); }

  // (re, im) pairs in lane order: the first half of the lanes into low, the
  // rest into high.
  [[gnu::always_inline]] static void interleave(Register re, Register im, Register& low,
                                                Register& high) {
    const __m256 pairs0145 = _mm256_unpacklo_ps(re, im);
    const __m256 pairs2367 = _mm256_unpackhi_ps(re, im);
    low = _mm256_permute2f128_ps(pairs0145, pairs2367, 0x20);
    high = _mm256_permute2f128_ps(pairs0145, pairs2367, 0x31);
  }

  // Counts of non-finite floats, one per lane.
  using Counts = __m256i;
  [[gnu::always_inline]] static Counts zeroCounts() { return _mm256_setzero_si256(); }
  // One more in each lane whose float at `at` is infinite or NaN (every
  // exponent bit set); with pairs, in both lanes of a pair when either is.
  [[gnu::always_inline]] static Counts countNonFinite(Counts counts, const float* at, bool pairs) {
    const __m256i exponent = _mm256_set1_epi32(0x7f800000);
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(at)), exponent);
    __m256i flags = _mm256_cmpeq_epi32(bits, exponent);  // all ones: minus one
    if (pairs) {
      flags = _mm256_or_si256(flags, _mm256_shuffle_epi32(flags, _MM_SHUFFLE(2, 3, 0, 1)));
    }
    return _mm256_sub_epi32(counts, flags);
  }
  [[gnu::always_inline]] static std::uint64_t sumCounts(Counts counts) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), counts);
    std::uint64_t sum = 0;
    for (const std::uint32_t lane : lanes) sum += lane;
    return sum;
  }

  [[gnu::always_inline]] static void prefetch(const char* line) { _mm_prefetch(line, _MM_HINT_T0); }

  // Row i becomes column i: pairs, then quadruples within each half, then
  // the halves.
  [[gnu::always_inline]] static void transpose(Register (&rows)[width]) {
    const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
    const __m256 t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
    const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
    const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]);
    const __m256 t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
    const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]);
    const __m256 t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    rows[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    rows[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    rows[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    rows[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    rows[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    rows[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    rows[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    rows[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
};

static_assert(Avx2::width <= kLaneChannels, "numerics/lane_channels.h names the widest lanes");
