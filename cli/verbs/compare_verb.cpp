#include "cli/verbs/compare_verb.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/verbs/count_option.h"
#include "engine/analysis/comparison_report.h"
#include "cli/compare/difference_plot.h"
#include "engine/analysis/signal_comparison.h"
#include "cli/formats/signal_formats.h"
#include "engine/files/input_file.h"
#include "engine/files/output_target.h"
#include "engine/files/shared_files.h"
#include "engine/files/staged_files.h"
#include "engine/vectors/vector_files.h"

namespace sfilter::cli {
namespace {

constexpr int kDifferent = 1;
constexpr int kFault = 2;
constexpr std::uint64_t kBlockFrames = 65536;
constexpr std::size_t kPlotBins = 770;  // about one per pixel of the plot's width

constexpr const char* kExplanation =
    R"(Compares signal A with signal B value by value, by bit pattern: a firmware
check against the reference output of 'sfilter filter', say. Both are read as
'sfilter filter' reads its input (NPY, raw float32 with --channels, audio as
binary32 through libsndfile), a block at a time, so files of any length work.
Either of A and B may be '-', standard input (a device's output piped in,
say): raw when --channels is given, else read as the other one is, unless
--input-format names the kind.

Prints whether they are identical bit for bit; else the first differing frame
and channel with both values (shortest decimal, hexadecimal floating-point,
bit pattern), how many values differ in each channel, the largest distance in
units in the last place and how many values lie at each distance (1, 2-3,
4-7, ...). The distance is counted on the binary32 encodings laid out in
numeric order, so +0 and -0 are 1 apart and the largest finite value and
infinity too. NaNs have no distance: a NaN against a number and two NaNs with
other bit patterns are counted apart (--any-nan takes any NaN as equal to any
other). Signals of other lengths are compared over the frames both have and
reported as different; signals with other channel counts (or one complex,
one real) only reported. A complex sample is two values, each compared.

Exit status: 0 when identical (or no value more than --max-ulp apart, no NaN
against a number, and the same shape); 1 when different; 2 on a fault (a file
that cannot be read, a usage error).

Examples:
  sfilter compare reference.wav device.wav
  sfilter compare --channels 4 reference.raw device.raw
  sfilter compare --max-ulp 2 --json reference.npy device.npy
  sfilter compare --plot differences.svg reference.wav device.wav
  device-capture | sfilter compare --channels 2 reference.raw -)";

struct OpenedSignal {
  std::unique_ptr<SignalReader> reader;
  std::string name;
  std::vector<float> block;
  std::uint64_t frames = 0;  // read so far
};

// Raw files take --channels, or else the other file's channel count.
// "x.mat:name" reads the variable (or C array) `name` of x.mat; `choice`
// is --input-format.
OpenedSignal openSignal(const std::string& path, SignalFileKind which,
                        std::optional<std::uint64_t> channels, const std::string& choice) {
  OpenedSignal signal;
  signal.name = path;
  const vectors::NamedPath named = vectors::splitVariable(path);
  signal.reader =
      openSignalReader(which, std::make_unique<files::InputFile>(named.path),
                       which == SignalFileKind::Raw ? channels : std::nullopt, false, 0, choice,
                       named.variable);
  return signal;
}

// Up to `frames` frames; fewer only at the end of the signal.
std::uint64_t readBlock(OpenedSignal& signal, std::uint64_t frames) {
  const std::uint64_t width = signal.reader->layout().floatsPerFrame();
  signal.block.resize(frames * width);
  std::uint64_t got = 0;
  while (got < frames) {
    const std::uint64_t n =
        signal.reader->read(frames - got, std::span(signal.block).subspan(got * width));
    if (n == 0) break;
    got += n;
  }
  signal.frames += got;
  return got;
}

void readToEnd(OpenedSignal& signal) {
  while (readBlock(signal, kBlockFrames) > 0) {
  }
}

SignalShape shapeOf(const OpenedSignal& signal) {
  const SignalLayout& layout = signal.reader->layout();
  return {0, layout.channels, layout.complex};
}

}  // namespace

