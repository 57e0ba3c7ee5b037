#include "engine/text/coefficient_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "engine/files/file_operations.h"
#include "engine/text/binary32_text.h"
#include "engine/text/text_limits.h"
#include "npy/npy.h"

namespace sfilter {
namespace {

struct Value {
  float real = 0.0f;
  float imag = 0.0f;
  bool complex = false;
  std::string_view realText, imagText;
};

bool isSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0; }

// The values as written, separated by commas and/or whitespace. Every comma
// stands between two values: where one has no value on a side (",1", "1,",
// "1,,2"), an empty token stands there, for the caller to refuse.
std::vector<std::string_view> tokensOf(std::string_view text) {
  std::vector<std::string_view> tokens;
  enum class After { Start, Value, Comma } after = After::Start;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == ',') {
      if (after != After::Value) tokens.push_back(text.substr(i, 0));
      after = After::Comma;
      ++i;
    } else if (isSeparator(c)) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !isSeparator(text[i]) && text[i] != '#') ++i;
      tokens.push_back(text.substr(start, i - start));
      after = After::Value;
    }
  }
  if (after == After::Comma) tokens.push_back(text.substr(text.size(), 0));
  return tokens;
}

// Why token `i` of `count` is empty, in the words of where the commas are.
std::string emptyReason(std::size_t i, std::size_t count) {
  if (i == 0) return "a comma with no value before it";
  if (i + 1 == count) return "a comma with no value after it";
  return "two commas in a row";
}

using Parse = Binary32Reading::Status;

// One real number in any of the forms of binary32_text.h; `hint` says more
// about a faulty 0x text.
Parse parseReal(std::string_view text, float& value, std::string& hint) {
  const Binary32Reading reading = readBinary32(text);
  value = reading.value;
  if (hint.empty()) hint = reading.hint;
  return reading.status;
}

// "2.5", "1+2j", "-0.5j", "3-1e-3j", "0x3f800000-0x1p-2j".
Parse parseValue(std::string_view token, Value& value, std::string& hint) {
  if (token.empty() || (token.back() != 'j' && token.back() != 'J')) {
    value.realText = token;
    return parseReal(token, value.real, hint);
  }
  value.complex = true;
  const std::string_view body = token.substr(0, token.size() - 1);
  // The imaginary part starts at the last sign that is not an exponent's.
  for (std::size_t k = body.size(); k-- > 1;) {
    if (startsAnotherNumber(body, k)) {
      value.realText = body.substr(0, k);
      value.imagText = body.substr(k);
      const Parse real = parseReal(body.substr(0, k), value.real, hint);
      if (real != Parse::Ok) return real;
      return parseReal(body.substr(k), value.imag, hint);
    }
  }
  value.real = 0.0f;
  value.imagText = body;
  return parseReal(body, value.imag, hint);
}

// Value `k` of the file's binary32 or binary64 numbers (a complex value is
// two), written exactly: a float64 as hexadecimal floating-point, a float32
// as its bit pattern.
std::string givenText(npy::DType dtype, const std::byte* bytes, std::uint64_t k) {
  if (dtype == npy::DType::Float32 || dtype == npy::DType::Complex64) {
    float value;
    std::memcpy(&value, bytes + k * sizeof value, sizeof value);
    return bitPattern(value);
  }
  double value;
  std::memcpy(&value, bytes + k * sizeof value, sizeof value);
  std::array<char, 40> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
  std::string hex(text.data(), result.ptr);
  if (std::isfinite(value)) hex.insert(hex[0] == '-' ? 1 : 0, "0x");
  return hex;
}

CoefficientList fromNpy(const npy::Array& file) {
  std::size_t longDims = 0;
  for (const std::uint64_t extent : file.header.shape) longDims += extent > 1 ? 1 : 0;
  if (longDims > 1) throw std::runtime_error("expected a vector of coefficients, found a matrix");
  const std::uint64_t n = file.header.elementCount;
  if (n == 0) throw std::runtime_error("the file holds no coefficients; a filter needs one or more");
  CoefficientList list;
  list.real.resize(n);
  const auto* bytes = file.data.data();
  // Rounded to nearest by the conversion, in the default rounding mode, a
  // value too small for binary32 to a zero of its sign. The rule of the text
  // form: a finite number that rounds to infinity is out of its range and
  // refused.
  const auto narrow = [n](double d, std::uint64_t index) {
    const float f = static_cast<float>(d);
    if (std::isfinite(d) && std::isinf(f)) {
      std::array<char, 32> text{};
      const auto end = std::to_chars(text.data(), text.data() + text.size(), d).ptr;
      throw std::invalid_argument("value " + std::to_string(index + 1) + " of " +
                                  std::to_string(n) + ", " + std::string(text.data(), end) +
                                  ", is outside the range of binary32 (it would round to "
                                  "infinity; the largest finite value is 3.4028235e+38)");
    }
    return f;
  };
  switch (file.header.dtype) {
    case npy::DType::Float32:
      std::memcpy(list.real.data(), bytes, n * sizeof(float));
      break;
    case npy::DType::Float64:
      for (std::uint64_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, bytes + i * sizeof d, sizeof d);
        list.real[i] = narrow(d, i);
      }
      break;
    case npy::DType::Complex64:
    case npy::DType::Complex128: {
      const bool wide = file.header.dtype == npy::DType::Complex128;
      list.complex = true;
      list.imag.resize(n);
      for (std::uint64_t i = 0; i < n * 2; ++i) {
        float part;
        if (wide) {
          double d;
          std::memcpy(&d, bytes + i * sizeof d, sizeof d);
          part = narrow(d, i / 2);
        } else {
          std::memcpy(&part, bytes + i * sizeof part, sizeof part);
        }
        (i % 2 == 0 ? list.real : list.imag)[i / 2] = part;
      }
      break;
    }
    default:
      throw std::runtime_error(
          "coefficients must be float32, float64, complex64 or complex128, not " +
          std::string(npy::dtypeName(file.header.dtype)));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    list.givenReal.push_back(givenText(file.header.dtype, bytes, list.complex ? 2 * i : i));
    if (list.complex) list.givenImag.push_back(givenText(file.header.dtype, bytes, 2 * i + 1));
  }
  return list;
}

}  // namespace

