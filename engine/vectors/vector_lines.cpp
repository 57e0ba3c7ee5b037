#include "engine/vectors/vector_lines.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "engine/text/binary32_text.h"
#include "engine/text/text_limits.h"

namespace sfilter::vectors::detail {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

constexpr std::uint32_t kQuietNan = 0x7fc00000u;
constexpr std::uint32_t kSignBit = 0x80000000u;

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isSpace(text.front()) || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (isSpace(text.back()) || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

std::vector<TextLine> linesOf(std::string_view text) {
  std::vector<TextLine> lines;
  std::uint64_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    TextLine entry;
    entry.number = ++number;
    if (const std::size_t comment = line.find("//"); comment != std::string_view::npos) {
      entry.comment = trimmed(line.substr(comment + 2));
      line = line.substr(0, comment);
    }
    entry.text = trimmed(line);
    lines.push_back(entry);
  }
  return lines;
}

std::vector<std::string_view> wordsOf(std::string_view text, bool commas) {
  std::vector<std::string_view> words;
  std::size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && (isSpace(text[k]) || (commas && text[k] == ','))) ++k;
    const std::size_t start = k;
    while (k < text.size() && !isSpace(text[k]) && !(commas && text[k] == ',')) ++k;
    if (k > start) words.push_back(text.substr(start, k - start));
  }
  return words;
}

std::string at(const std::string& name, std::uint64_t line) {
  return name + ": line " + std::to_string(line) + ": ";
}

std::string quoted(std::string_view word) {
  constexpr std::size_t kMostShown = 40;
  std::string shown = shownText(word.substr(0, kMostShown));
  if (word.size() > kMostShown) shown += "...";
  return "'" + shown + "'";
}

namespace {

// The hex digits of `word` without its 0x and underscores; empty if any
// character is not a digit.
std::string hexDigitsOf(std::string_view word) {
  if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
  }
  std::string digits;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char c = word[k];
    if (c == '_' && k > 0 && k + 1 < word.size()) continue;
    if (!isHexDigit(c)) return {};
    digits += c;
  }
  return digits;
}

std::size_t mostDigits(WordType type) { return type == WordType::Int16 ? 4 : 8; }

}  // namespace

bool hexWord(std::string_view word, WordType type, std::uint32_t& out) {
  const std::string digits = hexDigitsOf(word);
  if (digits.empty() || digits.size() > mostDigits(type)) return false;
  std::uint32_t bits = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
  if (type == WordType::Int16) {
    bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(bits)));
  }
  out = bits;
  return true;
}

std::string whyNotHexWord(std::string_view word, WordType type) {
  const std::string digits = hexDigitsOf(word);
  const std::string most = std::to_string(mostDigits(type));
  if (digits.empty()) {
    return quoted(word) + " is not a hex word (expected up to " + most +
           " hex digits, 0x optional, such as 3f800000)";
  }
  return quoted(word) + " has " + std::to_string(digits.size()) + " hex digits; a " +
         std::string(wordTypeName(type)) + " word has at most " + most;
}

bool decimalInteger(std::string_view word, WordType type, std::int64_t& out) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  const auto result = std::from_chars(word.data(), end, value);
  if (word.empty() || result.ptr != end || result.ec != std::errc{}) return false;
  const std::int64_t most = type == WordType::Int16 ? 32767 : 2147483647;
  if (value > most || value < -most - 1) return false;
  out = value;
  return true;
}

namespace {

// Whether the decimal `given` names `value` exactly. A text naming a
// binary32 value exactly names a binary64 value too, which from_chars
// returns as it is; so a binary64 reading other than the value is proof
// enough of rounding, and only the rest are compared digit by digit.
bool namesExactly(std::string_view given, float value) {
  double wide = 0;
  const std::string_view body = !given.empty() && given[0] == '+' ? given.substr(1) : given;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), wide);
  if (result.ec == std::errc{} && result.ptr == body.data() + body.size() &&
      wide != static_cast<double>(value)) {
    return false;
  }
  return distanceFromGiven(given, value).exact;
}

}  // namespace

void Rounding::note(std::string_view given, float value, const std::string& where) {
  // inf and the NaN spellings name their encodings exactly.
  if (!std::isfinite(value) || namesExactly(given, value)) {
    if (keep_) given_.emplace_back(signal_.words.size(), std::string(given));
    return;
  }
  noteChanged(std::string(given), value, where);
}

void Rounding::noteChanged(const std::string& text, float value, const std::string& where) {
  if (keep_) given_.emplace_back(signal_.words.size(), text);
  if (count_++ > 0 && !strict_) return;
  const std::string what = where + ": " + text + " became " + shortestDecimal(value);
  if (strict_) {
    throw std::runtime_error(name_ + ": " + what +
                             " (rounded to binary32); --strict refuses values binary32 does "
                             "not hold exactly");
  }
  first_ = what;
}

bool decimalBinary32(std::string_view word, float& out, std::string& why) {
  std::string_view body = word;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower(body);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity") {
    out = negative ? -INFINITY : INFINITY;
    return true;
  }
  if (lower == "nan") {
    out = std::bit_cast<float>(negative ? kQuietNan | kSignBit : kQuietNan);
    return true;
  }
  if (lower.starts_with("nan:")) {
    // The one spelling of a NaN's whole encoding: its bit pattern.
    std::uint32_t bits = 0;
    const std::string_view pattern = body.substr(4);
    const Binary32Reading reading = readBinary32(pattern);
    if (negative || reading.status != Binary32Reading::Status::Ok ||
        reading.form != Binary32Form::BitPattern) {
      why = "a NaN's encoding is written nan:0x and 8 hex digits (nan:0x7fc00001)";
      return false;
    }
    bits = std::bit_cast<std::uint32_t>(reading.value);
    if (!std::isnan(reading.value)) {
      why = "nan:" + std::string(pattern) + " is not a NaN's encoding";
      return false;
    }
    out = std::bit_cast<float>(bits);
    return true;
  }
  const Binary32Reading reading = readBinary32(word);
  if (reading.status == Binary32Reading::Status::OutOfRange) {
    why = "it lies beyond binary32's largest finite value";
    return false;
  }
  if (reading.status != Binary32Reading::Status::Ok ||
      reading.form == Binary32Form::BitPattern) {
    why = reading.hint;
    return false;
  }
  out = reading.value;
  return true;
}

std::string decimalText(std::uint32_t word) {
  const float value = std::bit_cast<float>(word);
  if (std::isnan(value)) {
    if (word == kQuietNan) return "nan";
    if (word == (kQuietNan | kSignBit)) return "-nan";
    return "nan:" + bitPattern(word);
  }
  return shortestDecimal(value);
}

std::string integerText(std::uint32_t word) {
  return std::to_string(static_cast<std::int32_t>(word));
}

}  // namespace sfilter::vectors::detail
