// The same-file rule: no run writes a file it also reads, nor one file
// twice. Two names stand for one file when they have one identity (device
// and inode, links followed), or, for a file not made yet, when they lead
// to the same place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/files/output_target.h"

namespace sfilter::files {

struct NamedFile {
  std::string role;  // "the input", "the output", ... as the refusal names it
  std::string name;  // as the user wrote it
  std::optional<FileIdentity> identity;  // when it exists
  std::string place;                     // where it will be made, for a file not made yet
  bool written = false;
};

// A file that is read: "-" is standard input.
NamedFile readFile(std::string role, const std::string& name);
// A file that is written, as resolveOutput found it.
NamedFile writtenFile(std::string role, const OutputTarget& target);

// Throws naming both files and their roles when a written file is the same
// file as any other.
void refuseSharedFiles(const std::vector<NamedFile>& files);

}  // namespace sfilter::files
