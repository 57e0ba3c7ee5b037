// The memory behind host arrays and zqCalloc blocks. Large blocks come from
// the system as fresh, zero pages; a released large block is kept for the
// next request of its size class, so that calls repeated at one size neither
// fault their pages in again nor have them zeroed twice (once by the system,
// once by the host). What the cache holds is bounded (kCachedBytesMost).
// Small blocks (up to 4 KiB) a thread releases are kept, a few of each size,
// for that thread's next requests.
// Safe to use from any thread.
#pragma once

#include <cstddef>
#include <utility>

#include "zq/zq_export.h"

namespace zq {

// What the first bytes of a new block hold.
enum class Fill {
  zeros,
  // Whatever the block held before: for callers that write every byte they
  // later read. Builds with assertions fill such blocks with 0xff bytes, so
  // that a reader that wrongly counts on zeros sees NaNs.
  unspecified,
};

// Blocks of at least this many bytes go through the cache.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{256} << 10;
// The cache never holds more than this, in blocks released and not yet reused.
inline constexpr std::size_t kCachedBytesMost = std::size_t{512} << 20;

// One block of `size()` usable bytes (at least one byte, so the pointer is
// never null), 64-byte aligned. Only those bytes may be touched: builds with
// AddressSanitizer report any access beyond them, and any to a cached block.
class ZQ_API Block {
 public:
  Block() = default;
  // Throws zq::HostAbort ("zq:outOfMemory") when the system has no memory.
  static Block obtain(std::size_t bytes, Fill fill);
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { release(); }

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  Block(std::byte* data, std::size_t size, std::size_t capacity)
      : data_(data), size_(size), capacity_(capacity) {}
  void release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // of a large block (its size class); 0 for a small one
};

// Memory for a small object of `bytes` (a host array's record), from this
// thread's small blocks as a Block's would be; std::bad_alloc when the system
// has none. Handed back with releaseSmall and the same size, on any thread.
ZQ_API void* obtainSmall(std::size_t bytes);
ZQ_API void releaseSmall(void* data, std::size_t bytes) noexcept;

// Cached blocks handed back to the system: for tests, and for a host that
// wants its memory back.
ZQ_API void releaseCachedBlocks() noexcept;
// Bytes the cache holds now.
ZQ_API std::size_t cachedBytes() noexcept;

}  // namespace zq
