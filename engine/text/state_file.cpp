#include "engine/text/state_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/files/file_operations.h"
#include "engine/text/text_limits.h"

namespace sfilter {
namespace {

constexpr std::string_view kMagic = "sfilter-state";
constexpr std::string_view kHeader =
    "# sfilter filter state; values are binary32 bit patterns in hex";
// As the plug-in takes them: every count below 2^31.
constexpr std::uint64_t kMostCount = (std::uint64_t{1} << 31) - 1;

std::string hex(float value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x",
                static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
  return text;
}

std::string valueText(const std::vector<float>& real, const std::vector<float>& imag,
                      std::size_t i) {
  return imag.empty() ? hex(real[i]) : hex(real[i]) + ":" + hex(imag[i]);
}

void writeCoefficients(std::ostream& out, const char* name, const CoefficientList& list) {
  out << name << (list.complex ? " complex " : " real ") << list.size();
  for (std::size_t i = 0; i < list.size(); ++i) out << ' ' << valueText(list.real, list.imag, i);
  out << '\n';
}

void writeHistory(std::ostream& out, const char* name, const History& history,
                  std::uint64_t channels) {
  for (std::uint64_t c = 0; c < channels; ++c) {
    out << name << ' ' << c;
    for (std::uint64_t r = 0; r < history.rows; ++r) {
      out << ' ' << valueText(history.real, history.imag, c * history.rows + r);
    }
    out << '\n';
  }
}

// The file's records, one line at a time; every error names the line.
class StateReader {
 public:
  StateReader(std::string name, std::istream& in) : name_(std::move(name)), in_(in) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("state file " + name_ + ": line " + std::to_string(line_) + ": " +
                             shownText(what));
  }

  // The next record's words; its first must be `key`.
  std::vector<std::string_view> record(std::string_view key) {
    std::string_view text;
    do {
      if (!std::getline(in_, text_)) {
        ++line_;
        fail("the file ends early; expected '" + std::string(key) + "'");
      }
      ++line_;
      text = text_;
    } while (text.empty() || text[0] == '#');
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t end = std::min(text.find(' ', i), text.size());
      if (end > i) words.push_back(text.substr(i, end - i));
      i = end + 1;
    }
    if (words.empty() || words[0] != key) fail("expected '" + std::string(key) + "'");
    return words;
  }

  void expectEnd() {
    while (std::getline(in_, text_)) {
      ++line_;
      if (!text_.empty() && text_[0] != '#') fail("unexpected text after the output history");
    }
  }

  std::uint64_t count(std::string_view word, std::uint64_t most, const char* what) const {
    std::uint64_t value = 0;
    const char* end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end || value > most) {
      fail(std::string(what) + " '" + std::string(word) + "' is not a whole number up to " +
           std::to_string(most));
    }
    return value;
  }

  bool complexity(std::string_view word) const {
    if (word == "real") return false;
    if (word == "complex") return true;
    fail("expected 'real' or 'complex', found '" + std::string(word) + "'");
  }

  float bits(std::string_view word) const {
    std::uint32_t value = 0;
    const char* end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value, 16);
    if (word.size() != 8 || result.ec != std::errc{} || result.ptr != end) {
      fail("'" + std::string(word) + "' is not a binary32 bit pattern of 8 hex digits");
    }
    return std::bit_cast<float>(value);
  }

  // One value, "xxxxxxxx" or "xxxxxxxx:yyyyyyyy" as `complex` says.
  void value(std::string_view word, bool complex, std::vector<float>& real,
             std::vector<float>& imag) const {
    const std::size_t colon = word.find(':');
    if (complex != (colon != std::string_view::npos)) {
      fail("'" + std::string(word) + "' should be a " + (complex ? "complex" : "real") + " value");
    }
    real.push_back(bits(word.substr(0, colon)));
    if (complex) imag.push_back(bits(word.substr(colon + 1)));
  }

  void expectWords(const std::vector<std::string_view>& words, std::size_t n) const {
    if (words.size() != n) {
      fail("expected " + std::to_string(n - 1) + " value(s) after '" + std::string(words[0]) +
           "', found " + std::to_string(words.size() - 1));
    }
  }

 private:
  std::string name_;
  std::istream& in_;
  std::string text_;
  std::uint64_t line_ = 0;
};

