// The host blocks one layer of the working set owns, kept in the order they
// were obtained and handed back in that order by the layer's destructor.
//
// An abort leaves blocks with the host, which reclaims them when the call
// ends: an abort while the layer is built leaves it all its blocks, and an
// abort of one release leaves it that block and the rest of the layer. Only
// a layer that was built releases anything, so the host sees the same
// sequence of operations on every path.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

#include "zq/zq.h"

// Capacity: the most blocks any combination of the layer obtains.
template <std::size_t Capacity>
class LayerBlocks {
 public:
  LayerBlocks() = default;
  LayerBlocks(const LayerBlocks&) = delete;
  LayerBlocks& operator=(const LayerBlocks&) = delete;
  // Whatever release() did not hand back stays with the host.
  ~LayerBlocks() = default;

  // A block the layer now owns, fresh from zqCalloc.
  template <class T>
  T* hold(T* block) {
    assert(count_ < Capacity);
    blocks_[count_++] = block;
    return block;
  }
  // A new zero-filled block of count values.
  template <class T>
  T* obtain(std::size_t count) {
    return hold(static_cast<T*>(zqCalloc(count, sizeof(T))));
  }

  // Every block back to the host, in the order obtained. Called once, by the
  // layer's destructor; an abort (zqFree) passes through.
  void release() {
    for (std::size_t i = 0; i < count_; ++i) zqFree(blocks_[i]);
    count_ = 0;
  }

 private:
  std::array<void*, Capacity> blocks_{};
  std::size_t count_ = 0;
};
