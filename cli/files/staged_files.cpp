/*
 * Stages output files under temporary names and moves them to their targets in a commit that can
 * be undone. stage() opens a temporary and records it in entries_. commit() then goes over those
 * entries in passes: it checks the targets and links backups, renames the temporaries, and syncs
 * the folders touched. An error, or a signal held meanwhile, leads to undo(), which works from the
 * backups and the placed flags. The destructor clears what temporaries and backups remain.
 */
#include "cli/files/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "cli/files/file_operations.h"
#include "cli/files/signal_exit.h"

namespace sfilter::cli::files {
namespace {

// A temporary keeps this much of its target's name, to show what it was for.
constexpr std::size_t kKeptNameBytes = 64;
constexpr int kCleanupAttempts = 3;

std::atomic<unsigned> temporaryCount{0};

// A bare "out.wav" has an empty parent path, which cannot be opened for syncing, so it becomes
// ".".
std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Removal that outlasts a passing failure: a temporary left behind is litter.
void removeQuietly(const std::string& path) {
  for (int attempt = 0; attempt < kCleanupAttempts; ++attempt) {
    try {
      unlinkFile(path, path);
      return;
    } catch (const std::exception&) {
    }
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

}  // namespace

std::string temporaryNameFor(const std::string& target) {
  const std::filesystem::path path(target);
  std::string kept = path.filename().string().substr(0, kKeptNameBytes);
  // Never cut a UTF-8 sequence: drop its continuation bytes and its lead.
  if (kept.size() == kKeptNameBytes) {
    // A character that ends exactly at the limit goes too: after 62 ASCII bytes and a two-byte
    // character, end steps from 64 to 63 to 62.
    std::size_t end = kept.size();
    while (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0x80) != 0) --end;
    if (end < kept.size()) kept.resize(end);
  }
  const std::string name = "." + kept + "." + std::to_string(::getpid()) + "-" +
                           std::to_string(temporaryCount.fetch_add(1)) + ".partial";
  return (path.parent_path() / name).string();
}

StagedFiles::~StagedFiles() {
  for (const Entry& entry : entries_) {
    // After a successful commit every entry is placed and has no backup, so only the slots are
    // given up. Each file is removed before its slot is forgotten, so that a signal in between
    // still finds it registered.
    if (!entry.placed) removeQuietly(entry.temporary);
    if (!entry.backup.empty()) removeQuietly(entry.backup);
    forgetTemporary(entry.slot);
    if (entry.backupSlot >= 0) forgetTemporary(entry.backupSlot);
  }
}

std::unique_ptr<OutputFile> StagedFiles::stage(const OutputTarget& target, Commit commit) {
  if (target.streamed) throw std::logic_error(target.name + " is not staged");
  // With no file there at the start there is no identity to compare, so one that appears meanwhile
  // must make the commit fail.
  if (commit == Commit::ReplaceUnchanged && !target.exists) commit = Commit::Create;
  const bool replace = commit != Commit::Create;
  Entry entry;
  entry.target = target.path;
  entry.name = target.name;
  entry.replace = replace;
  if (commit == Commit::ReplaceUnchanged) entry.expected = target.identity;
  entry.temporary = temporaryNameFor(target.path);
  // Registered before the file is created, so that no signal can come while it exists
  // unregistered.
  entry.slot = registerTemporary(entry.temporary);
  int fd = -1;
  try {
    // O_EXCL: never a file someone else made.
    fd = openFile(entry.temporary, O_WRONLY | O_CREAT | O_EXCL, 0666, target.name);
  } catch (...) {
    forgetTemporary(entry.slot);
    throw;
  }
  // The replaced file's permissions carry over (the umask still applies to new files).
  if (replace && target.exists) ::fchmod(fd, target.mode);
  entries_.push_back(entry);
  return std::make_unique<OutputFile>(fd, target.name, true, true);
}

void StagedFiles::commit() {
  beginCommit();
  try {
    // Undoing needs the old files: keep a second name of each that exists.
    for (Entry& entry : entries_) {
      struct stat status {};
      // lstat does not follow a symbolic link, so a link at the target fails the regular-file test
      // below.
      entry.existed = ::lstat(entry.target.c_str(), &status) == 0;
      if (!entry.replace || !entry.existed) continue;
      if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error(entry.name + " is no longer a regular file; not replaced");
      }
      // Device and inode tell whether it is the same file; one rewritten in place still passes.
      if (entry.expected && !(*entry.expected == FileIdentity{status.st_dev, status.st_ino})) {
        throw std::runtime_error(entry.name +
                                 " was replaced by another run while this one was going; it is "
                                 "kept, and this run's work is not");
      }
      const std::string backup = temporaryNameFor(entry.target);
      const int slot = registerTemporary(backup);
      if (linkFile(entry.target, backup, entry.name)) {
        entry.backup = backup;
        entry.backupSlot = slot;
      } else {
        forgetTemporary(slot);
      }
    }
    std::set<std::string> folders;
    // No target is touched until every entry has passed the checks above, so a refusal there
    // leaves nothing to put back.
    for (Entry& entry : entries_) {
      if (entry.replace) {
        struct stat status {};
        if (::lstat(entry.target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
          throw std::runtime_error(entry.name + " is no longer a regular file; not replaced");
        }
        renameFile(entry.temporary, entry.target, entry.name);
      } else {
        renameWithoutReplacing(entry.temporary, entry.target, entry.name);
      }
      // Set right after the rename, so that a failure at a later entry or in the folder sync
      // undoes this one too.
      entry.placed = true;
      folders.insert(folderOf(entry.target));
    }
    for (const std::string& folder : folders) syncFolder(folder, folder);
  } catch (...) {
    undo();
    commitUndone();
    throw;
  }
  // Looked at while the backups still exist, since undo() cannot restore a replaced file without
  // them.
  if (const int signal = heldSignal(); signal != 0) {
    undo();
    commitUndone();  // exits
  }
  removeBackups();
}

void StagedFiles::undo() {
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (!entry->placed) continue;
    try {
      if (!entry->backup.empty()) {
        // Renaming the backup over the new file restores the old one in a single step and uses up
        // the backup's name, so its slot is freed as well.
        renameFile(entry->backup, entry->target, entry->name);
        forgetTemporary(entry->backupSlot);
        entry->backup.clear();
        entry->backupSlot = -1;
      } else if (!entry->existed) {
        unlinkFile(entry->target, entry->name);
      }
      entry->placed = false;
    } catch (const std::exception&) {
      // What cannot be put back stays placed; the error thrown says the commit failed.
    }
  }
}

void StagedFiles::removeBackups() {
  for (Entry& entry : entries_) {
    if (entry.backup.empty()) continue;
    removeQuietly(entry.backup);
    forgetTemporary(entry.backupSlot);
    entry.backup.clear();
    entry.backupSlot = -1;
  }
}

}  // namespace sfilter::cli::files
