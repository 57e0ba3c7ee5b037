#include "cli/verbs/filter_verb.h"

#include <bit>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "cli/job/filter_job.h"
#include "engine/analysis/filter_warnings.h"
#include "cli/verbs/count_option.h"
#include "cli/verbs/plugin_option.h"
#include "cli/verbs/signal_input_options.h"
#include "cli/job/progress_line.h"
#include "cli/formats/signal_formats.h"
#include "numerics/profiles/profile_traits.h"

namespace sfilter::cli {
namespace {

constexpr std::uint64_t kMostCount = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMostThreads = 1024;

constexpr const char* kExplanation =
    R"(Filters INPUT into OUTPUT through the plug-in, a block of frames at a time:
for each block, one plug-in call per group of channels, taking b, a, the block
and the histories and positions the group's previous call returned, as a host
makes the calls. The output is bit for bit that of one call over the whole
file, whatever --block and --threads are, and memory use does not grow with
the file's length.

Down each channel, in binary32 arithmetic ('sfilter call --help' gives the
exact order of operations):
  y[n] = s * (b[0]x[n] + ... + b[nb-1]x[n-nb+1]
              - a[1]y[n-1] - ... - a[na-1]y[n-na+1])
where s is 1/a[0] rounded once to binary32, multiplied into each finished
sum, and skipped when a[0] is exactly 1.

Coefficients:
  --b 0.2,0.4,0.2 --a 1,-0.3,0.1  numbers separated by commas (or spaces, if
                                  quoted); each is rounded once to the nearest
                                  binary32 (1e-46, below the smallest
                                  subnormal, to 0; 1e39, beyond the largest
                                  finite value, is refused). --a defaults to 1
                                  (no feedback).
  --b 1+2j,-0.5j,3-1e-3j          complex values; one makes the list complex
  --b 0x1.99999ap-3,0x3e4ccccd    hexadecimal floating-point (rounded once, like
                                  decimals) and bit patterns: 0x and exactly 8
                                  hex digits, the binary32 encoding itself
  --b-file FILE, --a-file FILE    a text file of such numbers (commas, spaces,
                                  newlines; '#' starts a comment), or an NPY
                                  vector of float32, float64, complex64 or
                                  complex128, 64-bit values rounded to the
                                  nearest binary32, or a test-vector file
                                  (below: .hex .mem .h .csv .mat, or a .txt
                                  with a pattern header) holding one column
                                  or row; FILE:NAME picks a .mat variable or
                                  C array, else b (a) among several
  --sos "b0,b1,b2,a0,a1,a2;..."   a cascade of second-order sections, six
                                  numbers each, separated by ';': each section
                                  is one plug-in call per block, in order, each
                                  one's output the next one's input
  --sos-file FILE                 sections from a text file (one per line, or
                                  separated by ';') or an NPY array of shape
                                  (sections, 6), as scipy.signal's sos, or
                                  rows of six in a test-vector file
  The summary line says when rounding to binary32 changed a value (0.1 is
  not a binary32 value; 0.5 is). --strict refuses such coefficients, and
  input samples that binary32 would round, naming the first.

Formats, told by the extension or named with --input-format / --format:
  .npy        NPY of any real or complex dtype: float32 and complex64 as
              they are, others rounded to binary32 as NumPy's astype does
              (integers never scaled). 1-d (frames,) is one channel, 2-d
              (frames, channels) one column per channel, or with
              --time-axis 1, (channels, frames) one row per channel.
              Written 2-d, in the input's axes.
  .raw .f32   headerless little-endian float32, frame after frame; an input
              needs --channels
  .hex .mem   hex text ($readmemh): one frame a line, a word per channel
              (binary32 bit patterns; --input-format hex:int16 or
              hex:int32 for integers), re:im for complex, // comments
  .txt        a test pattern file: W, H or D, the count, one bit pattern a
              line after its "// 0.020000" comment; one channel
  .h          a C array: uint32_t bit patterns (as written), float
              literals (rounded once), int16_t, int32_t; [frames] or
              [frames][channels]; FILE.h:NAME picks one of several
  .csv        one column per channel, header row optional; decimals read
              exactly and rounded once, written shortest so they read back
              bit for bit (nan:0x7fc00001 for a NaN with a payload);
              csv:int16 or csv:int32 for integers
  .mat        MAT v5: a single, double (rounded), int16 or int32 matrix,
              complex single too, frames down the rows (--time-axis 1:
              across); FILE.mat:NAME picks the variable, written named
              after the file. Integer files give integer signals
  audio       read with libsndfile: WAV, FLAC, AIFF, CAF, OGG and the rest it
              knows, one channel per column; integer samples are scaled to
              [-1, 1). Written as .wav .w64 .rf64 .aif .aiff .caf .au .flac
              .ogg (--format wav, wavex, w64, rf64, aiff, caf, au, flac, ogg),
              with --subtype float, double, pcm8, pcm16, pcm24, pcm32, ulaw,
              alaw, vorbis or opus, as the format allows; by default float
              (the filter's binary32 output, whatever the input's subtype),
              or where the format does not hold it the first of pcm24,
              pcm16, pcm8, vorbis, opus that it does (the summary says so).
              Integer subtypes store the nearest step, and the summary
              counts the samples stored as another value. A WAV file
              holds at most 4 GB: write longer ones as .rf64 or .w64.
              The input's strings (title, comment, ...) and channel map go
              with it where the output's format holds them; a .wav output
              of an input with a channel map is written as wavex.
              --rate is for inputs without a rate (raw, NPY): filtering
              does not resample, so another rate for an audio input is
              refused.
Filtered audio can exceed full scale. float and double keep every value as
computed; the other subtypes hold only [-1, 1], so samples beyond are clipped
(never wrapped; NaN becomes 0) and the summary says how many; with --on-clip
error, a sample that would be clipped is an error instead, and nothing is
written. A complex signal or complex coefficients make the output complex,
which NPY, hex text (re:im) and .mat hold.

Warnings (on stderr; they never change the output): a coefficient that is not
finite, a[0] = 0 (every output infinite or NaN), and a filter whose binary32
coefficients put a pole on or outside the unit circle (found in double
precision; its outputs may grow without bound). The summary counts outputs
that are not finite. With --on-unstable error these are errors instead, found
before the input is opened: the run exits 1 and writes nothing. A
high-order filter is best given as second-order sections (--sos, --sos-file,
from scipy.signal.butter(..., output='sos'), say): rounding its (b, a) to
binary32 can move poles outside the unit circle that sections keep inside.

State and resuming:
  The filter's state is its memory: the last nb inputs and na-1 outputs of
  every section and channel and the history rows the next ones go to.
  --state-out FILE saves the final state in FILE, with the coefficients,
  channel count and signal complexity it belongs to; --resume FILE starts
  from the state saved in FILE instead of from rest (zero histories). A
  state file is read only with --resume, and --state-out refuses to replace
  an existing file without --force: running a part's command twice by
  mistake stops with a message instead of filtering from the wrong state.
  Filtering a recording in parts, each part resuming from the state the
  part before saved, gives bit for bit the output of one run over the whole
  recording. A state saved for other coefficients, another channel count or
  another complexity is refused. It does not depend on --threads or --block.
  The Python package reads and writes the same file (sfilter.State).

Zero phase: --zero-phase filters forward, then the result backward, and keeps
the middle: no phase shift, the magnitude response squared, bit for bit what
Python's sfilter.filtfilt(b, a, x, axis=0) or, for --sos, sosfiltfilt(sos, x,
axis=0) computes on the same float32 samples (docs/python.md gives the exact
sequence of binary32 steps). The signal is first extended at each end by
--padlen frames, as --padtype says: odd (the default: frame k beyond an end is
2 * the end sample - the sample k inside it), even (the sample k inside),
constant (the end sample) or none (no extension). --padlen defaults to
3 * max(nb, na), or for --sos to 3 * (2 * sections + 1 - min(sections whose
b2 is 0, sections whose a2 is 0)), as SciPy counts it. Each pass starts from
the filter's steady state for its first sample. The signal must be longer
than the padding. The input is read once, front to back (standard input
too); the backward pass needs the whole forward output, which goes to a
hidden temporary file beside OUTPUT (in the working folder for standard
output), as large as the output in binary32 plus the padding, removed at the
end or by a signal. Memory holds blocks and the two ends only. --resume and
--state-out are refused: a zero-phase run has no state to carry.

Safety: OUTPUT and the state file are written under temporary names in their
folders, synced to the disk, and renamed into place together at the end; a
failure or a signal (Ctrl-C, SIGTERM, SIGHUP) leaves both as they were and
removes the temporaries. An existing OUTPUT or --state-out file is replaced
only with --force;
without it, two runs racing for one OUTPUT cannot both write it. A symbolic
link is followed: the file it points to is replaced, the link kept. Neither
may be the same file as INPUT or as each other.

Streams: '-' as INPUT is standard input, as OUTPUT standard output. An
existing FIFO, character device or socket as OUTPUT is written straight
through, never replaced. A stream takes raw and au, flac and ogg audio; NPY
when the input's length is known ahead; not wav, w64, rf64, aiff or caf,
whose headers are completed at the end.

Progress: on a terminal, a line on stderr with the percentage done, frames per
second and time left; at the end, one summary line (frames, channels, time,
speed, clipped samples, outputs not finite). --quiet shows neither, but still
warns, and still says how many samples were clipped and how many outputs are
not finite.

Examples:
  sfilter filter --b 0.2,0.4,0.2 --a 1,-0.3,0.1 in.wav out.wav
  sfilter filter --b-file b.txt --a-file a.txt --subtype pcm24 in.flac out.flac
  sfilter filter --sos "1,2,1,1,-1.6,0.7;1,2,1,1,-1.8,0.85" in.wav out.wav
  sfilter filter --b 0.5,0.5 --state-out 1.state part1.wav out1.wav
  sfilter filter --b 0.5,0.5 --resume 1.state --state-out 2.state part2.wav out2.wav
  sfilter filter --b 1,1j --input-format raw --channels 2 x.f32 y.npy
  sfilter filter --b 0.5,0.5 --threads 8 --block 16384 long.wav filtered.wav

Kernel profiles: --profile NAME filters through a bit-exact model of an
embedded DSP library's biquad cascade in place of the plug-in
(docs/profiles.md; the names: cmsis-df1-f32, cmsis-df1-f32-neon,
cmsis-df1-f32-helium, cmsis-df2t-f32, ti-biquad-f32, esp-biquad-f32,
ti-iir-f32, cmsis-df1-q15, cmsis-df1-q15-mve, cmsis-df1-q31,
cmsis-df1-fast-q31). The coefficients are --sos sections (or --b/--a of
at most three each), first rounded to binary32 as every coefficient here
is, then converted to the profile's layout (fixed point: rounded to
nearest, with --post-shift N, or the smallest post-shift that holds them
when it is not given); or --encoded gives the profile's own layout, stage
after stage: binary32 values, or for fixed point integers in decimal or 0x
hex. q15 profiles take int16 samples, q31 ones int32 (NPY
int16/int32, PCM 16/32-bit audio, raw with --raw-type i16/i32), never
scaled, and write the same type in the same kind of file; binary32 profiles
take binary32 samples (audio read as above, integer PCM scaled). A state file of a profile names it; it continues
only that profile with the same coefficients and post-shift. Profiles that
work in groups of four samples (cmsis-df1-f32-neon, -helium) get blocks of
multiples of four but the last, and cmsis-df1-q15-mve blocks of four or
more: the output is still one call's over the whole file.

