#include "cli/verbs/coefficients_verb.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <vector>

#include "engine/text/binary32_text.h"
#include "engine/text/coefficient_list.h"
#include "engine/analysis/filter_warnings.h"
#include "engine/profiles/c_initializer.h"
#include "engine/profiles/coefficient_layouts.h"
#include "numerics/profiles/profile_traits.h"

namespace sfilter::cli {
namespace {

constexpr const char* kExplanation =
    R"text(Prints each binary32 value the filter would run with, from the same
coefficient options and files as 'sfilter filter': the number as given, the
shortest decimal that reads back to the binary32 value, its hexadecimal
floating-point form, its bit pattern, and the binary32 value minus the number
given (in ulps too), or "exact" when the text names the value itself. A
complex coefficient has a row for each part; a part left out ("(none)": the
real part of -0.5j, the imaginary part of a real value in a complex list)
is +0. Coefficients are given as
decimals (0.1), hexadecimal floating-point (0x1.99999ap-4) or bit patterns
(0x3dcccccd: 0x and exactly 8 hex digits); NPY files' float64 values are
shown as given in hexadecimal floating-point, float32 ones as bit patterns.
Then the largest |pole| of the binary32 filter, or the warnings 'sfilter
filter' would give (a[0] = 0, a pole on or outside the unit circle, ...).
The filter runs with these values as they are: no coefficient is divided by
a[0]; instead each output is scaled by s, the binary32 value of 1/a[0]
(skipped when a[0] is exactly 1), as 'sfilter call --help' says.

A cascade (--sos, --sos-file, as 'sfilter filter' takes them) is shown
section by section, each section's poles judged on their own.

With --strict, a coefficient that rounding to binary32 changes (0.1; 1e-46,
which becomes 0) is an error, as it is for 'sfilter filter --strict': the
first one is named, nothing is printed, and the exit status is 1.

Coefficients as firmware holds them are read with --layout NAME and
--layout-values LIST (or --layout-file FILE): NAME is a kernel profile's
layout (cmsis-df1-f32: {b0, b1, b2, -a1, -a2} per stage; cmsis-df1-q15:
{b0, 0, b1, b2, -a1, -a2} as integers at --post-shift; ti-biquad-f32;
esp-biquad-f32; cmsis-df1-f32-helium's 32-value matrix; ...) or
audio-weaver, the 5 x N matrix [b0; b1; b2; a1; a2] given row by row.

With --profile NAME --emit c, prints the C a firmware build pastes in
instead: the coefficient array in the profile's layout (binary32 values as
exact hexadecimal floating-point literals, with the bit pattern and the
decimal in a comment; q15/q31 as integers with their fixed-point value), the
stage count, the postShift (--post-shift, or the smallest that holds every
coefficient), a zeroed state array for one channel, and the library call
with its arguments' names.

Examples:
  sfilter coefficients --sos "1,2,1,1,-1.6,0.7;1,2,1,1,-1.8,0.85"
  sfilter coefficients --b 0.0144014,0.0288029,0.0144014 --a 1,-1.6329932,0.6905989
  sfilter coefficients --b-file b.txt --a-file a.npy
  sfilter coefficients --layout cmsis-df1-q15 --post-shift 1 --layout-values 8192,0,16384,8192,-3000,1000
  sfilter coefficients --profile cmsis-df1-q31 --emit c --sos "0.2,0.4,0.2,1,-0.6,0.2")text";

using Row = std::array<std::string, 6>;

std::string distanceText(const std::string& given, float value) {
  if (given.empty()) return "exact";  // a part left out is +0
  const RoundingDistance d = distanceFromGiven(given, value);
  if (d.exact) return "exact";
  if (!std::isfinite(value)) return "";
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%+.3g (%+.3g ulp)", d.difference, d.ulps);
  return text.data();
}

void addRows(std::vector<Row>& rows, const std::string& name, const CoefficientList& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string index = name + "[" + std::to_string(i) + "]";
    for (int part = 0; part < (list.complex ? 2 : 1); ++part) {
      const float value = part == 0 ? list.real[i] : list.imag[i];
      const std::string& given = part == 0 ? list.givenReal[i] : list.givenImag[i];
      rows.push_back({index + (list.complex ? (part == 0 ? " real" : " imag") : ""),
                      given.empty() ? "(none)" : given, shortestDecimal(value), hexFloat(value),
                      bitPattern(value), distanceText(given, value)});
    }
  }
}

}  // namespace

