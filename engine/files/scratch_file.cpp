/*
 * Keeps one temporary file open through two descriptors, one for writing and one for reading, both
 * used at explicit offsets. The constructor creates the file and takes its signal-handler slot;
 * the destructor gives back both.
 */
#include "engine/files/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "engine/files/commit_journal.h"
#include "engine/files/file_operations.h"
#include "engine/files/signal_exit.h"

namespace sfilter::files {

ScratchFile::ScratchFile(const std::string& besidePath, std::string name) : name_(std::move(name)) {
  const LockedFile file = createLockedTemporary(besidePath, 0600, name_, true);
  path_ = file.path;
  writer_ = file.fd;
  slot_ = file.slot;
  try {
    // The temporary is made write-only; reading goes through a second descriptor.
    reader_ = openFile(path_, O_RDONLY, 0, name_);
  } catch (...) {
    // The destructor does not run when the constructor throws, so its steps are repeated here.
    removeQuietly(path_);
    forgetTemporary(slot_);
    ::close(writer_);
    throw;
  }
}

ScratchFile::~ScratchFile() {
  // Removed before the slot is forgotten: a signal between the two still finds the path
  // registered, and unlinking it again does no harm.
  removeQuietly(path_);
  forgetTemporary(slot_);
  ::close(reader_);
  ::close(writer_);
}

void ScratchFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  writeFullyAt(writer_, offset, bytes, name_);
}

void ScratchFile::readAt(std::uint64_t offset, std::span<std::byte> out) {
  if (readFullyAt(reader_, offset, out, name_) != out.size()) {
    throw std::runtime_error(name_ + ": holds fewer bytes than were written to it (" +
                             std::to_string(offset + out.size()) + " expected)");
  }
}

}  // namespace sfilter::files
