// A file the program writes and reads back, never keeps: a hidden temporary
// beside a target (named, locked and swept like a staged file's, see
// commit_journal.h), removed when the object goes and by the signal handler
// when a signal ends the run first. For work too large to hold in memory,
// such as the forward pass a backward pass reads from its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sfilter::files {

class ScratchFile {
 public:
  // Beside `besidePath` (a file's path: the temporary goes in its folder);
  // `name` is what messages call it.
  ScratchFile(const std::string& besidePath, std::string name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  void writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
  // Throws when the file holds fewer than out.size() bytes there.
  void readAt(std::uint64_t offset, std::span<std::byte> out);

 private:
  std::string name_;
  std::string path_;
  int writer_ = -1;  // holds the flock
  int reader_ = -1;
  int slot_ = -1;    // the signal handler's
};

}  // namespace sfilter::files
