// The most channels one register of lanes holds on the widest target this
// processor family builds (numerics/targets/: avx2's eight binary32 lanes on
// x86-64, neon's four on AArch64). The host groups channels in multiples of
// it, so that no call of a group pays for lanes it leaves empty. Each
// target's header checks its width against it.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::uint32_t kLaneChannels = 8;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kLaneChannels = 4;
#else
inline constexpr std::uint32_t kLaneChannels = 1;  // the scalar target alone
#endif
