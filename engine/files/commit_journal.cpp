#include "engine/files/commit_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>

#include "engine/files/fault_injection.h"
#include "engine/files/file_operations.h"
#include "engine/files/signal_exit.h"

namespace sfilter::files {
namespace {

namespace fs = std::filesystem;

// A hidden name keeps this much of its target's name, to show what it is for.
constexpr std::size_t kKeptNameBytes = 64;
// Names are 64 random bits: a second try is all but never needed, a
// sixteenth means the random source repeats itself.
constexpr int kNameAttempts = 16;
constexpr std::string_view kMagic = "sfilter commit journal 1\n";

// --- Names ---------------------------------------------------------------

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
  return text;
}

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::atomic<std::uint64_t> drawn{0};

std::uint64_t randomBits() {
  static const std::optional<std::uint64_t> seed = forcedRandomSeed();
  const std::uint64_t count = drawn.fetch_add(1);
  if (seed) return splitmix(*seed + count * 0x9e3779b97f4a7c15ull);
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  // No entropy yet (early boot): the clock, the process and a count differ between runs.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return splitmix(static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                  (static_cast<std::uint64_t>(::getpid()) << 48) ^ count);
}

// The start of a name, never cut inside a UTF-8 sequence.
std::string keptPart(const std::string& name) {
  std::string kept = name.substr(0, kKeptNameBytes);
  if (kept.size() == kKeptNameBytes) {
    std::size_t end = kept.size();
    while (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0x80) != 0) --end;
    if (end < kept.size()) kept.resize(end);
  }
  return kept;
}

std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// ".KEPT.HASH." for a target's name: what its temporaries and backups start with.
std::string hiddenPrefix(const std::string& targetName) {
  return "." + keptPart(targetName) + "." + hex(fnv1a(targetName), 8) + ".";
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "." ? name : (fs::path(folder) / name).string();
}

bool isHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A hidden file of `target` that a run may leave: `suffix` ".partial" or ".backup".
bool isHiddenFileOf(const std::string& entry, const std::string& targetName, std::string_view suffix) {
  const std::string prefix = hiddenPrefix(targetName);
  if (entry.size() != prefix.size() + 16 + suffix.size() || !entry.starts_with(prefix) ||
      !entry.ends_with(suffix)) {
    return false;
  }
  return isHex(std::string_view(entry).substr(prefix.size(), 16));
}

// What runs before random names left: ".KEPT.PID-COUNT.partial".
bool isPidNamedTemporaryOf(const std::string& entry, const std::string& targetName) {
  const std::string prefix = "." + keptPart(targetName) + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(".partial")) return false;
  const std::string_view middle =
      std::string_view(entry).substr(prefix.size(), entry.size() - prefix.size() - 8);
  const std::size_t dash = middle.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' && entry->d_name[1] != '\0' &&
        !(entry->d_name[1] == '.' && entry->d_name[2] == '\0')) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void syncFolderQuietly(const std::string& folder) {
  try {
    syncFolder(folder, folder);
  } catch (const std::exception&) {
  }
}

std::string canonicalFolder(const std::string& path) {
  std::error_code error;
  const fs::path folder = fs::canonical(folderOf(path), error);
  return error ? fs::absolute(folderOf(path)).lexically_normal().string() : folder.string();
}

// --- The journal's text --------------------------------------------------
// After the magic line, fields as LENGTH:BYTES\n (a name may hold any byte
// but '/' and NUL), then "end HASH\n" over everything before it. Paths are
// relative to the copy's own folder, so that the set is found again from any
// working folder, and after the whole tree was moved.

struct Parsed {
  std::size_t self = 0;                 // which of `copies` this copy is; 0 the primary
  std::vector<std::string> copies;      // relative paths
  std::vector<JournalEntry> entries;    // relative paths; `name` as the user wrote it
};

void putField(std::string& text, std::string_view field) {
  text += std::to_string(field.size());
  text += ':';
  text += field;
  text += '\n';
}

