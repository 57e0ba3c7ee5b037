#include "engine/files/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "engine/files/commit_journal.h"
#include "engine/files/fault_injection.h"

namespace sfilter::files {
namespace {

[[noreturn]] void fail(const std::string& name, const char* what, int error) {
  throw FileError(name + ": " + what + ": " + std::generic_category().message(error), what, error);
}

// Runs `call` (returning -1 and setting errno on failure) through the seam,
// again and again while it is interrupted. Returns its result, or -1 with
// errno set.
template <class Call>
auto throughSeam(FileOperation operation, Call call) -> decltype(call()) {
  for (;;) {
    const int fault = injectedFault(operation);
    if (fault != 0) {
      errno = fault;
      if (fault == EINTR) continue;
      return -1;
    }
    const auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

// "64 MiB" for whole mebibytes, else "1000 bytes".
std::string byteCount(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
  if (bytes >= kMebibyte && bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

off_t offsetOf(std::uint64_t offset, const std::string& name) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    throw std::runtime_error(name + ": byte offset " + std::to_string(offset) + " is too large");
  }
  return static_cast<off_t>(offset);
}

}  // namespace

FileError::FileError(const std::string& message, std::string whatFailed, int number)
    : std::runtime_error(message),
      action(std::move(whatFailed)),
      error(number) {}

int openFile(const std::string& path, int flags, mode_t mode, const std::string& name) {
  const int fd = throughSeam(FileOperation::Open,
                             [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) fail(name, (flags & O_ACCMODE) == O_RDONLY ? "cannot open" : "cannot create", errno);
  return fd;
}

int createExclusive(const std::string& path, mode_t mode, const std::string& name) {
  const int fd = throughSeam(FileOperation::Open, [&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
  if (fd < 0 && errno == EEXIST) return -1;
  if (fd < 0) fail(name, "cannot create", errno);
  return fd;
}

std::size_t readFully(int fd, std::span<std::byte> out, const std::string& name) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = throughSeam(FileOperation::Read, [&] {
      return ::read(fd, out.data() + done, out.size() - done);
    });
    if (got < 0) fail(name, "cannot read", errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t readFullyAt(int fd, std::uint64_t offset, std::span<std::byte> out,
                        const std::string& name) {
  std::size_t done = 0;
  while (done < out.size()) {
    const off_t at = offsetOf(offset + done, name);
    const ssize_t got = throughSeam(FileOperation::Read, [&] {
      return ::pread(fd, out.data() + done, out.size() - done, at);
    });
    if (got < 0) fail(name, "cannot read", errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

// The most bytes one write system call is given, and where pieces are cut:
// at file offsets that are multiples of it, so that each piece fills whole
// aligned runs of the page cache's pages, whatever the header before the
// data. Smaller pieces cost more system calls; larger ones, and blocks of
// several MiB written whole, wrote more slowly.
constexpr std::size_t kMostBytesPerWrite = std::size_t{1} << 20;

// The next piece of `bytes` from `done`, byte `done` going to file offset `at`.
std::size_t nextPiece(std::span<const std::byte> bytes, std::size_t done, std::uint64_t at) {
  const std::uint64_t toBoundary = kMostBytesPerWrite - at % kMostBytesPerWrite;
  return static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - done, toBoundary));
}

}  // namespace

void writeFully(int fd, std::uint64_t position, std::span<const std::byte> bytes,
                const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = throughSeam(FileOperation::Write, [&] {
      return ::write(fd, bytes.data() + done, nextPiece(bytes, done, position + done));
    });
    if (put < 0) fail(name, "cannot write", errno);
    done += static_cast<std::size_t>(put);
  }
}

void writeFullyAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes,
                  const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const off_t at = offsetOf(offset + done, name);
    const ssize_t put = throughSeam(FileOperation::Write, [&] {
      return ::pwrite(fd, bytes.data() + done, nextPiece(bytes, done, offset + done), at);
    });
    if (put < 0) fail(name, "cannot write", errno);
    done += static_cast<std::size_t>(put);
  }
}

void syncFile(int fd, const std::string& name) {
  if (throughSeam(FileOperation::Sync, [&] { return ::fsync(fd); }) != 0) {
    fail(name, "cannot write to the device (fsync)", errno);
  }
}

void syncFolder(const std::string& folder, const std::string& name) {
  const int fd = openFile(folder, O_RDONLY | O_DIRECTORY, 0, name);
  try {
    syncFile(fd, name);
  } catch (...) {
    ::close(fd);
    throw;
  }
  closeFile(fd, name);
}

void closeFile(int fd, const std::string& name) {
  // Linux releases the descriptor even when close reports an error, EINTR
  // included, so it is never retried; an injected fault closes it too.
  const int fault = injectedFault(FileOperation::Close);
  const int result = ::close(fd);
  const int error = fault != 0 ? fault : result != 0 ? errno : 0;
  if (error != 0 && error != EINTR) fail(name, "cannot complete the file (close)", error);
}

void renameFile(const std::string& from, const std::string& to, const std::string& name) {
  if (throughSeam(FileOperation::Rename, [&] { return ::rename(from.c_str(), to.c_str()); }) !=
      0) {
    fail(name, "cannot move into place", errno);
  }
}

void renameWithoutReplacing(const std::string& from, const std::string& to,
                            const std::string& name) {
  int result = throughSeam(FileOperation::Rename, [&] {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  });
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link is just as exclusive.
    result = throughSeam(FileOperation::Link, [&] { return ::link(from.c_str(), to.c_str()); });
    if (result == 0) unlinkFile(from, name);
  }
  if (result == 0) return;
  if (errno == EEXIST) {
    throw TargetExists(name + " was made by another run while this one was going; it is kept");
  }
  fail(name, "cannot move into place", errno);
}

bool linkFile(const std::string& from, const std::string& to, const std::string& name) {
  if (throughSeam(FileOperation::Link, [&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
    return true;
  }
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) return false;
  fail(name, "cannot keep the old file while the new one is put in place", errno);
}

bool unlinkFile(const std::string& path, const std::string& name) {
  if (throughSeam(FileOperation::Unlink, [&] { return ::unlink(path.c_str()); }) == 0) return true;
  if (errno == ENOENT) return false;
  fail(name, "cannot remove", errno);
}

void removeQuietly(const std::string& path) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    try {
      unlinkFile(path, path);
      return;
    } catch (const std::exception&) {
    }
  }
}

std::string readWholeFile(const std::string& path, const std::string& name,
                          std::uint64_t mostBytes) {
  recoverBeforeReading(path);  // a run stopped while committing it may have left it half replaced
  const int fd = openFile(path, O_RDONLY, 0, name);
  // A folder opens for reading, but is no file to read.
  if (struct stat status {}; ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    fail(name, "cannot open", EISDIR);
  }
  std::string content;
  try {
    std::byte chunk[65536];
    for (;;) {
      const std::size_t got = readFully(fd, chunk, name);
      if (got > mostBytes - content.size()) {
        throw std::runtime_error(name + ": longer than " + byteCount(mostBytes) +
                                 ", the most that is read of such a file; is it the right one?");
      }
      content.append(reinterpret_cast<const char*>(chunk), got);
      if (got < sizeof chunk) break;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  closeFile(fd, name);
  return content;
}

}  // namespace sfilter::files