Exit status: 0 on success; 1 on a failure (a faulty file or coefficient file,
a refused state, a refused call, a filter refused by --on-unstable error); 2
on a usage error; 128 + the signal's number when a signal ends the run (130
for Ctrl-C).)";

std::string notFinite(std::uint64_t outputs) {
  return std::to_string(outputs) + (outputs == 1 ? " output" : " outputs") +
         " not finite (infinite or NaN)";
}

std::string quantised(const FilterOutcome& outcome) {
  return std::to_string(outcome.quantisedSamples) +
         (outcome.quantisedSamples == 1 ? " sample" : " samples") + " quantised to " +
         outcome.quantisedTo + " (their stored values differ from the binary32 output)";
}

std::string summaryOf(const FilterOutcome& outcome, const FilterJob& job) {
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(3);
  line << "filtered " << outcome.frames << " frames x " << outcome.channels
       << (outcome.channels == 1 ? " channel" : " channels");
  if (outcome.resumed) line << " (resumed after " << outcome.framesBefore << ")";
  if (job.zeroPhase) line << " forward and backward";
  line << " in " << outcome.seconds << " s";
  line.precision(2);
  if (outcome.seconds > 0)
    line << " (" << outcome.frames / outcome.seconds / 1e6 << " M frames/s";
  else
    line << " (";
  line << ", " << outcome.channelGroups << (outcome.channelGroups == 1 ? " thread" : " threads")
       << ") into " << job.output.string() << " (" << outcome.outputDescription << ")";
  if (outcome.quantisedSamples > 0) line << "; " << quantised(outcome);
  if (outcome.approximated) {
    line << "; " << outcome.quantisedTo << " stores approximations of the binary32 output "
         << "(not counted)";
  }
  if (outcome.clippedSamples > 0) {
    line << "; " << outcome.clippedSamples << " samples clipped to [-1, 1]";
  }
  if (outcome.roundedSamples > 0) {
    line << "; " << outcome.roundedSamples
         << (outcome.roundedSamples == 1 ? " input sample" : " input samples")
         << " rounded to binary32 (" << outcome.firstRoundedSample << ")";
  }
  std::size_t rounded = 0;
  const std::string first = describeFirstRounded(job.sections, rounded);
  if (rounded > 0) {
    line << "; " << rounded << (rounded == 1 ? " coefficient" : " coefficients")
         << " rounded to binary32 (" << first << ")";
  }
  if (outcome.nonFiniteSamples > 0) line << "; " << notFinite(outcome.nonFiniteSamples);
  if (job.profile) {
    line << "; profile " << profiles::traitsOf(job.profile->profile).name;
    if (profiles::traitsOf(job.profile->profile).element != profiles::Element::binary32) {
      line << ", post-shift " << job.profile->postShift;
    }
  }
  if (job.stateOutPath) line << "; state saved to " << job.stateOutPath->string();
  return line.str();
}

}  // namespace

