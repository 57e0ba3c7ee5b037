#include "engine/files/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>

#include "engine/files/commit_journal.h"
#include "engine/files/file_operations.h"
#include "engine/files/signal_exit.h"

namespace sfilter::files {
namespace {

// Thrown inside the commit when a signal was held: the set is undone.
struct HeldSignal {
  int signal;
};

}  // namespace

StagedFiles::~StagedFiles() {
  for (const Entry& entry : entries_) {
    if (!entry.temporary.empty()) removeQuietly(entry.temporary);
    if (entry.slot >= 0) forgetTemporary(entry.slot);
    if (entry.lock >= 0) ::close(entry.lock);
  }
}

std::unique_ptr<OutputFile> StagedFiles::stage(const OutputTarget& target, Commit commit) {
  if (target.streamed) throw std::logic_error(target.name + " is not staged");
  if (commit == Commit::ReplaceUnchanged && !target.exists) commit = Commit::Create;
  const bool replace = commit != Commit::Create;
  Entry entry;
  entry.target = target.path;
  entry.name = target.name;
  entry.replace = replace;
  if (commit == Commit::ReplaceUnchanged) entry.expected = target.identity;
  const LockedFile file = createLockedTemporary(target.path, 0666, target.name, true);
  entry.temporary = file.path;
  entry.slot = file.slot;
  // The lock lives on this second descriptor once the writer closes its own.
  entry.lock = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  // The replaced file's permissions carry over (the umask still applies to new files).
  if (replace && target.exists) ::fchmod(file.fd, target.mode);
  entries_.push_back(entry);
  return std::make_unique<OutputFile>(file.fd, target.name, true, true);
}

void StagedFiles::commit() {
  beginCommit();
  if (entries_.empty()) {
    if (heldSignal() != 0) commitUndone();  // exits
    return;
  }
  std::vector<JournalEntry> set;
  std::optional<CommitJournal> journal;
  try {
    std::set<std::string> folders;
    for (const Entry& entry : entries_) folders.insert(folderOf(entry.target));
    for (const std::string& folder : folders) recoverFolder(folder);
    for (Entry& entry : entries_) {
      struct stat status {};
      const bool existed = ::lstat(entry.target.c_str(), &status) == 0;
      if (!entry.replace || !existed) continue;
      if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error(entry.name + " is no longer a regular file; not replaced");
      }
      if (entry.expected && !(*entry.expected == FileIdentity{status.st_dev, status.st_ino})) {
        throw std::runtime_error(entry.name +
                                 " was replaced by another run while this one was going; it is "
                                 "kept, and this run's work is not");
      }
      entry.backup = backupNameFor(entry.target);
    }
    for (const Entry& entry : entries_) {
      set.push_back({entry.target, entry.temporary, entry.backup, entry.name});
    }
    journal.emplace(set);
  } catch (...) {
    commitUndone();
    throw;
  }

  try {
    for (const Entry& entry : entries_) {
      if (entry.backup.empty()) continue;
      // No hard links here: the old file itself is moved aside, which the journal allows for.
      if (!linkFile(entry.target, entry.backup, entry.name)) {
        renameFile(entry.target, entry.backup, entry.name);
      }
    }
    std::set<std::string> folders;
    for (const Entry& entry : entries_) {
      if (entry.replace) {
        struct stat status {};
        if (::lstat(entry.target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
          throw std::runtime_error(entry.name + " is no longer a regular file; not replaced");
        }
        renameFile(entry.temporary, entry.target, entry.name);
      } else {
        renameWithoutReplacing(entry.temporary, entry.target, entry.name);
      }
      folders.insert(folderOf(entry.target));
    }
    for (const std::string& folder : folders) syncFolder(folder, folder);
    if (const int signal = heldSignal(); signal != 0) throw HeldSignal{signal};
    journal->remove();
  } catch (...) {
    const std::string failures = rollBack(set);
    bool journalKept = !failures.empty();
    if (!journalKept) {
      try {
        journal->remove();
      } catch (const std::exception&) {
        journalKept = true;  // hot for the next run, which finds the set as it was
      }
    }
    const std::string journalPath = journal->primaryPath();
    journal.reset();
    if (journalKept) {
      // The journal judges by the temporaries which targets were moved: they stay with it.
      for (Entry& entry : entries_) {
        if (entry.slot >= 0) forgetTemporary(entry.slot);
        entry.slot = -1;
        entry.temporary.clear();
      }
    }
    const std::string mixed =
        failures.empty() ? ""
                         : "the files could not all be put back as they were (" + failures +
                               "): some may be new and some old, and " + journalPath +
                               " keeps what the next run that touches them needs to put them back";
    const int signal = heldSignal();
    if (signal != 0 && !mixed.empty()) exitForSignalMidCommit(signal, mixed);
    try {
      throw;
    } catch (const HeldSignal&) {
      commitUndone();  // exits
    } catch (const std::exception& error) {
      if (mixed.empty()) {
        commitUndone();
        throw;
      }
      const std::string message = std::string(error.what()) + "; and " + mixed;
      commitUndone();
      throw std::runtime_error(message);
    }
  }
  removeBackups();
  for (Entry& entry : entries_) entry.temporary.clear();  // each is its target now
}

void StagedFiles::removeBackups() {
  for (Entry& entry : entries_) {
    if (entry.backup.empty()) continue;
    removeQuietly(entry.backup);
    entry.backup.clear();
  }
}

}  // namespace sfilter::files
