#include "engine/files/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <stdexcept>

#include "engine/files/file_operations.h"

namespace sfilter::files {
namespace {

// Large enough that the hint costs nothing beside the writes, small enough
// that the device starts early.
constexpr std::size_t kWritebackBytes = std::size_t{8} << 20;

}  // namespace

OutputFile::OutputFile(int fd, std::string name, bool regular, bool owned)
    : fd_(fd), name_(std::move(name)), regular_(regular), owned_(owned) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

void OutputFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) throw std::logic_error(name_ + ": written after it was finished");
  writeFully(fd_, position_, bytes, name_);
  position_ += bytes.size();
  startWriteback(bytes.size());
}

void OutputFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (fd_ < 0 || !regular_) throw std::logic_error(name_ + ": cannot write at an offset");
  writeFullyAt(fd_, offset, bytes, name_);
  startWriteback(bytes.size());
}

void OutputFile::reserve(std::uint64_t bytes) {
  if (fd_ < 0 || !regular_ || bytes == 0 ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return;
  }
  // Blocks reserved at once are quicker to write into than blocks the file
  // system allocates as the writes come.
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

void OutputFile::startWriteback(std::size_t bytes) {
  unstarted_ += bytes;
  if (!regular_ || unstarted_ < kWritebackBytes) return;
  unstarted_ = 0;
#if defined(SYNC_FILE_RANGE_WRITE)
  // The whole file: pages already clean or under way are skipped. Without
  // SYNC_FILE_RANGE_WAIT_* the call neither waits nor takes the file's
  // error report, which the fsync in finish() receives whole; so its own
  // result can be ignored.
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void OutputFile::finish() {
  if (fd_ < 0) throw std::logic_error(name_ + ": finished twice");
  const int fd = fd_;
  fd_ = -1;
  if (regular_) {
    try {
      syncFile(fd, name_);
    } catch (...) {
      if (owned_) ::close(fd);
      throw;
    }
  }
  if (owned_) closeFile(fd, name_);
}

}  // namespace sfilter::files
