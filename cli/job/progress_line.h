// A one-line progress display on stderr for a long job: percentage, frames
// per second and time left, redrawn in place a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace sfilter::cli {

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (the caller decides: stderr a terminal,
  // not --quiet). `totalFrames` is unknown for some audio files.
  ProgressLine(bool enabled, std::optional<std::uint64_t> totalFrames);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::uint64_t framesDone);
  // Blanks the line, so what is printed next starts on a clean one.
  void clear();

  // Whether stderr is a terminal, where a line redrawn in place makes sense.
  static bool stderrIsTerminal();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  std::optional<std::uint64_t> total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_ = start_;
};

}  // namespace sfilter::cli
