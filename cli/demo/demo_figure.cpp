#include "cli/demo/demo_figure.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/formats/svg_text.h"

namespace sfilter::cli {
namespace {

constexpr double kWidth = 960, kHeight = 740;
constexpr const char* kRecordedColour = "#9a9a9a";
constexpr const char* kFilteredColour = "#1f5fbf";
constexpr const char* kResponseColour = "#c0392b";

using svg::escaped;
using svg::number;

// A plotting area: data coordinates to SVG pixels.
struct Panel {
  double left, top, width, height;
  double xMin, xMax, yMin, yMax;
  std::string clipId;

  double x(double v) const { return left + (v - xMin) / (xMax - xMin) * width; }
  double y(double v) const {
    // Beyond the frame (where the clip path cuts it off), -inf dB included.
    const double margin = (yMax - yMin) / 10;
    const double clamped = std::clamp(v, yMin - margin, yMax + margin);
    return top + (yMax - clamped) / (yMax - yMin) * height;
  }
};

void text(std::ostream& svg, double x, double y, const std::string& content,
          const char* anchor = "start", int size = 13, const char* weight = "normal") {
  svg << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" text-anchor=\"" << anchor
      << "\" font-size=\"" << size << "\" font-weight=\"" << weight << "\">" << escaped(content)
      << "</text>\n";
}

// Frame, grid lines and tick labels at the given data values.
void axes(std::ostream& svg, const Panel& p, const std::vector<double>& xTicks,
          const std::vector<double>& yTicks, const std::string& xLabel, const std::string& yLabel,
          const std::string& title) {
  svg << "<clipPath id=\"" << p.clipId << "\"><rect x=\"" << number(p.left) << "\" y=\""
      << number(p.top) << "\" width=\"" << number(p.width) << "\" height=\"" << number(p.height)
      << "\"/></clipPath>\n";
  svg << "<rect x=\"" << number(p.left) << "\" y=\"" << number(p.top) << "\" width=\""
      << number(p.width) << "\" height=\"" << number(p.height)
      << "\" fill=\"white\" stroke=\"#333\"/>\n";
  for (const double t : xTicks) {
    svg << "<line x1=\"" << number(p.x(t)) << "\" y1=\"" << number(p.top) << "\" x2=\""
        << number(p.x(t)) << "\" y2=\"" << number(p.top + p.height) << "\" stroke=\"#e3e3e3\"/>\n";
    std::ostringstream label;
    label << t;
    text(svg, p.x(t), p.top + p.height + 18, label.str(), "middle", 12);
  }
  for (const double t : yTicks) {
    svg << "<line x1=\"" << number(p.left) << "\" y1=\"" << number(p.y(t)) << "\" x2=\""
        << number(p.left + p.width) << "\" y2=\"" << number(p.y(t)) << "\" stroke=\"#e3e3e3\"/>\n";
    std::ostringstream label;
    label << t;
    text(svg, p.left - 8, p.y(t) + 4, label.str(), "end", 12);
  }
  text(svg, p.left + p.width / 2, p.top + p.height + 40, xLabel, "middle");
  svg << "<text transform=\"translate(" << number(p.left - 50) << ","
      << number(p.top + p.height / 2) << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">"
      << escaped(yLabel) << "</text>\n";
  text(svg, p.left, p.top - 10, title, "start", 14, "bold");
}

template <class X, class Y>
void polyline(std::ostream& svg, const Panel& p, std::size_t n, X xOf, Y yOf, const char* colour,
              double width) {
  svg << "<polyline clip-path=\"url(#" << p.clipId << ")\" fill=\"none\" stroke=\"" << colour
      << "\" stroke-width=\"" << width << "\" stroke-linejoin=\"round\" points=\"";
  for (std::size_t i = 0; i < n; ++i) {
    svg << number(p.x(xOf(i))) << ',' << number(p.y(yOf(i))) << ' ';
  }
  svg << "\"/>\n";
}

std::vector<double> steps(double from, double to, double step) {
  std::vector<double> values;
  for (double v = from; v <= to + step * 1e-9; v += step) values.push_back(v);
  return values;
}

void legendEntry(std::ostream& svg, double x, double y, const char* colour,
                 const std::string& label) {
  svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(y) << "\" x2=\"" << number(x + 24)
      << "\" y2=\"" << number(y) << "\" stroke=\"" << colour << "\" stroke-width=\"2.5\"/>\n";
  text(svg, x + 30, y + 4, label, "start", 12);
}

}  // namespace

void writeDemoFigure(files::OutputFile& file, const DemoFigure& figure) {
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  text(svg, kWidth / 2, 30, figure.title, "middle", 17, "bold");

  // Waveforms against time in milliseconds.
  const std::size_t n = std::min(figure.recorded.size(), figure.filtered.size());
  const double msPerFrame = 1000.0 / figure.sampleRate;
  const double t0 = figure.firstFrame * msPerFrame;
  const double t1 = (figure.firstFrame + std::max<std::size_t>(n, 1)) * msPerFrame;
  const Panel wave{90, 80, 840, 250, t0, t1, -1.1, 1.1, "wave"};
  axes(svg, wave, steps(std::ceil(t0 / 5) * 5, t1, 5), steps(-1, 1, 0.5), "time (ms)", "amplitude",
       figure.channelName + ": recording and filtered");
  const auto time = [&](std::size_t i) { return t0 + i * msPerFrame; };
  polyline(
      svg, wave, n, time, [&](std::size_t i) { return figure.recorded[i]; }, kRecordedColour, 1.2);
  polyline(
      svg, wave, n, time, [&](std::size_t i) { return figure.filtered[i]; }, kFilteredColour, 2.0);
  legendEntry(svg, 660, 68, kRecordedColour, "recording");
  legendEntry(svg, 790, 68, kFilteredColour, "filtered");

  // Magnitude response against frequency in kHz.
  const double nyquistKHz = figure.sampleRate / 2000.0;
  const Panel response{90, 440, 840, 230, 0, nyquistKHz, -120, 10, "response"};
  axes(svg, response, steps(0, nyquistKHz, 2), steps(-120, 0, 20), "frequency (kHz)",
       "magnitude (dB)", "Magnitude response |B/A|, from the coefficients in double precision");
  double labelY = response.top + 16;  // one below the other: marks may stand close
  for (const FrequencyMark& mark : figure.marks) {
    const double x = response.x(mark.hertz / 1000.0);
    svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(response.top) << "\" x2=\""
        << number(x) << "\" y2=\"" << number(response.top + response.height)
        << "\" stroke=\"#555\" stroke-dasharray=\"5,4\"/>\n";
    text(svg, x + 5, labelY, mark.label, "start", 12);
    labelY += 16;
  }
  const std::size_t m = std::min(figure.frequencies.size(), figure.responseDb.size());
  polyline(
      svg, response, m, [&](std::size_t i) { return figure.frequencies[i] / 1000.0; },
      [&](std::size_t i) { return figure.responseDb[i]; }, kResponseColour, 2.0);
  svg << "</svg>\n";

  const std::string content = svg.str();
  file.write(std::as_bytes(std::span(content)));
  file.finish();
}

}  // namespace sfilter::cli
