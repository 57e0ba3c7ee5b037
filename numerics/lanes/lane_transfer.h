// Moving values between the caller's column-major buffers and channel
// lanes: one slot of consecutive columns, and tiles of signal and output
// (transposed through registers). Copies only: every bit is kept, and
// nothing is computed on the padding of a short tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "numerics/lanes/float_lanes.h"

template <class T>
const float* floatsOf(const T* values) {
  return reinterpret_cast<const float*>(values);
}
template <class T>
float* floatsOf(T* values) {
  return reinterpret_cast<float*>(values);
}

// Lane j ← first[j·stride], for lanes of T (float or ComplexSingle).
template <class L, class T>
L gatherLanes(const T* first, std::size_t stride) {
  L v;
  for (unsigned k = 0; k < componentsOf<T>; ++k) {
    alignas(64) float lanes[L::width];
    for (unsigned j = 0; j < L::width; ++j) lanes[j] = floatsOf(first + j * stride)[k];
    component(v, k) = std::remove_reference_t<decltype(component(v, k))>::load(lanes);
  }
  return v;
}
template <class L, class T>
void scatterLanes(L v, T* first, std::size_t stride) {
  for (unsigned k = 0; k < componentsOf<T>; ++k) {
    alignas(64) float lanes[L::width];
    component(v, k).store(lanes);
    for (unsigned j = 0; j < L::width; ++j) floatsOf(first + j * stride)[k] = lanes[j];
  }
}

// The first `valid` of Isa::width floats; the rest of the register is zero.
template <class Isa>
typename Isa::Register loadRow(const float* from, unsigned valid) {
  if (valid == Isa::width) return Isa::load(from);
  alignas(64) float row[Isa::width] = {};
  for (unsigned j = 0; j < valid; ++j) row[j] = from[j];
  return Isa::load(row);
}
template <class Isa>
void storeRow(float* to, typename Isa::Register v, unsigned valid) {
  if (valid == Isa::width) return Isa::store(to, v);
  alignas(64) float row[Isa::width];
  Isa::store(row, v);
  for (unsigned j = 0; j < valid; ++j) to[j] = row[j];
}

// A tile is a few samples of a group of channels: tile[t] holds sample
// n0 + t of channel c0 + lane, for t below count. Channel c's samples start
// at values + c·M. In floats, each channel's stretch of the tile is
// components·count long; every Isa::width floats of it, for Isa::width
// channels, are one square transpose. Whole tiles take a path with every
// count known at compile time, so that the rows stay in registers.
//
// Of the lanes, the first `channels` are channels of the call; the loads
// fill the others from channel c0, the stores leave them out. Always
// inlined, so that a full group's `channels` is a constant there.
template <class Isa, class L, unsigned Length, class T>
[[gnu::always_inline]] inline void loadTileChannels(L (&tile)[Length], const T* values,
                                                    std::uint32_t c0, unsigned channels,
                                                    std::uint32_t M, std::uint32_t n0,
                                                    std::uint32_t count) {
  constexpr unsigned w = Isa::width, components = componentsOf<T>;
  static_assert(Length * components % w == 0 && w % components == 0);
  const unsigned floats = components * count;
  for (unsigned i = 0; i < L::width / w; ++i) {
    const float* rows0 = floatsOf(values + (std::size_t{c0} + i * w) * M + n0);
    const std::size_t stride = std::size_t{components} * M;
    if (count == Length) {
      for (unsigned chunk = 0; chunk < Length * components / w; ++chunk) {
        typename Isa::Register rows[w];
#pragma GCC unroll 16
        for (unsigned j = 0; j < w; ++j) {
          rows[j] = Isa::load(rows0 + (j < channels ? j : 0) * stride + chunk * w);
        }
        Isa::transpose(rows);
#pragma GCC unroll 16
        for (unsigned j = 0; j < w; ++j) {
          component(tile[chunk * (w / components) + j / components], j % components).part[i] =
              rows[j];
        }
      }
      continue;
    }
    for (unsigned first = 0; first < floats; first += w) {
      const unsigned valid = floats - first < w ? floats - first : w;
      typename Isa::Register rows[w];
      for (unsigned j = 0; j < w; ++j) {
        rows[j] = loadRow<Isa>(rows0 + (j < channels ? j : 0) * stride + first, valid);
      }
      Isa::transpose(rows);
      for (unsigned j = 0; j < w && first + j < floats; ++j) {
        const unsigned f = first + j;
        component(tile[f / components], f % components).part[i] = rows[j];
      }
    }
  }
}
template <class Isa, class L, unsigned Length, class T>
[[gnu::always_inline]] inline void storeTileChannels(const L (&tile)[Length], T* values,
                                                     std::uint32_t c0, unsigned channels,
                                                     std::uint32_t M, std::uint32_t n0,
                                                     std::uint32_t count) {
  constexpr unsigned w = Isa::width, components = componentsOf<T>;
  static_assert(Length * components % w == 0 && w % components == 0);
  const unsigned floats = components * count;
  for (unsigned i = 0; i < L::width / w; ++i) {
    float* rows0 = floatsOf(values + (std::size_t{c0} + i * w) * M + n0);
    const std::size_t stride = std::size_t{components} * M;
    if (count == Length) {
      for (unsigned chunk = 0; chunk < Length * components / w; ++chunk) {
        typename Isa::Register rows[w];
#pragma GCC unroll 16
        for (unsigned j = 0; j < w; ++j) {
          rows[j] = part(tile[chunk * (w / components) + j / components], j % components, i);
        }
        Isa::transpose(rows);
#pragma GCC unroll 16
        for (unsigned j = 0; j < channels; ++j) Isa::store(rows0 + j * stride + chunk * w, rows[j]);
      }
      continue;
    }
    for (unsigned first = 0; first < floats; first += w) {
      const unsigned valid = floats - first < w ? floats - first : w;
      typename Isa::Register rows[w];
      for (unsigned j = 0; j < w; ++j) {
        const unsigned f = first + j;
        rows[j] = f < floats ? part(tile[f / components], f % components, i) : Isa::zero();
      }
      Isa::transpose(rows);
      for (unsigned j = 0; j < channels; ++j) {
        storeRow<Isa>(rows0 + j * stride + first, rows[j], valid);
      }
    }
  }
}
template <class Isa, class L, unsigned Length, class T>
void loadTile(L (&tile)[Length], const T* values, std::uint32_t c0, std::uint32_t M,
              std::uint32_t n0, std::uint32_t count) {
  loadTileChannels<Isa>(tile, values, c0, Isa::width, M, n0, count);
}
template <class Isa, class L, unsigned Length, class T>
void storeTile(const L (&tile)[Length], T* values, std::uint32_t c0, std::uint32_t M,
               std::uint32_t n0, std::uint32_t count) {
  storeTileChannels<Isa>(tile, values, c0, Isa::width, M, n0, count);
}

