#include "engine/files/output_target.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/files/commit_journal.h"
#include "engine/files/file_operations.h"

namespace sfilter::files {
namespace {

constexpr int kMostLinks = 40;  // as the kernel allows

std::string reason(int error) { return std::generic_category().message(error); }

// The end of a chain of symbolic links: the file the name stands for, or
// the name a dangling link points to.
std::string followLinks(const std::string& name) {
  std::filesystem::path path = name;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() != std::filesystem::file_type::symlink) return path.string();
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) throw std::runtime_error(name + ": cannot read the link: " + error.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throw std::runtime_error(name + ": too many symbolic links");
}

int connectSocket(const std::string& path, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error(name + ": the socket's path is too long to connect to");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(name + ": cannot make a socket: " + reason(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(name + ": cannot connect to the socket: " + reason(error));
  }
  return fd;
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

FileIdentity identityOfDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  return FileIdentity{status.st_dev, status.st_ino};
}

OutputTarget resolveOutput(const std::string& name, bool mayStream, std::string_view holds) {
  OutputTarget target;
  target.name = name;
  if (name == "-") {
    if (!mayStream) {
      throw std::runtime_error("'-' (standard output) cannot hold " + std::string(holds));
    }
    target.name = "standard output";
    target.streamed = target.standardOutput = target.exists = true;
    target.identity = identityOfDescriptor(STDOUT_FILENO);
    return target;
  }
  // A run stopped while committing this target leaves it to the next: its
  // set is rolled back, and its leftovers removed, before the name is looked at.
  {
    std::string end;
    try {
      end = followLinks(name);
    } catch (const std::exception&) {
    }
    struct stat status {};
    if (!end.empty() && (::stat(end.c_str(), &status) == 0 ? S_ISREG(status.st_mode) : errno == ENOENT)) {
      prepareTarget(end, name);
    }
  }
  // What the name finally stands for, as the system resolves it (magic links included).
  struct stat status {};
  const bool named = ::stat(name.c_str(), &status) == 0;
  if (!named && errno != ENOENT) throw std::runtime_error(name + ": " + reason(errno));
  if (named && !S_ISREG(status.st_mode)) {
    target.path = name;
  } else {
    // A regular file, or nothing yet: staged beside the end of the chain of links.
    target.path = followLinks(name);
    if (!named) {
      std::filesystem::path folder = std::filesystem::path(target.path).parent_path();
      if (folder.empty()) folder = ".";
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error)) {
        throw std::runtime_error("the folder of " + name + " does not exist");
      }
      return target;
    }
  }
  target.exists = true;
  target.mode = status.st_mode & 07777;
  target.identity = FileIdentity{status.st_dev, status.st_ino};
  if (S_ISREG(status.st_mode)) return target;
  if (S_ISDIR(status.st_mode)) {
    throw std::runtime_error(name + " is a folder; give the name of a file to write");
  }
  if (S_ISBLK(status.st_mode)) {
    throw std::runtime_error(name + " is a block device; it is never written over");
  }
  if (!mayStream) {
    throw std::runtime_error(name + " is not a regular file, and only a regular file can hold it");
  }
  target.streamed = true;
  target.socket = S_ISSOCK(status.st_mode);
  return target;
}

std::unique_ptr<OutputFile> OutputTarget::openStream() const {
  if (standardOutput) {
    return std::make_unique<OutputFile>(STDOUT_FILENO, name, false, false);
  }
  // Never created and never truncated: it exists, and is written as it is.
  const int fd = socket ? connectSocket(path, name) : openFile(path, O_WRONLY | O_NOCTTY, 0, name);
  return std::make_unique<OutputFile>(fd, name, false, true);
}

}  // namespace sfilter::files
