// Ctrl-C (SIGINT) and SIGTERM as a request to stop at the next block
// boundary, so that a long job can clean up after itself instead of dying
// with half-written files.
#pragma once

namespace sfilter::cli {

// Installs the handlers for as long as it lives; the previous ones come back after.
class InterruptFlag {
 public:
  InterruptFlag();
  ~InterruptFlag();
  InterruptFlag(const InterruptFlag&) = delete;
  InterruptFlag& operator=(const InterruptFlag&) = delete;

  // Whether a signal has come since construction.
  bool raised() const;
};

}  // namespace sfilter::cli
