#include "cli/job/progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace sfilter::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::optional<std::uint64_t> totalFrames)
    : enabled_(enabled), total_(totalFrames) {}

ProgressLine::~ProgressLine() { clear(); }

bool ProgressLine::stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ProgressLine::update(std::uint64_t framesDone) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? framesDone / elapsed : 0.0;
  char line[160];
  if (total_ && *total_ > 0) {
    const double left = rate > 0 ? (*total_ - framesDone) / rate : 0.0;
    std::snprintf(line, sizeof line, "\rfiltering %5.1f%%  %.2f M frames/s  %s left\033[K",
                  100.0 * framesDone / *total_, rate / 1e6, duration(left).c_str());
  } else {
    std::snprintf(line, sizeof line, "\rfiltering  %llu frames  %.2f M frames/s\033[K",
                  static_cast<unsigned long long>(framesDone), rate / 1e6);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace sfilter::cli