CoefficientList parseCoefficientText(std::string_view text) {
  const std::vector<std::string_view> tokens = tokensOf(text);
  if (tokens.empty()) throw std::invalid_argument("no values");
  std::vector<Value> values(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string place =
        "value " + std::to_string(i + 1) + " of " + std::to_string(tokens.size());
    if (tokens[i].empty()) {
      throw std::invalid_argument(place + " is empty (" + emptyReason(i, tokens.size()) + ")");
    }
    const std::string quoted = ", '" + shownText(tokens[i]) + "', ";
    std::string hint;
    switch (parseValue(tokens[i], values[i], hint)) {
      case Parse::Ok:
        break;
      case Parse::NotANumber:
        throw std::invalid_argument(place + quoted + "is not a number" +
                                    (hint.empty() ? "" : " (" + hint + ")"));
      case Parse::OutOfRange:
        throw std::invalid_argument(place + quoted +
                                    "is outside the range of binary32 (it would round to "
                                    "infinity; the largest finite value is 3.4028235e+38)");
    }
  }
  CoefficientList list;
  for (const Value& v : values) list.complex = list.complex || v.complex;
  for (const Value& v : values) {
    list.real.push_back(v.real);
    list.givenReal.emplace_back(v.realText);
    if (list.complex) {
      list.imag.push_back(v.imag);
      list.givenImag.emplace_back(v.imagText);
    }
  }
  return list;
}