CoefficientList readCoefficients(StateReader& reader, const char* key) {
  const auto words = reader.record(key);
  if (words.size() < 3) reader.fail("expected its complexity, count and values");
  CoefficientList list;
  list.complex = reader.complexity(words[1]);
  const std::uint64_t n = reader.count(words[2], kMostCount, "the count");
  if (n == 0) reader.fail("a filter needs at least one coefficient");
  reader.expectWords(words, n + 3);
  for (std::uint64_t i = 0; i < n; ++i)
    reader.value(words[3 + i], list.complex, list.real, list.imag);
  return list;
}

History readHistory(StateReader& reader, const char* key, std::uint64_t rows,
                    std::uint64_t channels, bool complex) {
  History history;
  history.rows = rows;
  for (std::uint64_t c = 0; c < channels; ++c) {
    const auto words = reader.record(key);
    if (words.size() < 2 || reader.count(words[1], kMostCount, "the channel") != c) {
      reader.fail("expected the " + std::string(key) + " of channel " + std::to_string(c));
    }
    reader.expectWords(words, rows + 2);
    for (std::uint64_t r = 0; r < rows; ++r) {
      reader.value(words[2 + r], complex, history.real, history.imag);
    }
  }
  return history;
}

std::uint32_t readPosition(StateReader& reader, const char* key, std::uint64_t rows) {
  const auto words = reader.record(key);
  reader.expectWords(words, 2);
  // A history of no rows is never indexed; its position stays 0.
  const std::uint64_t most = rows == 0 ? 0 : rows - 1;
  // Named by its key: which of the two positions is wrong.
  return static_cast<std::uint32_t>(reader.count(words[1], most, key));
}

// One section: coefficients, positions and histories; version 1 has the
// frame count between the coefficients and the positions.
void readSection(StateReader& reader, FilterState& state, bool framesInside, std::size_t index) {
  Section section;
  section.b = readCoefficients(reader, "b");
  section.a = readCoefficients(reader, "a");
  if (framesInside) {
    const auto frames = reader.record("frames");
    reader.expectWords(frames, 2);
    state.framesFiltered =
        reader.count(frames[1], std::numeric_limits<std::uint64_t>::max(), "the frame count");
  }
  state.setup.sections.push_back(section);
  const std::uint64_t nb = section.b.size(), na = section.a.size();
  SectionState& memory = state.sections.emplace_back();
  memory.inputPosition = readPosition(reader, "input-position", nb);
  memory.outputPosition = readPosition(reader, "output-position", na - 1);
  const bool complex = state.setup.complexThrough(index);
  const std::uint64_t channels = state.setup.channels;
  memory.inputHistory = readHistory(reader, "input-history", nb, channels, complex);
  memory.outputHistory = readHistory(reader, "output-history", na - 1, channels, complex);
}

// Version 1 has the frame count between the coefficients and the positions.
void writeSection(std::ostream& out, const FilterState& state, std::size_t k, bool framesInside) {
  const Section& section = state.setup.sections[k];
  const SectionState& memory = state.sections[k];
  writeCoefficients(out, "b", section.b);
  writeCoefficients(out, "a", section.a);
  if (framesInside) out << "frames " << state.framesFiltered << '\n';
  out << "input-position " << memory.inputPosition << '\n'
      << "output-position " << memory.outputPosition << '\n';
  writeHistory(out, "input-history", memory.inputHistory, state.setup.channels);
  writeHistory(out, "output-history", memory.outputHistory, state.setup.channels);
}

}  // namespace

