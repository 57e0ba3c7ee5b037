// The sse2 target: SSE2 registers for the lane types, four binary32 lanes,
// and the target's tuning. Each arithmetic operation is one IEEE operation
// per lane, rounded on its own (mulps, addps, subps); moves and shuffles
// keep every bit, NaN payloads included. SSE2 is part of every x86-64
// processor.
#pragma once

#include <emmintrin.h>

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

  [[gnu::always_inline]] static void prefetch(const char* line) { _mm_prefetch(line, _MM_HINT_T0); }

  // Row i becomes column i.
  [[gnu::always_inline]] static void transpose(Register (&rows)[width]) {
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  }
};

static_assert(Sse2::width <= kLaneChannels, "numerics/lane_channels.h names the widest lanes");
