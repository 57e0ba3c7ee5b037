// An SVG figure of where two signals differ: one strip per channel, time
// across, a bar wherever a stretch of frames holds differences, as tall as
// the largest distance there (on a log scale; NaN differences in red); the
// largest difference, the first frame of each run and, with --block, the
// block boundaries marked.
#pragma once

#include "engine/files/output_file.h"

#include <filesystem>
#include <optional>
#include <string>

#include "engine/analysis/comparison_report.h"
#include "engine/analysis/signal_comparison.h"

namespace sfilter::cli {

void writeDifferencePlot(files::OutputFile& file, const ComparisonResult& result,
                         const DifferenceTimeline& timeline, const ComparedFiles& files);

}  // namespace sfilter::cli
