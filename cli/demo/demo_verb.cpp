/*
 * Runs the demo verb: it filters one generated signal in two ways and compares the results. The
 * signal is column-major for the single plug-in call and is turned frame-major for the WAV file;
 * the block job reads that file and writes a second one, which is read back for the comparison.
 * Signal, histories and positions must all agree before the figure is drawn, so a mismatch ends
 * the run by exception with no new figure. The check of the three paths comes before the first
 * file is written, and the recording and the figure are staged and then committed as the last
 * step.
 */
#include "cli/demo/demo_verb.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/text/coefficient_list.h"
#include "cli/demo/demo_figure.h"
#include "cli/demo/demo_signal.h"
#include "cli/job/filter_job.h"
#include "cli/demo/magnitude_response.h"
#include "cli/verbs/count_option.h"
#include "cli/verbs/plugin_option.h"
#include "cli/formats/signal_formats.h"
#include "engine/files/input_file.h"
#include "engine/files/output_target.h"
#include "engine/files/shared_files.h"
#include "engine/files/staged_files.h"
#include "host/filter_call.h"
#include "host/zq_array.h"

namespace sfilter::cli {
namespace {

// The help text and the figure's title and labels spell out these numbers, so a change here needs
// the same change there.
constexpr std::uint32_t kChannels = 4;
constexpr std::uint32_t kSamples = 48000;
// Must equal the rate that demoSignal has as its own constant, or the tones in the file would not
// have the frequencies the figure marks.
constexpr int kSampleRate = 48000;
// Used for the printed text and the mark in the figure; the filter itself is fixed by the
// coefficients, so changing this does not move its cut-off.
constexpr double kCutoffHz = 2400.0;
// The stretch of channel 1 the figure shows: 10 to 30 ms.
constexpr std::uint64_t kShownFrom = 480, kShownFrames = 960;

// The help text lists the same three names.
constexpr const char* kRecordingName = "recording.wav";
constexpr const char* kFilteredName = "filtered.wav";
constexpr const char* kFigureName = "filter.svg";

// Copies the values into a new N x 1 real single array; the five coefficients become 5 x 1.
zq::ArrayPtr singleColumn(std::span<const float> values) {
  const std::array<std::uint64_t, 2> dims{values.size(), 1};
  zq::ArrayPtr array = zq::Array::create(zqSingleClass, zqReal, dims);
  std::ranges::copy(values, array->real<float>().begin());
  return array;
}

// Outputs 0-4 of one call over the whole recording, from rest.
zq::FilterOutputs filterWhole(const zq::Plugin& plugin, std::span<const float> columnMajor) {
  zq::FilterInputs call = zq::FilterInputs::atRest(singleColumn(kDemoNumerator),
                                                   singleColumn(kDemoDenominator), kChannels);
  const std::array<std::uint64_t, 2> dims{kSamples, kChannels};
  // 48000 rows by 4 columns is the layout demoSignal already delivers, so one flat copy fills the
  // array without reordering.
  call.signal = zq::Array::create(zqSingleClass, zqReal, dims);
  std::ranges::copy(columnMajor, call.signal->real<float>().begin());
  return call.filter(plugin);
}

// Transposes from channel after channel to frame after frame, the order of samples in a WAV file.
// With 3 frames and 2 channels, frame 1 of channel 1 (both counted from 0) moves from index 1 * 3
// + 1 = 4 to 1 * 2 + 1 = 3. The input must hold exactly frames * channels values.
std::vector<float> frameMajor(std::span<const float> columnMajor, std::uint64_t frames,
                              std::uint64_t channels) {
  std::vector<float> frames_(columnMajor.size());
  for (std::uint64_t c = 0; c < channels; ++c) {
    for (std::uint64_t f = 0; f < frames; ++f)
      frames_[f * channels + c] = columnMajor[c * frames + f];
  }
  return frames_;
}

// Takes interleaved samples, so the frame count is the size divided by the channels: 192000 / 4 =
// 48000. The writer is finished before the commit; an exception from write or finish leaves the
// function with nothing committed.
void writeRecording(const std::filesystem::path& path, std::span<const float> frames) {
  files::StagedFiles staged;
  const OutputPlan plan =
      planOutput(path, "wav", "", kChannels, false, kSampleRate, frames.size() / kChannels, false);
  const auto writer =
      openSignalWriter(plan, staged.stage(files::resolveOutput(path.string(), false, "a demo file"), true));
  writer->write(frames);
  writer->finish();
  staged.commit();
}

std::vector<float> readRecording(const std::filesystem::path& path) {
  const auto reader = openSignalReader(
      SignalFileKind::Audio, std::make_unique<files::InputFile>(path.string()), std::nullopt);
  std::vector<float> frames(std::uint64_t{kSamples} * kChannels);
  // The buffer is sized for the expected recording, so a short read or another channel count
  // throws here instead of showing up later as a difference in the signal.
  if (reader->read(kSamples, frames) != kSamples || reader->layout().channels != kChannels) {
    throw std::runtime_error(path.string() + " does not hold what the demo wrote");
  }
  return frames;
}

// Ranges of different lengths are unequal before any element is compared; otherwise zq::sameBits
// decides for each pair.
bool sameBits(std::span<const float> x, std::span<const float> y) {
  return std::ranges::equal(x, y, zq::sameBits);
}

// What of the blocks' result differs from the one call's; empty if nothing.
std::string differences(const zq::FilterOutputs& whole, std::span<const float> filteredFrames,
                        const FilterState& state) {
  // The demo's job has exactly one section, so its state is at index 0; at() throws if the list is
  // empty.
  const SectionState& blocks = state.sections.at(0);
  std::string differing;
  // Collects the names of differing parts with ", " between them, as in "input history, output
  // position". All five checks run, so one error names everything that differs.
  const auto note = [&](bool same, const char* part) {
    if (!same) differing += (differing.empty() ? "" : ", ") + std::string(part);
  };
  // The one call's output is column-major and the file's samples are interleaved, so one side is
  // reordered before the comparison.
  const auto expected = frameMajor(whole.signal->real<float>(), kSamples, kChannels);
  note(sameBits(expected, filteredFrames), "filtered signal");
  // The histories are compared without reordering: the job's state must hold them in the same
  // element order as the plug-in's arrays.
  note(sameBits(whole.inputHistory->real<float>(), blocks.inputHistory.real), "input history");
  note(sameBits(whole.outputHistory->real<float>(), blocks.outputHistory.real), "output history");
  note(zq::positionOf(*whole.inputPosition) == blocks.inputPosition, "input position");
  note(zq::positionOf(*whole.outputPosition) == blocks.outputPosition, "output position");
  return differing;
}

// Both spans hold channel 1 alone, one value per frame, and need at least 480 + 960 = 1440 values
// for the stretch cut out below.
void drawFigure(const std::filesystem::path& path, std::span<const float> recording,
                std::span<const float> filtered) {
  std::vector<double> frequencies;
  // 961 points in steps of 24000 / 960 = 25 Hz, with both 0 and the Nyquist frequency of 24000 Hz
  // included.
  for (int i = 0; i <= 960; ++i) frequencies.push_back(i * (kSampleRate / 2.0) / 960);
  const std::vector<double> response =
      magnitudeResponseDb(kDemoNumerator, kDemoDenominator, frequencies, kSampleRate);
  // Channel 1's tones (demo_signal.cpp): one passes, one is damped.
  const double pass = 220.0, damped = 7000.0;
  // A span over the single local value makes a list of one frequency, so the result has one
  // element.
  const double dampedDb =
      magnitudeResponseDb(kDemoNumerator, kDemoDenominator, std::span(&damped, 1), kSampleRate)[0];
  std::ostringstream dampedLabel;
  // No decimals: the attenuation is rounded to a whole decibel, which gives "7 kHz tone: -39 dB".
  dampedLabel << std::fixed << std::setprecision(0) << "7 kHz tone: " << dampedDb << " dB";

  DemoFigure figure;
  figure.title = "sfilter demo: 4th-order low-pass, cut-off 2.4 kHz at 48 kHz";
  figure.sampleRate = kSampleRate;
  figure.channelName = "Channel 1, 10-30 ms";
  figure.firstFrame = kShownFrom;
  figure.recorded = recording.subspan(kShownFrom, kShownFrames);
  figure.filtered = filtered.subspan(kShownFrom, kShownFrames);
  // The figure holds spans, not copies: both vectors must stay alive and unchanged until
  // writeDemoFigure returns.
  figure.frequencies = frequencies;
  figure.responseDb = response;
  figure.marks = {{pass, "220 Hz tone"}, {kCutoffHz, "cut-off"}, {damped, dampedLabel.str()}};

  files::StagedFiles staged;
  // writeDemoFigure finishes the file itself, so the commit can follow directly.
  writeDemoFigure(*staged.stage(files::resolveOutput(path.string(), false, "a demo file"), true), figure);
  staged.commit();
}

// "0.5,0.25": values that read back as the same binary32 bits.
std::string commandLineList(const CoefficientList& list) {
  std::string text = describeCoefficients(list);
  // With the spaces gone a shell passes the whole list as one argument of --b or --a.
  std::erase(text, ' ');
  return text;
}

// The steady clock does not jump when the system time is set, so the difference cannot be
// negative.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// CLI11 stores into the members bound below when it parses, so this object must stay at its
// address until then. The subcommand belongs to the program, which must outlive verb_.
DemoVerb::DemoVerb(CLI::App& program)
    : verb_(program.add_subcommand("demo", "Filter a test recording, check it, draw it")) {
  verb_->footer(R"(Makes a test recording, 4 channels of 48,000 frames at 48 kHz (two sine tones,
one below and one above the cut-off, and noise in each), and filters it
through a built-in 4th-order low-pass (float32 b and a of 5 coefficients,
a[0] = 4), twice:
  1. in one plug-in call over the whole recording;
  2. block by block, the way 'sfilter filter' does it (the same code, from
     the recording's WAV file to a WAV file): each call takes the input and
     output histories and positions the previous call returned (out1..out4)
     as its inputs 3..6, starting from zero histories and positions 0.
The blocks joined must equal the one-call result bit for bit: filtered
signal, final histories and final positions. Exits 0 when they do, 1 with an
error when they do not.

Writes to DIR (created if missing; the demo's own files replaced):
  recording.wav  the test recording, 32-bit float
  filtered.wav   the filtered recording, 32-bit float
  filter.svg     a figure: 20 ms of channel 1 before and after the filter,
                 and the filter's magnitude response in dB

It also prints the 'sfilter filter' command that makes filtered.wav from
recording.wav, to try by hand.)");
  addPluginOption(*verb_, plugin_);
  // --block-size: the old name, kept for scripts (help shows only the first).
  verb_->add_option("--block,--block-size", blockSize_, "Frames per block call (default: 4096)")
      ->option_text("N")
      ->check(countFrom(1, std::numeric_limits<std::uint32_t>::max()));
  verb_->add_option("--out", folder_,
                    "Folder for the demo's files; created if missing (default: sfilter-demo)")
      ->option_text("DIR");
}

// Expects the command line to be parsed already, since plug-in, block size and folder come from
// the bound members.
int DemoVerb::run() const {
  // Opened first, so that a plug-in that fails to open leaves no new folder behind.
  const zq::Plugin plugin = openPlugin(plugin_);
  const std::filesystem::path folder(folder_);
  // Creates missing parents too and accepts a folder that already exists.
  std::filesystem::create_directories(folder);
  const std::filesystem::path recordingPath = folder / kRecordingName;
  const std::filesystem::path filteredPath = folder / kFilteredName;
  const std::filesystem::path figurePath = folder / kFigureName;
  // The demo reads only what it wrote itself; its three names, links
  // followed, must still be three files, or one would be written over another.
  files::refuseSharedFiles(
      {files::writtenFile("the recording", files::resolveOutput(recordingPath.string(), false, "a demo file")),
       files::writtenFile("the filtered recording",
                          files::resolveOutput(filteredPath.string(), false, "a demo file")),
       files::writtenFile("the figure", files::resolveOutput(figurePath.string(), false, "a demo file"))});

  const std::vector<float> recording = demoSignal(kSamples, kChannels);
  // This time covers building the input arrays as well as the call, and the blocks' time below
  // covers reading and writing the WAV files. The two do not compare the plug-in's speed alone.
  auto start = std::chrono::steady_clock::now();
  const zq::FilterOutputs whole = filterWhole(plugin, recording);
  const double wholeTime = millisecondsSince(start);
  writeRecording(recordingPath, frameMajor(recording, kSamples, kChannels));

  FilterJob job;
  job.input = recordingPath;
  job.output = filteredPath;
  // This reference is used again for the printed command; adding another section could move the
  // elements and leave it dangling.
  Section& section = job.sections.emplace_back();
  section.b.real.assign(kDemoNumerator.begin(), kDemoNumerator.end());
  section.a.real.assign(kDemoDenominator.begin(), kDemoDenominator.end());
  job.blockFrames = blockSize_;
  job.threads = 0;  // chosen
  // A second run into the same folder finds the filtered file of the first; the printed command
  // carries --force for the same reason.
  job.force = true;
  start = std::chrono::steady_clock::now();
  const FilterOutcome blocks = runFilterJob(plugin, job);
  const double blocksTime = millisecondsSince(start);
  // The samples come from the finished file and not from memory, so the comparison covers the WAV
  // round trip as well.
  const std::vector<float> filtered = readRecording(filteredPath);
  const std::string differing = differences(whole, filtered, blocks.finalState);

  const std::uint64_t calls = (kSamples + blockSize_ - 1) / blockSize_;
  // With the default block of 4096 there are 12 calls: 11 full blocks take 45056 frames and leave
  // 2944 for the last.
  const std::uint64_t lastBlock = kSamples - (calls - 1) * blockSize_;
  std::cout << "recording: " << kChannels << " channels x " << kSamples << " frames at "
            << kSampleRate << " Hz, float32 (two tones and noise per channel)\n"
            << "filter:    4th-order low-pass, cut-off " << kCutoffHz
            << " Hz, nb = " << kDemoNumerator.size() << ", na = " << kDemoDenominator.size()
            << ", a[0] = " << kDemoDenominator[0] << "\n"
            << std::fixed << std::setprecision(2) << "one call:  all " << kSamples
            << " frames at once, " << wholeTime << " ms\n"
            << "blocks:    " << calls << " calls of " << blockSize_ << " frames (last one "
            << lastBlock << ") per channel group, " << blocks.channelGroups
            << " group(s) at once, histories and positions carried, WAV to WAV, " << blocksTime
            << " ms\n";
  // Leaves before the figure is drawn; recording and filtered file stay in the folder for a closer
  // look.
  if (!differing.empty()) {
    std::cout << "bit-identical: no\n";
    throw std::runtime_error("the block-by-block result differs from the one-call result in: " +
                             differing);
  }
  std::cout << "bit-identical: yes (filtered signal, final histories, final positions)\n";

  std::vector<float> channel1(filtered.size() / kChannels);
  // The filtered file is interleaved, so channel 1 is at indexes 0, 4, 8 and so on.
  for (std::size_t f = 0; f < channel1.size(); ++f) channel1[f] = filtered[f * kChannels];
  // The recording in memory is still column-major, so its first 48000 values are channel 1.
  drawFigure(figurePath, std::span(recording).first(kSamples), channel1);
  std::cout << "wrote:     " << recordingPath.string() << "  (the recording)\n"
            << "           " << filteredPath.string() << "  (filtered block by block)\n"
            << "           " << figurePath.string()
            << "  (channel 1 before and after, and the magnitude response)\n"
            << "by hand:   sfilter filter --b " << commandLineList(section.b) << " --a "
            << commandLineList(section.a) << " --block " << blockSize_ << " " << recordingPath.string()
            << " " << filteredPath.string() << " --force\n";
  return 0;
}

}  // namespace sfilter::cli
