// The neon target: Advanced SIMD registers of AArch64 for the lane types,
// four binary32 lanes, and the target's tuning. Each arithmetic operation
// is one IEEE operation per lane, rounded on its own (fmul, fadd, fsub;
// never fmla or fmls, which fuse) and, unlike 32-bit ARM's NEON, keeping
// subnormals as the control register says (not flushed, as Linux starts
// every thread); moves and shuffles keep every bit; the count of
// non-finite values compares integer bits. Advanced SIMD is part of every
// AArch64 processor.
#pragma once

#if !defined(__aarch64__)
#error "numerics/targets/neon.h is for AArch64"
#endif

#include <arm_neon.h>

#include <cstdint>

#include "numerics/lane_channels.h"
#include "numerics/targets/target_tuning.h"

// The shared tuning unchanged (numerics/targets/target_tuning.h), as on
// sse2, the x86-64 target of the same width.
struct Neon : TargetTuning {
  using Register = float32x4_t;
  static constexpr unsigned width = 4;

  [[gnu::always_inline]] static Register multiply(Register x, Register y) {
    return vmulq_f32(x, y);
  }
  [[gnu::always_inline]] static Register add(Register x, Register y) { return vaddq_f32(x, y); }
  [[gnu::always_inline]] static Register subtract(Register x, Register y) {
    return vsubq_f32(x, y);
  }
  [[gnu::always_inline]] static Register broadcast(float v) { return vdupq_n_f32(v); }
  [[gnu::always_inline]] static Register zero() { return vdupq_n_f32(0.0f); }
  [[gnu::always_inline]] static Register load(const float* from) { return vld1q_f32(from); }
  [[gnu::always_inline]] static void store(float* to, Register v) { vst1q_f32(to, v); }

  // (re, im) pairs in lane order: the first half of the lanes into low, the
  // rest into high.
  [[gnu::always_inline]] static void interleave(Register re, Register im, Register& low,
                                                Register& high) {
    low = vzip1q_f32(re, im);
    high = vzip2q_f32(re, im);
  }

  // Lanes 0 and 2 of low, then of high, into even; lanes 1 and 3 into odd:
  // what interleave undoes.
  [[gnu::always_inline]] static void deinterleave(Register low, Register high, Register& even,
                                                  Register& odd) {
    even = vuzp1q_f32(low, high);
    odd = vuzp2q_f32(low, high);
  }

  // Two adjacent floats from each address, low's in lanes 0 and 1.
  [[gnu::always_inline]] static Register loadHalves(const float* low, const float* high) {
    return vcombine_f32(vld1_f32(low), vld1_f32(high));
  }
  [[gnu::always_inline]] static void storeHalves(float* low, float* high, Register v) {
    vst1_f32(low, vget_low_f32(v));
    vst1_f32(high, vget_high_f32(v));
  }

  // Counts of non-finite floats, one per lane.
  using Counts = uint32x4_t;
  [[gnu::always_inline]] static Counts zeroCounts() { return vdupq_n_u32(0); }
  // One more in each lane whose float at `at` is infinite or NaN (every
  // exponent bit set); with pairs, in both lanes of a pair when either is.
  [[gnu::always_inline]] static Counts countNonFinite(Counts counts, const float* at, bool pairs) {
    const uint32x4_t exponent = vdupq_n_u32(0x7f800000);
    const uint32x4_t bits = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(at)), exponent);
    uint32x4_t flags = vceqq_u32(bits, exponent);  // all ones: minus one
    if (pairs) flags = vorrq_u32(flags, vrev64q_u32(flags));
    return vsubq_u32(counts, flags);
  }
  [[gnu::always_inline]] static std::uint64_t sumCounts(Counts counts) {
    return vaddvq_u32(counts);  // each lane below 2^17: the sum fits
  }

  [[gnu::always_inline]] static void prefetch(const char* line) { __builtin_prefetch(line, 0, 3); }

  // Row i becomes column i: pairs of lanes, then pairs of pairs.
  [[gnu::always_inline]] static void transpose(Register (&rows)[width]) {
    const float32x4_t t0 = vtrn1q_f32(rows[0], rows[1]);
    const float32x4_t t1 = vtrn2q_f32(rows[0], rows[1]);
    const float32x4_t t2 = vtrn1q_f32(rows[2], rows[3]);
    const float32x4_t t3 = vtrn2q_f32(rows[2], rows[3]);
    rows[0] = pairs(vtrn1q_f64(wide(t0), wide(t2)));
    rows[1] = pairs(vtrn1q_f64(wide(t1), wide(t3)));
    rows[2] = pairs(vtrn2q_f64(wide(t0), wide(t2)));
    rows[3] = pairs(vtrn2q_f64(wide(t1), wide(t3)));
  }

 private:
  // The same bits as two 64-bit lanes, and back.
  [[gnu::always_inline]] static float64x2_t wide(float32x4_t v) {
    return vreinterpretq_f64_f32(v);
  }
  [[gnu::always_inline]] static float32x4_t pairs(float64x2_t v) {
    return vreinterpretq_f32_f64(v);
  }
};

static_assert(Neon::width <= kLaneChannels, "numerics/lane_channels.h names the widest lanes");
