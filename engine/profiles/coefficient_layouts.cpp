#include "engine/profiles/coefficient_layouts.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/files/file_operations.h"
#include "engine/text/coefficient_list.h"
#include "engine/text/text_limits.h"
#include "npy/npy.h"
#include "numerics/profiles/profile_coefficients.h"

namespace sfilter {
namespace {

using profiles::Element;
using profiles::Profile;

constexpr std::string_view kAudioWeaverDescription =
    "the 5 x N matrix [b0; b1; b2; a1; a2], one column per stage, given row by row; a "
    "subtracted, not negated; a0 is 1";

std::array<CoefficientLayout, 12> makeLayouts() {
  std::array<CoefficientLayout, 12> layouts{};
  std::size_t k = 0;
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    layouts[k++] = {traits.name, traits.coefficientLayout, traits.element,
                    traits.coefficientsPerStage, traits.profile};
  }
  layouts[k] = {"audio-weaver", kAudioWeaverDescription, Element::binary32, 5, std::nullopt};
  return layouts;
}

const std::array<CoefficientLayout, 12>& layouts() {
  static const std::array<CoefficientLayout, 12> table = makeLayouts();
  return table;
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string prefix(const CoefficientLayout& layout) {
  return "layout " + std::string(layout.name) + ": ";
}

// The stages of an Audio Weaver matrix given row by row, as ESP-DSP's
// {b0, b1, b2, a1, a2} per stage (the same values and signs), or back.
std::vector<double> transposed(std::span<const double> values, std::size_t rows) {
  const std::size_t columns = values.size() / rows;
  std::vector<double> out(values.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) out[c * rows + r] = values[r * columns + c];
  }
  return out;
}

template <class E>
std::vector<E> integersOf(const CoefficientLayout& layout, std::span<const double> values) {
  const double lowest = layout.element == Element::q15 ? -32768.0 : -2147483648.0;
  const double highest = layout.element == Element::q15 ? 32767.0 : 2147483647.0;
  std::vector<E> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (!(v >= lowest && v <= highest) || v != std::floor(v)) {
      throw std::invalid_argument(prefix(layout) + "value " + std::to_string(i) + " is " +
                                  number(v) + "; expected an integer in " + number(lowest) +
                                  " … " + number(highest));
    }
    out.push_back(static_cast<E>(v));
  }
  return out;
}

}  // namespace

std::span<const CoefficientLayout> coefficientLayouts() { return layouts(); }

const CoefficientLayout& layoutNamed(std::string_view name) {
  std::string known;
  for (const CoefficientLayout& layout : layouts()) {
    if (layout.name == name) return layout;
    known += (known.empty() ? "" : ", ") + std::string(layout.name);
  }
  throw std::invalid_argument("layout \"" + std::string(name) + "\" is not a coefficient layout; " +
                              "expected one of " + known);
}

std::vector<double> sosOfLayout(const CoefficientLayout& layout, std::span<const double> values,
                                std::int32_t postShift) {
  const std::uint32_t C = layout.valuesPerStage;
  if (values.empty() || values.size() % C != 0) {
    throw std::invalid_argument(prefix(layout) + std::to_string(values.size()) +
                                " values; expected " + std::to_string(C) +
                                " per stage, at least one stage");
  }
  if (layout.element == Element::binary32) {
    if (postShift != 0) {
      throw std::invalid_argument(prefix(layout) + "postShift is " + std::to_string(postShift) +
                                  "; a binary32 layout has none");
    }
    std::vector<float> floats;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto f = static_cast<float>(values[i]);
      if (!std::isfinite(values[i]) || double{f} != values[i]) {
        throw std::invalid_argument(prefix(layout) + "value " + std::to_string(i) + " is " +
                                    number(values[i]) + "; expected a finite binary32 value");
      }
      floats.push_back(f);
    }
    if (!layout.profile) {  // Audio Weaver: ESP-DSP's stages, column by column
      const std::vector<double> stages = transposed(values, C);
      floats.assign(stages.begin(), stages.end());
      return profiles::sosOf(Profile::espBiquadF32, floats);
    }
    return profiles::sosOf(*layout.profile, floats);
  }
  try {
    if (layout.element == Element::q15) {
      for (std::size_t s = 0; s < values.size() / C; ++s) {
        if (values[s * C + 1] != 0) {
          throw std::invalid_argument(prefix(layout) + "stage " + std::to_string(s) +
                                      "'s pad (value " + std::to_string(s * C + 1) + ") is " +
                                      number(values[s * C + 1]) + "; expected 0");
        }
      }
      return profiles::sosOf(*layout.profile, std::span<const std::int16_t>(
                                                  integersOf<std::int16_t>(layout, values)),
                             postShift);
    }
    return profiles::sosOf(*layout.profile,
                           std::span<const std::int32_t>(integersOf<std::int32_t>(layout, values)),
                           postShift);
  } catch (const std::invalid_argument& error) {
    const std::string what = error.what();
    if (what.starts_with("layout ")) throw;
    throw std::invalid_argument(prefix(layout) + what);
  }
}

