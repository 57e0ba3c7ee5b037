// A block from the host allocator, owned for the length of a call.
#pragma once

#include <utility>

#include "zq/zq.h"

template <class T>
class HostBlock {
 public:
  explicit HostBlock(std::size_t count) : block_(static_cast<T*>(zqCalloc(count, sizeof(T)))) {}
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  // If release() was cut short by an abort, the block is freed here.
  ~HostBlock() {
    if (block_ != nullptr) zqFree(block_);
  }

  T& operator*() const { return *block_; }
  T* get() const { return block_; }
  // Frees the block now; the pointer is dropped only once the host has it back.
  void release() {
    zqFree(block_);
    block_ = nullptr;
  }

 private:
  T* block_;
};
