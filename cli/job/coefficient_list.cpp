#include "cli/job/coefficient_list.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "cli/files/file_operations.h"
#include "npy/npy.h"

namespace sfilter::cli {
namespace {

struct Value {
  float real = 0.0f;
  float imag = 0.0f;
  bool complex = false;
};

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

// One real number, correctly rounded to binary32. from_chars takes no '+'.
Parse parseReal(std::string_view text, float& value) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return Parse::NotANumber;
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  if (result.ptr != end) return Parse::NotANumber;
  if (result.ec == std::errc::result_out_of_range) return Parse::OutOfRange;
  if (result.ec != std::errc{}) return Parse::NotANumber;
  return Parse::Ok;
}

// "2.5", "1+2j", "-0.5j", "3-1e-3j".
Parse parseValue(std::string_view token, Value& value) {
  if (token.empty() || (token.back() != 'j' && token.back() != 'J')) {
    return parseReal(token, value.real);
  }
  value.complex = true;
  const std::string_view body = token.substr(0, token.size() - 1);
  // The imaginary part starts at the last sign that is not an exponent's.
  for (std::size_t k = body.size(); k-- > 1;) {
    if ((body[k] == '+' || body[k] == '-') && body[k - 1] != 'e' && body[k - 1] != 'E') {
      const Parse real = parseReal(body.substr(0, k), value.real);
      if (real != Parse::Ok) return real;
      return parseReal(body.substr(k), value.imag);
    }
  }
  value.real = 0.0f;
  return parseReal(body, value.imag);
}

std::string shortest(float value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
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
  // Rounded to nearest by the conversion, in the default rounding mode.
  // The rule of the text form: a number that is not zero, and that rounds to
  // zero or to infinity in binary32, is out of its range and refused.
  const auto narrow = [n](double d, std::uint64_t index) {
    const float f = static_cast<float>(d);
    if ((d != 0.0 && f == 0.0f) || (std::isfinite(d) && std::isinf(f))) {
      std::array<char, 32> text{};
      const auto end = std::to_chars(text.data(), text.data() + text.size(), d).ptr;
      throw std::invalid_argument("value " + std::to_string(index + 1) + " of " +
                                  std::to_string(n) + ", " + std::string(text.data(), end) +
                                  ", is outside the range of binary32");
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
  for (const Value& v : values) {
    list.real.push_back(v.real);
    if (list.complex) list.imag.push_back(v.imag);
  }
  return list;
}

CoefficientList readCoefficientFile(const std::filesystem::path& path) {
  const std::string content = files::readWholeFile(path.string(), path.string());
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
