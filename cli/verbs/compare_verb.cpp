#include "cli/verbs/compare_verb.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/verbs/count_option.h"
#include "cli/verbs/signal_input_options.h"
#include "engine/analysis/comparison_report.h"
#include "cli/compare/difference_plot.h"
#include "engine/analysis/double_reference.h"
#include "engine/analysis/signal_comparison.h"
#include "npy/npy.h"
#include "cli/formats/signal_formats.h"
#include "cli/formats/whole_signal.h"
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
constexpr std::uint64_t kLagWindow = 65536;  // frames a lag is found over
constexpr std::uint64_t kDefaultMaxLag = 64;
constexpr std::uint64_t kMostLag = 1000000;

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

Integer signals (int16 or int32 samples, both sides) are compared in LSBs,
|a - b| as integers, in place of ulps; a binary32 signal against an integer
one is a fault.

Beside the distances: the SNR of B against A, 10 log10(sum a^2 / sum (a-b)^2)
in binary64 per channel and overall (a complex sample's parts both count; a
NaN or infinity that differs makes it undefined; identical signals give
+inf); the largest absolute and relative errors and where they are; the
first --differences values that differ; the first difference of each channel
and the largest one; runs of consecutive differing frames (any channel; the
first 100 kept, all counted); sign flips and NaN or infinity mismatches apart.
--skip leaves a device's warm-up out; --lag finds the delay of B against A
(the most bit-equal values over the first 65536 frames, ties to the smallest)
and compares with it applied; --block N tells whether the differences start
at multiples of N, the mark of a state not carried from block to block.
--reference-double filters --input with the coefficient options in binary64
(a plain direct-form I, a yardstick, not sfilter's arithmetic), or
--reference reads a float64 NPY reference, and says which of A and B is the
more accurate.

Exit status: 0 when every criterion given passes: --max-ulp (no value more
than K apart, no NaN against a number; the one criterion when no other is
given), --abs E --rel R (|b - a| <= E + R |a| for every value), --min-snr DB
(every channel and overall), and the same shape; 1 when one fails (the report
says which); 2 on a fault (a file that cannot be read, a usage error).

Examples:
  sfilter compare reference.wav device.wav
  sfilter compare --channels 4 reference.raw device.raw
  sfilter compare --max-ulp 2 --json reference.npy device.npy
  sfilter compare --plot differences.svg reference.wav device.wav
  sfilter compare --abs 1e-6 --rel 1e-5 --min-snr 120 reference.npy device.npy
  sfilter compare --skip 100 --lag auto --block 256 reference.npy device.npy
  device-capture | sfilter compare --channels 2 reference.raw -)";

struct OpenedSignal {
  std::unique_ptr<SignalReader> reader;
  std::string name;
  std::vector<float> block;
  std::uint64_t frames = 0;  // read so far
  std::vector<float> head;   // frames read ahead (to find a lag), handed out first
  std::size_t headUsed = 0;  // values of `head` handed out
};

// Raw files take --channels, or else the other file's channel count.
// "x.mat:name" reads the variable (or C array) `name` of x.mat; `choice`
// is --input-format. NPY int16/int32 arrays are read as the integers they
// hold, so that two fixed-point outputs are compared in LSBs; audio is read
// as binary32.
OpenedSignal openSignal(const std::string& path, SignalFileKind which,
                        std::optional<std::uint64_t> channels, const std::string& choice) {
  OpenedSignal signal;
  signal.name = path;
  signal.reader = openSignalFile(path, which, channels, choice, kIntegerArrays);
  return signal;
}

// Up to `frames` frames; fewer only at the end of the signal.
std::uint64_t readBlock(OpenedSignal& signal, std::uint64_t frames) {
  const std::uint64_t width = signal.reader->layout().floatsPerFrame();
  signal.block.resize(frames * width);
  std::uint64_t got = 0;
  const std::uint64_t ahead = std::min<std::uint64_t>(frames, (signal.head.size() - signal.headUsed) / std::max<std::uint64_t>(width, 1));
  if (ahead > 0) {
    std::copy_n(signal.head.begin() + static_cast<std::ptrdiff_t>(signal.headUsed), ahead * width,
                signal.block.begin());
    signal.headUsed += ahead * width;
    got = ahead;
    signal.frames -= ahead;  // counted when read ahead
  }
  while (got < frames) {
    const std::uint64_t n =
        signal.reader->read(frames - got, std::span(signal.block).subspan(got * width));
    if (n == 0) break;
    got += n;
  }
  signal.frames += got;
  return got;
}

