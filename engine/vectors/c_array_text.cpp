// C arrays in a header: `static const uint32_t NAME[F][C] = {...};` as
// written here (binary32 values as their bit patterns, so that a firmware
// build takes exactly these words whatever its compiler's rounding; the
// decimals in comments), `int16_t`/`int32_t` arrays for integer signals
// (also q15_t, q31_t), and on reading also `float`/`float32_t`/`double`
// arrays of decimal or hexadecimal floating-point literals, rounded once to
// binary32. One dimension is one channel; [F][C] is F frames of C channels.
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "engine/text/binary32_text.h"
#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors::detail {
namespace {

enum class ElementKind { Float, Bits, Int16, Int32 };

struct ElementType {
  std::string_view name;
  ElementKind kind;
};

constexpr ElementType kElementTypes[] = {
    {"float", ElementKind::Float},    {"float32_t", ElementKind::Float},
    {"double", ElementKind::Float},   {"float64_t", ElementKind::Float},
    {"uint32_t", ElementKind::Bits},  {"int32_t", ElementKind::Int32},
    {"q31_t", ElementKind::Int32},    {"int16_t", ElementKind::Int16},
    {"q15_t", ElementKind::Int16},
};

// `text` with its comments blanked out (newlines kept), so that offsets
// still name lines.
std::string withoutComments(std::string_view text) {
  std::string out(text);
  for (std::size_t k = 0; k + 1 < out.size(); ++k) {
    if (out[k] == '/' && out[k + 1] == '/') {
      while (k < out.size() && out[k] != '\n') out[k++] = ' ';
    } else if (out[k] == '/' && out[k + 1] == '*') {
      out[k] = out[k + 1] = ' ';
      k += 2;
      while (k + 1 < out.size() && !(out[k] == '*' && out[k + 1] == '/')) {
        if (out[k] != '\n') out[k] = ' ';
        ++k;
      }
      if (k + 1 < out.size()) out[k] = out[k + 1] = ' ';
      ++k;
    } else if (out[k] == '#' && (k == 0 || out[k - 1] == '\n')) {
      while (k < out.size() && out[k] != '\n') out[k++] = ' ';  // preprocessor lines
    }
  }
  return out;
}

std::uint64_t lineAt(std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  for (std::size_t k = 0; k < offset && k < text.size(); ++k) line += text[k] == '\n';
  return line;
}

struct Declaration {
  ElementType type;
  std::string name;
  std::vector<std::string> dimensions;  // as written: "8", "", "N"
  std::size_t open = 0;                 // the offset of its '{'
  std::size_t line = 0;
};

// Each "= {" with the declaration before it (back to the statement's
// start) matched against the one form taken; the regular expression only
// ever sees a declaration's head, never the values.
std::vector<Declaration> declarationsOf(const std::string& text) {
  static const std::regex head(
      R"(\b(float|float32_t|double|float64_t|uint32_t|int32_t|q31_t|int16_t|q15_t)\s+([A-Za-z_]\w*)\s*((?:\[\s*\w*\s*\]\s*)+)=\s*\{$)");
  static const std::regex dimension(R"(\[\s*(\w*)\s*\])");
  std::vector<Declaration> found;
  for (std::size_t equals = text.find('='); equals != std::string::npos;
       equals = text.find('=', equals + 1)) {
    const std::size_t open = text.find_first_not_of(" \t\r\n", equals + 1);
    if (open == std::string::npos || text[open] != '{') continue;
    const std::size_t before = text.find_last_of(";{}", equals);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string segment = text.substr(start, open + 1 - start);
    std::smatch match;
    if (!std::regex_search(segment, match, head)) continue;
    Declaration declaration;
    for (const ElementType& type : kElementTypes) {
      if (type.name == match[1].str()) declaration.type = type;
    }
    declaration.name = match[2].str();
    const std::string dims = match[3].str();
    for (auto d = std::sregex_iterator(dims.begin(), dims.end(), dimension);
         d != std::sregex_iterator(); ++d) {
      declaration.dimensions.push_back((*d)[1].str());
    }
    declaration.open = open;
    declaration.line = lineAt(text, start + static_cast<std::size_t>(match.position(0)));
    found.push_back(declaration);
  }
  return found;
}

std::string namesOf(const std::vector<Declaration>& declarations) {
  std::string names;
  for (const Declaration& d : declarations) names += (names.empty() ? "" : ", ") + d.name;
  return names;
}

// An integer literal: decimal, hex (0x) or octal, with a sign and u/l suffixes.
bool integerLiteral(std::string_view word, std::int64_t& out) {
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  while (!word.empty() && std::string_view("uUlL").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const char* end = word.data() + word.size();
  const auto result = std::from_chars(word.data(), end, magnitude, base);
  if (word.empty() || result.ptr != end || result.ec != std::errc{} ||
      magnitude > (std::uint64_t{1} << 32)) {
    return false;
  }
  out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::uint32_t elementWord(std::string_view word, ElementKind kind, const std::string& where,
                          Rounding& rounding) {
  std::int64_t integer = 0;
  switch (kind) {
    case ElementKind::Float: {
      std::string_view literal = word;
      if (!literal.empty() && (literal.back() == 'f' || literal.back() == 'F' ||
                               literal.back() == 'l' || literal.back() == 'L')) {
        const bool hexFloat = literal.find_first_of("xX") != std::string_view::npos;
        const bool hasPoint = literal.find_first_of(".eEpP") != std::string_view::npos;
        if (!hexFloat || hasPoint) literal.remove_suffix(1);
      }
      float value = 0;
      std::string why;
      if (decimalBinary32(literal, value, why)) {
        rounding.note(literal, value, where);
        return std::bit_cast<std::uint32_t>(value);
      }
      if (integerLiteral(word, integer) && word.find_first_of("xX") != std::string_view::npos) {
        throw std::runtime_error(where + ": " + quoted(word) + " in a float array is the integer " +
                                 std::to_string(integer) +
                                 " to C, not a bit pattern; expected a floating-point literal, "
                                 "or the bit patterns in a uint32_t array");
      }
      throw std::runtime_error(where + ": " + quoted(word) +
                               " is not a floating-point literal (expected such as 0.02f, "
                               "-1.5e-3, 0x1.8p+1)" + (why.empty() ? "" : "; " + why));
    }
    case ElementKind::Bits:
      if (integerLiteral(word, integer) && integer >= 0 && integer <= 0xffffffffLL) {
        return static_cast<std::uint32_t>(integer);
      }
      throw std::runtime_error(where + ": " + quoted(word) +
                               " is not a uint32_t bit pattern (expected such as 0x3ca3d70a)");
    case ElementKind::Int16:
    case ElementKind::Int32: {
      const bool wide = kind == ElementKind::Int32;
      // A hex literal gives the word's bits (0xFFFF is -1 in an int16_t array, as firmware means it).
      const bool hex = word.find_first_of("xX") != std::string_view::npos && word[0] != '-';
      if (wide && word == "INT32_MIN") return 0x80000000u;
      if (integerLiteral(word, integer)) {
        if (hex && integer <= (wide ? 0xffffffffLL : 0xffffLL)) {
          return wide ? static_cast<std::uint32_t>(integer)
                      : static_cast<std::uint32_t>(static_cast<std::int32_t>(
                            static_cast<std::int16_t>(static_cast<std::uint16_t>(integer))));
        }
        const std::int64_t most = wide ? 2147483647 : 32767;
        if (integer <= most && integer >= -most - 1) {
          return static_cast<std::uint32_t>(static_cast<std::int32_t>(integer));
        }
      }
      throw std::runtime_error(where + ": " + quoted(word) + " is not an " +
                               (wide ? "int32" : "int16") + " value (expected an integer from " +
                               (wide ? "-2147483648 to 2147483647" : "-32768 to 32767") + ")");
    }
  }
  return 0;
}

WordType wordTypeOf(ElementKind kind) {
  switch (kind) {
    case ElementKind::Int16:
      return WordType::Int16;
    case ElementKind::Int32:
      return WordType::Int32;
    default:
      return WordType::Binary32;
  }
}

}  // namespace

VectorSignal parseCArray(std::string_view text, const std::string& name,
                         const ReadOptions& options) {
  const std::string code = withoutComments(text);
  std::vector<Declaration> declarations = declarationsOf(code);
  if (declarations.empty()) {
    throw std::runtime_error(name + ": holds no array initializer; expected such as "
                             "'static const uint32_t signal[4] = {...};' (uint32_t bit "
                             "patterns, float, int16_t or int32_t values)");
  }
  const Declaration* chosen = nullptr;
  for (const Declaration& d : declarations) {
    if (options.variable.empty() ? declarations.size() == 1 : d.name == options.variable) {
      chosen = &d;
    }
  }
  for (const Declaration& d : declarations) {
    if (chosen == nullptr && options.variable.empty() && d.name == options.preferred) chosen = &d;
  }
  if (chosen == nullptr) {
    throw std::runtime_error(
        name + ": " +
        (options.variable.empty() ? "holds several arrays"
                                  : "holds no array named '" + options.variable + "'") +
        " (" + namesOf(declarations) + "); name one as FILE:NAME");
  }
  const Declaration& array = *chosen;
  const std::string where = "array " + array.name;
  if (array.dimensions.size() > 2) {
    throw std::runtime_error(at(name, array.line) + where + " has " +
                             std::to_string(array.dimensions.size()) +
                             " dimensions; expected [frames] or [frames][channels]");
  }
  VectorSignal signal;
  signal.type = wordTypeOf(array.type.kind);
  requireType(name, options, signal.type, where);
  Rounding rounding(name, options, signal);
  // The values up to the matching '}', braces inside only grouping them.
  int depth = 0;
  std::size_t k = array.open;
  std::size_t valueStart = 0;
  std::uint64_t rows = 0;
  std::uint64_t inRow = 0;
  std::uint64_t rowLength = 0;
  std::uint64_t line = lineAt(code, array.open);
  std::uint64_t valueLine = 0;
  const auto finishValue = [&](std::size_t end) {
    const std::string_view word = trimmed(std::string_view(code).substr(valueStart, end - valueStart));
    if (word.empty()) return;
    signal.words.push_back(
        elementWord(word, array.type.kind, "line " + std::to_string(valueLine), rounding));
    ++inRow;
  };
  for (; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '\n') {
      ++line;
    } else if (valueLine < line && c != ' ' && c != '\t' && c != '\r' && c != ',' && c != '{' &&
               c != '}') {
      valueLine = line;
    }
    if (c == '{') {
      if (++depth > 2 || (depth == 2 && array.dimensions.size() != 2)) {
        throw std::runtime_error(at(name, lineAt(code, k)) + where +
                                 ": braces nest deeper than its dimensions");
      }
      valueStart = k + 1;
      inRow = 0;
    } else if (c == ',' || c == '}') {
      try {
        finishValue(k);
      } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).starts_with(name + ": ")) throw;  // --strict's own
        throw std::runtime_error(name + ": " + error.what());
      }
      valueStart = k + 1;
      if (c == '}') {
        if (depth == 2) {
          if (rows > 0 && inRow != rowLength) {
            throw std::runtime_error(at(name, line) + where + ": a row of " +
                                     std::to_string(inRow) + " values; expected " +
                                     std::to_string(rowLength) + ", as the first row");
          }
          rowLength = inRow;
          ++rows;
        }
        if (--depth == 0) break;
      }
    }
  }
  if (depth != 0) throw std::runtime_error(name + ": " + where + " ends before its closing '}'");
  signal.channels = array.dimensions.size() == 2 ? rowLength : 1;
  if (array.dimensions.size() == 2) {
    if (rows == 0 || signal.words.size() != rows * rowLength) {
      throw std::runtime_error(at(name, array.line) + where +
                               " is two-dimensional; expected one braced row a frame");
    }
  }
  signal.frames = signal.channels == 0 ? 0 : signal.words.size() / signal.channels;
  const std::uint64_t sizes[2] = {signal.frames, signal.channels};
  for (std::size_t d = 0; d < array.dimensions.size(); ++d) {
    const std::string& given = array.dimensions[d];
    std::uint64_t size = 0;
    const auto result = std::from_chars(given.data(), given.data() + given.size(), size);
    const bool numeric = !given.empty() && result.ptr == given.data() + given.size();
    if (numeric && size != sizes[d]) {
      throw std::runtime_error(at(name, array.line) + where + "[" + given + "] holds " +
                               std::to_string(sizes[d]) + (d == 0 ? " frames" : " channels") +
                               "; expected as many as its size says");
    }
  }
  if (signal.words.empty()) throw std::runtime_error(name + ": " + where + " holds no values");
  rounding.into(signal);
  return signal;
}