CoefficientList readCoefficientFile(const std::filesystem::path& path) {
  const std::string content = files::readWholeFile(path.string(), path.string(), kMostTextFileBytes);
  try {
    if (content.starts_with("\x93NUMPY")) {
      const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
      return fromNpy(npy::readBytes({bytes, content.size()}, path.string()));
    }
    return parseCoefficientText(content);
  } catch (const npy::Error& error) {
    throw std::runtime_error(error.what());  // already names the file
  } catch (const std::exception& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

namespace {

// Values [first, first + count) of a list.
CoefficientList slice(const CoefficientList& list, std::size_t first, std::size_t count) {
  const auto part = [&](const auto& values) {
    using Values = std::decay_t<decltype(values)>;
    if (values.empty()) return Values{};
    const auto from = values.begin() + static_cast<std::ptrdiff_t>(first);
    return Values(from, from + static_cast<std::ptrdiff_t>(count));
  };
  CoefficientList out;
  out.complex = list.complex;
  out.real = part(list.real);
  out.imag = part(list.imag);
  out.givenReal = part(list.givenReal);
  out.givenImag = part(list.givenImag);
  return out;
}

Section sectionOf(const CoefficientList& six) {
  return {slice(six, 0, 3), slice(six, 3, 3)};
}

}  // namespace

std::vector<Section> parseSectionText(std::string_view text) {
  // Sections end at ';' and, outside comments, at new lines. A line with no
  // values (blank, or a comment) is no section; a ';' with no values on one
  // of its sides ("...;;...", a leading or trailing ';') leaves an empty
  // section, refused below as an empty value is.
  struct Group {
    std::string text;
    bool bySemicolon = false;  // a ';' starts or ends it
  };
  std::vector<Group> groups(1);
  bool inComment = false;
  for (const char c : text) {
    if (c == '\n') {
      inComment = false;
      groups.emplace_back();
    } else if (c == '#') {
      inComment = true;
    } else if (c == ';' && !inComment) {
      groups.back().bySemicolon = true;
      groups.push_back({"", true});
    } else if (!inComment) {
      groups.back().text += c;
    }
  }
  const auto blank = [](const Group& group) {
    return group.text.find_first_not_of(" \t\r") == std::string::npos;
  };
  std::erase_if(groups, [&](const Group& group) { return blank(group) && !group.bySemicolon; });
  if (groups.empty()) throw std::invalid_argument("no sections");
  std::vector<Section> sections;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const std::string place =
        "section " + std::to_string(k + 1) + " of " + std::to_string(groups.size());
    if (blank(groups[k])) throw std::invalid_argument(place + " is empty (no values between ';'s)");
    CoefficientList six;
    try {
      six = parseCoefficientText(groups[k].text);
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(place + ": " + error.what());
    }
    if (six.size() != 6) {
      throw std::invalid_argument(place + " has " + std::to_string(six.size()) +
                                  " values; a section is six: b0, b1, b2, a0, a1, a2");
    }
    sections.push_back(sectionOf(six));
  }
  return sections;
}

std::vector<Section> readSectionFile(const std::filesystem::path& path) {
  const std::string content = files::readWholeFile(path.string(), path.string(), kMostTextFileBytes);
  try {
    if (!content.starts_with("\x93NUMPY")) return parseSectionText(content);
    const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
    const npy::Array file = npy::readBytes({bytes, content.size()}, path.string());
    const std::vector<std::uint64_t>& shape = file.header.shape;
    if (shape.size() != 2 || shape[1] != 6 || shape[0] == 0) {
      throw std::runtime_error("expected an array of shape (sections, 6), each row b0, b1, b2, "
                               "a0, a1, a2");
    }
    // All values in file order, then each row's six.
    npy::Array flat = file;
    flat.header.shape = {file.header.elementCount};
    const CoefficientList all = fromNpy(flat);
    std::vector<Section> sections;
    for (std::uint64_t k = 0; k < shape[0]; ++k) {
      CoefficientList six;
      if (file.header.fortranOrder) {
        six.complex = all.complex;
        for (std::uint64_t j = 0; j < 6; ++j) {
          const std::size_t i = j * shape[0] + k;
          six.real.push_back(all.real[i]);
          six.givenReal.push_back(all.givenReal[i]);
          if (all.complex) {
            six.imag.push_back(all.imag[i]);
            six.givenImag.push_back(all.givenImag[i]);
          }
        }
      } else {
        six = slice(all, k * 6, 6);
      }
      sections.push_back(sectionOf(six));
    }
    return sections;
  } catch (const npy::Error& error) {
    throw std::runtime_error(error.what());  // already names the file
  } catch (const std::exception& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

namespace {

// Whether part `i` of a list (real parts, then imaginary) was given as
// something binary32 does not hold; a part left out is +0, held exactly.
bool roundedPart(const std::vector<std::string>& given, const std::vector<float>& values,
                 std::size_t i) {
  return i < given.size() && !given[i].empty() && !distanceFromGiven(given[i], values[i]).exact;
}

bool rounded(const CoefficientList& list, std::size_t i) {
  return roundedPart(list.givenReal, list.real, i) || roundedPart(list.givenImag, list.imag, i);
}

// Nine significant digits tell every binary32 value apart.
std::string nineDigits(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

}  // namespace

std::size_t CoefficientList::roundedCount() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < size(); ++i) count += rounded(*this, i) ? 1 : 0;
  return count;
}

std::string describeFirstRounded(const CoefficientList& list, const std::string& name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!rounded(list, i)) continue;
    const bool realPart = roundedPart(list.givenReal, list.real, i);
    const std::string& given = realPart ? list.givenReal[i] : list.givenImag[i];
    const float used = realPart ? list.real[i] : list.imag[i];
    const std::string part = list.complex ? (realPart ? " (real part)" : " (imaginary part)") : "";
    return name + "[" + std::to_string(i) + "]" + part + " = " + given + " became " +
           nineDigits(used);
  }
  return {};
}

std::string describeFirstRounded(const std::vector<Section>& sections, std::size_t& count) {
  count = 0;
  std::string first;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const std::string prefix = sections.size() > 1 ? "section " + std::to_string(k) + " " : "";
    for (const auto& [list, name] : {std::pair{&sections[k].b, "b"}, std::pair{&sections[k].a, "a"}}) {
      count += list->roundedCount();
      if (first.empty()) first = describeFirstRounded(*list, prefix + name);
    }
  }
  return first;
}

void refuseRoundedCoefficients(const std::vector<Section>& sections) {
  std::size_t rounded = 0;
  const std::string first = describeFirstRounded(sections, rounded);
  if (rounded == 0) return;
  throw std::runtime_error("--strict: " + first + ", which binary32 cannot hold (" +
                           std::to_string(rounded) +
                           " coefficient(s) in all); write binary32 values, or leave out "
                           "--strict to round to nearest");
}

std::string describeCoefficients(const CoefficientList& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    text += shortestDecimal(list.real[i]);
    if (list.complex) {
      const float im = list.imag[i];
      text += (std::signbit(im) ? "-" : "+") + shortestDecimal(std::fabs(im)) + "j";
    }
  }
  return text;
}

}  // namespace sfilter
