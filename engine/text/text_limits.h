// What the readers of the small text files (a state, coefficients) hold to,
// whatever the file: how much of it they read, and how they show its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sfilter {

// A state or coefficient file is refused past this size (64 MiB): more than
// any filter's coefficients or state, and an endless input (a FIFO fed
// forever, the wrong device) ends there with a message.
inline constexpr std::uint64_t kMostTextFileBytes = std::uint64_t{64} << 20;

// `text` as a message shows it: a NUL byte as the two characters \0, so that
// a message quoting a file's text is never cut short where it is printed.
inline std::string shownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace sfilter
