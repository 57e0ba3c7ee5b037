// The neon target's integer registers for the fixed-point profiles' lanes
// (numerics/profiles/fixed_lanes.h): two channels per register, one per
// 64-bit lane. The words are narrowed to pairs for SMULL (vmull_s32),
// which gives their exact 64-bit products; SSHL and USHL by a negative
// count are the arithmetic and the logical right shifts of 64-bit lanes,
// and AArch64 compares them (vcgtq_s64).
#pragma once

#include <arm_neon.h>

#include <cstdint>

struct NeonWords {
  using Register = int64x2_t;
  static constexpr unsigned channels = 2;

  [[gnu::always_inline]] static Register words(std::int32_t v) { return vdupq_n_s64(v); }
  [[gnu::always_inline]] static Register wide(std::int64_t v) { return vdupq_n_s64(v); }
  [[gnu::always_inline]] static Register load(const std::int32_t* from) {
    return vmovl_s32(vld1_s32(from));
  }
  // The low words of the two lanes.
  [[gnu::always_inline]] static void store(std::int32_t* to, Register v) {
    vst1_s32(to, vmovn_s64(v));
  }

  [[gnu::always_inline]] static Register multiply(Register a, Register b) {
    return vmull_s32(vmovn_s64(a), vmovn_s64(b));
  }
  [[gnu::always_inline]] static Register add64(Register a, Register b) { return vaddq_s64(a, b); }
  [[gnu::always_inline]] static Register add32(Register a, Register b) {
    return vreinterpretq_s64_s32(vaddq_s32(vreinterpretq_s32_s64(a), vreinterpretq_s32_s64(b)));
  }
  [[gnu::always_inline]] static Register bitAnd(Register a, Register b) { return vandq_s64(a, b); }

  [[gnu::always_inline]] static Register shiftRight64(Register a, int s) {
    return vshlq_s64(a, vdupq_n_s64(-s));
  }
  [[gnu::always_inline]] static Register shiftRightLogical64(Register a, int s) {
    return vreinterpretq_s64_u64(vshlq_u64(vreinterpretq_u64_s64(a), vdupq_n_s64(-s)));
  }
  [[gnu::always_inline]] static Register shiftLeft64(Register a, int s) {
    return vshlq_s64(a, vdupq_n_s64(s));
  }
  [[gnu::always_inline]] static Register shiftLeft32(Register a, int s) {
    return vreinterpretq_s64_s32(vshlq_s32(vreinterpretq_s32_s64(a), vdupq_n_s32(s)));
  }

  [[gnu::always_inline]] static Register clamp32(Register a, std::int32_t low, std::int32_t high) {
    const int32x4_t clamped =
        vminq_s32(vmaxq_s32(vreinterpretq_s32_s64(a), vdupq_n_s32(low)), vdupq_n_s32(high));
    return vreinterpretq_s64_s32(clamped);
  }
  [[gnu::always_inline]] static Register greater64(Register a, Register b) {
    return vreinterpretq_s64_u64(vcgtq_s64(a, b));
  }
  [[gnu::always_inline]] static Register select(Register mask, Register a, Register b) {
    return vbslq_s64(vreinterpretq_u64_s64(mask), a, b);
  }
};