CoefficientsVerb::CoefficientsVerb(CLI::App& program)
    : verb_(program.add_subcommand("coefficients",
                                   "The binary32 coefficients a filter runs with, bit by bit")) {
  verb_->footer(kExplanation);
  coefficients_.addTo(*verb_, {"Numerator coefficients from a file",
                               "Denominator coefficients (default: 1)",
                               "Denominator coefficients from a file"});
  verb_->add_flag("--strict", strict_,
                  "Refuse coefficients that rounding to binary32 would change, as 'sfilter "
                  "filter --strict' does");
  layout_.addTo(*verb_, coefficients_);
  std::string profiles;
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    profiles += (profiles.empty() ? "" : ", ") + std::string(traits.name);
  }
  CLI::Option* profile =
      verb_->add_option("--profile", profile_, "The kernel profile --emit writes for (" + profiles + ")")
          ->option_text("NAME")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                try {
                  profiles::profileNamed(text);
                  return {};
                } catch (const std::invalid_argument& error) {
                  return error.what();
                }
              },
              "NAME"));
  verb_->add_option("--emit", emit_, "c: the C initializer of --profile's coefficients and state")
      ->option_text("FORM")
      ->check(CLI::IsMember({"c"}))
      ->needs(profile);
  profile->needs("--emit");
  verb_->callback([this] {
    if (coefficients_.b()->count() == 0 && coefficients_.bFile()->count() == 0 &&
        !coefficients_.cascadeGiven() && !layout_.given()) {
      throw CLI::RequiredError(
          "--b or --b-file (the numerator coefficients), --sos or --sos-file, or --layout");
    }
  });
}

int CoefficientsVerb::emitC() const {
  const std::vector<double> sos =
      layout_.given() ? layout_.sos() : sosOfSections(coefficients_.sections());
  const CoefficientLayout& layout = layoutNamed(profile_);
  // --post-shift is the fixed-point values' postShift, given or written:
  // a fixed-point --layout emitted for a fixed-point profile keeps it.
  const bool fixedLayout =
      layout_.given() && layoutNamed(layout_.name()).element != profiles::Element::binary32;
  std::optional<std::int32_t> postShift = layout_.postShift();
  if (layout.element == profiles::Element::binary32) {
    if (postShift && !fixedLayout) {
      throw std::invalid_argument("--post-shift is for the fixed-point profiles; " + profile_ +
                                  " is binary32");
    }
    postShift.reset();
  }
  std::cout << cInitializer(profiles::profileNamed(profile_), layoutOfSos(layout, sos, postShift));
  return 0;
}

int CoefficientsVerb::run() const {
  if (!emit_.empty()) return emitC();
  const std::vector<Section> sections =
      layout_.given() ? layout_.sections() : coefficients_.sections();
  if (strict_) refuseRoundedCoefficients(sections);
  const bool cascade = coefficients_.cascadeGiven() || layout_.given();
  const auto sectionName = [&](std::size_t k) {
    return cascade ? "section " + std::to_string(k) : std::string();
  };
  std::vector<Row> rows{{"coefficient", "given", "binary32", "hexadecimal", "bits",
                         "binary32 - given"}};
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const std::string prefix = cascade ? sectionName(k) + " " : "";
    addRows(rows, prefix + "b", sections[k].b);
    addRows(rows, prefix + "a", sections[k].a);
  }
  std::array<std::size_t, 6> widths{};
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      if (k + 1 < row.size()) line += std::string(widths[k] - row[k].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const CoefficientList& a = sections[k].a;
    const std::string where = cascade ? sectionName(k) + ": " : "";
    const std::vector<std::string> problems = stabilityProblems(sections[k].b, a);
    for (const std::string& problem : problems) {
      std::cerr << "warning: " << where << problem << "\n";
    }
    if (problems.empty() && a.size() > 1) {
      std::array<char, 64> radius{};
      std::snprintf(radius.data(), radius.size(), "%.9g", largestPoleRadius(a));
      std::cout << where << "largest |pole| " << radius.data()
                << " (in double precision, of the binary32 a): inside the unit circle\n";
    }
  }
  return 0;
}

}  // namespace sfilter::cli