namespace {

std::string identifierOf(const std::string& variable) {
  const std::string name = variable.empty() ? "signal" : variable;
  static const std::regex identifier(R"([A-Za-z_]\w*)");
  if (!std::regex_match(name, identifier)) {
    throw std::runtime_error("'" + name + "' is not a C identifier, which a C array's name is");
  }
  return name;
}

std::string elementText(std::uint32_t word, WordType type) {
  char text[32];
  switch (type) {
    case WordType::Binary32:
      std::snprintf(text, sizeof text, "0x%08x", word);
      return text;
    case WordType::Int16:
      if (static_cast<std::int32_t>(word) != static_cast<std::int16_t>(word)) {
        throw std::runtime_error("the int16 word " + integerText(word) + " lies outside int16");
      }
      return integerText(word);
    case WordType::Int32:
      // INT32_MIN has no literal of its own type.
      return word == 0x80000000u ? "INT32_MIN" : integerText(word);
  }
  return {};
}

}  // namespace

std::string printCArray(const VectorSignal& signal, const WriteOptions& options) {
  const std::string name = identifierOf(options.variable);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool bits = signal.type == WordType::Binary32;
  const char* element = bits ? "uint32_t" : signal.type == WordType::Int16 ? "int16_t" : "int32_t";
  std::string text = "// " + name + ": " + std::to_string(signal.frames) + " frames x " +
                     std::to_string(signal.channels) + " channels of " +
                     std::string(wordTypeName(signal.type)) + " values" +
                     (bits ? ", each as its bit pattern (the decimal in the comment); read "
                             "them as float\n// through memcpy or a union, which keeps every bit"
                           : "") +
                     ".\n#pragma once\n#include <stdint.h>\n\n#define " + upper + "_FRAMES " +
                     std::to_string(signal.frames) + "\n#define " + upper + "_CHANNELS " +
                     std::to_string(signal.channels) + "\n\nstatic const " + element + " " + name +
                     "[" + upper + "_FRAMES]" +
                     (signal.channels > 1 ? "[" + upper + "_CHANNELS]" : "") + " = {\n";
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    const std::uint32_t* frame = signal.words.data() + f * signal.channels;
    std::string values, decimals;
    for (std::uint64_t c = 0; c < signal.channels; ++c) {
      values += (c > 0 ? ", " : "") + elementText(frame[c], signal.type);
      if (bits) decimals += (c > 0 ? ", " : "") + decimalText(frame[c]);
    }
    text += signal.channels > 1 ? "    {" + values + "}," : "    " + values + ",";
    if (bits) text += "  // " + decimals;
    text += "\n";
  }
  text += "};\n";
  return text;
}

}  // namespace sfilter::vectors::detail
