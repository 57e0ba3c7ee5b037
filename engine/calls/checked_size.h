// Sizes computed from what a file or the user says, checked in 64 bits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sfilter {

// x * y, or std::runtime_error naming `what` when it overflows 64 bits.
inline std::uint64_t checkedProduct(std::uint64_t x, std::uint64_t y, std::string_view what) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(x, y, &product)) {
    throw std::runtime_error(std::string(what) + " (" + std::to_string(x) + " x " +
                             std::to_string(y) + ") overflow 64 bits");
  }
  return product;
}

}  // namespace sfilter