// Reads `frames` frames ahead into the signal's head (fewer at its end).
void readAhead(OpenedSignal& signal, std::uint64_t frames) {
  const std::uint64_t got = readBlock(signal, frames);
  signal.head.assign(signal.block.begin(),
                     signal.block.begin() + static_cast<std::ptrdiff_t>(got * signal.reader->layout().floatsPerFrame()));
  signal.headUsed = 0;
}

// `frames` frames read and dropped (fewer at the end).
void dropFrames(OpenedSignal& signal, std::uint64_t frames) {
  while (frames > 0) {
    const std::uint64_t got = readBlock(signal, std::min(frames, kBlockFrames));
    if (got == 0) break;
    frames -= got;
  }
}

// The binary64 reference, a block of A's frames at a time: the input
// filtered here in binary64, or a float64 NPY file.
class ReferenceSource {
 public:
  virtual ~ReferenceSource() = default;
  virtual std::span<const double> next(std::uint64_t frames) = 0;
};

class FilteredReference : public ReferenceSource {
 public:
  FilteredReference(OpenedSignal input, const std::vector<Section>& sections)
      : input_(std::move(input)), filter_(sections, input_.reader->layout().channels) {}
  std::span<const double> next(std::uint64_t frames) override {
    const std::uint64_t got = readBlock(input_, frames);
    if (got < frames) {
      throw std::runtime_error("the reference input " + input_.name + " ends at frame " +
                               std::to_string(input_.frames) + ", before the signals compared");
    }
    out_.resize(input_.block.size());
    filter_.filter(got, input_.block, out_);
    return out_;
  }

 private:
  OpenedSignal input_;
  DoubleReference filter_;
  std::vector<double> out_;
};

class FileReference : public ReferenceSource {
 public:
  FileReference(const std::string& path, std::uint64_t channels) : path_(path), width_(channels) {
    npy::Array array = npy::readFile(path);
    const npy::Header& h = array.header;
    const bool oneChannel = h.shape.size() == 1 && channels == 1;
    if (h.dtype != npy::DType::Float64 || h.fortranOrder ||
        !(oneChannel || (h.shape.size() == 2 && h.shape[1] == channels))) {
      throw std::runtime_error("the reference " + path + " holds a " +
                               std::string(npy::dtypeName(h.dtype)) + " array of " +
                               std::to_string(h.shape.size()) +
                               " dimensions; it needs float64 (frames, " + std::to_string(channels) +
                               ") in C order, one column per channel of A");
    }
    values_.resize(h.elementCount);
    std::memcpy(values_.data(), array.data.data(), h.elementCount * sizeof(double));
  }
  std::span<const double> next(std::uint64_t frames) override {
    if (at_ + frames * width_ > values_.size()) {
      throw std::runtime_error("the reference " + path_ + " has " +
                               std::to_string(values_.size() / width_) +
                               " frames, fewer than the signals compared");
    }
    const std::span<const double> block = std::span(values_).subspan(at_, frames * width_);
    at_ += frames * width_;
    return block;
  }

 private:
  std::string path_;
  std::uint64_t width_;
  std::vector<double> values_;
  std::size_t at_ = 0;
};

// --lag's value: "auto" or the largest |lag| to try.
std::uint64_t largestLag(const std::string& text) {
  if (text == "auto") return kDefaultMaxLag;
  std::size_t used = 0;
  std::uint64_t lag = 0;
  try {
    lag = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text[0] == '-' || lag > kMostLag) {
    throw std::runtime_error("--lag takes 'auto' or a largest lag from 0 to " +
                             std::to_string(kMostLag) + " frames, not '" + text + "'");
  }
  return lag;
}

