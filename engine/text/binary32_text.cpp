#include "engine/text/binary32_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

namespace sfilter {
namespace {

using Status = Binary32Reading::Status;

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool hasHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

Status statusOf(const std::from_chars_result& result, const char* end) {
  if (result.ptr != end) return Status::NotANumber;
  if (result.ec == std::errc::result_out_of_range) return Status::OutOfRange;
  if (result.ec != std::errc{}) return Status::NotANumber;
  return Status::Ok;
}

Binary32Reading readBitPattern(std::string_view digits) {
  Binary32Reading reading;
  reading.form = Binary32Form::BitPattern;
  std::uint32_t bits = 0;
  const char* end = digits.data() + digits.size();
  reading.status = statusOf(std::from_chars(digits.data(), end, bits, 16), end);
  reading.value = std::bit_cast<float>(bits);
  return reading;
}

// A decimal number as its significant digits D and exponent E (D x 10^E),
// with no leading or trailing zeros in D ("" for zero), and its sign.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const DecimalDigits&) const = default;
};

std::optional<DecimalDigits> decimalDigits(std::string_view text) {
  DecimalDigits number;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    number.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    const std::string_view power = text.substr(e + 1);
    const std::string_view digits = power.starts_with('+') ? power.substr(1) : power;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number.exponent).ptr !=
        digits.data() + digits.size()) {
      return std::nullopt;
    }
    text = text.substr(0, e);
  }
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      number.digits += c;
      if (point) --number.exponent;
    } else {
      return std::nullopt;
    }
  }
  const std::size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) return DecimalDigits{number.negative, "", 0};
  number.digits.erase(0, first);
  while (number.digits.back() == '0') {
    number.digits.pop_back();
    ++number.exponent;
  }
  return number;
}

// Every binary32 value has a finite decimal expansion, at most 112
// significant digits long, which the C library prints exactly.
DecimalDigits exactDigits(float value) {
  std::array<char, 200> text{};
  std::snprintf(text.data(), text.size(), "%.120e", static_cast<double>(value));
  return *decimalDigits(text.data());
}

// Whether a number binary32 cannot hold (from_chars found it out of range:
// it rounds to zero from nonzero, or to infinity) is the tiny kind: whether
// its magnitude is below 1. `body` has no sign; `hex` is without its 0x.
// Such a number is either below 2^-149 or at least 2^128, so the place of
// its leading digit and its exponent tell, however many digits it has.
bool belowOne(std::string_view body, bool hex) {
  const std::size_t mark = body.find_first_of(hex ? "pP" : "eE");
  const std::string_view significand = body.substr(0, mark);
  long long exponent = 0;
  if (mark != std::string_view::npos) {
    std::string_view power = body.substr(mark + 1);
    const bool negative = power.starts_with('-');
    if (power.starts_with('+') || power.starts_with('-')) power.remove_prefix(1);
    if (std::from_chars(power.data(), power.data() + power.size(), exponent).ec != std::errc{}) {
      return negative;  // beyond any digit count
    }
    if (negative) exponent = -exponent;
  }
  // The leading nonzero digit's place: 0 for units, -1 for the first after the point.
  const std::size_t point = std::min(significand.find('.'), significand.size());
  const std::size_t lead = significand.find_first_not_of("0.");
  if (lead == std::string_view::npos) return true;  // zero, never out of range
  const long long place = lead < point ? static_cast<long long>(point - lead) - 1
                                       : -static_cast<long long>(lead - point);
  // A hexadecimal digit's place is worth 4 bits; its exponent counts bits.
  return (hex ? 4 * place : place) + exponent < 0;
}

}  // namespace

