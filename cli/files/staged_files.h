// Files that appear under their real names only together, once every one of
// them has been written and synced: each is written under a hidden temporary
// name beside its target, and commit() renames them all into place or, if
// any step fails, puts back what was there before. Temporaries are removed
// when the stage is dropped uncommitted, and by the signal handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/output_file.h"
#include "cli/files/output_target.h"

namespace sfilter::cli::files {

class StagedFiles {
 public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  // Removes the temporaries of an uncommitted stage.
  ~StagedFiles();

  // How a commit may treat what is at the target by then.
  enum class Commit {
    Create,           // nothing may be there: fails if another run made it meanwhile
    Replace,          // whatever regular file is there is replaced
    ReplaceUnchanged  // the file found at the start is replaced; fails if another run replaced it
  };

  // A new temporary beside `target` (a staged target, not a stream), to be
  // finished before commit. A replaced file's permissions carry over.
  std::unique_ptr<OutputFile> stage(const OutputTarget& target, Commit commit);
  // Replace when `replace`, else Create.
  std::unique_ptr<OutputFile> stage(const OutputTarget& target, bool replace) {
    return stage(target, replace ? Commit::Replace : Commit::Create);
  }

  // Every staged file under its real name, or, on any failure, none: the
  // targets are left as they were and the error is thrown. Then each
  // folder is synced, so the new names survive a crash.
  void commit();

 private:
  struct Entry {
    std::string temporary;
    std::string target;
    std::string name;
    bool replace = false;
    std::optional<FileIdentity> expected;  // the file it may replace, for ReplaceUnchanged
    bool existed = false;     // the target, when the commit began
    int slot = -1;            // the signal handler's
    std::string backup;       // a second name of the replaced file, for undoing
    int backupSlot = -1;
    bool placed = false;
  };
  void undo();
  void removeBackups();

  std::vector<Entry> entries_;
};

// The hidden temporary name for `target`'s folder: short whatever the
// target's name (a name may be 255 bytes), unique within this process.
std::string temporaryNameFor(const std::string& target);

}  // namespace sfilter::cli::files
