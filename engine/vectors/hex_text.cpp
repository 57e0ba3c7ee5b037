// Hex text, as Verilog's $readmemh reads it: one frame a line, its words
// (one a channel) separated by whitespace, a complex sample as its real
// and imaginary words joined by ':'; "//" comments and blank lines; an
// @address line only where it names the word that comes next anyway.
#include <cstdio>
#include <stdexcept>

#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors::detail {
namespace {

std::uint32_t wordAt(std::string_view word, WordType type, const std::string& name,
                     std::uint64_t line) {
  std::uint32_t bits = 0;
  if (!hexWord(word, type, bits)) throw std::runtime_error(at(name, line) + whyNotHexWord(word, type));
  return bits;
}

void checkAddress(std::string_view text, std::uint64_t next, const std::string& name,
                  std::uint64_t line) {
  std::uint32_t address = 0;
  const bool read = text.find_first_of(" \t") == std::string_view::npos &&
                    hexWord(text.substr(1), WordType::Int32, address);
  if (!read || address != next) {
    char expected[24];
    std::snprintf(expected, sizeof expected, "@%llx", static_cast<unsigned long long>(next));
    throw std::runtime_error(at(name, line) + quoted(text) + " moves to another address; " +
                             "expected values in order, an @address line (if any) naming the " +
                             "next word in hex (" + expected + " here)");
  }
}

}  // namespace

VectorSignal parseHex(std::string_view text, const std::string& name,
                      const ReadOptions& options) {
  VectorSignal signal;
  signal.type = options.type.value_or(WordType::Binary32);
  bool started = false;
  for (const TextLine& line : linesOf(text)) {
    if (line.text.empty()) continue;
    if (line.text.front() == '@') {
      checkAddress(line.text, signal.words.size(), name, line.number);
      continue;
    }
    const std::vector<std::string_view> words = wordsOf(line.text);
    const bool complex = line.text.find(':') != std::string_view::npos;
    if (!started) {
      started = true;
      signal.channels = words.size();
      signal.complex = complex;
    } else if (words.size() != signal.channels || complex != signal.complex) {
      throw std::runtime_error(
          at(name, line.number) + "holds " + std::to_string(words.size()) + " " +
          (complex ? "complex" : "real") + " values; expected " +
          std::to_string(signal.channels) + " " + (signal.complex ? "complex" : "real") +
          ", one a channel, as on the first line of values");
    }
    for (const std::string_view word : words) {
      if (!signal.complex) {
        signal.words.push_back(wordAt(word, signal.type, name, line.number));
        continue;
      }
      const std::size_t colon = word.find(':');
      if (colon == std::string_view::npos) {
        throw std::runtime_error(at(name, line.number) + quoted(word) +
                                 " is not a complex sample; expected real:imaginary words");
      }
      signal.words.push_back(wordAt(word.substr(0, colon), signal.type, name, line.number));
      signal.words.push_back(wordAt(word.substr(colon + 1), signal.type, name, line.number));
    }
    ++signal.frames;
  }
  if (!started) throw std::runtime_error(name + ": holds no values (only comments or blank lines)");
  return signal;
}

namespace {

std::string hexOf(std::uint32_t word, WordType type) {
  char text[16];
  if (type == WordType::Int16) {
    if (static_cast<std::int32_t>(word) != static_cast<std::int16_t>(word)) {
      throw std::runtime_error("the int16 word " + integerText(word) + " lies outside int16");
    }
    std::snprintf(text, sizeof text, "%04x", word & 0xffffu);
  } else {
    std::snprintf(text, sizeof text, "%08x", word);
  }
  return text;
}

}  // namespace

std::string printHex(const VectorSignal& signal) {
  std::string text = "// " + std::to_string(signal.frames) + " frames x " +
                     std::to_string(signal.channels) + (signal.complex ? " complex" : "") +
                     (signal.channels == 1 ? " channel, " : " channels, ") + std::string(wordTypeName(signal.type)) +
                     " words in hex, one frame a line\n";
  const std::uint64_t step = signal.complex ? 2 : 1;
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    const std::uint32_t* frame = signal.words.data() + f * signal.floatsPerFrame();
    for (std::uint64_t c = 0; c < signal.channels; ++c) {
      if (c > 0) text += ' ';
      text += hexOf(frame[c * step], signal.type);
      if (signal.complex) text += ':' + hexOf(frame[c * step + 1], signal.type);
    }
    text += '\n';
  }
  return text;
}

}  // namespace sfilter::vectors::detail