CompareVerb::CompareVerb(CLI::App& program)
    : verb_(program.add_subcommand("compare", "Compare two signals bit for bit")) {
  verb_->footer(kExplanation);
  verb_->add_option("--input-format", inputFormat_, kInputFormatHelp)
      ->option_text("KIND")
      ->check(CLI::Validator(
          [](std::string& text) { return inputFormatFault(text); }, std::string("KIND")));
  verb_->add_option("--channels", channels_, "Channels of a raw input (default: the other's)")
      ->option_text("C")
      ->check(countFrom(1, std::numeric_limits<std::int32_t>::max()));
  // No two binary32 values are 2^32 ulps apart: a larger K means nothing more.
  verb_->add_option("--max-ulp", maxUlps_, "Exit 0 when no two values are more than K ulps apart")
      ->option_text("K")
      ->check(countFrom(0, std::numeric_limits<std::uint32_t>::max()));
  verb_->add_flag("--any-nan", anyNan_, "Any NaN equals any NaN, whatever its bits");
  verb_->add_flag("--json", json_, "The result as one JSON object on stdout");
  verb_->add_option("--plot", plot_, "Draw where in time the signals differ, per channel")
      ->option_text("FILE.svg");
  verb_->add_flag("--force", force_, "Replace the --plot file if it exists");
  verb_->add_option("A", a_, "The reference signal")->required();
  verb_->add_option("B", b_, "The signal checked against it")->required();
}

int CompareVerb::run() const {
  try {
    return compare();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return kFault;
  }
}

int CompareVerb::compare() const {
  std::optional<std::uint64_t> channels;
  if (channels_ > 0) channels = channels_;
  if (a_ == "-" && b_ == "-") {
    throw std::runtime_error("A and B are both standard input; at most one can be");
  }
  // Standard input has no extension: --channels says it is raw, else it is read as the other is.
  const auto kindOf = [&](const std::string& path, const std::string& other) {
    if (path == "-" && inputFormat_.empty() && channels) return SignalFileKind::Raw;
    return inputKindFor(vectors::splitVariable(path == "-" ? other : path).path, inputFormat_);
  };
  const SignalFileKind kindA = kindOf(a_, b_);
  const SignalFileKind kindB = kindOf(b_, a_);
  const bool rawA = kindA == SignalFileKind::Raw;
  const bool rawB = kindB == SignalFileKind::Raw;
  if (channels && !rawA && !rawB) {
    throw std::runtime_error("--channels is for raw inputs; " + a_ + " and " + b_ +
                             " say their own channel counts");
  }
  // The plot's file is resolved before the signals are opened, so that a
  // folder that is not there is said at once; an existing one needs --force,
  // and without it is never replaced, even if it appears meanwhile. Neither
  // signal may be it, by any name.
  std::optional<files::OutputTarget> plotTarget;
  if (!plot_.empty()) {
    plotTarget = files::resolveOutput(plot_, false, "the plot");
    files::refuseSharedFiles({files::readFile("signal A", vectors::splitVariable(a_).path),
                              files::readFile("signal B", vectors::splitVariable(b_).path),
                              files::writtenFile("the plot", *plotTarget)});
    if (plotTarget->exists && !force_) {
      throw std::runtime_error(plot_ + " exists; give --force to replace it");
    }
  }
  // A raw file without --channels takes the other file's count.
  OpenedSignal a, b;
  if (rawA && !channels && !rawB) {
    b = openSignal(b_, kindB, std::nullopt, inputFormat_);
    a = openSignal(a_, kindA, b.reader->layout().channels, inputFormat_);
  } else {
    a = openSignal(a_, kindA, channels, inputFormat_);
    b = openSignal(b_, kindB, channels.value_or(a.reader->layout().channels), inputFormat_);
  }

  const std::optional<int> rate = a.reader->layout().sampleRate
                                      ? a.reader->layout().sampleRate
                                      : b.reader->layout().sampleRate;
  const ComparedFiles files{a_, b_, rate, maxUlps_};

  SignalComparison comparison(shapeOf(a), shapeOf(b), anyNan_);
  if (!plot_.empty()) comparison.keepTimeline(kPlotBins);
  while (comparison.comparable()) {
    const std::uint64_t fromA = readBlock(a, kBlockFrames);
    const std::uint64_t fromB = readBlock(b, kBlockFrames);
    comparison.compare(std::min(fromA, fromB), a.block, b.block);
    if (fromA < kBlockFrames || fromB < kBlockFrames) break;
  }
  readToEnd(a);
  readToEnd(b);
  const ComparisonResult result = comparison.finish(a.frames, b.frames);

  if (!plot_.empty() && comparison.timeline()) {
    files::StagedFiles staged;
    writeDifferencePlot(*staged.stage(*plotTarget, force_), result, *comparison.timeline(), files);
    staged.commit();
  } else if (!plot_.empty()) {
    std::cerr << "no plot: the channels do not match, so no value was compared\n";
  }
  std::cout << (json_ ? comparisonJson(result, files) : comparisonText(result, files));
  return result.within(maxUlps_) ? 0 : kDifferent;
}

}  // namespace sfilter::cli
