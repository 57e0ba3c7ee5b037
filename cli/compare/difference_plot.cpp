#include "cli/compare/difference_plot.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/formats/svg_text.h"

namespace sfilter::cli {
namespace {

constexpr double kWidth = 960, kLeft = 150, kRight = 30, kTop = 70, kStrip = 56, kGap = 14;
constexpr const char* kUlpColour = "#1f5fbf";
constexpr const char* kNanColour = "#c0392b";
constexpr const char* kBandColour = "#d6e4f7";
constexpr const char* kLargestColour = "#e67e22";
constexpr const char* kBoundaryColour = "#999999";
constexpr std::uint64_t kMostBoundaries = 200;  // more would grey the strips out

using svg::escaped;
using svg::number;

void text(std::ostream& svg, double x, double y, const std::string& content,
          const char* anchor = "start", int size = 12) {
  svg << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" text-anchor=\"" << anchor
      << "\" font-size=\"" << size << "\">" << escaped(content) << "</text>\n";
}

std::string timeLabel(std::uint64_t frame, const ComparedFiles& files) {
  if (!files.sampleRate) return std::to_string(frame);
  std::ostringstream label;
  label.precision(4);
  label << static_cast<double>(frame) / *files.sampleRate << " s";
  return label.str();
}

}  // namespace

void writeDifferencePlot(files::OutputFile& file, const ComparisonResult& result,
                         const DifferenceTimeline& timeline, const ComparedFiles& files) {
  const std::uint64_t channels = result.differingPerChannel.size();
  const std::uint64_t frames = std::max<std::uint64_t>(result.framesCompared, 1);
  const double plotWidth = kWidth - kLeft - kRight;
  const double height = kTop + static_cast<double>(channels) * (kStrip + kGap) + 50;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(kWidth) << "\" height=\""
      << number(height) << "\" viewBox=\"0 0 " << number(kWidth) << " " << number(height)
      << "\" font-family=\"sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  text(svg, kWidth / 2, 24, "Where " + files.a + " and " + files.b + " differ", "middle", 15);
  text(svg, kWidth / 2, 44,
       std::to_string(result.differing()) + (result.differing() == 1 ? " differing value" : " differing values") + "; bar height: the largest distance "
       "in ulps (log scale, up to 2^32); red: NaN differences; orange: the largest; "
       "ticks: runs' first frames; dashed: block boundaries",
       "middle", 11);
  for (std::uint64_t c = 0; c < channels; ++c) {
    const double top = kTop + static_cast<double>(c) * (kStrip + kGap);
    const double base = top + kStrip;
    text(svg, kLeft - 10, top + kStrip / 2, "channel " + std::to_string(c), "end");
    text(svg, kLeft - 10, top + kStrip / 2 + 14,
         std::to_string(result.differingPerChannel[c]) + " differ", "end", 10);
    svg << "<rect x=\"" << number(kLeft) << "\" y=\"" << number(top) << "\" width=\""
        << number(plotWidth) << "\" height=\"" << number(kStrip)
        << "\" fill=\"#f4f4f4\" stroke=\"#bbbbbb\"/>\n";
    const std::span<const DifferenceTimeline::Bin> bins = timeline.channel(c);
    for (std::size_t i = 0; i < bins.size(); ++i) {
      const DifferenceTimeline::Bin& bin = bins[i];
      if (bin.differing == 0) continue;
      const std::uint64_t start = i * timeline.framesPerBin();
      if (start >= frames) break;
      const std::uint64_t end = std::min(frames, start + timeline.framesPerBin());
      const double x = kLeft + plotWidth * static_cast<double>(start) / static_cast<double>(frames);
      const double w = std::max(2.0, plotWidth * static_cast<double>(end - start) /
                                         static_cast<double>(frames));
      // At least a few pixels, so that a single 1-ulp difference shows.
      const double scale =
          bin.nan ? 1.0 : std::max(0.25, static_cast<double>(std::bit_width(bin.largestUlps)) / 32);
      const double h = kStrip * scale;
      // A pale band the strip's height, so that a lone short bar is found at a glance.
      svg << "<rect x=\"" << number(x) << "\" y=\"" << number(top) << "\" width=\"" << number(w)
          << "\" height=\"" << number(kStrip) << "\" fill=\"" << kBandColour << "\"/>\n";
      svg << "<rect x=\"" << number(x) << "\" y=\"" << number(base - h) << "\" width=\""
          << number(w) << "\" height=\"" << number(h) << "\" fill=\""
          << (bin.nan ? kNanColour : kUlpColour) << "\"><title>frames " << start << "-" << end - 1
          << ": " << bin.differing << " differ, largest " << bin.largestUlps << " ulps"
          << (bin.nan ? ", NaN" : "") << "</title></rect>\n";
    }
  }
  const auto xOf = [&](std::uint64_t frame) {
    return kLeft + plotWidth * static_cast<double>(frame) / static_cast<double>(frames);
  };
  const double bottom = kTop + static_cast<double>(channels) * (kStrip + kGap) - kGap;
  // Block boundaries, where a state not carried shows, as dashed lines.
  if (result.blocks && frames / result.blocks->frames <= kMostBoundaries) {
    for (std::uint64_t f = result.blocks->frames; f < frames; f += result.blocks->frames) {
      svg << "<line x1=\"" << number(xOf(f)) << "\" y1=\"" << number(kTop) << "\" x2=\""
          << number(xOf(f)) << "\" y2=\"" << number(bottom) << "\" stroke=\"" << kBoundaryColour
          << "\" stroke-dasharray=\"3,3\"><title>block boundary at frame " << f << "</title></line>\n";
    }
  }
  // The largest difference, in its channel's strip.
  if (result.largest) {
    const double top = kTop + static_cast<double>(result.largest->channel) * (kStrip + kGap);
    svg << "<line x1=\"" << number(xOf(result.largest->frame)) << "\" y1=\"" << number(top)
        << "\" x2=\"" << number(xOf(result.largest->frame)) << "\" y2=\"" << number(top + kStrip)
        << "\" stroke=\"" << kLargestColour << "\" stroke-width=\"2\"><title>the largest difference: frame "
        << result.largest->frame << ", " << result.largest->ulps << (result.a.integer ? " LSBs" : " ulps")
        << "</title></line>\n";
  }
  // The first frame of each run kept, as a tick above the strips.
  for (const DifferenceRun& run : result.runs) {
    svg << "<line x1=\"" << number(xOf(run.first)) << "\" y1=\"" << number(kTop - 8) << "\" x2=\""
        << number(xOf(run.first)) << "\" y2=\"" << number(kTop) << "\" stroke=\"black\"><title>run: frames "
        << run.first << "-" << run.last << "</title></line>\n";
  }
  const double axis = kTop + static_cast<double>(channels) * (kStrip + kGap) + 4;
  for (int tick = 0; tick <= 4; ++tick) {
    const std::uint64_t frame = frames * static_cast<std::uint64_t>(tick) / 4;
    const double x = kLeft + plotWidth * static_cast<double>(frame) / static_cast<double>(frames);
    text(svg, x, axis + 10, timeLabel(frame, files),
         tick == 0 ? "start" : tick == 4 ? "end" : "middle", 11);
  }
  text(svg, kLeft + plotWidth / 2, axis + 30, files.sampleRate ? "time" : "frame", "middle", 11);
  svg << "</svg>\n";

  const std::string content = svg.str();
  file.write(std::as_bytes(std::span(content)));
  file.finish();
}

}  // namespace sfilter::cli
