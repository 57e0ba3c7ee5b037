// A file read by the program: a regular file, a FIFO, a character device,
// or standard input (`-`). Reads go through the file operations' seam.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sfilter::files {

class InputFile {
 public:
  // `name` is the path as the user wrote it; "-" is standard input.
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const { return name_; }
  int descriptor() const { return fd_; }
  // Regular files can be read at any offset, and have a size.
  bool regular() const { return S_ISREG(status_.st_mode); }
  std::optional<std::uint64_t> size() const;
  const struct stat& status() const { return status_; }

  // Fewer than out.size() bytes only at the end.
  std::size_t read(std::span<std::byte> out);
  std::size_t readAt(std::uint64_t offset, std::span<std::byte> out);

 private:
  std::string name_;
  int fd_ = -1;
  bool owned_ = true;  // standard input stays open
  struct stat status_ {};
};

}  // namespace sfilter::files
