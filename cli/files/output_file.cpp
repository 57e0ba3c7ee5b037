/*
 * Wraps a descriptor that takes bytes in sequence or, for regular files, at an offset, until
 * finish() syncs and closes it.
 */
#include "cli/files/output_file.h"

#include <unistd.h>

#include <stdexcept>

#include "cli/files/file_operations.h"

namespace sfilter::cli::files {

OutputFile::OutputFile(int fd, std::string name, bool regular, bool owned)
    : fd_(fd), name_(std::move(name)), regular_(regular), owned_(owned) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

void OutputFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) throw std::logic_error(name_ + ": written after it was finished");
  writeFully(fd_, bytes, name_);
}

void OutputFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (fd_ < 0 || !regular_) throw std::logic_error(name_ + ": cannot write at an offset");
  writeFullyAt(fd_, offset, bytes, name_);
}

void OutputFile::finish() {
  if (fd_ < 0) throw std::logic_error(name_ + ": finished twice");
  const int fd = fd_;
  // Cleared before anything can throw: the destructor then sees -1 and does not close the same
  // number again.
  fd_ = -1;
  if (regular_) {
    try {
      syncFile(fd, name_);
    } catch (...) {
      // The sync's error is the one to report, so this close's result is ignored.
      if (owned_) ::close(fd);
      throw;
    }
  }
  if (owned_) closeFile(fd, name_);
}

}  // namespace sfilter::cli::files
