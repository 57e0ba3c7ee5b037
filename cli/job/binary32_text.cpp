#include "cli/job/binary32_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace sfilter::cli {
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

}  // namespace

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
  } else {
    const char* end = body.data() + body.size();
    reading.status = statusOf(std::from_chars(body.data(), end, reading.value), end);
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

}  // namespace sfilter::cli
