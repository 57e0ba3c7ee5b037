// A few channels side by side in single integers, one per channel: a
// value type for the fixed-point recursions, whose every step is the
// scalar step done on each channel (lanewise). The channels' dependency
// chains then interleave in the processor, where one channel alone waits
// out each output's multiply, shift and saturation before the next.
#pragma once

#include <cstdint>
#include <type_traits>

namespace profiles {

template <class T, unsigned K>
struct Interleaved {
  static constexpr unsigned width = K;
  T lane[K];
};

template <class V>
inline constexpr bool isInterleaved = false;
template <class T, unsigned K>
inline constexpr bool isInterleaved<Interleaved<T, K>> = true;

// f(v…) on single values, or on each lane of interleaved ones.
template <class F, class V, class... Rest>
[[gnu::always_inline]] inline auto lanewise(const F& f, const V& v, const Rest&... rest) {
  if constexpr (!isInterleaved<V>) {
    return f(v, rest...);
  } else {
    using R = decltype(f(v.lane[0], rest.lane[0]...));
    Interleaved<R, V::width> r;
#pragma GCC unroll 8
    for (unsigned k = 0; k < V::width; ++k) r.lane[k] = f(v.lane[k], rest.lane[k]...);
    return r;
  }
}

}  // namespace profiles
