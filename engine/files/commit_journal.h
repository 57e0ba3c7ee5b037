// The journal that makes a set of staged files (an output and its state,
// the call verb's five arrays, the demo's files) change as one, across a
// SIGKILL or a power loss at any moment, and the hidden names of the files
// a commit works with. The protocol is in staged_files.h.
//
// Hidden names, in the folder of the target they serve (KEPT is the start of
// the target's name, HASH 8 hex digits of its whole name, RANDOM 16 hex
// digits of fresh random bits):
//   .KEPT.HASH.RANDOM.partial   a file being written (a temporary, or a
//                               journal before it is complete); its writer
//                               holds an flock on it while it lives
//   .KEPT.HASH.RANDOM.backup    a replaced file, kept while a commit may
//                               still be undone; a journal names it
//   .KEPT.SET.journal           the journal (SET: 16 hex digits of the
//                               set's targets); its writer holds an flock on
//                               it until it is removed
// A journal whose flock can be taken is hot: its writer is gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sfilter::files {

// One file of a set being committed.
struct JournalEntry {
  std::string target;     // the path it goes to (links followed)
  std::string temporary;  // where it was written, beside the target
  std::string backup;     // where the replaced file is kept; empty when none was there
  std::string name;       // as the user wrote it, for messages
};

// A hidden file, new and locked: `fd` is open for writing and holds an
// flock on it until closed, and `path` names it.
struct LockedFile {
  int fd = -1;
  std::string path;
  int slot = -1;  // the signal handler's, when registered
};

// A new temporary beside `target`: made with O_EXCL under a random name,
// another name tried when one is taken. `forSignals`: registered with the
// signal handler, which removes it.
LockedFile createLockedTemporary(const std::string& target, mode_t mode, const std::string& name,
                                 bool forSignals);
// A random name for the backup of `target` (not made here).
std::string backupNameFor(const std::string& target);

// The journal of one commit, written and synced in every folder of the set
// (the first target's folder holds the primary copy), each copy locked for
// as long as this object lives.
class CommitJournal {
 public:
  // Throws, leaving no copy, when a copy cannot be written, or when another
  // journal (a live run's, or a dead one's that appeared since the commit
  // began) names one of the targets.
  explicit CommitJournal(const std::vector<JournalEntry>& entries);
  CommitJournal(const CommitJournal&) = delete;
  CommitJournal& operator=(const CommitJournal&) = delete;
  // Releases the locks: a copy not removed by then is hot for the next run.
  ~CommitJournal();

  // The commit point: the primary copy removed and its folder synced; then
  // the other copies. May be called again after it threw.
  void remove();
  // What a message names the journal by.
  const std::string& primaryPath() const { return copies_.front().path; }

 private:
  struct Copy {
    std::string folder;
    std::string path;
    int fd = -1;
    bool removed = false;
  };
  void discard();
  std::vector<Copy> copies_;  // the primary first
};

// Puts every entry back as it was before its commit began, from whatever
// step the commit (or an earlier roll-back) reached, judging by which names
// exist: an entry with a backup gets it back under its target's name; one
// without gets its target removed once its temporary is gone (the temporary
// was moved there). Every folder is synced after. Returns what could not be
// put back, empty when all was.
std::string rollBack(const std::vector<JournalEntry>& entries);

// Before `target` is staged: every hot journal in its folder is rolled back
// (one line on stderr says so), and the temporaries and backups of `target`
// that dead runs left are removed. Throws when a live run is committing it.
void prepareTarget(const std::string& target, const std::string& name);
// Before a regular file (or a missing one) is read: hot journals in its
// folder are rolled back.
void recoverBeforeReading(const std::string& path);
// Rolls back every hot journal in `folder`; returns the targets that live
// runs' journals there name.
std::vector<std::string> recoverFolder(const std::string& folder);

// A path's folder, "." for a bare name.
std::string folderOf(const std::string& path);

}  // namespace sfilter::files
