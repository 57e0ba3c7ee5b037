/*
 * Opens a source by name and takes its fstat once, in the constructor; questions about its kind or
 * size are later answered from that snapshot. Reads go through the file operations: read() moves
 * the file position, readAt() leaves it alone. Standard input is borrowed rather than owned, so no
 * path here closes it.
 */
#include "engine/files/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "engine/files/commit_journal.h"
#include "engine/files/file_operations.h"

namespace sfilter::files {

InputFile::InputFile(const std::string& name) : name_(name == "-" ? "standard input" : name) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    owned_ = false;
  } else {
    recoverBeforeReading(name);  // a run stopped while committing it may have left it half replaced
    fd_ = openFile(name, O_RDONLY, 0, name_);
  }
  if (::fstat(fd_, &status_) != 0) {
    // Kept before close(), which may overwrite errno. The descriptor is closed by hand because a
    // throwing constructor never runs the destructor.
    const int error = errno;
    if (owned_) ::close(fd_);
    throw std::runtime_error(name_ + ": " + std::generic_category().message(error));
  }
  if (S_ISDIR(status_.st_mode)) {
    if (owned_) ::close(fd_);
    throw std::runtime_error(name_ + " is a folder, not a signal file");
  }
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);  // read only: nothing to lose
}

std::optional<std::uint64_t> InputFile::size() const {
  if (!regular()) return std::nullopt;
  return static_cast<std::uint64_t>(status_.st_size);
}

std::size_t InputFile::read(std::span<std::byte> out) { return readFully(fd_, out, name_); }

std::size_t InputFile::readAt(std::uint64_t offset, std::span<std::byte> out) {
  return readFullyAt(fd_, offset, out, name_);
}

}  // namespace sfilter::files
