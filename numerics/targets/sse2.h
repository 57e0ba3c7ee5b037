// The sse2 target: SSE2 registers for the lane types, four binary32 lanes,
// and the target's tuning. Each arithmetic operation is one IEEE operation
// per lane, rounded on its own (mulps, addps, subps); moves and shuffles
// keep every bit, NaN payloads included; the count of non-finite values
// compares integer bits. SSE2 is part of every x86-64 processor.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "numerics/lane_channels.h"
#include "numerics/targets/target_tuning.h"

// The shared tuning unchanged (numerics/targets/target_tuning.h).
struct Sse2 : TargetTuning {
  using Register = __m128;
  static constexpr unsigned width = 4;

  [[gnu::always_inline]] static Register multiply(Register x, Register y) {
    return _mm_mul_ps(x, y);
  }
  [[gnu::always_inline]] static Register add(Register x, Register y) { return _mm_add_ps(x, y); }
  [[gnu::always_inline]] static Register subtract(Register x, Register y) {
    return _mm_sub_ps(x, y);
  }
  [[gnu::always_inline]] static Register broadcast(float v) { return _mm_set1_ps(v); }
  [[gnu::always_inline]] static Register zero() { return _mm_setzero_ps(); }
  [[gnu::always_inline]] static Register load(const float* from) { return _mm_loadu_ps(from); }
  [[gnu::always_inline]] static void store(float* to, Register v) { _mm_storeu_ps(to, v); }

  // (re, im) pairs in lane order: the first half of the lanes into low, the
  // rest into high.
  [[gnu::always_inline]] static void interleave(Register re, Register im, Register& low,
                                                Register& high) {
    low = _mm_unpacklo_ps(re, im);
    high = _mm_unpackhi_ps(re, im);
  }

  // Lanes 0 and 2 of low, then of high, into even; lanes 1 and 3 into odd:
  // what interleave undoes.
  [[gnu::always_inline]] static void deinterleave(Register low, Register high, Register& even,
                                                  Register& odd) {
    even = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    odd = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  }

  // Two adjacent floats from each address, low's in lanes 0 and 1; any
  // multiple of four bytes will do (movq takes any alignment).
  [[gnu::always_inline]] static Register loadHalves(const float* low, const float* high) {
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low))),
                         _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(high))));
  }
  [[gnu::always_inline]] static void storeHalves(float* low, float* high, Register v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), _mm_castps_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high), _mm_castps_si128(_mm_movehl_ps(v, v)));
  }

  // Counts of non-finite floats, one per lane.
  using Counts = __m128i;
  [[gnu::always_inline]] static Counts zeroCounts() { return _mm_setzero_si128(); }
  // One more in each lane whose float at `at` is infinite or NaN (every
  // exponent bit set); with pairs, in both lanes of a pair when either is.
  [[gnu::always_inline]] static Counts countNonFinite(Counts counts, const float* at, bool pairs) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(at)), exponent);
    __m128i flags = _mm_cmpeq_epi32(bits, exponent);  // all ones: minus one
    if (pairs) flags = _mm_or_si128(flags, _mm_shuffle_epi32(flags, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_sub_epi32(counts, flags);
  }
  [[gnu::always_inline]] static std::uint64_t sumCounts(Counts counts) {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  }

  [[gnu::always_inline]] static void prefetch(const char* line) { _mm_prefetch(line, _MM_HINT_T0); }

  // Row i becomes column i.
  [[gnu::always_inline]] static void transpose(Register (&rows)[width]) {
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  }
};

static_assert(Sse2::width <= kLaneChannels, "numerics/lane_channels.h names the widest lanes");
