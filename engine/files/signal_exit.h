// A signal that ends a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE) stops it at
// once, wherever it is: in a read blocked on a stalled pipe, in the last
// block, anywhere. The handler removes the temporaries registered here
// (unlink is safe in a handler), says so on stderr and exits with 128 + the
// signal's number. Nothing is committed: while a commit is under way the
// signal is held instead, and the commit, before its journal is removed, is
// undone (should the undoing fail, the message says what is left, and the
// journal puts it right on the next run).
#pragma once

#include <string>

namespace sfilter::files {

// Installs the handler for the rest of the process.
void exitOnSignals();

// A file the handler removes; returns its slot for forgetTemporary.
int registerTemporary(const std::string& path);
void forgetTemporary(int slot);

// From beginCommit on, a signal is held rather than acted on: once the
// commit is done the run has succeeded, and it ends as it would have.
void beginCommit();
// The signal held since beginCommit, 0 if none.
int heldSignal();
// After a commit was undone: signals act at once again (a held one too).
void commitUndone();

// What the handler does, for a signal held during a commit, once the
// commit has been undone.
[[noreturn]] void exitForSignal(int signal);
// For a signal held during a commit that could not be undone whole:
// `state` says what the files are left as.
[[noreturn]] void exitForSignalMidCommit(int signal, const std::string& state);

}  // namespace sfilter::files