FilterVerb::FilterVerb(CLI::App& program)
    : verb_(
          program.add_subcommand("filter", "Filter a recording (audio, NPY, raw) block by block")),
      threads_(0) {
  verb_->footer(kExplanation);
  coefficients_.addTo(*verb_, {"Numerator coefficients from a text, NPY, hex, C, CSV, .mat or pattern file (FILE:NAME for a .mat variable or C array)",
                               "Denominator coefficients a[0], a[1], ... (default: 1)",
                               "Denominator coefficients from a file, as --b-file"});
  verb_->add_option("--resume", resume_, "Start from the state saved in FILE")
      ->option_text("FILE");
  verb_->add_option("--state-out", stateOut_, "Save the final state in FILE (a new file)")
      ->option_text("FILE");
  // The old read-and-write option, gone: a stray re-run must not resume.
  verb_->add_option("--state", oldState_)->group("");
  verb_->add_flag("--strict", strict_,
                  "Refuse coefficients and samples that rounding to binary32 would change");
  verb_->add_option("--block", block_,
                    "Frames per plug-in call (default: 8 MiB of input frames, the first blocks "
                    "smaller)")
      ->option_text("N")
      ->check(countFrom(1, kMostCount));
  verb_->add_option("--threads", threads_,
                    "Channel groups filtered at once (default: chosen from the work of a block and the "
                    "processors this process may use)")
      ->option_text("N")
      ->check(countFrom(1, kMostThreads));
  addInputFormatOption(*verb_, inputFormat_);
  addRawChannelsOption(*verb_, channels_, "Channels of a raw input");
  verb_->add_option("--time-axis", timeAxis_,
                    "An NPY or .mat input's axis of frames: 0 (default), shape (frames, channels); "
                    "1, shape (channels, frames), kept in an NPY or .mat output")
      ->option_text("0|1")
      ->check(countFrom(0, 1));
  verb_->add_option("--format", format_, "Output format (default: by extension)")
      ->option_text("FORMAT");
  verb_->add_option("--subtype", subtype_,
                    "Audio output sample subtype (default: float, where the format holds it)")
      ->option_text("SUBTYPE");
  verb_->add_option("--rate", rate_, "Sample rate of a raw or NPY input (default: 48000)")
      ->option_text("HZ")
      ->check(countFrom(1, std::numeric_limits<int>::max()));
  verb_->add_flag("--force", force_, "Replace OUTPUT if it exists");
  verb_->add_option("--on-clip", onClip_,
                    "A sample beyond [-1, 1] in a subtype other than float or double: clip "
                    "clips and counts it, error fails instead (default: clip)")
      ->option_text("clip|error")
      ->check(CLI::IsMember({"clip", "error"}));
  verb_->add_option("--on-unstable", onUnstable_,
                    "A filter that cannot stay finite: warn filters it with a warning, error "
                    "refuses it (default: warn)")
      ->option_text("warn|error")
      ->check(CLI::IsMember({"warn", "error"}));
  verb_->add_flag("--zero-phase", zeroPhase_,
                  "Filter forward, then backward: no phase shift (as sfilter.filtfilt, "
                  "sosfiltfilt)");
  padTypeOption_ = verb_->add_option("--padtype", padType_,
                                     "With --zero-phase: how each end is extended: odd, even, "
                                     "constant or none (default: odd)")
                       ->option_text("TYPE")
                       ->check(CLI::IsMember({"odd", "even", "constant", "none"}));
  padLengthOption_ =
      verb_->add_option("--padlen", padLength_,
                        "With --zero-phase: frames added at each end (default: as SciPy counts "
                        "them, below)")
          ->option_text("N")
          ->check(countFrom(0, kMostCount));
  verb_->add_option("--profile", profile_,
                    "Filter through the kernel profile NAME in place of the plug-in (below)")
      ->option_text("NAME");
  postShiftOption_ =
      verb_->add_option("--post-shift", postShift_,
                        "A fixed-point profile's post-shift (default: the smallest that holds "
                        "the coefficients)")
          ->option_text("N")
          ->check(countFrom(0, 31));
  verb_->add_option("--encoded", profileCoefficients_,
                    "A --profile's coefficients in its own layout, stage after stage (in place "
                    "of --b or --sos)")
      ->option_text("LIST");
  verb_->add_option("--raw-type", rawType_, "A raw input's samples: f32 (default), i16 or i32")
      ->option_text("f32|i16|i32")
      ->check(CLI::IsMember({"f32", "i16", "i32"}));
  verb_->add_flag("--quiet", quiet_, "No progress line and no summary (warnings stay)");
  addPluginOption(*verb_, plugin_);
  verb_->add_option("INPUT", input_, "The recording to filter")->required();
  verb_->add_option("OUTPUT", output_, "Where the filtered recording goes")->required();
  verb_->callback([this] {
    const bool listed = coefficients_.b()->count() > 0 || coefficients_.bFile()->count() > 0 ||
                        coefficients_.sos()->count() > 0 || coefficients_.sosFile()->count() > 0;
    if (!profileCoefficients_.empty()) {
      if (profile_.empty()) {
        throw CLI::ValidationError("--encoded", "needs --profile NAME");
      }
      if (listed) {
        throw CLI::ValidationError("--encoded",
                                   "gives the coefficients already: leave out --b, --sos and "
                                   "their files");
      }
    } else if (!listed) {
      throw noCoefficientsGiven();
    }
    if (profile_.empty() && postShiftOption_->count() > 0) {
      throw CLI::ValidationError("--post-shift", "is for a fixed-point --profile");
    }
    if (!profile_.empty() && zeroPhase_) {
      throw CLI::ValidationError("--zero-phase", "runs the plug-in; it takes no --profile");
    }
    if (!zeroPhase_ && (padTypeOption_->count() > 0 || padLengthOption_->count() > 0)) {
      throw CLI::ValidationError(padTypeOption_->count() > 0 ? "--padtype" : "--padlen",
                                 "extends the signal for --zero-phase, which is not given");
    }
    if (!oldState_.empty()) {
      throw CLI::ValidationError(
          "--state", "is no longer taken: give --state-out " + oldState_ +
                         " to save the state, and --resume FILE to go on from a saved one");
    }
  });
}