// A group narrower than its lanes: `valid` channels from c0, lanes from
// `valid` on repeating channel c0, so that they perform exactly the
// operations lane 0 performs (none a channel of the call would not) and are
// never stored. One register per part (L::width == Isa::width).
template <class L, class T>
L gatherNarrowLanes(const T* first, std::size_t stride, unsigned valid) {
  L v;
  for (unsigned k = 0; k < componentsOf<T>; ++k) {
    alignas(64) float lanes[L::width];
    for (unsigned j = 0; j < L::width; ++j) lanes[j] = floatsOf(first + (j < valid ? j : 0) * stride)[k];
    component(v, k) = std::remove_reference_t<decltype(component(v, k))>::load(lanes);
  }
  return v;
}
template <class L, class T>
void scatterNarrowLanes(L v, T* first, std::size_t stride, unsigned valid) {
  for (unsigned k = 0; k < componentsOf<T>; ++k) {
    alignas(64) float lanes[L::width];
    component(v, k).store(lanes);
    for (unsigned j = 0; j < valid; ++j) floatsOf(first + j * stride)[k] = lanes[j];
  }
}
template <class Isa, class L, unsigned Length, class T>
void loadNarrowTile(L (&tile)[Length], const T* values, std::uint32_t c0, unsigned valid,
                    std::uint32_t M, std::uint32_t n0, std::uint32_t count) {
  static_assert(L::width == Isa::width);
  loadTileChannels<Isa>(tile, values, c0, valid, M, n0, count);
}
template <class Isa, class L, unsigned Length, class T>
void storeNarrowTile(const L (&tile)[Length], T* values, std::uint32_t c0, unsigned valid,
                     std::uint32_t M, std::uint32_t n0, std::uint32_t count) {
  static_assert(L::width == Isa::width);
  storeTileChannels<Isa>(tile, values, c0, valid, M, n0, count);
}

// Asks for the lines of the next tile ahead of its loads.
template <class Isa, unsigned Channels, class T>
void prefetchTile(const T* values, std::uint32_t c0, std::uint32_t M, std::uint32_t n0,
                  std::uint32_t count) {
  const std::size_t bytes = count * sizeof(T);
  for (unsigned j = 0; j < Channels; ++j) {
    const char* row = reinterpret_cast<const char*>(values + (std::size_t{c0} + j) * M + n0);
    for (std::size_t offset = 0; offset < bytes; offset += 64) Isa::prefetch(row + offset);
  }
}
