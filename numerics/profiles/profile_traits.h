// What each kernel profile is: the firmware filter it reproduces bit for
// bit, described once in a row that tests, documentation and the front
// ends read. A profile is a cascade of stages; its coefficients and its
// state are in the modelled library's own layout (one stage after
// another), never converted inside a call.
//
// Every profile models the library's C (or intrinsics) as written, built
// without contraction: a C compiler allowed to fuse a·b + c (GCC's default
// for GNU C on a processor with a fused multiply-add) gives other bits.
// Only where the source itself asks for a fused multiply-add does the
// model fuse, with std::fma (correctly rounded, so any hardware fma
// agrees).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace profiles {

enum class Profile : std::int32_t {
  cmsisDf1F32 = 0,    // CMSIS-DSP arm_biquad_cascade_df1_f32, plain C
  cmsisDf1F32Neon,    // the same function, ARM_MATH_NEON build
  cmsisDf1F32Helium,  // the same function, Helium (MVE) build
  cmsisDf2tF32,       // CMSIS-DSP arm_biquad_cascade_df2T_f32, plain C
  tiBiquadF32,        // TI DSPLIB DSPF_sp_biquad, natural C
  espBiquadF32,       // ESP-DSP dsps_biquad_f32_ansi
  tiIirF32,           // TI DSPLIB DSPF_sp_iir, natural C
  cmsisDf1Q15,        // CMSIS-DSP arm_biquad_cascade_df1_q15, plain C and DSP builds
  cmsisDf1Q15Mve,     // the same function, MVE build
  cmsisDf1Q31,        // CMSIS-DSP arm_biquad_cascade_df1_q31, plain C
  cmsisDf1FastQ31,    // CMSIS-DSP arm_biquad_cascade_df1_fast_q31, loop-unrolled build
};

// The element type of a profile's coefficients, state and samples.
enum class Element : std::int32_t {
  binary32 = 0,
  q15,  // int16_t, 1.15
  q31,  // int32_t, 1.31
};

// The element of a profile's sample type E (float, std::int16_t or
// std::int32_t).
template <class E>
constexpr Element elementOf() {
  static_assert(std::is_same_v<E, float> || std::is_same_v<E, std::int16_t> ||
                std::is_same_v<E, std::int32_t>);
  if constexpr (std::is_same_v<E, float>) {
    return Element::binary32;
  } else if constexpr (std::is_same_v<E, std::int16_t>) {
    return Element::q15;
  } else {
    return Element::q31;
  }
}

struct ProfileTraits {
  Profile profile;
  std::string_view name;               // the profile's name, as front ends spell it
  std::string_view library;            // the function modelled, and its build
  std::string_view structure;          // the recursion
  std::string_view termOrder;          // the order of the operations, as the source writes them
  bool fused;                          // std::fma where the source fuses
  std::string_view a0;                 // how a0 is handled
  std::string_view coefficientLayout;  // per stage, and the feedback's sign
  bool feedbackNegated;                // a1, a2 stored as −a1, −a2 of scipy's sos
  std::string_view stateLayout;        // per stage, per channel
  std::string_view fixedPoint;         // the fixed-point rules; empty for binary32
  Element element;
  std::uint32_t coefficientsPerStage;
  std::uint32_t statePerStage;
  // The postShift a call may pass: 0 … maximumPostShift (0 for binary32).
  std::int32_t maximumPostShift;
  // The fewest samples a call with samples may pass (the MVE q15 build
  // reads and writes outside its buffers below four).
  std::uint32_t minimumBlock;
  // Whether splitting a block in two, the state carried, gives the bits of
  // one call. Where the source works in groups of four samples from the
  // start of each call, only splits at multiples of four can.
  bool splitsAnywhere;
};

// Every profile, in the order of Profile.
std::span<const ProfileTraits> allProfiles();
const ProfileTraits& traitsOf(Profile profile);
// Throws std::invalid_argument naming the known profiles for a name that
// is none of them.
const ProfileTraits& profileNamed(std::string_view name);

}  // namespace profiles
