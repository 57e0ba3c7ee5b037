#include "engine/text/state_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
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

  // The next record when its first word is `key`; else nothing, the
  // record left for the next call of record().
  std::optional<std::vector<std::string_view>> optionalRecord(std::string_view key) {
    const std::streampos at = in_.tellg();
    const std::uint64_t line = line_;
    std::string_view text;
    do {
      if (!std::getline(in_, text_)) {
        in_.clear();
        in_.seekg(at);
        line_ = line;
        return std::nullopt;
      }
      ++line_;
      text = text_;
    } while (text.empty() || text[0] == '#');
    if (text.starts_with(std::string(key) + " ")) {
      in_.seekg(at);
      line_ = line;
      return record(key);
    }
    in_.seekg(at);
    line_ = line;
    return std::nullopt;
  }

  // `last`: the state's last record, for the message.
  void expectEnd(const char* last = "the output history") {
    while (std::getline(in_, text_)) {
      ++line_;
      if (!text_.empty() && text_[0] != '#') fail(std::string("unexpected text after ") + last);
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
// The "frames" record: how many frames the state has filtered.
std::uint64_t readFrameCount(StateReader& reader) {
  const auto words = reader.record("frames");
  reader.expectWords(words, 2);
  return reader.count(words[1], std::numeric_limits<std::uint64_t>::max(), "the frame count");
}

// The "channels" record both kinds of state open with.
std::uint64_t readChannelCount(StateReader& reader) {
  const auto words = reader.record("channels");
  reader.expectWords(words, 2);
  const std::uint64_t channels = reader.count(words[1], kMostCount, "the channel count");
  if (channels == 0) reader.fail("a state needs at least one channel");
  return channels;
}

void readSection(StateReader& reader, FilterState& state, bool framesInside, std::size_t index) {
  Section section;
  section.b = readCoefficients(reader, "b");
  section.a = readCoefficients(reader, "a");
  if (framesInside) {
    state.framesFiltered = readFrameCount(reader);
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


std::string stateFileText(const std::filesystem::path& path) {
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
  return text;
}

}  // namespace

FilterState readStateFile(const std::filesystem::path& path) {
  return parseStateText(stateFileText(path), path.string());
}

FilterState parseStateText(std::string_view text, const std::string& name) {
  SavedState saved = parseAnyStateText(text, name);
  if (saved.profile) {
    throw std::runtime_error("state file " + name + ": it is a state of " + saved.owner() +
                             ", which the default filter cannot continue");
  }
  return std::move(*saved.filter);
}

namespace {

FilterState parseFilterState(StateReader& reader, std::uint64_t version) {
  FilterState state;
  FilterSetup& setup = state.setup;
  setup.channels = readChannelCount(reader);
  const auto signal = reader.record("signal");
  reader.expectWords(signal, 2);
  setup.complexSignal = reader.complexity(signal[1]);
  if (version == 1) {
    readSection(reader, state, true, 0);
  } else {
    state.framesFiltered = readFrameCount(reader);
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

// A profile's words: binary32 bit patterns, or integers of the profile's
// type in decimal or 0x hex.
std::int32_t readWord(const StateReader& reader, std::string_view word, profiles::Element element) {
  if (element == profiles::Element::binary32) return std::bit_cast<std::int32_t>(reader.bits(word));
  const bool negative = !word.empty() && (word[0] == '-' || word[0] == '+');
  std::string_view digits = negative ? word.substr(1) : word;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto result = std::from_chars(digits.data(), end, value, base);
  if (word[0] == '-') value = -value;
  const std::int64_t lowest = element == profiles::Element::q15 ? -32768 : INT32_MIN;
  const std::int64_t highest = element == profiles::Element::q15 ? 32767 : INT32_MAX;
  if (digits.empty() || digits[0] == '-' || digits[0] == '+' || result.ec != std::errc{} ||
      result.ptr != end || value < lowest || value > highest) {
    reader.fail("'" + std::string(word) + "' is not an " + profileSampleName(element) + " (" +
                std::to_string(lowest) + " to " + std::to_string(highest) +
                ", in decimal or 0x hex)");
  }
  return static_cast<std::int32_t>(value);
}

std::string wordText(std::int32_t word, profiles::Element element) {
  if (element == profiles::Element::binary32) return hex(std::bit_cast<float>(word));
  return std::to_string(word);
}

ProfileState parseProfileState(StateReader& reader, std::string_view name) {
  const profiles::ProfileTraits* found = nullptr;
  try {
    found = &profiles::profileNamed(name);
  } catch (const std::invalid_argument& error) {
    reader.fail(error.what());
  }
  const profiles::ProfileTraits& traits = *found;
  ProfileState state;
  ProfileSetup& setup = state.setup;
  setup.profile = traits.profile;
  setup.channels = readChannelCount(reader);
  state.framesFiltered = readFrameCount(reader);
  const auto stages = reader.record("stages");
  reader.expectWords(stages, 2);
  setup.stages = static_cast<std::uint32_t>(reader.count(stages[1], kMostCount, "the stage count"));
  if (setup.stages == 0) reader.fail("a filter has at least one stage");
  const auto shift = reader.record("post-shift");
  reader.expectWords(shift, 2);
  setup.postShift = static_cast<std::int32_t>(
      reader.count(shift[1], static_cast<std::uint64_t>(traits.maximumPostShift), "the post-shift"));
  const std::uint64_t n = std::uint64_t{setup.stages} * traits.coefficientsPerStage;
  const auto coefficients = reader.record("coefficients");
  if (coefficients.size() < 2 || reader.count(coefficients[1], kMostCount, "the count") != n) {
    reader.fail("expected " + std::to_string(n) + " coefficients (" +
                std::to_string(traits.coefficientsPerStage) + " a stage)");
  }
  reader.expectWords(coefficients, n + 2);
  for (std::uint64_t i = 0; i < n; ++i) {
    setup.coefficients.push_back(readWord(reader, coefficients[2 + i], traits.element));
  }
  const std::uint64_t perChannel = std::uint64_t{setup.stages} * traits.statePerStage;
  for (std::uint64_t c = 0; c < setup.channels; ++c) {
    const auto words = reader.record("state");
    if (words.size() < 2 || reader.count(words[1], kMostCount, "the channel") != c) {
      reader.fail("expected the state of channel " + std::to_string(c));
    }
    reader.expectWords(words, perChannel + 2);
    for (std::uint64_t i = 0; i < perChannel; ++i) {
      state.state.push_back(readWord(reader, words[2 + i], traits.element));
    }
  }
  reader.expectEnd("the last channel's state");
  return state;
}

}  // namespace

std::string SavedState::owner() const {
  if (!profile) return "the default filter";
  return "profile \"" + std::string(profiles::traitsOf(profile->setup.profile).name) + "\"";
}

SavedState readAnyStateFile(const std::filesystem::path& path) {
  return parseAnyStateText(stateFileText(path), path.string());
}

SavedState parseAnyStateText(std::string_view text, const std::string& name) {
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
  SavedState saved;
  if (version == 2) {
    if (const auto profile = reader.optionalRecord("profile")) {
      reader.expectWords(*profile, 2);
      saved.profile = parseProfileState(reader, (*profile)[1]);
      return saved;
    }
  }
  saved.filter = parseFilterState(reader, version);
  return saved;
}

void writeProfileStateFile(files::OutputFile& file, const ProfileState& state) {
  const std::string text = profileStateText(state);
  file.write(std::as_bytes(std::span(text)));
  file.finish();
}

std::string profileStateText(const ProfileState& state) {
  const ProfileSetup& setup = state.setup;
  const profiles::ProfileTraits& traits = profiles::traitsOf(setup.profile);
  if (setup.channels == 0) {
    throw std::invalid_argument("a state file holds at least one channel; this state has none");
  }
  const std::uint64_t perChannel = std::uint64_t{setup.stages} * traits.statePerStage;
  if (setup.coefficients.size() != std::uint64_t{setup.stages} * traits.coefficientsPerStage ||
      state.state.size() != perChannel * setup.channels) {
    throw std::invalid_argument("profile \"" + std::string(traits.name) + "\": " +
                                std::to_string(setup.coefficients.size()) + " coefficients and " +
                                std::to_string(state.state.size()) + " state values do not fit " +
                                std::to_string(setup.stages) + " stages of " +
                                std::to_string(setup.channels) + " channels");
  }
  std::ostringstream out;
  out << kHeader << '\n'
      << kMagic << ' ' << kStateFileVersion << '\n'
      << "profile " << traits.name << '\n'
      << "channels " << setup.channels << '\n'
      << "frames " << state.framesFiltered << '\n'
      << "stages " << setup.stages << '\n'
      << "post-shift " << setup.postShift << '\n'
      << "coefficients " << setup.coefficients.size();
  for (const std::int32_t word : setup.coefficients) out << ' ' << wordText(word, traits.element);
  out << '\n';
  for (std::uint64_t c = 0; c < setup.channels; ++c) {
    out << "state " << c;
    for (std::uint64_t i = 0; i < perChannel; ++i) {
      out << ' ' << wordText(state.state[c * perChannel + i], traits.element);
    }
    out << '\n';
  }
  return out.str();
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
