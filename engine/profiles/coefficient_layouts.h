// Coefficients as firmware holds them: each kernel profile's own layout
// (numerics/profiles/profile_traits.h) and Audio Weaver's biquad cascade
// matrix, one table of layouts that the program's --layout, Python's
// profile_coefficients and `sfilter explain` all read. Each converts to
// scipy's sos rows exactly and back (numerics/profiles/profile_coefficients.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "numerics/profiles/profile_traits.h"

namespace sfilter {

struct CoefficientLayout {
  std::string_view name;         // a profile's name, or "audio-weaver"
  std::string_view description;  // the values of one stage, and the feedback's sign
  profiles::Element element;
  std::uint32_t valuesPerStage;
  // The profile whose layout this is; none for a layout no profile runs.
  std::optional<profiles::Profile> profile;
};

// Every profile's layout in the order of profiles::Profile, then
// "audio-weaver": the 5 × N matrix [b0; b1; b2; a1; a2], one column per
// stage, a1 and a2 subtracted as scipy's are (a0 is 1). Its values are
// given row by row, as the matrix reads: the b0 of every stage, then b1, …
std::span<const CoefficientLayout> coefficientLayouts();
// Throws std::invalid_argument naming the known layouts.
const CoefficientLayout& layoutNamed(std::string_view name);

// The sos rows (a0 = 1) of values in `layout`: binary32 values for a
// binary32 layout, integers of the element's range for a fixed-point one,
// all held exactly as doubles; postShift only for fixed point. Throws
// std::invalid_argument, the message starting "layout NAME:", for a value
// count that is no multiple of the stage's, a value the element cannot
// hold, a postShift outside 0 … the maximum, or a q15 pad that is not 0.
std::vector<double> sosOfLayout(const CoefficientLayout& layout, std::span<const double> values,
                                std::int32_t postShift = 0);

struct LayoutCoefficients {
  std::vector<double> values;  // in the layout's order, exactly
  std::int32_t postShift = 0;
};

// Rows of 6 (b0, b1, b2, a0, a1, a2) in `layout`, as the profile's
// converter makes them: divided by a0, rounded once; for fixed point at
// `postShift`, or the smallest that holds every value when none is given.
LayoutCoefficients layoutOfSos(const CoefficientLayout& layout, std::span<const double> sos,
                               std::optional<std::int32_t> postShift = {});

// Values of `layout` as text: numbers separated by commas and/or
// whitespace, '#' starting a comment. A binary32 layout takes what
// coefficient lists take (decimals rounded once, hexadecimal floating-point,
// bit patterns); a fixed-point one takes decimal integers. Throws
// std::invalid_argument naming the value.
std::vector<double> parseLayoutText(const CoefficientLayout& layout, std::string_view text);
// The same from a text file, or an NPY vector or matrix, read in C order
// (row by row: an Audio Weaver matrix of shape (5, N) as it reads): float32
// or float64 values for a binary32 layout (float64 rounded to nearest, as
// coefficient files are), integers for a fixed-point one. Errors name the
// file.
std::vector<double> readLayoutFile(const CoefficientLayout& layout,
                                   const std::filesystem::path& path);

}  // namespace sfilter
