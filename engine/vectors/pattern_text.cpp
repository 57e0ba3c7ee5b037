// The pattern files of an embedded DSP library's test framework: a line
// with the sample width's letter (W 32 bits, H 16, B 8, D 64), a line with
// the count, then one value a line as its bit pattern in hex, each after a
// "// 0.020000" comment giving it in decimal. W holds binary32 words, or
// int32 (q31) ones when the file's name ends in _q31, _s32 or _u32 (the
// framework's names) or the reader asks for int32; H holds int16 (q15);
// D holds float64 values, rounded to binary32 here.
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors::detail {
namespace {

bool nameEndsIn(const std::string& name, std::initializer_list<std::string_view> suffixes) {
  std::string stem = std::filesystem::path(name).stem().string();
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view suffix : suffixes) {
    if (stem.ends_with(suffix)) return true;
  }
  return false;
}

std::uint64_t countOf(const TextLine& line, const std::string& name) {
  std::uint64_t count = 0;
  const std::string_view text = line.text;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || result.ptr != text.data() + text.size() || result.ec != std::errc{}) {
    throw std::runtime_error(at(name, line.number) + quoted(text) +
                             " is not the count of values (expected the second line of a "
                             "pattern file to be a whole number)");
  }
  return count;
}

}  // namespace

VectorSignal parsePattern(std::string_view text, const std::string& name,
                          const ReadOptions& options) {
  const std::vector<TextLine> lines = linesOf(text);
  std::size_t k = 0;
  const auto nextLine = [&]() -> const TextLine* {
    while (k < lines.size() && lines[k].text.empty()) ++k;
    return k < lines.size() ? &lines[k++] : nullptr;
  };
  const TextLine* letterLine = nextLine();
  if (letterLine == nullptr) throw std::runtime_error(name + ": holds no pattern (the file is empty)");
  const std::string_view letter = letterLine->text;
  const char width =
      letter.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0]))) : 0;
  VectorSignal signal;
  signal.channels = 1;
  bool float64 = false;
  switch (width) {
    case 'W':
      signal.type = patternNameSaysInt32(name) || options.type == WordType::Int32
                        ? WordType::Int32
                        : WordType::Binary32;
      requireType(name, options, signal.type, "its W header and name");
      break;
    case 'H':
      if (nameEndsIn(name, {"_f16"})) {
        throw std::runtime_error(at(name, letterLine->number) +
                                 "H with a name in _f16 holds half-precision values; expected "
                                 "binary32 (W), int16 (H, q15) or int32 (W, q31) samples");
      }
      signal.type = WordType::Int16;
      requireType(name, options, signal.type, "its H header");
      break;
    case 'D':
      float64 = true;
      requireType(name, options, WordType::Binary32, "its D header");
      break;
    default:
      throw std::runtime_error(
          at(name, letterLine->number) + quoted(letter) +
          (width == 'B' ? " holds 8-bit samples" : " is not a sample width's letter") +
          "; expected W (32-bit: binary32, or int32 for _q31/_s32 files), H (int16) or D "
          "(float64, rounded to binary32)");
  }
  const TextLine* countLine = nextLine();
  if (countLine == nullptr) throw std::runtime_error(name + ": ends before the count of values");
  const std::uint64_t count = countOf(*countLine, name);
  Rounding rounding(name, options, signal);
  while (const TextLine* line = nextLine()) {
    if (signal.frames == count) {
      throw std::runtime_error(at(name, line->number) + quoted(line->text) +
                               " is one value more than the count, " + std::to_string(count) +
                               ", on line " + std::to_string(countLine->number));
    }
    if (float64) {
      std::string digits(line->text);
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.erase(0, 2);
      std::uint64_t bits = 0;
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
      if (digits.empty() || digits.size() > 16 || result.ptr != digits.data() + digits.size()) {
        throw std::runtime_error(at(name, line->number) + quoted(line->text) +
                                 " is not a float64 bit pattern (expected up to 16 hex digits)");
      }
      const double value = std::bit_cast<double>(bits);
      const float single = static_cast<float>(value);
      const bool kept = std::isnan(value) ? (bits & 0x1fffffffu) == 0
                                          : static_cast<double>(single) == value;
      if (!kept) {
        char shown[40];
        std::snprintf(shown, sizeof shown, "%.17g", value);
        rounding.noteChanged(shown, single, "line " + std::to_string(line->number));
      }
      signal.words.push_back(std::bit_cast<std::uint32_t>(single));
    } else {
      std::uint32_t bits = 0;
      if (!hexWord(line->text, signal.type, bits)) {
        throw std::runtime_error(at(name, line->number) + whyNotHexWord(line->text, signal.type));
      }
      signal.words.push_back(bits);
    }
    ++signal.frames;
  }
  if (signal.frames != count) {
    throw std::runtime_error(name + ": holds " + std::to_string(signal.frames) +
                             " values; its count, on line " + std::to_string(countLine->number) +
                             ", says " + std::to_string(count));
  }
  rounding.into(signal);
  return signal;
}

namespace {

// "%f" as the framework's generator prints it: "nan" whatever the sign.
std::string fixedText(double value) {
  if (std::isnan(value)) return "nan";
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

std::string printPattern(const VectorSignal& signal) {
  std::string text = signal.type == WordType::Int16 ? "H\n" : "W\n";
  text += std::to_string(signal.frames) + "\n";
  char word[16];
  for (const std::uint32_t bits : signal.words) {
    switch (signal.type) {
      case WordType::Binary32:
        text += "// " + fixedText(std::bit_cast<float>(bits)) + "\n";
        std::snprintf(word, sizeof word, "0x%x", bits);
        break;
      case WordType::Int32:
        text += "// " + fixedText(std::ldexp(static_cast<std::int32_t>(bits), -31)) + "\n";
        std::snprintf(word, sizeof word, "0x%08X", bits);
        break;
      case WordType::Int16:
        if (static_cast<std::int32_t>(bits) != static_cast<std::int16_t>(bits)) {
          throw std::runtime_error("the int16 word " + integerText(bits) + " lies outside int16");
        }
        text += "// " + fixedText(std::ldexp(static_cast<std::int32_t>(bits), -15)) + "\n";
        std::snprintf(word, sizeof word, "0x%04X", bits & 0xffffu);
        break;
    }
    text += word;
    text += '\n';
  }
  return text;
}

}  // namespace sfilter::vectors::detail
