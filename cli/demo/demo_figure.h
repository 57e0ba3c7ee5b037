// The demo's figure, an SVG file: a stretch of one channel before and after
// the filter, and the filter's magnitude response.
#pragma once

#include "engine/files/output_file.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sfilter::cli {

struct FrequencyMark {
  double hertz;
  std::string label;
};

struct DemoFigure {
  std::string title;
  double sampleRate = 0.0;
  // The same stretch of one channel, unfiltered and filtered; its first
  // sample is frame `firstFrame` of the recording.
  std::string channelName;
  std::uint64_t firstFrame = 0;
  std::span<const float> recorded;
  std::span<const float> filtered;
  // The response in dB at each frequency (Hz), from 0 to the Nyquist frequency.
  std::span<const double> frequencies;
  std::span<const double> responseDb;
  std::vector<FrequencyMark> marks;  // drawn on the response
};

// Writes the SVG and finishes `file`.
void writeDemoFigure(files::OutputFile& file, const DemoFigure& figure);

}  // namespace sfilter::cli
