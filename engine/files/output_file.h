// A file being written: a staged temporary (regular, seekable, synced to
// the device when finished) or a stream written straight through (standard
// output, a FIFO, a character device, a socket). Writes go through the file
// operations' seam, and finish() checks every error: an output whose last
// bytes did not reach the device is never reported as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sfilter::files {

class OutputFile {
 public:
  // Takes `fd` (except standard output, which stays open).
  OutputFile(int fd, std::string name, bool regular, bool owned);
  // Closes an unfinished file; its errors no longer matter, it is discarded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& name() const { return name_; }
  int descriptor() const { return fd_; }
  bool seekable() const { return regular_; }

  // Appends at the file position.
  void write(std::span<const std::byte> bytes);
  // Asks the file system to set `bytes` aside for a regular file, its size
  // unchanged, before they are written: the writes then fill blocks already
  // allocated. Only a hint, for a file whose size is known: a file system
  // without room for them, or without the call, reports what matters at the
  // writes.
  void reserve(std::uint64_t bytes);
  // At a byte offset, leaving the position (seekable files only).
  void writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
  // Regular files: fsync, then close; streams: close. Throws on any error.
  void finish();

 private:
  // Asks the system to start writing what is written so far to the device,
  // without waiting, once enough has gathered: the fsync in finish() then
  // finds little left to write, and the device works while the program
  // computes. Only a hint: finish()'s fsync still reports every error.
  void startWriteback(std::size_t bytes);

  int fd_;
  std::string name_;
  bool regular_;
  bool owned_;
  // Bytes appended so far: a staged file's offset of the next append (it
  // starts empty); a stream's count.
  std::uint64_t position_ = 0;
  std::size_t unstarted_ = 0;  // bytes written since writeback was last started
};

}  // namespace sfilter::files
