// Every file-system operation of the program's file layer, each passing the
// fault-injection seam first. Each throws std::runtime_error naming the file
// (`name`, as the user wrote it) and the system's reason; an interrupted
// call (EINTR) is retried, and short reads and writes are carried on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace sfilter::files {

// open(2); mode for O_CREAT.
int openFile(const std::string& path, int flags, mode_t mode, const std::string& name);
// A new file, open for writing, that no one else made: -1 when the name is
// taken.
int createExclusive(const std::string& path, mode_t mode, const std::string& name);
// Up to out.size() bytes, fewer only at the end of the file; 0 at the end.
std::size_t readFully(int fd, std::span<std::byte> out, const std::string& name);
// The same at a byte offset, without moving the file position.
std::size_t readFullyAt(int fd, std::uint64_t offset, std::span<std::byte> out,
                        const std::string& name);
// `position`: the file offset `bytes` start at (a stream's count of bytes
// written before), where the writes are cut into pieces.
void writeFully(int fd, std::uint64_t position, std::span<const std::byte> bytes,
                const std::string& name);
void writeFullyAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes,
                  const std::string& name);
void syncFile(int fd, const std::string& name);
// fsync of a folder, so that the names made and removed in it last.
void syncFolder(const std::string& folder, const std::string& name);
// Closes `fd` whatever happens; throws when the close reports an error.
void closeFile(int fd, const std::string& name);

// rename(2): replaces `to`.
void renameFile(const std::string& from, const std::string& to, const std::string& name);
// Fails with "exists" when `to` exists, atomically: no run can slip in between.
void renameWithoutReplacing(const std::string& from, const std::string& to,
                            const std::string& name);
// A second name for `from` (a hard link); false when the file system has none.
bool linkFile(const std::string& from, const std::string& to, const std::string& name);
// false when `path` does not exist.
bool unlinkFile(const std::string& path, const std::string& name);
// Removal that outlasts a passing failure (an injected EINTR, say), and never
// throws: for temporaries, backups and journals, where what is left behind
// is litter the next run clears, not a fault of this one.
void removeQuietly(const std::string& path);

// The whole of a small file (coefficients, a state, an array). Past
// `mostBytes` it is refused, naming the file and the limit: an endless input
// (a FIFO fed forever) or a huge file ends in a message, never in the memory
// running out.
std::string readWholeFile(const std::string& path, const std::string& name,
                          std::uint64_t mostBytes = std::numeric_limits<std::uint64_t>::max());

// What every operation above throws when the system refuses: the message
// ("NAME: cannot open: No such file or directory") and its parts, so that a
// front end can say it in its own words and keep the kind of error.
struct FileError : std::runtime_error {
  FileError(const std::string& message, std::string whatFailed, int number);
  std::string action;  // "cannot open", "cannot read", ...
  int error;           // errno
};

// Thrown by renameWithoutReplacing when the target exists.
struct TargetExists : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace sfilter::files