std::string encode(const Parsed& journal) {
  std::string text(kMagic);
  putField(text, std::to_string(journal.self));
  putField(text, std::to_string(journal.copies.size()));
  for (const std::string& copy : journal.copies) putField(text, copy);
  putField(text, std::to_string(journal.entries.size()));
  for (const JournalEntry& entry : journal.entries) {
    putField(text, entry.target);
    putField(text, entry.temporary);
    putField(text, entry.backup);
    putField(text, entry.name);
  }
  text += "end " + hex(fnv1a(text), 16) + "\n";
  return text;
}

// nullopt when `text` is no complete journal.
std::optional<Parsed> decode(const std::string& text) {
  if (!text.starts_with(kMagic) || text.size() < kMagic.size() + 21) return std::nullopt;
  const std::size_t endAt = text.size() - 21;
  if (text.compare(endAt, 4, "end ") != 0 || text.back() != '\n' ||
      text.substr(endAt + 4, 16) != hex(fnv1a(std::string_view(text).substr(0, endAt)), 16)) {
    return std::nullopt;
  }
  std::size_t at = kMagic.size();
  bool bad = false;
  const auto field = [&]() -> std::string {
    const std::size_t colon = text.find(':', at);
    if (bad || colon == std::string::npos || colon >= endAt) {
      bad = true;
      return {};
    }
    const std::uint64_t length = std::strtoull(text.c_str() + at, nullptr, 10);
    if (length > endAt - colon - 1 || text[colon + 1 + length] != '\n') {
      bad = true;
      return {};
    }
    at = colon + 2 + length;
    return text.substr(colon + 1, length);
  };
  const auto number = [&] { return static_cast<std::size_t>(std::strtoull(field().c_str(), nullptr, 10)); };
  Parsed journal;
  journal.self = number();
  const std::size_t copies = number();
  for (std::size_t i = 0; i < copies && !bad; ++i) journal.copies.push_back(field());
  const std::size_t entries = number();
  for (std::size_t i = 0; i < entries && !bad; ++i) {
    JournalEntry entry;
    entry.target = field();
    entry.temporary = field();
    entry.backup = field();
    entry.name = field();
    journal.entries.push_back(entry);
  }
  if (bad || at != endAt || journal.self >= journal.copies.size()) return std::nullopt;
  return journal;
}

// A path of a journal in `folder`, as this process reaches it.
std::string resolved(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return {};
  return (fs::path(folder) / relative).lexically_normal().string();
}

Parsed resolvedIn(const std::string& folder, Parsed journal) {
  for (std::string& copy : journal.copies) copy = resolved(folder, copy);
  for (JournalEntry& entry : journal.entries) {
    entry.target = resolved(folder, entry.target);
    entry.temporary = resolved(folder, entry.temporary);
    entry.backup = resolved(folder, entry.backup);
  }
  return journal;
}

// A journal's copy, opened; locked when `locked`.
struct OpenJournal {
  int fd = -1;
  bool locked = false;
  std::optional<Parsed> journal;  // resolved in its folder; nullopt when unreadable
  ~OpenJournal() {
    if (fd >= 0) ::close(fd);
  }
};

bool isJournalName(const std::string& name) { return name.size() > 9 && name.ends_with(".journal"); }

