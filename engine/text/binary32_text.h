// One binary32 value as text, in the three forms that name it: a decimal
// number (rounded once, correctly, to the nearest binary32), a hexadecimal
// floating-point number (0x1.99999ap-4; rounded the same way when it has
// more digits than binary32 holds) or a bit pattern (0x3dcccccd: "0x" and
// exactly eight hex digits, taken as the encoding itself); and the value
// written back in each form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sfilter {

enum class Binary32Form { Decimal, HexFloat, BitPattern };

struct Binary32Reading {
  enum class Status { Ok, NotANumber, OutOfRange };
  Status status = Status::NotANumber;
  float value = 0.0f;
  Binary32Form form = Binary32Form::Decimal;
  // Why a 0x text is not a number, when there is more to say ("a bit
  // pattern has exactly 8 hex digits ..."); else empty.
  std::string hint;
};

// The whole of `text` as one real number; a leading '+' or '-' is taken on
// decimal and hexadecimal floating-point numbers, never on a bit pattern.
// A number too small for the smallest subnormal rounds to a zero of its sign,
// as IEEE 754 rounds; one that rounds to infinity is OutOfRange.
Binary32Reading readBinary32(std::string_view text);

// Whether the sign at text[k] starts a new number (the imaginary part of
// "1-2j") rather than belonging to an exponent (1e-3, 0x1p-3).
bool startsAnotherNumber(std::string_view text, std::size_t k);

// How far `value` lies from the number `given` wrote (in any of the three
// forms, or a float64 hexadecimal floating-point text): zero exactly when the
// text names the value itself. Decimals are compared digit by digit for
// that; the difference itself is computed in double precision.
struct RoundingDistance {
  bool exact = false;
  double difference = 0.0;  // value - given
  double ulps = 0.0;        // the difference in units of the value's last place
};
RoundingDistance distanceFromGiven(std::string_view given, float value);

// "0.1", "-0", "inf", "nan": the shortest decimal that reads back to the value.
std::string shortestDecimal(float value);
// "0x1.99999ap-4", "-0x0p+0", "inf", "nan".
std::string hexFloat(float value);
// "0x3dcccccd".
std::string bitPattern(float value);
std::string bitPattern(std::uint32_t bits);

}  // namespace sfilter
