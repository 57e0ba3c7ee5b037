// Filter coefficients as the user writes them: a list of numbers on the
// command line or in a file, real or complex, each a decimal or hexadecimal
// floating-point number converted to binary32 once and correctly rounded, or
// a binary32 bit pattern (binary32_text.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sfilter {

struct CoefficientList {
  std::vector<float> real;
  std::vector<float> imag;  // as long as `real` when complex, else empty
  bool complex = false;
  // Each part as it was given ("0.1", "0x3dcccccd"; a float64 from an NPY file
  // as hexadecimal floating-point, a float32 as its bit pattern), or empty
  // where the text left it out (the 0 of "-0.5j", the +0j of a real value
  // in a complex list); in step with `real` and `imag`.
  std::vector<std::string> givenReal;
  std::vector<std::string> givenImag;

  std::size_t size() const { return real.size(); }
  // How many values rounding to binary32 changed (from what was given).
  std::size_t roundedCount() const;
};

// A cascade's sections, each one's b and a, in order.
struct Section {
  CoefficientList b;
  CoefficientList a;
};

// Numbers separated by commas and/or whitespace; '#' starts a comment that
// runs to the end of the line. A complex value is written as 1+2j, -0.5j or
// 3-1e-3j; one complex value makes the whole list complex (the real values
// get +0 imaginary parts). Throws std::invalid_argument naming the faulty
// value and its place: "value 3 of 4, '0.x', is not a number".
CoefficientList parseCoefficientText(std::string_view text);

// Sections as "b0,b1,b2,a0,a1,a2;b0,...": groups of six numbers separated
// by ';' (or, in a file, by new lines). Errors name the section.
std::vector<Section> parseSectionText(std::string_view text);

// A text file as above, or an NPY array of shape (sections, 6) of the
// dtypes readCoefficientFile takes.
std::vector<Section> readSectionFile(const std::filesystem::path& path);

// The first value of `list` that rounding changed, as "b[1] = 0.1 became
// 0.100000001", `name` naming the list; empty when none was.
std::string describeFirstRounded(const CoefficientList& list, const std::string& name);

// The same over a cascade: the first rounded value of any section ("section
// 1 a[1] = 0.7 became 0.699999988" when there are several), and in `count`
// how many values rounding changed in all.
std::string describeFirstRounded(const std::vector<Section>& sections, std::size_t& count);

// What --strict does: throws std::runtime_error naming the first value that
// rounding to binary32 changed (a nonzero value that became zero included),
// if any.
void refuseRoundedCoefficients(const std::vector<Section>& sections);

// A text file as above, or an NPY vector (0-d, 1-d, or 2-d with one row or
// column) of float32, float64, complex64 or complex128. float64 and
// complex128 values are rounded to the nearest binary32 (ties to even).
// Errors name the file.
CoefficientList readCoefficientFile(const std::filesystem::path& path);

// The list as it would be written back: "0.2, 0.4, 0.2" or "1+0.5j, ...",
// each value printed to round-trip (shortest form).
std::string describeCoefficients(const CoefficientList& list);

}  // namespace sfilter