namespace {

// The profile's own layout from --encoded: binary32 values as
// every coefficient list reads them, or integers of the profile's type.
std::vector<std::int32_t> encodedCoefficients(const profiles::ProfileTraits& traits,
                                              const std::string& text) {
  if (traits.element == profiles::Element::binary32) {
    const CoefficientList list = parseCoefficientText(text);
    if (list.complex) {
      throw std::runtime_error("--encoded: profile \"" + std::string(traits.name) +
                               "\" takes real coefficients");
    }
    std::vector<std::int32_t> words;
    for (const float v : list.real) words.push_back(std::bit_cast<std::int32_t>(v));
    return words;
  }
  std::vector<std::int32_t> words;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    std::size_t used = 0;
    long long value = 0;
    try {
      value = std::stoll(item, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    while (used < item.size() && item[used] == ' ') ++used;
    if (used == 0 || used != item.size() || value < INT32_MIN || value > INT32_MAX) {
      throw std::runtime_error("--encoded: '" + item + "' is not an integer of "
                               "profile \"" + std::string(traits.name) +
                               "\" (decimal or 0x hex, separated by commas)");
    }
    words.push_back(static_cast<std::int32_t>(value));
  }
  return words;
}

// A section as scipy's sos row: at most three b and three a, zeros after.
std::vector<double> sosRows(const std::vector<Section>& sections, const std::string& profile) {
  std::vector<double> rows;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const Section& section = sections[k];
    if (section.b.complex || section.a.complex || section.b.size() > 3 || section.a.size() > 3) {
      throw std::runtime_error("--profile " + profile + " filters biquad sections: section " +
                               std::to_string(k) + " has " + std::to_string(section.b.size()) +
                               " b and " + std::to_string(section.a.size()) + " a coefficients" +
                               (section.b.complex || section.a.complex ? ", complex" : "") +
                               "; expected real, at most three each (give --sos)");
    }
    for (std::size_t i = 0; i < 3; ++i) rows.push_back(i < section.b.size() ? section.b.real[i] : 0.0);
    for (std::size_t i = 0; i < 3; ++i) rows.push_back(i < section.a.size() ? section.a.real[i] : 0.0);
  }
  return rows;
}

}  // namespace

