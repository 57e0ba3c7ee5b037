#include "cli/verbs/check_blocks_verb.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/formats/signal_formats.h"
#include "cli/formats/whole_signal.h"
#include "cli/verbs/count_option.h"
#include "cli/verbs/plugin_option.h"
#include "cli/verbs/signal_input_options.h"
#include "engine/analysis/signal_comparison.h"
#include "engine/text/coefficient_column.h"
#include "host/filter_call.h"

namespace sfilter::cli {
namespace {

constexpr int kDifferent = 1;
constexpr int kFault = 2;

constexpr const char* kExplanation =
    R"(The two-pass state check. Filters INPUT (any signal file 'sfilter filter'
reads: NPY, raw float32 with --channels, audio as binary32, hex, pattern, C,
CSV, .mat; FILE:NAME for a named variable) with sfilter's own filter, once
whole and once in blocks of each --block N, the histories and positions
carried from block to block, and confirms they agree bit for bit, as they
must.

Given a device's outputs for the same INPUT, --whole W (one run over the whole
signal) and --blocks B (the run in blocks of --device-block N, by default the
first --block), compares W
and B each with sfilter's output and with each other, and names the first
frame where B departs from W, saying whether it is at a block boundary (a
multiple of N): the mark of a state the device does not carry from one block
to the next. The signals are held in memory.

Exit status: 0 when every comparison is identical bit for bit; 1 when one
differs; 2 on a fault (a file that cannot be read, a usage error).

Examples:
  sfilter check-blocks --b 0.2,0.3 --a 1,-0.5 --block 1 --block 256 input.npy
  sfilter check-blocks --b 0.2,0.3 --a 1,-0.5 --block 256 \
      --whole device-whole.npy --blocks device-blocks.npy input.npy)";

struct Signal {
  SignalShape shape;
  std::vector<float> frames;  // frame-major
};

Signal readSignal(const std::string& path, const std::string& format,
                  std::optional<std::uint64_t> channels) {
  WholeSignal whole =
      readWholeSignal(path, signalKindOf(path, format), channels, format);
  const SignalLayout& layout = whole.layout;
  return {{whole.frames, layout.channels, layout.complex, layout.sample != SampleType::Binary32},
          std::move(whole.values)};
}

// sfilter's output for `input`, in calls of `block` frames (0: one call),
// each section's histories and positions carried from call to call.
Signal filtered(const zq::Plugin& plugin, const std::vector<Section>& sections, const Signal& input,
                std::uint64_t block) {
  const std::uint64_t channels = input.shape.channels, frames = input.shape.frames;
  const std::uint64_t inWidth = input.shape.valuesPerFrame();
  std::vector<zq::FilterInputs> calls;
  for (const Section& section : sections) {
    calls.push_back(zq::FilterInputs::atRest(coefficientColumn(section.b), coefficientColumn(section.a), channels));
  }
  Signal output;
  output.shape = {frames, channels, false, false};
  const std::uint64_t step = block == 0 ? std::max<std::uint64_t>(frames, 1) : block;
  for (std::uint64_t start = 0; start < frames; start += step) {
    const std::uint64_t rows = std::min(step, frames - start);
    const std::array<std::uint64_t, 2> dims{rows, channels};
    zq::ArrayPtr signal =
        zq::Array::create(zqSingleClass, input.shape.complex ? zqComplex : zqReal, dims);
    const std::span<float> real = signal->real<float>();
    for (std::uint64_t f = 0; f < rows; ++f) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        const float* value = input.frames.data() + (start + f) * inWidth;
        if (input.shape.complex) {
          real[c * rows + f] = value[2 * c];
          signal->imag<float>()[c * rows + f] = value[2 * c + 1];
        } else {
          real[c * rows + f] = value[c];
        }
      }
    }
    for (zq::FilterInputs& call : calls) {
      call.signal = std::move(signal);
      zq::FilterOutputs out = call.filter(plugin);
      out.carryInto(call);
      signal = std::move(out.signal);
    }
    output.shape.complex = signal->isComplex();
    const std::uint64_t outWidth = output.shape.valuesPerFrame();
    output.frames.resize(frames * outWidth);
    const std::span<const float> outReal = std::as_const(*signal).real<float>();
    for (std::uint64_t f = 0; f < rows; ++f) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        float* value = output.frames.data() + (start + f) * outWidth;
        if (output.shape.complex) {
          value[2 * c] = outReal[c * rows + f];
          value[2 * c + 1] = std::as_const(*signal).imag<float>()[c * rows + f];
        } else {
          value[c] = outReal[c * rows + f];
        }
      }
    }
  }
  return output;
}

ComparisonResult compared(const Signal& a, const Signal& b, std::uint64_t block) {
  ComparisonOptions options;
  options.blockFrames = block;
  options.differencesKept = 1;
  SignalComparison comparison(a.shape, b.shape, options);
  if (comparison.comparable()) {
    const std::uint64_t frames = std::min(a.shape.frames, b.shape.frames);
    comparison.compare(frames, a.frames, b.frames);
  }
  return comparison.finish(a.shape.frames, b.shape.frames);
}