LayoutCoefficients layoutOfSos(const CoefficientLayout& layout, std::span<const double> sos,
                               std::optional<std::int32_t> postShift) {
  LayoutCoefficients out;
  switch (layout.element) {
    case Element::binary32: {
      if (postShift && *postShift != 0) {
        throw std::invalid_argument(prefix(layout) + "postShift is " +
                                    std::to_string(*postShift) + "; a binary32 layout has none");
      }
      const std::vector<float> floats =
          profiles::floatCoefficients(layout.profile.value_or(Profile::espBiquadF32), sos);
      out.values.assign(floats.begin(), floats.end());
      if (!layout.profile) out.values = transposed(out.values, out.values.size() / 5);
      break;
    }
    case Element::q15: {
      const auto q = profiles::q15Coefficients(*layout.profile, sos, postShift);
      out.values.assign(q.values.begin(), q.values.end());
      out.postShift = q.postShift;
      break;
    }
    case Element::q31: {
      const auto q = profiles::q31Coefficients(*layout.profile, sos, postShift);
      out.values.assign(q.values.begin(), q.values.end());
      out.postShift = q.postShift;
      break;
    }
  }
  return out;
}

std::vector<double> parseLayoutText(const CoefficientLayout& layout, std::string_view text) {
  if (layout.element == Element::binary32) {
    const CoefficientList list = parseCoefficientText(text);
    if (list.complex) throw std::invalid_argument("complex values; a layout holds real ones");
    return {list.real.begin(), list.real.end()};
  }
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ',' && text[i] != '#' &&
             std::isspace(static_cast<unsigned char>(text[i])) == 0) {
        ++i;
      }
      tokens.push_back(text.substr(start, i - start));
    }
  }
  if (tokens.empty()) throw std::invalid_argument("no values");
  std::vector<double> values;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::string_view token = tokens[k];
    if (token.starts_with('+')) token.remove_prefix(1);
    long long v = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (error != std::errc() || end != token.data() + token.size()) {
      throw std::invalid_argument("value " + std::to_string(k + 1) + " of " +
                                  std::to_string(tokens.size()) + ", '" +
                                  shownText(tokens[k]) + "', is not an integer");
    }
    values.push_back(static_cast<double>(v));
  }
  return values;
}

namespace {

template <class T>
double elementAt(const std::byte* data, std::uint64_t k) {
  T v;
  std::memcpy(&v, data + k * sizeof(T), sizeof(T));
  return static_cast<double>(v);
}

// An NPY array's values in C order (row by row, as NumPy's ravel gives
// them): binary32 for a binary32 layout (float64 rounded to nearest, as
// coefficient files are), integers for a fixed-point one.
std::vector<double> npyValues(const CoefficientLayout& layout, const npy::Array& array,
                              const std::string& name) {
  const npy::Header& h = array.header;
  if (h.shape.size() > 2) {
    throw std::runtime_error(name + ": an array of " + std::to_string(h.shape.size()) +
                             " dimensions; expected a vector or a matrix");
  }
  const bool binary32 = layout.element == Element::binary32;
  using npy::DType;
  double (*read)(const std::byte*, std::uint64_t) = nullptr;
  switch (h.dtype) {
    case DType::Float32: read = binary32 ? elementAt<float> : nullptr; break;
    case DType::Float64: read = binary32 ? elementAt<double> : nullptr; break;
    case DType::Int8: read = binary32 ? nullptr : elementAt<std::int8_t>; break;
    case DType::UInt8: read = binary32 ? nullptr : elementAt<std::uint8_t>; break;
    case DType::Int16: read = binary32 ? nullptr : elementAt<std::int16_t>; break;
    case DType::UInt16: read = binary32 ? nullptr : elementAt<std::uint16_t>; break;
    case DType::Int32: read = binary32 ? nullptr : elementAt<std::int32_t>; break;
    case DType::Int64: read = binary32 ? nullptr : elementAt<std::int64_t>; break;
    default: break;
  }
  if (read == nullptr) {
    throw std::runtime_error(name + ": the layout " + std::string(layout.name) + " takes " +
                             (binary32 ? "float32 or float64" : "integer") +
                             " values; the file holds another dtype");
  }
  const std::uint64_t rows = h.shape.size() == 2 ? h.shape[0] : 1;
  const std::uint64_t columns = h.shape.size() == 2 ? h.shape[1] : h.elementCount;
  std::vector<double> values(h.elementCount);
  for (std::uint64_t k = 0; k < h.elementCount; ++k) {
    // Element k in C order is (k / columns, k % columns); a Fortran-order
    // file stores it at column · rows + row.
    const std::uint64_t at = h.fortranOrder ? (k % columns) * rows + k / columns : k;
    const double v = read(array.data.data(), at);
    values[k] = binary32 ? static_cast<double>(static_cast<float>(v)) : v;
  }
  return values;
}

}  // namespace

std::vector<double> readLayoutFile(const CoefficientLayout& layout,
                                   const std::filesystem::path& path) {
  const std::string content = files::readWholeFile(path.string(), path.string(), kMostTextFileBytes);
  try {
    if (content.starts_with("\x93NUMPY")) {
      const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
      return npyValues(layout, npy::readBytes({bytes, content.size()}, path.string()), path.string());
    }
    return parseLayoutText(layout, content);
  } catch (const npy::Error& error) {
    throw std::runtime_error(error.what());  // already names the file
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

}  // namespace sfilter
