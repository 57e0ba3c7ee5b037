#include "cli/verbs/explain_verb.h"

#include <bit>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "cli/formats/signal_formats.h"
#include "cli/formats/whole_signal.h"
#include "cli/verbs/count_option.h"
#include "cli/verbs/signal_input_options.h"
#include "engine/profiles/explain.h"

namespace sfilter::cli {
namespace {

constexpr const char* kExplanation =
    R"text(Finds the filter a device ran. INPUT is the signal the device was fed,
DEVICE_OUTPUT what it produced (NPY, raw float32 with --channels, audio, hex,
pattern, C, CSV, .mat, FILE:NAME for a named variable: read as 'sfilter
filter' reads its input); the coefficients are those the device
was meant to run, from --b/--a, --sos, --sos-file, or in a firmware layout
with --layout.

Every candidate filters the whole INPUT in memory from rest and is compared
with DEVICE_OUTPUT bit for bit (any NaN standing for any other):

  - every kernel profile whose samples are the signal's (the binary32 ones
    for binary32 signals; the q15 ones for int16 samples, the q31 ones for
    int32, at --post-shift or the smallest postShift that holds the
    coefficients), and the default filter of 'sfilter filter' (binary32);
  - each of them with a common mistake: a0 not divided out, the feedback's
    sign flipped, a1 and a2 swapped, and the state reset at every block of
    --block N samples (without --block: 16, 32, ... 4096, and the audio
    frame lengths 80, 160, 240, 320, 441, 480, 882, 960 and 1920 that divide
    the signal's length, each below that length). A mistake that changes
    nothing here (a0 = 1, a1 = a2) is no candidate of its own.

Every candidate that reproduces the output is named: some coincide bit for
bit (the plain C CMSIS df1 and the default filter when a0 is 1; the two q15
builds below postShift 14). When none does, the nearest are named: the one
whose first difference comes latest, and the one whose largest difference
(in ulps; in integer steps for fixed point) is smallest. Then every
candidate's result. --json gives the same facts as one JSON object.

Exit status: 0 when a candidate reproduces the device output, 1 when none
does or on a fault.

Examples:
  sfilter explain --sos "0.2,0.4,0.2,1,-0.6,0.2" input.npy device.npy
  sfilter explain --layout cmsis-df1-f32 --layout-values 0.2,0.4,0.2,0.6,-0.2 input.npy device.npy
  sfilter explain --block 256 --json --b 0.5,0.5 --a 1,-0.25 --channels 2 in.raw out.raw)text";

struct Signal {
  SignalLayout layout;
  std::uint64_t frames = 0;
  std::vector<std::uint32_t> words;  // channel-major
};

// The fixed-point profiles' samples are NPY int16/int32 arrays read as the
// integers they hold.
Signal readSignal(const std::string& path, SignalFileKind kind,
                  std::optional<std::uint64_t> channels, const std::string& choice) {
  const WholeSignal whole = readWholeSignal(path, kind, channels, choice, kIntegerArrays);
  if (whole.layout.complex) {
    throw std::runtime_error(path + " holds complex samples; the profiles filter real signals");
  }
  Signal signal{whole.layout, whole.frames, std::vector<std::uint32_t>(whole.values.size())};
  const std::uint64_t width = signal.layout.floatsPerFrame();
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    for (std::uint64_t c = 0; c < width; ++c) {
      signal.words[c * signal.frames + f] = std::bit_cast<std::uint32_t>(whole.values[f * width + c]);
    }
  }
  return signal;
}

ExplainElement elementOf(SampleType sample) {
  switch (sample) {
    case SampleType::Int16: return ExplainElement::int16;
    case SampleType::Int32: return ExplainElement::int32;
    default: return ExplainElement::binary32;
  }
}

}  // namespace

ExplainVerb::ExplainVerb(CLI::App& program)
    : verb_(program.add_subcommand("explain",
                                   "Find which filter, or which mistake, a device's output shows")) {
  verb_->footer(kExplanation);
  coefficients_.addTo(*verb_, {"Numerator coefficients from a file",
                               "Denominator coefficients (default: 1)",
                               "Denominator coefficients from a file"});
  layout_.addTo(*verb_, coefficients_);
  verb_->add_option("--block", block_, "The device's block length, the state reset at each")
      ->option_text("N")
      ->check(countFrom(1, std::numeric_limits<std::uint32_t>::max()));
  addInputFormatOption(*verb_, inputFormat_);
  addRawChannelsOption(*verb_, channels_, "Channels of raw files");
  verb_->add_flag("--json", json_, "The result as one JSON object on stdout");
  verb_->add_option("INPUT", input_, "The signal the device was fed")->required();
  verb_->add_option("DEVICE_OUTPUT", device_, "What the device produced")->required();
  verb_->callback([this] {
    if (coefficients_.b()->count() == 0 && coefficients_.bFile()->count() == 0 &&
        !coefficients_.cascadeGiven() && !layout_.given()) {
      throw CLI::RequiredError(
          "--b or --b-file (the numerator coefficients), --sos or --sos-file, or --layout");
    }
  });
}

int ExplainVerb::run() const {
  if (input_ == "-" && device_ == "-") {
    throw std::runtime_error("INPUT and DEVICE_OUTPUT are both standard input; at most one can be");
  }
  std::optional<std::uint64_t> channels;
  if (channels_ > 0) channels = channels_;
  const SignalFileKind inputKind = signalKindOf(input_, device_, inputFormat_, channels);
  const SignalFileKind deviceKind = signalKindOf(device_, input_, inputFormat_, channels);
  if (channels && inputKind != SignalFileKind::Raw && deviceKind != SignalFileKind::Raw) {
    throw std::runtime_error("--channels is for raw files; " + input_ + " and " + device_ +
                             " say their own channel counts");
  }

  ExplainRequest request;
  if (layout_.given()) {
    request.sos = layout_.sos();
  } else {
    const std::vector<Section> sections = coefficients_.sections();
    request.sos = sosOfSections(sections);
    if (!coefficients_.cascadeGiven()) {
      request.bLengths = {static_cast<std::uint32_t>(sections[0].b.size())};
      request.aLengths = {static_cast<std::uint32_t>(sections[0].a.size())};
    }
  }
  request.postShift = layout_.postShift();
  if (block_ > 0) request.block = block_;

  const Signal input = readSignal(input_, inputKind, channels, inputFormat_);
  const Signal device =
      readSignal(device_, deviceKind, channels.value_or(input.layout.channels), inputFormat_);
  if (input.layout.channels != device.layout.channels || input.frames != device.frames) {
    throw std::runtime_error(input_ + " holds " + std::to_string(input.frames) + " frames x " +
                             std::to_string(input.layout.channels) + " channels and " + device_ +
                             " " + std::to_string(device.frames) + " x " +
                             std::to_string(device.layout.channels) +
                             "; expected the same shape");
  }
  if (input.layout.sample != device.layout.sample) {
    throw std::runtime_error(input_ + " and " + device_ +
                             " hold different sample types; expected the same");
  }
  request.element = elementOf(input.layout.sample);
  request.frames = input.frames;
  request.channels = input.layout.channels;
  request.x = input.words;
  request.deviceY = device.words;
  const Explanation explanation = explain(request);
  std::cout << (json_ ? explanationJson(explanation) : explanationText(explanation));
  return explanation.matches.empty() ? 1 : 0;
}

}  // namespace sfilter::cli
