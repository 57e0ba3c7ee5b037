// Deterministic test samples: xorshift32, the same values on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sft {

// n values in [-scale, scale).
inline std::vector<float> noise(std::size_t n, float scale, std::uint32_t seed) {
  std::vector<float> values(n);
  std::uint32_t state = seed;
  for (float& v : values) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    v = (static_cast<float>(state >> 8) * 0x1p-23f - 1.0f) * scale;
  }
  return values;
}

}  // namespace sft
