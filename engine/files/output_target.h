// Where an output (the filtered signal, a state, an array) is to go, found
// before any work. A regular file, or a name not yet taken, is staged: written
// under a temporary name beside it and renamed into place at the end. A
// symbolic link is followed, so the file it points to is replaced and the
// link kept. Anything else that exists (a FIFO, a character device, a socket)
// is never replaced, unlinked or truncated: it is written straight through,
// like standard output (`-`). A folder or a block device is refused.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/files/output_file.h"

namespace sfilter::files {

// A file's identity: two names of one file have the same.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct OutputTarget {
  std::string name;  // as the user wrote it, for messages
  // Staged: the file to create or replace, symbolic links followed.
  // Streamed: what to open (empty for standard output).
  std::string path;
  bool streamed = false;
  bool standardOutput = false;
  bool socket = false;
  bool exists = false;
  mode_t mode = 0;                        // an existing file's permissions
  std::optional<FileIdentity> identity;   // when it exists

  // Opens a streamed target for writing (a FIFO waits for its reader).
  std::unique_ptr<OutputFile> openStream() const;
};

// `mayStream`: whether standard output and special files are acceptable
// (they are not for a state file); `holds` says what the file is for, as
// the refusal of '-' names it. Throws naming the target when it is a
// folder, a block device, a dangling chain of links, or in a folder that
// does not exist.
OutputTarget resolveOutput(const std::string& name, bool mayStream, std::string_view holds);

// The identity of an existing file (followed through links), if it exists.
std::optional<FileIdentity> identityOf(const std::string& path);
FileIdentity identityOfDescriptor(int fd);

}  // namespace sfilter::files
