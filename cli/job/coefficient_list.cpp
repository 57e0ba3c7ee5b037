#include "cli/job/coefficient_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "npy/npy.h"

namespace sfilter::cli {
namespace {

struct Value {
  float real = 0.0f;
  float imag = 0.0f;
  bool complex = false;
  bool rounded = false;  // a part was not a binary32 value as written
};

// A decimal number as sign, significant digits (no leading or trailing
// zeros) and the power of ten of the first digit's place; nullopt for what
// is not plain decimal (inf, nan).
struct Decimal {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

std::optional<Decimal> decimalOf(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  std::string mantissa;
  long long pointAt = -1;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
       ++i) {
    if (text[i] == '.') {
      if (pointAt >= 0) return std::nullopt;
      pointAt = static_cast<long long>(mantissa.size());
    } else {
      mantissa += text[i];
    }
  }
  if (mantissa.empty()) return std::nullopt;
  if (pointAt < 0) pointAt = static_cast<long long>(mantissa.size());
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  const std::size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) return d;  // a zero: no digits
  const std::size_t last = mantissa.find_last_not_of('0');
  d.digits = mantissa.substr(first, last - first + 1);
  d.exponent = pointAt - static_cast<long long>(first) + exponent;
  return d;
}

// Whether the decimal `text` is exactly the binary32 `value` it parsed to.
// Every binary32 value has a finite decimal expansion of at most 112
// significant digits, which printf writes exactly.
bool isExactly(std::string_view text, float value) {
  const std::optional<Decimal> written = decimalOf(text);
  if (!written) return true;  // inf, nan
  char expansion[200];
  std::snprintf(expansion, sizeof expansion, "%.150e", static_cast<double>(value));
  const std::optional<Decimal> held = decimalOf(expansion);
  return held && written->digits == held->digits &&
         (written->digits.empty() || *written == *held);
}

bool isSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0; }

// The values as written; an empty token stands where two commas meet.
std::vector<std::string_view> tokensOf(std::string_view text) {
  std::vector<std::string_view> tokens;
  bool commaSinceToken = true;  // a leading comma leaves an empty first value
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == ',') {
      if (commaSinceToken) tokens.push_back(text.substr(i, 0));
      commaSinceToken = true;
      ++i;
    } else if (isSeparator(c)) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !isSeparator(text[i]) && text[i] != '#') ++i;
      tokens.push_back(text.substr(start, i - start));
      commaSinceToken = false;
    }
  }
  return tokens;
}

enum class Parse { Ok, NotANumber, OutOfRange };

// One real number, correctly rounded to binary32; `rounded` is set when the
// value written was not a binary32 value. from_chars takes no '+'.
Parse parseReal(std::string_view text, float& value, bool& rounded) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return Parse::NotANumber;
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  if (result.ptr != end) return Parse::NotANumber;
  if (result.ec == std::errc::result_out_of_range) return Parse::OutOfRange;
  if (result.ec != std::errc{}) return Parse::NotANumber;
  if (!isExactly(text, value)) rounded = true;
  return Parse::Ok;
}

// "2.5", "1+2j", "-0.5j", "3-1e-3j".
Parse parseValue(std::string_view token, Value& value) {
  if (token.empty() || (token.back() != 'j' && token.back() != 'J')) {
    return parseReal(token, value.real, value.rounded);
  }
  value.complex = true;
  const std::string_view body = token.substr(0, token.size() - 1);
  // The imaginary part starts at the last sign that is not an exponent's.
  for (std::size_t k = body.size(); k-- > 1;) {
    if ((body[k] == '+' || body[k] == '-') && body[k - 1] != 'e' && body[k - 1] != 'E') {
      const Parse real = parseReal(body.substr(0, k), value.real, value.rounded);
      if (real != Parse::Ok) return real;
      return parseReal(body.substr(k), value.imag, value.rounded);
    }
  }
  value.real = 0.0f;
  return parseReal(body, value.imag, value.rounded);
}