// One line: identical, or where and how the second departs from the first.
std::string verdict(const ComparisonResult& result, std::uint64_t block) {
  std::ostringstream text;
  if (result.identical()) {
    text << "identical bit for bit";
  } else if (!result.comparable()) {
    text << "not comparable: " << result.a.channels << (result.a.complex ? " complex" : "")
         << " channels against " << result.b.channels << (result.b.complex ? " complex" : "");
  } else if (!result.first) {
    text << "the same values, but " << result.a.frames << " frames against " << result.b.frames;
  } else {
    const ValueDifference& d = *result.first;
    text << "departs at frame " << d.frame << ", channel " << d.channel;
    if (block > 0) {
      text << (d.frame % block == 0
                   ? " (at a block boundary: the start of block " + std::to_string(d.frame / block) + ")"
                   : " (" + std::to_string(d.frame % block) + " frames into block " +
                         std::to_string(d.frame / block) + ", not at a boundary)");
    }
    text << "; " << result.differing() << " values differ";
    if (result.blocks && result.blocks->atBoundaries(result.runCount)) {
      text << "; the differences start at block boundaries, as when a state is not carried";
    }
  }
  return text.str();
}

}  // namespace

CheckBlocksVerb::CheckBlocksVerb(CLI::App& program)
    : verb_(program.add_subcommand("check-blocks",
                                   "Check that filtering in blocks gives the whole run's bits")) {
  verb_->footer(kExplanation);
  coefficients_.addTo(*verb_, {"Numerator coefficients from a text or NPY file",
                               "Denominator coefficients a[0], a[1], ... (default: 1)",
                               "Denominator coefficients from a text or NPY file"});
  verb_->add_option("--block", blocks_, "Frames per call of a block-wise run (repeatable)")
      ->option_text("N")
      ->required()
      ->check(countFrom(1, std::numeric_limits<std::uint32_t>::max()));
  verb_->add_option("--whole", whole_, "A device's output for the whole run")->option_text("W");
  verb_->add_option("--blocks", blockwise_, "The device's output in blocks of --device-block")
      ->option_text("B");
  verb_->add_option("--device-block", deviceBlock_, "The device's block (default: the first --block)")
      ->option_text("N")
      ->check(countFrom(1, std::numeric_limits<std::uint32_t>::max()));
  addInputFormatOption(*verb_, inputFormat_);
  addRawChannelsOption(*verb_, channels_, "Channels of raw files");
  addPluginOption(*verb_, plugin_);
  verb_->add_option("INPUT", input_, "The signal filtered")->required();
  verb_->callback([this] {
    if (coefficients_.b()->count() == 0 && coefficients_.bFile()->count() == 0 &&
        !coefficients_.cascadeGiven()) {
      throw noCoefficientsGiven();
    }
  });
}

int CheckBlocksVerb::run() const {
  try {
    return check();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return kFault;
  }
}

int CheckBlocksVerb::check() const {
  const std::vector<Section> sections = coefficients_.sections();
  std::optional<std::uint64_t> channels;
  if (channels_ > 0) channels = channels_;
  const Signal input = readSignal(input_, inputFormat_, channels);
  if (input.shape.integer) {
    throw std::runtime_error(input_ + " holds integer samples; check-blocks filters binary32 signals");
  }
  const zq::Plugin plugin = openPlugin(plugin_);
  const Signal whole = filtered(plugin, sections, input, 0);
  bool agree = true;
  std::cout << "sfilter, " << input.shape.frames << " frames x " << input.shape.channels
            << " channels of " << input_ << ":\n";
  for (const std::uint64_t block : blocks_) {
    const ComparisonResult result = compared(whole, filtered(plugin, sections, input, block), block);
    agree = agree && result.identical();
    std::cout << "  in blocks of " << block << " against whole: " << verdict(result, block) << "\n";
  }
  if (!whole_.empty() || !blockwise_.empty()) {
    const std::uint64_t block = deviceBlock_ > 0 ? deviceBlock_ : blocks_.front();
    std::cout << "device:\n";
    std::optional<Signal> deviceWhole, deviceBlocks;
    if (!whole_.empty()) {
      deviceWhole = readSignal(whole_, inputFormat_, channels.value_or(input.shape.channels));
      refuseMixedSampleTypes(whole.shape, "sfilter's output", deviceWhole->shape, whole_);
      const ComparisonResult result = compared(whole, *deviceWhole, 0);
      agree = agree && result.identical();
      std::cout << "  " << whole_ << " (whole) against sfilter: " << verdict(result, 0) << "\n";
    }
    if (!blockwise_.empty()) {
      deviceBlocks = readSignal(blockwise_, inputFormat_, channels.value_or(input.shape.channels));
      refuseMixedSampleTypes(whole.shape, "sfilter's output", deviceBlocks->shape, blockwise_);
      const ComparisonResult result = compared(whole, *deviceBlocks, block);
      agree = agree && result.identical();
      std::cout << "  " << blockwise_ << " (blocks of " << block
                << ") against sfilter: " << verdict(result, block) << "\n";
    }
    if (deviceWhole && deviceBlocks) {
      const ComparisonResult result = compared(*deviceWhole, *deviceBlocks, block);
      agree = agree && result.identical();
      std::cout << "  " << blockwise_ << " against " << whole_ << ": " << verdict(result, block)
                << "\n";
    }
  }
  return agree ? 0 : kDifferent;
}

}  // namespace sfilter::cli
