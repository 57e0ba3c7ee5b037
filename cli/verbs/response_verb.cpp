#include "cli/verbs/response_verb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/formats/svg_text.h"
#include "cli/verbs/plugin_option.h"
#include "engine/files/output_target.h"
#include "engine/files/staged_files.h"
#include "engine/text/coefficient_column.h"
#include "engine/text/coefficient_list.h"
#include "host/filter_call.h"

namespace sfilter::cli {
namespace {

using Complex = std::complex<double>;

// The impulse response is filtered in blocks of this many samples, until a
// whole block lies below kQuiet times its largest magnitude so far; the
// numbers of sfilter.response (python/sfilter/_response.py), which the
// Python tests check this verb against.
constexpr std::uint64_t kBlock = 4096;
constexpr double kQuiet = 0x1p-24;

constexpr const char* kExplanation =
    R"(The frequency response of the filter, twice, on N frequencies w = pi k / N,
k = 0 ... N-1 (radians per sample, [0, pi)):

  transfer  H(w) = B(e^jw) / A(e^jw) of the binary32 coefficients, computed in
            double precision (for a cascade, the product of its sections');
  measured  the DFT, in double precision, of the exact binary32 impulse
            response: what the plug-in gives for the input 1, 0, 0, ...,
            filtered in blocks of 4096 samples until a whole block lies below
            2^-24 of the largest |h| so far, or holds a value that is not
            finite, or the response has --max-length samples.

The noise floor is 2^-24 times the sum of |h| (the rounding of each sample)
plus the sum of |h| over the last block (the tail left out). Below it the
measured curve is rounding noise. The coefficients are taken as 'sfilter
filter' takes them, rounded to binary32 (--strict refuses a value rounding
would change). These are the numbers of the Python package's
sfilter.response; the impulse responses are the same bits.

Prints a table: w/pi, then magnitude (dB) and phase (radians) of the
transfer function, of the measured response, and of their difference
(measured / transfer). --json prints one JSON object instead: the
frequencies, both responses as real and imaginary parts, impulse_length,
decayed, floor, floor_db and the impulse response's binary32 bit patterns.
--plot draws magnitude, phase and both differences as an SVG file.

Examples:
  sfilter response --b 0.5,0.5
  sfilter response --sos "1,2,1,1,-1.6,0.7;1,2,1,1,-1.8,0.85" --plot response.svg
  sfilter response --b-file b.txt --a-file a.txt --n 2048 --json)";

struct Curves {
  std::vector<double> frequencies;
  std::vector<Complex> transfer;
  std::vector<Complex> measured;
  std::vector<float> impulseReal;
  std::vector<float> impulseImag;  // empty when the impulse response is real
  bool decayed = false;
  double floor = 0;
};

// e^(-j pi r / n) for r = 0 ... 2n - 1, so that an angle w_k m is reduced
// exactly: (k m) mod 2n.
std::vector<Complex> unitCircle(std::uint64_t n) {
  std::vector<Complex> circle(2 * n);
  for (std::uint64_t r = 0; r < 2 * n; ++r) {
    const double angle = std::numbers::pi * static_cast<double>(r) / static_cast<double>(n);
    circle[r] = {std::cos(angle), -std::sin(angle)};
  }
  return circle;
}

Complex polynomialAt(const CoefficientList& c, std::uint64_t k, const std::vector<Complex>& circle) {
  Complex sum = 0.0;
  for (std::uint64_t m = 0; m < c.size(); ++m) {
    const Complex value(c.real[m], c.complex ? c.imag[m] : 0.0f);
    sum += value * circle[(k * m) % circle.size()];
  }
  return sum;
}

// The binary32 impulse response, block by block, each section's histories
// carried from block to block (bit for bit one run).
void measureImpulse(const zq::Plugin& plugin, const std::vector<Section>& sections,
                    std::uint64_t maxLength, Curves& curves) {
  std::vector<zq::FilterInputs> calls;
  for (const Section& section : sections) {
    calls.push_back(zq::FilterInputs::atRest(coefficientColumn(section.b), coefficientColumn(section.a), 1));
  }
  double peak = 0;
  std::uint64_t length = 0;
  double lastSum = 0, wholeSum = 0;
  curves.decayed = false;
  while (length < maxLength) {
    const std::uint64_t count = std::min(kBlock, maxLength - length);
    const std::array<std::uint64_t, 2> dims{count, 1};
    zq::ArrayPtr signal = zq::Array::create(zqSingleClass, zqReal, dims);
    if (length == 0) signal->real<float>()[0] = 1.0f;
    for (zq::FilterInputs& call : calls) {
      call.signal = std::move(signal);
      zq::FilterOutputs out = call.filter(plugin);
      out.carryInto(call);
      signal = std::move(out.signal);
    }
    const std::span<const float> real = std::as_const(*signal).real<float>();
    const std::span<const float> imag = std::as_const(*signal).imag<float>();
    curves.impulseReal.insert(curves.impulseReal.end(), real.begin(), real.end());
    if (signal->isComplex()) curves.impulseImag.insert(curves.impulseImag.end(), imag.begin(), imag.end());
    length += count;
    std::vector<double> power(count);
    bool finite = true;
    lastSum = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const double re = real[i], im = signal->isComplex() ? imag[i] : 0.0;
      power[i] = signal->isComplex() ? re * re + im * im : re * re;
      finite = finite && std::isfinite(power[i]);
      lastSum += std::sqrt(power[i]);
    }
    wholeSum += lastSum;
    if (!finite) break;
    peak = std::max(peak, *std::ranges::max_element(power));
    if (std::ranges::all_of(power, [&](double p) { return p <= peak * kQuiet * kQuiet; })) {
      curves.decayed = true;
      break;
    }
  }
  curves.floor = kQuiet * wholeSum + lastSum;
}

