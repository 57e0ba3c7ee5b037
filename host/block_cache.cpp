#include "host/block_cache.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "host/zq_abort.h"

namespace zq {
namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kPageBytes = 4096;
// Blocks from this size on are mapped on huge-page boundaries, in whole huge
// pages, so that the system can fault them in 2 MiB at a time.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

[[noreturn]] void outOfMemory(std::size_t bytes) {
  throw HostAbort("zq:outOfMemory", "out of memory for " + std::to_string(bytes) + " bytes");
}

std::size_t roundUp(std::size_t value, std::size_t step) {
  return (value + step - 1) / step * step;
}

// The size class of a large request: four classes per power of two, so a
// block is at most a quarter larger than asked for and a request of a size
// seen before finds the same class. 0 when the size has no class (too large).
std::size_t sizeClass(std::size_t bytes) {
  if (bytes > (std::size_t{1} << 62)) return 0;
  const int octave = 63 - __builtin_clzll(bytes);
  const std::size_t step = std::size_t{1} << (octave - 2);
  std::size_t capacity = roundUp(roundUp(bytes, step), kPageBytes);
  if (capacity >= kHugePageBytes) capacity = roundUp(capacity, kHugePageBytes);
  return capacity;
}

// Fresh zero pages from the system, huge-page aligned when large enough.
std::byte* mapPages(std::size_t capacity) {
  const std::size_t slack = capacity >= kHugePageBytes ? kHugePageBytes : 0;
  void* mapped = mmap(nullptr, capacity + slack, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::byte*>(mapped);
  if (slack == 0) return start;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  auto* aligned = start + (roundUp(address, kHugePageBytes) - address);
  if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t after = slack - static_cast<std::size_t>(aligned - start);
  if (after != 0) munmap(aligned + capacity, after);
  madvise(aligned, capacity, MADV_HUGEPAGE);  // advice only: fine if refused
  return aligned;
}

// Released large blocks, each a whole size class, for the next request of
// that class. A plain array under one lock: a few hundred entries, scanned
// in well under a microsecond, and nothing to destroy at exit (blocks still
// here are the system's to reclaim then).
class Cache {
 public:
  // A cached block of this capacity, or null.
  std::byte* take(std::size_t capacity) {
    const std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
      if (entry.data != nullptr && entry.capacity == capacity) {
        std::byte* data = std::exchange(entry.data, nullptr);
        held_ -= capacity;
        return data;
      }
    }
    return nullptr;
  }

  // Keeps the block, evicting the longest-held ones if need be; hands it
  // back to the system when it is too large to keep at all.
  void keep(std::byte* data, std::size_t capacity) {
    if (capacity > kCachedBytesMost) {
      ASAN_UNPOISON_MEMORY_REGION(data, capacity);
      munmap(data, capacity);
      return;
    }
    std::array<Entry, kEntries> evicted{};
    std::size_t evictedCount = 0;
    {
      const std::lock_guard lock(mutex_);
      Entry* free = nullptr;
      for (;;) {
        Entry* oldest = nullptr;
        free = nullptr;
        for (Entry& entry : entries_) {
          if (entry.data == nullptr) {
            if (free == nullptr) free = &entry;
          } else if (oldest == nullptr || entry.age < oldest->age) {
            oldest = &entry;
          }
        }
        if (free != nullptr && held_ + capacity <= kCachedBytesMost) break;
        held_ -= oldest->capacity;
        evicted[evictedCount++] = std::exchange(*oldest, Entry{});
      }
      *free = Entry{data, capacity, ++clock_};
      held_ += capacity;
    }
    // Unmapped outside the lock: the system call is the slow part.
    for (std::size_t i = 0; i < evictedCount; ++i) {
      ASAN_UNPOISON_MEMORY_REGION(evicted[i].data, evicted[i].capacity);
      munmap(evicted[i].data, evicted[i].capacity);
    }
  }

  void clear() {
    std::array<Entry, kEntries> all{};
    {
      const std::lock_guard lock(mutex_);
      all = std::exchange(entries_, {});
      held_ = 0;
    }
    for (const Entry& entry : all) {
      if (entry.data == nullptr) continue;
      ASAN_UNPOISON_MEMORY_REGION(entry.data, entry.capacity);
      munmap(entry.data, entry.capacity);
    }
  }

  std::size_t held() {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  struct Entry {
    std::byte* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t age = 0;  // when it was kept; the smallest goes first
  };
  // Room for the blocks of calls on every core at once (a complex call
  // holds six large ones): with 32, sixteen threads of 512 KiB blocks kept
  // evicting each other's, and every miss mapped, faulted and later unmapped
  // its pages.
  static constexpr std::size_t kEntries = 256;

  std::mutex mutex_;
  std::array<Entry, kEntries> entries_{};
  std::size_t held_ = 0;
  std::uint64_t clock_ = 0;
};

// Never destroyed: arrays may be released while the process exits.
static_assert(std::is_trivially_destructible_v<Cache>);
constinit Cache cache;

// Small blocks a thread released, kept for its next requests of the same
// size: a call makes a dozen small blocks and arrays and frees them all, and
// the system allocator's aligned path (memalign) splits and merges its chunks
// every time. Each thread keeps a few blocks of each 64-byte class up to
// kSmallCachedBytes, whichever thread obtained them; twice as many of the
// classes up to kSmallDeepBytes, which hold a call's array records, its
// coefficient and history copies and short signals all at once. Under AddressSanitizer
// there is no such cache: each block is its own allocation of exactly the
// bytes asked for, so that any access beyond them is reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmallCache = false;
#else
constexpr bool kSmallCache = true;
#endif
constexpr std::size_t kSmallCachedBytes = 4096;
constexpr std::size_t kSmallClasses = kSmallCachedBytes / kAlignment;
constexpr std::size_t kSmallPerClass = 8;
constexpr std::size_t kSmallDeepBytes = 512;
constexpr std::size_t kSmallDeepPerClass = 16;

// The capacity of a small block of `size` bytes when it is cached, else 0.
std::size_t smallClass(std::size_t size) {
  return kSmallCache && size <= kSmallCachedBytes ? roundUp(size, kAlignment) : 0;
}

class SmallCache {
 public:
  SmallCache() = default;
  SmallCache(const SmallCache&) = delete;
  SmallCache& operator=(const SmallCache&) = delete;
  ~SmallCache() {
    for (std::size_t c = 0; c < kSmallClasses; ++c) {
      for (std::size_t i = 0; i < counts_[c]; ++i) {
        ::operator delete(slots_[c][i], std::align_val_t{kAlignment});
      }
    }
  }

  // This thread's cache, or null once it has been destroyed. One plain
  // thread-local load when it exists: every small block obtained and
  // released asks, several times a call.
  static SmallCache* mine() {
    SmallCache* const kept = threadCache;
    if (reinterpret_cast<std::uintptr_t>(kept) > kGone) [[likely]] return kept;
    return kept == nullptr ? make() : nullptr;
  }

  std::byte* take(std::size_t capacity) {
    const std::size_t c = capacity / kAlignment - 1;
    return counts_[c] == 0 ? nullptr : slots_[c][--counts_[c]];
  }
  bool keep(std::byte* data, std::size_t capacity) {
    const std::size_t c = capacity / kAlignment - 1;
    if (counts_[c] == (capacity <= kSmallDeepBytes ? kSmallDeepPerClass : kSmallPerClass)) {
      return false;
    }
    slots_[c][counts_[c]++] = data;
    return true;
  }

 private:
  // Deletes the thread's cache when the thread ends; blocks released after
  // that (by other thread-local destructors) go to the system.
  struct Reaper {
    ~Reaper() { delete std::exchange(threadCache, reinterpret_cast<SmallCache*>(kGone)); }
  };

  // threadCache once the thread's cache is gone: an address no cache has.
  static constexpr std::uintptr_t kGone = 1;

  static SmallCache* make() {
    thread_local Reaper reaper;  // its destructor is registered here, once
    threadCache = new SmallCache;
    return threadCache;
  }

  // Trivially destructible, so that reading it needs no guard; null until
  // the thread first asks.
  static constinit thread_local SmallCache* threadCache;

  std::array<std::array<std::byte*, kSmallDeepPerClass>, kSmallClasses> slots_{};
  std::array<std::size_t, kSmallClasses> counts_{};
};
constinit thread_local SmallCache* SmallCache::threadCache = nullptr;

void fillFresh(std::byte* data, std::size_t bytes, Fill fill, bool knownZero) {
  if (fill == Fill::zeros) {
    if (!knownZero) std::memset(data, 0, bytes);
    return;
  }
#ifndef NDEBUG
  std::memset(data, 0xff, bytes);
#endif
}

}  // namespace

Block Block::obtain(std::size_t bytes, Fill fill) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
  const std::size_t capacity = size >= kLargeBlockBytes ? sizeClass(size) : 0;
  if (size >= kLargeBlockBytes && capacity == 0) outOfMemory(bytes);
  if (capacity == 0) {
    const std::size_t small = smallClass(size);
    SmallCache* kept = small != 0 ? SmallCache::mine() : nullptr;
    std::byte* data = kept != nullptr ? kept->take(small) : nullptr;
    if (data == nullptr) {
      data = static_cast<std::byte*>(
          ::operator new(small != 0 ? small : size, std::align_val_t{kAlignment}, std::nothrow));
    }
    if (data == nullptr) outOfMemory(bytes);
    fillFresh(data, size, fill, false);
    return Block(data, size, 0);
  }
  std::byte* data = cache.take(capacity);
  const bool fresh = data == nullptr;
  if (fresh) data = mapPages(capacity);
  if (data == nullptr) {
    cache.clear();  // the cache's blocks may be what the system lacks
    data = mapPages(capacity);
    if (data == nullptr) outOfMemory(bytes);
  }
  ASAN_UNPOISON_MEMORY_REGION(data, size);
  fillFresh(data, size, fill, fresh);
  // The class's bytes beyond the request stay out of reach.
  ASAN_POISON_MEMORY_REGION(data + size, capacity - size);
  return Block(data, size, capacity);
}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Block::release() noexcept {
  if (data_ == nullptr) return;
  if (capacity_ == 0) {
    const std::size_t small = smallClass(size_);
    SmallCache* kept = small != 0 ? SmallCache::mine() : nullptr;
    if (kept == nullptr || !kept->keep(data_, small)) {
      ::operator delete(data_, std::align_val_t{kAlignment});
    }
  } else {
    ASAN_POISON_MEMORY_REGION(data_, capacity_);
    cache.keep(data_, capacity_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void* obtainSmall(std::size_t bytes) {
  const std::size_t small = smallClass(bytes);
  SmallCache* kept = small != 0 ? SmallCache::mine() : nullptr;
  std::byte* data = kept != nullptr ? kept->take(small) : nullptr;
  if (data != nullptr) return data;
  return ::operator new(small != 0 ? small : bytes, std::align_val_t{kAlignment});
}

void releaseSmall(void* data, std::size_t bytes) noexcept {
  const std::size_t small = smallClass(bytes);
  SmallCache* kept = small != 0 ? SmallCache::mine() : nullptr;
  if (kept == nullptr || !kept->keep(static_cast<std::byte*>(data), small)) {
    ::operator delete(data, std::align_val_t{kAlignment});
  }
}

void releaseCachedBlocks() noexcept { cache.clear(); }
std::size_t cachedBytes() noexcept { return cache.held(); }

}  // namespace zq