int FilterVerb::run() const {
  FilterJob job;
  if (!profile_.empty()) {
    const profiles::ProfileTraits& traits = profiles::profileNamed(profile_);
    const std::optional<std::int32_t> shift =
        postShiftOption_->count() > 0 ? std::optional(postShift_) : std::nullopt;
    ProfileSetup setup;
    if (!profileCoefficients_.empty()) {
      setup.profile = traits.profile;
      setup.coefficients = encodedCoefficients(traits, profileCoefficients_);
      setup.stages = static_cast<std::uint32_t>(setup.coefficients.size() / traits.coefficientsPerStage);
      if (setup.coefficients.size() % traits.coefficientsPerStage != 0) setup.stages = 0;
      setup.postShift = shift.value_or(0);
      restingProfileState(setup);  // every check of the coefficients
    } else {
      setup = profileSetupOf(traits.profile, sosRows(coefficients_.sections(), profile_), shift);
    }
    job.profile = setup;
  }
  job.rawType = rawType_ == "i16"   ? SampleType::Int16
                : rawType_ == "i32" ? SampleType::Int32
                                    : SampleType::Binary32;
  job.input = input_;
  job.output = output_;
  job.inputFormat = inputFormat_;
  if (channels_ > 0) job.rawChannels = channels_;
  job.outputFormat = format_;
  job.subtype = subtype_;
  if (rate_ > 0) job.sampleRate = rate_;
  if (profileCoefficients_.empty()) job.sections = coefficients_.sections();
  if (strict_) refuseRoundedCoefficients(job.sections);
  job.strictSamples = strict_;
  job.timeAxis = timeAxis_;
  if (block_ > 0) job.blockFrames = block_;
  job.threads = threads_;
  if (!resume_.empty()) job.resumePath = resume_;
  if (!stateOut_.empty()) job.stateOutPath = stateOut_;
  job.force = force_;
  job.showProgress = !quiet_ && ProgressLine::stderrIsTerminal();
  job.clipIsAnError = onClip_ == "error";
  if (zeroPhase_) {
    FilterJob::ZeroPhase zero;
    zero.padType = padType_ == "even"       ? PadType::Even
                   : padType_ == "constant" ? PadType::Constant
                   : padType_ == "none"     ? PadType::None
                                            : PadType::Odd;
    if (padLengthOption_->count() > 0) zero.padLength = padLength_;
    job.zeroPhase = zero;
  }
  job.cascade = coefficients_.cascadeGiven();
  const std::vector<std::string> problems =
      job.profile ? std::vector<std::string>{} : sectionProblems(job.sections);
  if (onUnstable_ == "error" && !problems.empty()) {
    // Refused before anything is opened or written.
    for (const std::string& problem : problems) std::cerr << "error: " << problem << "\n";
    std::cerr << "hint: " << unstableFilterHint(job.sections) << "\n";
    return 1;
  }
  for (const std::string& problem : problems) std::cerr << "warning: " << problem << "\n";

  for (const std::string& file : coefficients_.files()) job.coefficientFiles.push_back(file);

  const zq::Plugin plugin = openPlugin(plugin_);
  const FilterOutcome outcome = runFilterJob(plugin, job);
  if (!quiet_) {
    std::cerr << summaryOf(outcome, job) << "\n";
  } else {
    if (outcome.quantisedSamples > 0) std::cerr << "warning: " << quantised(outcome) << "\n";
    if (outcome.clippedSamples > 0) {
      std::cerr << "warning: " << outcome.clippedSamples << " samples clipped to [-1, 1]\n";
    }
    if (outcome.nonFiniteSamples > 0) {
      std::cerr << "warning: " << notFinite(outcome.nonFiniteSamples) << "\n";
    }
  }
  return 0;
}

}  // namespace sfilter::cli
