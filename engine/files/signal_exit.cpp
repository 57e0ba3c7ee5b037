/*
 * Keeps a fixed table of temporary paths for a signal handler to unlink before it ends the
 * process. Paths enter through registerTemporary and leave through forgetTemporary. While the
 * committing flag is set the handler only stores the signal in held, where the commit finds it
 * through heldSignal or commitUndone.
 */
#include "engine/files/signal_exit.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace sfilter::files {
namespace {

constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
// A run stages at most a few files (the call verb's five and their backups).
std::array<Slot, 32> temporaries;
std::atomic<bool> committing{false};
volatile std::sig_atomic_t held = 0;

// write(2) may be called in a signal handler; stdio may not.
void say(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

const char* nameOf(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

extern "C" void onEndingSignal(int signal) {
  if (committing.load()) {
    held = signal;
    return;
  }
  exitForSignal(signal);
}

}  // namespace

void exitOnSignals() {
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  // All four are blocked while the handler runs, so a second one cannot interrupt the removal.
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

int registerTemporary(const std::string& path) {
  // A length equal to PATH_MAX is refused too, as the terminating null needs a byte.
  if (path.size() >= PATH_MAX) throw std::runtime_error(path + ": the path is too long");
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    Slot& slot = temporaries[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);  // after the path: the handler never reads half a name
    return static_cast<int>(i);
  }
  throw std::logic_error("more temporary files than the signal handler keeps");
}

void forgetTemporary(int slot) { temporaries.at(static_cast<std::size_t>(slot)).used = false; }

void beginCommit() {
  // Cleared before the flag is set: in the other order, a signal held between the two lines would
  // be wiped out.
  held = 0;
  committing = true;
}

int heldSignal() { return held; }

void commitUndone() {
  // Cleared before held is read: a signal from here on exits at once, and an earlier one is seen
  // by the check below.
  committing = false;
  if (held != 0) exitForSignal(held);
}

// Uses only calls allowed in a handler. _exit skips destructors, hence the unlinking here; SIGINT,
// 2, gives status 130.
void exitForSignal(int signal) {
  for (Slot& slot : temporaries) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  say("interrupted by ");
  say(nameOf(signal));
  say(": nothing committed, the temporary files removed\n");
  ::_exit(128 + signal);
}

void exitForSignalMidCommit(int signal, const std::string& state) {
  for (Slot& slot : temporaries) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  say("interrupted by ");
  say(nameOf(signal));
  say(" while committing: ");
  say(state.c_str());
  say("\n");
  ::_exit(128 + signal);
}

}  // namespace sfilter::files