Curves computeCurves(const zq::Plugin& plugin, const std::vector<Section>& sections,
                     std::uint64_t n, std::uint64_t maxLength) {
  Curves curves;
  const std::vector<Complex> circle = unitCircle(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    curves.frequencies.push_back(std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    Complex h = 1.0;
    for (const Section& section : sections) {
      h *= polynomialAt(section.b, k, circle) / polynomialAt(section.a, k, circle);
    }
    curves.transfer.push_back(h);
  }
  measureImpulse(plugin, sections, maxLength, curves);
  std::vector<Complex> folded(2 * n);
  for (std::size_t m = 0; m < curves.impulseReal.size(); ++m) {
    folded[m % (2 * n)] +=
        Complex(curves.impulseReal[m], curves.impulseImag.empty() ? 0.0f : curves.impulseImag[m]);
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    Complex sum = 0.0;
    for (std::uint64_t r = 0; r < 2 * n; ++r) sum += folded[r] * circle[(k * r) % (2 * n)];
    curves.measured.push_back(sum);
  }
  return curves;
}

double decibels(Complex h) { return 20.0 * std::log10(std::abs(h)); }

// NaN printed as "nan" whatever its sign bit, as Python prints it.
double printable(double value) { return std::isnan(value) ? std::fabs(value) : value; }

std::string textTable(const Curves& c) {
  std::ostringstream text;
  std::array<char, 256> line{};
  text << "impulse response: " << c.impulseReal.size() << " samples, "
       << (c.decayed ? "decayed" : "did not decay") << " below 2^-24 of its peak\n";
  std::snprintf(line.data(), line.size(), "noise floor: %.6g (%.2f dB)\n", printable(c.floor),
                printable(20.0 * std::log10(c.floor)));
  text << line.data();
  std::snprintf(line.data(), line.size(), "%9s  %12s  %9s  %12s  %9s  %13s  %9s\n", "w/pi",
                "transfer dB", "phase", "measured dB", "phase", "difference dB", "phase");
  text << line.data();
  for (std::size_t k = 0; k < c.frequencies.size(); ++k) {
    const Complex t = c.transfer[k], m = c.measured[k];
    std::snprintf(line.data(), line.size(),
                  "%9.6f  %12.4f  %9.5f  %12.4f  %9.5f  %13.6f  %9.6f\n",
                  c.frequencies[k] / std::numbers::pi, printable(decibels(t)),
                  printable(std::arg(t)), printable(decibels(m)), printable(std::arg(m)),
                  printable(decibels(m) - decibels(t)), printable(std::arg(m * std::conj(t))));
    text << line.data();
  }
  return text.str();
}

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  bits.reserve(values.size());
  for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

nlohmann::json parts(const std::vector<Complex>& values) {
  std::vector<double> real, imag;
  for (const Complex v : values) {
    real.push_back(v.real());
    imag.push_back(v.imag());
  }
  return {{"real", real}, {"imag", imag}};
}

std::string jsonReport(const Curves& c) {
  nlohmann::json impulse = {{"real_bits", bitsOf(c.impulseReal)}};
  if (!c.impulseImag.empty()) impulse["imag_bits"] = bitsOf(c.impulseImag);
  const nlohmann::json report = {
      {"frequencies", c.frequencies},
      {"transfer", parts(c.transfer)},
      {"measured", parts(c.measured)},
      {"impulse_length", c.impulseReal.size()},
      {"decayed", c.decayed},
      {"floor", c.floor},
      {"floor_db", 20.0 * std::log10(c.floor)},
      {"impulse", impulse},
  };
  return report.dump() + "\n";
}

// The figure: four panels over w/pi in [0, 1).

constexpr double kWidth = 960, kLeft = 90, kRight = 30, kTop = 60, kPanel = 170, kGap = 50;
constexpr const char* kTransferColour = "#1f5fbf";
constexpr const char* kMeasuredColour = "#d35400";
constexpr const char* kFloorColour = "#888888";

struct Series {
  std::vector<double> values;
  const char* colour;
  const char* dash;  // empty: solid
};

void svgText(std::ostream& svg, double x, double y, const std::string& content,
             const char* anchor = "start", int size = 12) {
  svg << "<text x=\"" << svg::number(x) << "\" y=\"" << svg::number(y) << "\" text-anchor=\""
      << anchor << "\" font-size=\"" << size << "\">" << svg::escaped(content) << "</text>\n";
}

std::string label(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.4g", value);
  return text.data();
}

void panel(std::ostream& svg, double top, const std::string& title, double low, double high,
           const std::vector<Series>& series) {
  const double plotWidth = kWidth - kLeft - kRight;
  svg << "<rect x=\"" << svg::number(kLeft) << "\" y=\"" << svg::number(top) << "\" width=\""
      << svg::number(plotWidth) << "\" height=\"" << svg::number(kPanel)
      << "\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n";
  svgText(svg, kLeft, top - 8, title);
  svgText(svg, kLeft - 6, top + 10, label(high), "end", 10);
  svgText(svg, kLeft - 6, top + kPanel, label(low), "end", 10);
  for (const Series& s : series) {
    const std::size_t n = s.values.size();
    std::string points;
    const auto flush = [&] {
      if (!points.empty()) {
        svg << "<polyline fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"1.3\""
            << (*s.dash ? std::string(" stroke-dasharray=\"") + s.dash + "\"" : std::string())
            << " points=\"" << points << "\"/>\n";
      }
      points.clear();
    };
    for (std::size_t k = 0; k < n; ++k) {
      const double v = s.values[k];
      if (std::isnan(v)) {
        flush();
        continue;
      }
      const double clamped = std::clamp(v, low, high);
      const double x = kLeft + plotWidth * static_cast<double>(k) / static_cast<double>(n);
      const double y = top + kPanel * (high - clamped) / (high - low);
      points += svg::number(x) + "," + svg::number(y) + " ";
    }
    flush();
  }
}

// The symmetric range of the finite values where the transfer function lies
// above the noise floor (the rest is noise, drawn clamped), at least `least`.
std::pair<double, double> symmetricRange(const std::vector<double>& values, const Curves& c,
                                         double least) {
  double largest = least;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::isfinite(values[k]) && std::abs(c.transfer[k]) > c.floor) {
      largest = std::max(largest, std::abs(values[k]));
    }
  }
  return {-largest, largest};
}