void readToEnd(OpenedSignal& signal) {
  while (readBlock(signal, kBlockFrames) > 0) {
  }
}

SignalShape shapeOf(const OpenedSignal& signal) {
  const SignalLayout& layout = signal.reader->layout();
  return {0, layout.channels, layout.complex, layout.sample != SampleType::Binary32};
}

}  // namespace

CompareVerb::CompareVerb(CLI::App& program)
    : verb_(program.add_subcommand("compare", "Compare two signals bit for bit")) {
  verb_->footer(kExplanation);
  addInputFormatOption(*verb_, inputFormat_);
  addRawChannelsOption(*verb_, channels_, "Channels of a raw input (default: the other's)");
  // No two binary32 values are 2^32 ulps apart: a larger K means nothing more.
  maxUlpOption_ =
      verb_->add_option("--max-ulp", maxUlps_, "Pass when no two values are more than K ulps (LSBs) apart")
          ->option_text("K")
          ->check(countFrom(0, std::numeric_limits<std::uint32_t>::max()));
  verb_->add_option("--abs", absolute_, "Pass where |b - a| <= E + R |a| for every value")
      ->option_text("E")
      ->check(CLI::NonNegativeNumber);
  verb_->add_option("--rel", relative_, "The R of --abs (default 0; --abs defaults to 0)")
      ->option_text("R")
      ->check(CLI::NonNegativeNumber);
  verb_->add_option("--min-snr", minSnr_, "Pass when the SNR of B against A is at least DB dB")
      ->option_text("DB");
  verb_->add_option("--differences", differences_, "List the first N differing values (default 10)")
      ->option_text("N")
      ->check(countFrom(0, 1000000));
  verb_->add_option("--skip", skip_, "Leave the first N frames of A out (a device's warm-up)")
      ->option_text("N")
      ->check(countFrom(0, std::numeric_limits<std::int64_t>::max()));
  verb_->add_option("--lag", lag_, "Find B's lag, |lag| <= K (auto: 64), and apply it")
      ->option_text("auto|K");
  verb_->add_option("--block", block_, "Tell whether the differences start at multiples of N")
      ->option_text("N")
      ->check(countFrom(1, std::numeric_limits<std::uint32_t>::max()));
  verb_->add_flag("--reference-double", referenceDouble_,
                  "Filter --input in binary64 and say which of A and B is the more accurate");
  verb_->add_option("--input", referenceInput_, "The signal A and B were filtered from")
      ->option_text("FILE");
  coefficients_.addTo(*verb_, {"Numerator coefficients from a text or NPY file",
                               "Denominator coefficients a[0], a[1], ... (default: 1)",
                               "Denominator coefficients from a text or NPY file"});
  verb_->add_option("--reference", referenceFile_, "A float64 NPY reference (frames x channels)")
      ->option_text("R.npy");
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
  const SignalFileKind kindA = signalKindOf(a_, b_, inputFormat_, channels);
  const SignalFileKind kindB = signalKindOf(b_, a_, inputFormat_, channels);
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
  ComparedFiles files;
  files.a = a_;
  files.b = b_;
  files.sampleRate = rate;
  const bool tolerance = absolute_ || relative_;
  if (!maxUlpOption_->count() && (tolerance || minSnr_)) files.criteria.maxUlps.reset();
  if (maxUlpOption_->count()) files.criteria.maxUlps = maxUlps_;
  files.criteria.minSnr = minSnr_;
  files.criteria.tolerance = tolerance;
  files.differencesShown = differences_;

  const SignalShape shapeA = shapeOf(a), shapeB = shapeOf(b);
  refuseMixedSampleTypes(shapeA, a_, shapeB, b_);
  ComparisonOptions options;
  options.anyNan = anyNan_;
  options.differencesKept = differences_;
  options.blockFrames = block_;
  if (tolerance) options.tolerance = Tolerance{absolute_.value_or(0), relative_.value_or(0)};
  options.skipped = skip_;

  std::optional<LagSearch> lagSearch;
  if (!lag_.empty()) {
    const std::uint64_t maxLag = largestLag(lag_);
    if (comparableShapes(shapeA, shapeB)) {
      readAhead(a, skip_ + kLagWindow);
      readAhead(b, skip_ + kLagWindow + maxLag);
      const std::uint64_t width = a.reader->layout().floatsPerFrame();
      const std::size_t from = std::min<std::size_t>(a.head.size(), skip_ * width);
      lagSearch = findLag(std::span(a.head).subspan(from), skip_, b.head, width, maxLag);
      options.lag = lagSearch->lag;
    }
  }

  const bool referenceGiven = referenceDouble_ || !referenceFile_.empty();
  if (referenceDouble_ && !referenceFile_.empty()) {
    throw std::runtime_error("--reference-double and --reference both give the reference; give one");
  }
  if (referenceDouble_ && referenceInput_.empty()) {
    throw std::runtime_error("--reference-double filters the signal --input names; give --input");
  }
  if (!referenceDouble_ && (!referenceInput_.empty() || !coefficients_.files().empty() ||
                            coefficients_.b()->count() || coefficients_.sos()->count())) {
    throw std::runtime_error("--input and the coefficient options are for --reference-double");
  }
  std::unique_ptr<ReferenceSource> reference;
  if (referenceGiven && shapeA.complex) {
    throw std::runtime_error(a_ + " is complex; the binary64 reference is for real signals");
  }
  if (referenceDouble_) {
    if (!coefficients_.b()->count() && !coefficients_.bFile()->count() && !coefficients_.cascadeGiven()) {
      throw noCoefficientsGiven();
    }
    OpenedSignal input =
        openSignal(referenceInput_, signalKindOf(referenceInput_, inputFormat_),
                   shapeA.channels, inputFormat_);
    if (input.reader->layout().channels != shapeA.channels || input.reader->layout().complex) {
      throw std::runtime_error("the reference input " + referenceInput_ + " has " +
                               std::to_string(input.reader->layout().channels) +
                               (input.reader->layout().complex ? " complex" : "") + " channels; " +
                               a_ + " has " + std::to_string(shapeA.channels) + " real ones");
    }
    reference = std::make_unique<FilteredReference>(std::move(input), coefficients_.sections());
  } else if (!referenceFile_.empty()) {
    reference = std::make_unique<FileReference>(referenceFile_, shapeA.channels);
  }
  options.reference = reference != nullptr;

  SignalComparison comparison(shapeA, shapeB, options);
  if (!plot_.empty()) comparison.keepTimeline(kPlotBins);
  if (comparison.comparable()) {
    const Alignment alignment = alignmentOf(options.skipped, options.lag);
    dropFrames(a, alignment.dropA);
    dropFrames(b, alignment.dropB);
    // The reference runs through the frames left out too: its recursion needs them.
    if (reference && alignment.dropA > 0) {
      for (std::uint64_t left = alignment.dropA; left > 0;) {
        const std::uint64_t n = std::min(left, kBlockFrames);
        reference->next(n);
        left -= n;
      }
    }
  }
  while (comparison.comparable()) {
    const std::uint64_t fromA = readBlock(a, kBlockFrames);
    const std::uint64_t fromB = readBlock(b, kBlockFrames);
    const std::uint64_t frames = std::min(fromA, fromB);
    const std::span<const double> expected = reference ? reference->next(frames) : std::span<const double>{};
    comparison.compare(frames, a.block, b.block, expected);
    if (fromA < kBlockFrames || fromB < kBlockFrames) break;
  }
  readToEnd(a);
  readToEnd(b);
  ComparisonResult result = comparison.finish(a.frames, b.frames);
  result.lagSearch = lagSearch;

  if (!plot_.empty() && comparison.timeline()) {
    files::StagedFiles staged;
    writeDifferencePlot(*staged.stage(*plotTarget, force_), result, *comparison.timeline(), files);
    staged.commit();
  } else if (!plot_.empty()) {
    std::cerr << "no plot: the channels do not match, so no value was compared\n";
  }
  std::cout << (json_ ? comparisonJson(result, files) : comparisonText(result, files));
  return failedCriteria(result, files.criteria).empty() ? 0 : kDifferent;
}

}  // namespace sfilter::cli