FilterState readStateFile(const std::filesystem::path& path) {
  const std::string name = "state file " + path.string();
  std::string text;
  try {
    text = files::readWholeFile(path.string(), name, kMostTextFileBytes);
  } catch (const files::FileError& error) {
    // "cannot open it (No such file or directory)": the reason in a front
    // end's words, the kind of error kept.
    throw files::FileError(name + ": " + error.action + " it (" +
                               std::generic_category().message(error.error) + ")",
                           error.action, error.error);
  }
  return parseStateText(text, path.string());
}

FilterState parseStateText(std::string_view text, const std::string& name) {
  std::istringstream in{std::string(text)};
  StateReader reader(name, in);
  // Every record would be refused for the CR that ends its last word: the
  // file is named for what it is instead, at its first such line.
  if (const std::size_t crlf = text.find("\r\n"); crlf != std::string_view::npos) {
    const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + crlf, '\n'));
    throw std::runtime_error("state file " + name + ": line " + std::to_string(line + 1) +
                             ": the file has Windows line endings (CRLF); a state file's lines "
                             "end in LF alone");
  }

  const auto magic = reader.record(kMagic);
  reader.expectWords(magic, 2);
  const std::uint64_t version =
      reader.count(magic[1], std::numeric_limits<std::uint64_t>::max(), "the version");
  if (version != 1 && version != 2) {
    reader.fail("version " + std::string(magic[1]) + " is not one this program reads (1 or 2)");
  }
  FilterState state;
  FilterSetup& setup = state.setup;
  const auto channels = reader.record("channels");
  reader.expectWords(channels, 2);
  setup.channels = reader.count(channels[1], kMostCount, "the channel count");
  if (setup.channels == 0) reader.fail("a state needs at least one channel");
  const auto signal = reader.record("signal");
  reader.expectWords(signal, 2);
  setup.complexSignal = reader.complexity(signal[1]);
  if (version == 1) {
    readSection(reader, state, true, 0);
  } else {
    const auto frames = reader.record("frames");
    reader.expectWords(frames, 2);
    state.framesFiltered =
        reader.count(frames[1], std::numeric_limits<std::uint64_t>::max(), "the frame count");
    const auto sections = reader.record("sections");
    reader.expectWords(sections, 2);
    const std::uint64_t count = reader.count(sections[1], kMostCount, "the section count");
    if (count == 0) reader.fail("a filter has at least one section");
    for (std::uint64_t k = 0; k < count; ++k) {
      const auto section = reader.record("section");
      reader.expectWords(section, 2);
      if (reader.count(section[1], kMostCount, "the section") != k) {
        reader.fail("expected section " + std::to_string(k));
      }
      readSection(reader, state, false, k);
    }
  }
  reader.expectEnd();
  return state;
}

void writeStateFile(files::OutputFile& file, const FilterState& state, int version) {
  const std::string text = stateText(state, version);
  file.write(std::as_bytes(std::span(text)));
  file.finish();
}

std::string stateText(const FilterState& state, int version) {
  const FilterSetup& setup = state.setup;
  if (version != 1 && version != 2) {
    throw std::invalid_argument("version must be 1 or 2, got " + std::to_string(version));
  }
  if (version == 1 && setup.sections.size() != 1) {
    throw std::invalid_argument("a version 1 state file holds one section; this state has " +
                                std::to_string(setup.sections.size()));
  }
  if (setup.channels == 0) {
    throw std::invalid_argument("a state file holds at least one channel; this state has none");
  }
  std::ostringstream out;
  out << kHeader << '\n'
      << kMagic << ' ' << version << '\n'
      << "channels " << setup.channels << '\n'
      << "signal " << (setup.complexSignal ? "complex" : "real") << '\n';
  if (version == 1) {
    writeSection(out, state, 0, true);
    return out.str();
  }
  out << "frames " << state.framesFiltered << '\n'
      << "sections " << setup.sections.size() << '\n';
  for (std::size_t k = 0; k < setup.sections.size(); ++k) {
    out << "section " << k << '\n';
    writeSection(out, state, k, false);
  }
  return out.str();
}

}  // namespace sfilter