RoundingDistance distanceFromGiven(std::string_view given, float value) {
  RoundingDistance distance;
  const Binary32Reading reading = readBinary32(given);
  if (reading.status != Status::Ok || !std::isfinite(value)) {
    distance.exact = std::bit_cast<std::uint32_t>(reading.value) == std::bit_cast<std::uint32_t>(value);
    return distance;
  }
  double wide = 0.0;
  std::string_view body = given;
  const bool negative = body.starts_with('-');
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (reading.form == Binary32Form::BitPattern) {
    distance.exact = true;
    return distance;
  }
  if (reading.form == Binary32Form::HexFloat) {
    body.remove_prefix(2);
    std::from_chars(body.data(), body.data() + body.size(), wide, std::chars_format::hex);
  } else {
    std::from_chars(body.data(), body.data() + body.size(), wide);
  }
  if (negative) wide = -wide;
  // Both are doubles within one binary32 ulp of each other: the difference is exact.
  distance.difference = static_cast<double>(value) - wide;
  if (reading.form == Binary32Form::Decimal) {
    const std::optional<DecimalDigits> digits = decimalDigits(given);
    distance.exact = digits && *digits == exactDigits(value);
  } else {
    distance.exact = distance.difference == 0.0;
  }
  const int exponent = value == 0.0f ? -126 : std::max(std::ilogb(value), -126);
  distance.ulps = distance.difference / std::ldexp(1.0, exponent - 23);
  return distance;
}

Binary32Reading readBinary32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  Binary32Reading reading;
  if (body.empty() || body[0] == '+' || body[0] == '-') return reading;
  if (hasHexPrefix(body)) {
    const std::string_view digits = body.substr(2);
    const bool hasExponent = digits.find_first_of("pP") != std::string_view::npos;
    if (!hasExponent) {
      const bool eightDigits =
          digits.size() == 8 && std::all_of(digits.begin(), digits.end(), isHexDigit);
      if (eightDigits && body.size() == text.size()) return readBitPattern(digits);
      reading.hint = eightDigits ? "a bit pattern takes no sign"
                                 : "a bit pattern is 0x and exactly 8 hex digits, a "
                                   "hexadecimal floating-point number needs its p exponent "
                                   "(0x1.8p+1)";
      return reading;
    }
    reading.form = Binary32Form::HexFloat;
    // from_chars takes hexadecimal digits without the 0x, and a sign of its own
    // only as '-': negating afterwards is exact.
    if (digits.empty() || !(isHexDigit(digits[0]) || digits[0] == '.')) return reading;
    const char* end = digits.data() + digits.size();
    reading.status =
        statusOf(std::from_chars(digits.data(), end, reading.value, std::chars_format::hex), end);
    if (reading.status == Status::OutOfRange && belowOne(digits, true)) {
      reading = {Status::Ok, 0.0f, Binary32Form::HexFloat, {}};
    }
  } else {
    const char* end = body.data() + body.size();
    reading.status = statusOf(std::from_chars(body.data(), end, reading.value), end);
    // Below half the smallest subnormal (and at it: ties go to the even
    // zero), a number rounds to zero, as IEEE 754 rounds; from_chars calls
    // that out of range and leaves the value. Only overflow stays refused.
    if (reading.status == Status::OutOfRange && belowOne(body, false)) {
      reading = {Status::Ok, 0.0f, Binary32Form::Decimal, {}};
    }
  }
  if (negative) reading.value = -reading.value;
  return reading;
}

bool startsAnotherNumber(std::string_view text, std::size_t k) {
  if (k == 0 || (text[k] != '+' && text[k] != '-')) return false;
  const char before = text[k - 1];
  if (before == 'p' || before == 'P') return false;
  if (before != 'e' && before != 'E') return true;
  // An 'e' is an exponent's only in a decimal number; in hexadecimal it is a digit.
  std::size_t start = k - 1;
  while (start > 0 && text[start - 1] != '+' && text[start - 1] != '-') --start;
  return hasHexPrefix(text.substr(start));
}

std::string shortestDecimal(float value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

std::string hexFloat(float value) {
  if (!std::isfinite(value)) return shortestDecimal(value);
  std::array<char, 32> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
  std::string digits(text.data(), result.ptr);
  digits.insert(digits[0] == '-' ? 1 : 0, "0x");
  return digits;
}

std::string bitPattern(std::uint32_t bits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%08x", bits);
  return text.data();
}

std::string bitPattern(float value) { return bitPattern(std::bit_cast<std::uint32_t>(value)); }

}  // namespace sfilter
