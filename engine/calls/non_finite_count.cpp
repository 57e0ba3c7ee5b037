#include "engine/calls/non_finite_count.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sfilter {
namespace {

// Infinite or NaN: every exponent bit set.
constexpr std::uint32_t kExponent = 0x7f800000;

bool nonFinite(float value) {
  return (std::bit_cast<std::uint32_t>(value) & kExponent) == kExponent;
}

// Floats [0, end) of `values` in steps of four, end a multiple of four:
// the floats counted (complex: twice the pairs counted).
std::uint64_t countQuads(const float* values, std::size_t end, bool complex) {
  std::uint64_t count = 0;
#if defined(__SSE2__)
  const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
  // Each lane counts down by one per flag: 2^16 quads keep it far from wrapping.
  constexpr std::size_t kRun = std::size_t{4} << 16;
  for (std::size_t first = 0; first < end; first += kRun) {
    const std::size_t last = std::min(end, first + kRun);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t i = first; i < last; i += 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
      const __m128i bits = _mm_and_si128(four, exponent);
      __m128i flags = _mm_cmpeq_epi32(bits, exponent);  // all ones where not finite
      // A pair's two lanes both flagged when either part is.
      if (complex) flags = _mm_or_si128(flags, _mm_shuffle_epi32(flags, _MM_SHUFFLE(2, 3, 0, 1)));
      lanes = _mm_sub_epi32(lanes, flags);
    }
    alignas(16) std::uint32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
    count += std::uint64_t{sums[0]} + sums[1] + sums[2] + sums[3];
  }
#else
  for (std::size_t i = 0; i < end; i += 2) {
    const bool pair = nonFinite(values[i]) || nonFinite(values[i + 1]);
    count += complex ? 2 * pair : nonFinite(values[i]) + nonFinite(values[i + 1]);
  }
#endif
  return count;
}

}  // namespace

std::uint64_t nonFiniteSamples(std::span<const float> values, bool complex) {
  const std::size_t quads = values.size() / 4 * 4;
  std::uint64_t count = countQuads(values.data(), quads, complex);
  if (complex) {
    count /= 2;
    for (std::size_t i = quads; i + 1 < values.size(); i += 2) {
      count += nonFinite(values[i]) || nonFinite(values[i + 1]) ? 1 : 0;
    }
  } else {
    for (std::size_t i = quads; i < values.size(); ++i) count += nonFinite(values[i]) ? 1 : 0;
  }
  return count;
}

}  // namespace sfilter