std::string shortest(float value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

std::string shortestDouble(double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// Nine significant digits tell every binary32 value apart.
std::string nineDigits(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

CoefficientList fromNpy(const npy::Array& file) {
  std::size_t longDims = 0;
  for (const std::uint64_t extent : file.header.shape) longDims += extent > 1 ? 1 : 0;
  if (longDims > 1) throw std::runtime_error("expected a vector of coefficients, found a matrix");
  const std::uint64_t n = file.header.elementCount;
  CoefficientList list;
  list.real.resize(n);
  list.rounded.assign(n, false);
  list.written.resize(n);
  const auto* bytes = file.data.data();
  // Rounded to nearest by the conversion, in the default rounding mode.
  const auto narrow = [](double d) { return static_cast<float>(d); };
  const auto note = [&](std::uint64_t i, double d, float f) {
    if (static_cast<double>(f) != d && !(std::isnan(d) && std::isnan(f))) {
      list.rounded[i] = true;
      list.written[i] = shortestDouble(d);
    }
  };
  switch (file.header.dtype) {
    case npy::DType::Float32:
      std::memcpy(list.real.data(), bytes, n * sizeof(float));
      break;
    case npy::DType::Float64:
      for (std::uint64_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, bytes + i * sizeof d, sizeof d);
        list.real[i] = narrow(d);
        note(i, d, list.real[i]);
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
          part = narrow(d);
          note(i / 2, d, part);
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
      throw std::invalid_argument(place + " is empty (two commas in a row)");
    }
    const std::string quoted = ", '" + std::string(tokens[i]) + "', ";
    switch (parseValue(tokens[i], values[i])) {
      case Parse::Ok:
        break;
      case Parse::NotANumber:
        throw std::invalid_argument(place + quoted + "is not a number");
      case Parse::OutOfRange:
        throw std::invalid_argument(place + quoted + "is outside the range of binary32");
    }
  }
  CoefficientList list;
  for (const Value& v : values) list.complex = list.complex || v.complex;
  for (std::size_t i = 0; i < values.size(); ++i) {
    list.real.push_back(values[i].real);
    if (list.complex) list.imag.push_back(values[i].imag);
    list.rounded.push_back(values[i].rounded);
    list.written.emplace_back(tokens[i]);
  }
  return list;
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
  out.rounded = part(list.rounded);
  out.written = part(list.written);
  return out;
}

Section sectionOf(const CoefficientList& six) {
  return {slice(six, 0, 3), slice(six, 3, 3)};
}

}  // namespace

std::vector<Section> parseSectionText(std::string_view text) {
  // Sections end at ';' and, outside comments, at new lines.
  std::vector<std::string> groups(1);
  bool inComment = false;
  for (const char c : text) {
    if (c == '\n') {
      inComment = false;
      groups.emplace_back();
    } else if (c == '#') {
      inComment = true;
    } else if (c == ';' && !inComment) {
      groups.emplace_back();
    } else if (!inComment) {
      groups.back() += c;
    }
  }
  std::erase_if(groups, [](const std::string& group) {
    return group.find_first_not_of(" \t\r,") == std::string::npos;
  });
  if (groups.empty()) throw std::invalid_argument("no sections");
  std::vector<Section> sections;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const std::string place =
        "section " + std::to_string(k + 1) + " of " + std::to_string(groups.size());
    CoefficientList six;
    try {
      six = parseCoefficientText(groups[k]);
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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open the sections file");
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(path.string() + ": cannot read the sections file");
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
          if (all.complex) six.imag.push_back(all.imag[i]);
          six.rounded.push_back(all.rounded[i]);
          six.written.push_back(all.written[i]);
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

std::size_t CoefficientList::roundedCount() const {
  return static_cast<std::size_t>(std::ranges::count(rounded, true));
}

std::string describeFirstRounded(const CoefficientList& list, const std::string& name) {
  for (std::size_t i = 0; i < list.rounded.size(); ++i) {
    if (!list.rounded[i]) continue;
    std::string used = nineDigits(list.real[i]);
    if (list.complex) {
      used += (std::signbit(list.imag[i]) ? "-" : "+") + nineDigits(std::fabs(list.imag[i])) + "j";
    }
    return name + "[" + std::to_string(i) + "] = " + list.written[i] + " became " + used;
  }
  return {};
}

CoefficientList readCoefficientFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open the coefficient file");
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(path.string() + ": cannot read the coefficient file");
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

std::string describeCoefficients(const CoefficientList& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    text += shortest(list.real[i]);
    if (list.complex) {
      const float im = list.imag[i];
      text += (std::signbit(im) ? "-" : "+") + shortest(std::fabs(im)) + "j";
    }
  }
  return text;
}

}  // namespace sfilter::cli