std::string svgFigure(const Curves& c) {
  const std::size_t n = c.frequencies.size();
  std::vector<double> transferDb(n), measuredDb(n), transferPhase(n), measuredPhase(n),
      differenceDb(n), differencePhase(n), floorDb(n, 20.0 * std::log10(c.floor));
  for (std::size_t k = 0; k < n; ++k) {
    transferDb[k] = decibels(c.transfer[k]);
    measuredDb[k] = decibels(c.measured[k]);
    transferPhase[k] = std::arg(c.transfer[k]);
    measuredPhase[k] = std::arg(c.measured[k]);
    differenceDb[k] = measuredDb[k] - transferDb[k];
    differencePhase[k] = std::arg(c.measured[k] * std::conj(c.transfer[k]));
  }
  double high = -std::numeric_limits<double>::infinity(), low = -high;
  for (const std::vector<double>* curve : {&transferDb, &measuredDb, &floorDb}) {
    for (const double v : *curve) {
      if (std::isfinite(v)) high = std::max(high, v), low = std::min(low, v);
    }
  }
  if (!std::isfinite(high)) high = 0, low = -100;
  high = 10 * std::ceil(high / 10 + 1e-9);
  low = std::max(10 * std::floor(low / 10), high - 240);
  if (low >= high) low = high - 10;

  const double height = kTop + 4 * (kPanel + kGap) + 10;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svg::number(kWidth)
      << "\" height=\"" << svg::number(height) << "\" viewBox=\"0 0 " << svg::number(kWidth) << " "
      << svg::number(height) << "\" font-family=\"sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svgText(svg, kWidth / 2, 22, "Frequency response", "middle", 15);
  svgText(svg, kWidth / 2, 40,
          "blue: transfer function of the binary32 coefficients; orange (dashed): DFT of the "
          "binary32 impulse response (" + std::to_string(c.impulseReal.size()) + " samples); grey: its noise floor",
          "middle", 11);
  const auto [dLow, dHigh] = symmetricRange(differenceDb, c, 1e-9);
  const auto [pLow, pHigh] = symmetricRange(differencePhase, c, 1e-12);
  const std::array<double, 4> tops{kTop + 10, kTop + 10 + (kPanel + kGap),
                                   kTop + 10 + 2 * (kPanel + kGap), kTop + 10 + 3 * (kPanel + kGap)};
  panel(svg, tops[0], "magnitude (dB)", low, high,
        {{transferDb, kTransferColour, ""}, {measuredDb, kMeasuredColour, "5,3"},
         {floorDb, kFloorColour, "2,3"}});
  panel(svg, tops[1], "phase (radians)", -std::numbers::pi, std::numbers::pi,
        {{transferPhase, kTransferColour, ""}, {measuredPhase, kMeasuredColour, "5,3"}});
  panel(svg, tops[2], "magnitude difference, measured - transfer (dB)", dLow, dHigh,
        {{differenceDb, kMeasuredColour, ""}});
  panel(svg, tops[3], "phase difference, measured - transfer (radians)", pLow, pHigh,
        {{differencePhase, kMeasuredColour, ""}});
  const double axis = tops[3] + kPanel + 14;
  const double plotWidth = kWidth - kLeft - kRight;
  for (int tick = 0; tick <= 4; ++tick) {
    svgText(svg, kLeft + plotWidth * tick / 4, axis, label(tick / 4.0),
            tick == 0 ? "start" : tick == 4 ? "end" : "middle", 11);
  }
  svgText(svg, kLeft + plotWidth / 2, axis + 16, "frequency w / pi (1: half the sample rate)",
          "middle", 11);
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace

ResponseVerb::ResponseVerb(CLI::App& program)
    : verb_(program.add_subcommand(
          "response", "Frequency response: computed, and measured from the plug-in")) {
  verb_->footer(kExplanation);
  coefficients_.addTo(*verb_, {"Numerator coefficients from a file",
                               "Denominator coefficients (default: 1)",
                               "Denominator coefficients from a file"});
  verb_->add_option("--n", frequencies_, "Frequencies, pi k / N for k = 0 ... N-1 (default: 512)")
      ->option_text("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
  verb_->add_option("--max-length", maxLength_,
                    "Longest impulse response measured, in samples (default: 262144)")
      ->option_text("SAMPLES")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 31));
  verb_->add_flag("--strict", strict_,
                  "Refuse coefficients that rounding to binary32 would change");
  verb_->add_flag("--json", json_, "The result as one JSON object on stdout");
  verb_->add_option("--plot", plot_, "Draw magnitude, phase and their differences")
      ->option_text("FILE.svg");
  verb_->add_flag("--force", force_, "Replace the --plot file if it exists");
  addPluginOption(*verb_, plugin_);
  verb_->callback([this] {
    if (coefficients_.b()->count() == 0 && coefficients_.bFile()->count() == 0 &&
        !coefficients_.cascadeGiven()) {
      throw noCoefficientsGiven();
    }
  });
}

int ResponseVerb::run() const {
  const std::vector<Section> sections = coefficients_.sections();
  if (strict_) refuseRoundedCoefficients(sections);
  // The plot's file is resolved first, so that a folder that is not there,
  // or a file there without --force, is said before any work.
  std::optional<files::OutputTarget> plotTarget;
  if (!plot_.empty()) {
    plotTarget = files::resolveOutput(plot_, false, "the plot");
    if (plotTarget->exists && !force_) {
      throw std::runtime_error(plot_ + " exists; give --force to replace it");
    }
  }
  const zq::Plugin plugin = openPlugin(plugin_);
  const Curves curves = computeCurves(plugin, sections, frequencies_, maxLength_);
  if (plotTarget) {
    files::StagedFiles staged;
    const std::unique_ptr<files::OutputFile> file = staged.stage(*plotTarget, force_);
    const std::string content = svgFigure(curves);
    file->write(std::as_bytes(std::span(content)));
    file->finish();
    staged.commit();
  }
  std::cout << (json_ ? jsonReport(curves) : textTable(curves));
  return 0;
}

}  // namespace sfilter::cli