// Opens `path` and tries its lock; reads it whether or not the lock was had.
// fd < 0 when it is gone (or cannot be opened).
void openJournal(const std::string& path, OpenJournal& open) {
  open.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (open.fd < 0) return;
  struct stat held {}, named {};
  if (::fstat(open.fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(open.fd);
    open.fd = -1;
    return;
  }
  open.locked = ::flock(open.fd, LOCK_EX | LOCK_NB) == 0;
  // Removed by its writer or another recovery meanwhile: nothing left to do.
  if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
    ::close(open.fd);
    open.fd = -1;
    return;
  }
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::pread(open.fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (const std::optional<Parsed> journal = decode(text)) {
    open.journal = resolvedIn(folderOf(path), *journal);
  }
}

std::string namesOf(const std::vector<JournalEntry>& entries) {
  std::string names;
  for (const JournalEntry& entry : entries) names += (names.empty() ? "" : ", ") + entry.target;
  return names;
}

// Rolls back the set of a hot primary copy, locked in `open`, and removes
// every copy of its journal.
void rollBackSet(const std::string& path, const Parsed& journal) {
  const std::string failures = rollBack(journal.entries);
  if (!failures.empty()) {
    throw std::runtime_error(path + ": an earlier run was stopped while committing " +
                             namesOf(journal.entries) + ", and they cannot all be put back as "
                             "they were: " + failures + ". The journal is kept for another try");
  }
  for (std::size_t i = journal.copies.size(); i-- > 1;) {
    removeQuietly(journal.copies[i]);
    syncFolderQuietly(folderOf(journal.copies[i]));
  }
  unlinkFile(path, path);
  syncFolder(folderOf(path), folderOf(path));
  for (const JournalEntry& entry : journal.entries) removeQuietly(entry.temporary);
  std::cerr << "warning: an earlier run was stopped while committing " << namesOf(journal.entries)
            << "; they are back as they were before it\n";
}

// Acts on the journal copy at `path`: rolls back its set when it is hot.
// Returns the set's targets when a live run holds it.
std::vector<std::string> recoverJournal(const std::string& path, bool fromSecondary = false) {
  OpenJournal open;
  openJournal(path, open);
  if (open.fd < 0) return {};
  if (!open.journal) {
    if (open.locked) {
      std::cerr << "warning: " << path
                << " is named as a commit journal but cannot be read as one; it is left as it is\n";
    }
    return {};
  }
  const Parsed& journal = *open.journal;
  std::vector<std::string> targets;
  for (const JournalEntry& entry : journal.entries) targets.push_back(entry.target);
  if (!open.locked) return targets;
  if (journal.self != 0) {
    if (fromSecondary) return {};  // a primary that says it is not one: not acted on
    // A secondary copy: the primary says whether the set is committed.
    const std::string& primary = journal.copies.front();
    if (exists(primary)) {
      const std::vector<std::string> live = recoverJournal(primary, true);
      if (!live.empty()) return live;
      if (exists(primary)) return {};  // not rolled back (a warning said why)
    }
    // The primary is gone: the set was committed, or never begun.
    unlinkFile(path, path);
    syncFolderQuietly(folderOf(path));
    return {};
  }
  rollBackSet(path, journal);
  return {};
}

void probeAndRemoveTemporary(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;  // gone, or not ours to read: left alone
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
    removeQuietly(path);
  }
  ::close(fd);
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// --- Hidden files ---------------------------------------------------------

LockedFile createLockedTemporary(const std::string& target, mode_t mode, const std::string& name,
                                 bool forSignals) {
  const std::string folder = folderOf(target);
  const std::string prefix = hiddenPrefix(fileNameOf(target));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    LockedFile file;
    file.path = join(folder, prefix + hex(randomBits(), 16) + ".partial");
    if (forSignals) file.slot = registerTemporary(file.path);
    try {
      file.fd = createExclusive(file.path, mode, name);
    } catch (...) {
      if (forSignals) forgetTemporary(file.slot);
      throw;
    }
    if (file.fd >= 0) {
      // Another run's sweep may have taken it for a dead run's before the
      // lock: then the name is gone, and another is tried.
      struct stat held {}, named {};
      if (::flock(file.fd, LOCK_EX) == 0 && ::fstat(file.fd, &held) == 0 &&
          ::lstat(file.path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        return file;
      }
      ::close(file.fd);
    }
    if (forSignals) forgetTemporary(file.slot);
  }
  throw std::runtime_error(name + ": cannot create a temporary beside it: " +
                           std::to_string(kNameAttempts) + " random names were all taken");
}

std::string backupNameFor(const std::string& target) {
  return join(folderOf(target), hiddenPrefix(fileNameOf(target)) + hex(randomBits(), 16) + ".backup");
}

// --- Roll-back ------------------------------------------------------------

std::string rollBack(const std::vector<JournalEntry>& entries) {
  std::string failures;
  std::set<std::string> folders;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    folders.insert(folderOf(entry->target));
    try {
      if (!entry->backup.empty()) {
        // Present: the target is the new file, nothing (moved aside), or the
        // old file under a second name (then rename does nothing).
        if (exists(entry->backup)) {
          renameFile(entry->backup, entry->target, entry->name);
          if (exists(entry->backup)) unlinkFile(entry->backup, entry->name);
        }
      } else if (!exists(entry->temporary)) {
        unlinkFile(entry->target, entry->name);  // the temporary was moved there
      }
    } catch (const std::exception& error) {
      failures += (failures.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  for (const std::string& folder : folders) {
    try {
      syncFolder(folder, folder);
    } catch (const std::exception& error) {
      failures += (failures.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  return failures;
}

// --- The journal ------------------------------------------------------------

CommitJournal::CommitJournal(const std::vector<JournalEntry>& entries) {
  // The folders, the first target's first; each with the name of its first target.
  std::vector<std::string> folders, canonical, firstTargets;
  std::vector<std::string> targets;  // canonical, to compare with other journals'
  std::uint64_t setHash = 14695981039346656037ull;
  for (const JournalEntry& entry : entries) {
    const std::string folder = folderOf(entry.target);
    const std::string place = canonicalFolder(entry.target);
    targets.push_back((fs::path(place) / fileNameOf(entry.target)).string());
    setHash = fnv1a(targets.back() + '\0', setHash);
    bool known = false;
    for (const std::string& seen : canonical) known = known || seen == place;
    if (known) continue;
    folders.push_back(folder);
    canonical.push_back(place);
    firstTargets.push_back(entry.target);
  }
  const auto relative = [&](std::size_t from, const std::string& path) {
    const fs::path within = fs::path(canonicalFolder(path)).lexically_relative(canonical[from]);
    return (within.empty() ? fs::path(canonicalFolder(path)) : within) / fileNameOf(path);
  };
  for (std::size_t i = 0; i < folders.size(); ++i) {
    copies_.push_back({folders[i], join(folders[i], "." + keptPart(fileNameOf(firstTargets[i])) +
                                                       "." + hex(setHash, 16) + ".journal")});
  }
  try {
    // The secondary copies first: a primary present means they all are.
    for (std::size_t i = copies_.size(); i-- > 0;) {
      Parsed journal;
      journal.self = i;
      for (const Copy& copy : copies_) journal.copies.push_back(relative(i, copy.path).string());
      for (const JournalEntry& entry : entries) {
        journal.entries.push_back({relative(i, entry.target).string(),
                                   relative(i, entry.temporary).string(),
                                   entry.backup.empty() ? "" : relative(i, entry.backup).string(),
                                   entry.name});
      }
      const std::string text = encode(journal);
      const LockedFile file = createLockedTemporary(firstTargets[i], 0666, copies_[i].path, false);
      copies_[i].fd = file.fd;
      try {
        writeFully(file.fd, 0, std::as_bytes(std::span(text)), copies_[i].path);
        syncFile(file.fd, copies_[i].path);
        renameWithoutReplacing(file.path, copies_[i].path, copies_[i].path);
      } catch (const TargetExists&) {
        removeQuietly(file.path);
        copies_[i].removed = true;  // another run's
        throw std::runtime_error(entries.front().name + ": another run is committing it right now (" +
                                 copies_[i].path + "); nothing of this run was committed. Run "
                                 "again once that run has ended");
      } catch (...) {
        removeQuietly(file.path);
        copies_[i].removed = true;
        throw;
      }
    }
    for (const Copy& copy : copies_) syncFolder(copy.folder, copy.folder);
    // Another run's journal over one of these targets: that run may yet
    // roll back what this one would commit.
    for (std::size_t i = 0; i < folders.size(); ++i) {
      for (const std::string& other : namesIn(folders[i])) {
        const std::string path = join(folders[i], other);
        if (!isJournalName(other) || path == copies_[i].path) continue;
        OpenJournal open;
        openJournal(path, open);
        if (open.fd < 0 || !open.journal) continue;
        for (const JournalEntry& theirs : open.journal->entries) {
          const std::string target =
              (fs::path(canonicalFolder(theirs.target)) / fileNameOf(theirs.target)).string();
          for (std::size_t t = 0; t < targets.size(); ++t) {
            if (target != targets[t]) continue;
            throw std::runtime_error(entries[t].name + ": another run is committing it right now (" +
                                     path + "); nothing of this run was committed. Run again "
                                     "once that run has ended");
          }
        }
      }
    }
  } catch (...) {
    discard();
    throw;
  }
}

void CommitJournal::discard() {
  for (Copy& copy : copies_) {
    if (copy.fd >= 0 && !copy.removed) removeQuietly(copy.path);
    copy.removed = true;
  }
  for (const Copy& copy : copies_) syncFolderQuietly(copy.folder);
}

CommitJournal::~CommitJournal() {
  for (const Copy& copy : copies_) {
    if (copy.fd >= 0) ::close(copy.fd);
  }
}

void CommitJournal::remove() {
  Copy& primary = copies_.front();
  if (!primary.removed) {
    unlinkFile(primary.path, primary.path);
    primary.removed = true;
  }
  syncFolder(primary.folder, primary.folder);
  // A secondary copy left behind is harmless: without its primary it says
  // the set was committed, and the next run removes it.
  for (std::size_t i = 1; i < copies_.size(); ++i) {
    if (copies_[i].removed) continue;
    removeQuietly(copies_[i].path);
    copies_[i].removed = true;
    syncFolderQuietly(copies_[i].folder);
  }
}

// --- Recovery ---------------------------------------------------------------

std::vector<std::string> recoverFolder(const std::string& folder) {
  std::vector<std::string> live;
  for (const std::string& name : namesIn(folder)) {
    if (!isJournalName(name)) continue;
    const std::vector<std::string> targets = recoverJournal(join(folder, name));
    live.insert(live.end(), targets.begin(), targets.end());
  }
  return live;
}

void recoverBeforeReading(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 ? !S_ISREG(status.st_mode) : errno != ENOENT) return;
  const std::string folder = folderOf(path);
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  recoverFolder(folder);
}

void prepareTarget(const std::string& target, const std::string& name) {
  const std::string folder = folderOf(target);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  const std::string targetName = fileNameOf(target);
  for (const std::string& live : recoverFolder(folder)) {
    if (fileNameOf(live) == targetName && canonicalFolder(live) == canonicalFolder(target)) {
      throw std::runtime_error(name + ": another run is committing it right now; run again once "
                               "that run has ended");
    }
  }
  // First the leftovers, then the journals: a backup made after this look
  // had its journal made before it, which the second look sees.
  std::vector<std::string> temporaries, backups;
  for (const std::string& entry : namesIn(folder)) {
    if (isHiddenFileOf(entry, targetName, ".partial") || isPidNamedTemporaryOf(entry, targetName)) {
      temporaries.push_back(entry);
    } else if (isHiddenFileOf(entry, targetName, ".backup")) {
      backups.push_back(entry);
    }
  }
  if (temporaries.empty() && backups.empty()) return;
  std::set<std::string> named;
  bool allRead = true;
  for (const std::string& entry : namesIn(folder)) {
    if (!isJournalName(entry)) continue;
    OpenJournal open;
    openJournal(join(folder, entry), open);
    if (open.fd < 0) continue;
    if (!open.journal) {
      allRead = false;
      continue;
    }
    for (const JournalEntry& listed : open.journal->entries) {
      named.insert(fileNameOf(listed.temporary));
      if (!listed.backup.empty()) named.insert(fileNameOf(listed.backup));
    }
  }
  // A live run holds the lock on each of its temporaries.
  for (const std::string& entry : temporaries) {
    if (!named.contains(entry)) probeAndRemoveTemporary(join(folder, entry));
  }
  if (!allRead) return;
  for (const std::string& entry : backups) {
    if (!named.contains(entry)) removeQuietly(join(folder, entry));
  }
}

}  // namespace sfilter::files
