// A few real channels side by side in single values, one per channel: a
// value type for the recursion (numerics/direct_form_i.h) whose every
// operation is K single operations, each rounded on its own, as each
// channel alone would do them. The K feedback chains then interleave in the
// processor with no padding lanes and no moves into vector lanes and back.
#pragma once

#include <cstdint>

template <unsigned K>
struct SideBySide {
  float lane[K];

  [[gnu::always_inline]] static SideBySide broadcast(float v) {
    SideBySide r;
#pragma GCC unroll 4
    for (unsigned k = 0; k < K; ++k) r.lane[k] = v;
    return r;
  }
  [[gnu::always_inline]] friend SideBySide operator*(const SideBySide& x, const SideBySide& y) {
    return each(x, y, [](float u, float v) __attribute__((always_inline)) { return u * v; });
  }
  [[gnu::always_inline]] friend SideBySide operator+(const SideBySide& x, const SideBySide& y) {
    return each(x, y, [](float u, float v) __attribute__((always_inline)) { return u + v; });
  }
  [[gnu::always_inline]] friend SideBySide operator-(const SideBySide& x, const SideBySide& y) {
    return each(x, y, [](float u, float v) __attribute__((always_inline)) { return u - v; });
  }

 private:
  // op on each lane: one operation of each channel.
  template <class Op>
  [[gnu::always_inline]] static SideBySide each(const SideBySide& x, const SideBySide& y,
                                                const Op& op) {
    SideBySide r;
#pragma GCC unroll 4
    for (unsigned k = 0; k < K; ++k) r.lane[k] = op(x.lane[k], y.lane[k]);
    return r;
  }
};

// K channels' stretches of floats as slots of side-by-side values: slot r
// holds element r of each.
template <unsigned K>
struct SideBySideSlots {
  const float* part[K];
  [[gnu::always_inline]] SideBySide<K> operator[](std::uint32_t r) const {
    SideBySide<K> v;
#pragma GCC unroll 4
    for (unsigned k = 0; k < K; ++k) v.lane[k] = part[k][r];
    return v;
  }
};

// K channels' outputs: output[n] = y writes lane k to channel k's column.
template <unsigned K>
struct SideBySideColumns {
  float* column[K];
  struct Element {
    float* const* column;
    std::uint32_t n;
    [[gnu::always_inline]] void operator=(const SideBySide<K>& y) const {
#pragma GCC unroll 4
      for (unsigned k = 0; k < K; ++k) column[k][n] = y.lane[k];
    }
  };
  [[gnu::always_inline]] Element operator[](std::uint32_t n) const { return {column, n}; }
};
