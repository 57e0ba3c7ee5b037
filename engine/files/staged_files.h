// Files that appear under their real names only together, once every one of
// them has been written and synced, and that stay together across a SIGKILL
// or a power loss at any moment: after the next run that touches them, they
// are all old or all new, never a mix.
//
// Staging. Each file is written under a hidden temporary name beside its
// target (commit_journal.h lists the names), made with O_EXCL under 64
// random bits and locked with flock for as long as the stage lives, so that
// no other run takes it for a dead run's leftover.
//
// The commit, in this order:
//  1. Hot journals (see below) in the set's folders are rolled back, then
//     each target is checked (still a regular file; for ReplaceUnchanged,
//     still the file the run began with).
//  2. The journal is written: one copy in every folder of the set, the first
//     target's folder holding the primary, each naming every target, its
//     temporary and the backup name of every file to be replaced. Each copy
//     is written under a temporary name, synced, renamed into place, and
//     stays locked (flock) by this run; then every folder is synced. A set
//     that another journal also names is refused here.
//  3. Each file to be replaced gets a second name, its backup: a hard link,
//     or, where the file system has none (vfat, exFAT: EPERM), the file
//     itself renamed aside. Never no backup.
//  4. Each temporary is renamed onto its target; every folder is synced.
//  5. A signal held since the commit began undoes the set (step 7).
//  6. The commit point: the primary copy is removed and its folder synced;
//     then the other copies. From here the run has succeeded.
//  7. The backups are removed.
// A failure at any step before 6 (or at 6's sync) rolls the set back in
// place, removes the journal and the temporaries, and reports the error; if
// the roll-back itself fails, the journal stays for the next run and the
// message says so.
//
// Recovery. A run that writes a target (resolveOutput) or reads a file (an
// input, a state, coefficients) first looks at the journals in that file's
// folder. A journal whose flock it can take is hot: its writer is gone. A
// hot primary copy has its set rolled back, judging by which names exist
// (commit_journal.h, rollBack), which is correct from any step, a roll-back
// cut short included; then the other copies, the primary and the
// temporaries are removed, and one line on stderr names the files. A hot
// secondary copy whose primary is gone belonged to a set that was committed
// (or never begun) and is removed. A journal held by a live run makes a run
// that would write one of its targets stop with a message.
//
// Why back, not forward: every new file is complete once the journal exists,
// so either would do; but the run that wrote them did not report success,
// and a killed `--resume S --state-out S` run that is simply run again must
// start from the state it started from before, not from its own result.
//
// Leftovers. A run that writes a target also removes the temporaries and
// backups of that target that dead runs left: temporaries whose flock it
// can take (and the PID-named ones of earlier versions), backups no journal
// names. Nothing is left behind but what a live run holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/output_file.h"
#include "engine/files/output_target.h"

namespace sfilter::files {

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
  // targets are left as they were and the error is thrown.
  void commit();

 private:
  struct Entry {
    std::string temporary;
    std::string target;
    std::string name;
    bool replace = false;
    std::optional<FileIdentity> expected;  // the file it may replace, for ReplaceUnchanged
    int slot = -1;                         // the signal handler's
    int lock = -1;                         // holds the temporary's flock
    std::string backup;                    // the replaced file's second name, during the commit
  };
  void removeBackups();

  std::vector<Entry> entries_;
};

}  // namespace sfilter::files
