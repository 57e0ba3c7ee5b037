#include "cli/job/filter_job.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <system_error>
#include <vector>

#include "cli/job/channel_groups.h"
#include "cli/job/checked_size.h"
#include "cli/job/interrupt_flag.h"
#include "cli/job/progress_line.h"
#include "cli/formats/signal_formats.h"
#include "cli/job/staged_files.h"
#include "cli/job/state_file.h"
#include "cli/job/worker_pool.h"

namespace sfilter::cli {
namespace {

constexpr int kDefaultSampleRate = 48000;
// The plug-in takes fewer than 2^31 samples in one call, and as many history values.
constexpr std::uint64_t kMostCallSamples = (std::uint64_t{1} << 31) - 1;

std::filesystem::path folderOf(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

void requireFolder(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_directory(folderOf(file), error)) {
    throw std::runtime_error("the folder of " + file.string() + " does not exist");
  }
}

// A state file is read only when asked for with --resume; one that --state-out
// would replace stops the run, so that a run repeated by accident never
// writes over the state the next part needs.
void requireNewStateFile(const FilterJob& job) {
  std::error_code error;
  if (!job.stateOutPath || job.force || !std::filesystem::exists(*job.stateOutPath, error)) return;
  const std::string name = job.stateOutPath->string();
  throw std::runtime_error(
      name + " exists: it holds the state an earlier run saved, and nothing was read from it. "
             "To go on from that state, give --resume " + name +
      " (and --state-out a new file); to start over from rest, delete " + name +
      " or give --force to replace it");
}

FilterState startingState(const FilterJob& job, const FilterSetup& setup) {
  if (!job.resumePath) return restingState(setup);
  FilterState saved = readStateFile(*job.resumePath);
  const std::string why = whyStateDoesNotFit(saved, setup);
  if (!why.empty()) {
    throw std::runtime_error("the state in " + job.resumePath->string() +
                             " cannot continue this run: " + why +
                             ". Filter with what it was saved for, or start from rest without "
                             "--resume.");
  }
  return saved;
}

}  // namespace

FilterOutcome runFilterJob(const zq::Plugin& plugin, const FilterJob& job) {
  const InterruptFlag interrupt;
  const auto start = std::chrono::steady_clock::now();

  // Everything that can be checked is checked before anything is written.
  const std::unique_ptr<SignalReader> reader =
      openSignalReader(inputKindFor(job.input, job.inputFormat), job.input, job.rawChannels,
                       job.strictSamples);
  const SignalLayout& in = reader->layout();
  const FilterSetup setup{job.sections, in.channels, in.complex};
  std::uint64_t historyRows = 0;
  for (const Section& section : job.sections) {
    historyRows = std::max({historyRows, std::uint64_t{section.b.size()}, section.a.size() - 1});
  }
  if (checkedProduct(historyRows, in.channels, "the histories' values") > kMostCallSamples) {
    throw std::runtime_error(job.input.string() + ": " + std::to_string(in.channels) +
                             " channels with " + std::to_string(historyRows) +
                             " history rows are more than the filter holds (2^31 - 1 values)");
  }
  const int sampleRate = job.sampleRate.value_or(in.sampleRate.value_or(kDefaultSampleRate));
  const OutputPlan plan = planOutput(job.output, job.outputFormat, job.subtype, in.channels,
                                     setup.complexOutput(), sampleRate);
  requireFolder(job.output);
  if (job.stateOutPath) requireFolder(*job.stateOutPath);
  requireNewStateFile(job);
  std::error_code error;
  if (!job.force && std::filesystem::exists(job.output, error)) {
    throw std::runtime_error(job.output.string() + " exists; give --force to replace it");
  }

  FilterOutcome outcome;
  const FilterState startState = startingState(job, setup);
  outcome.resumed = job.resumePath.has_value();
  outcome.framesBefore = startState.framesFiltered;
  ChannelGroups groups(plugin, startState, job.threads);

  const std::uint64_t block =
      std::max<std::uint64_t>(1, std::min(job.blockFrames, in.frames.value_or(job.blockFrames)));
  const std::uint64_t widestGroup = splitEvenly(in.channels, job.threads).front().count;
  if (checkedProduct(block, widestGroup, "a block's samples") > kMostCallSamples) {
    throw std::runtime_error("a block of " + std::to_string(block) + " frames x " +
                             std::to_string(widestGroup) +
                             " channels is more than one plug-in call takes (2^31 - 1 "
                             "samples); give a smaller --block or more --threads");
  }
  const std::uint64_t inFloats = in.floatsPerFrame();
  const std::uint64_t outFloats = setup.complexOutput() ? 2 * in.channels : in.channels;
  // Two of each: one block is read and the one before written while the
  // block between them is filtered.
  std::array<std::vector<float>, 2> input, output;
  for (std::vector<float>& buffer : input) {
    buffer.resize(checkedProduct(block, inFloats, "a block's input"));
  }
  for (std::vector<float>& buffer : output) {
    buffer.resize(checkedProduct(block, outFloats, "a block's output"));
  }

  StagedFiles outputFile(folderOf(job.output));
  const std::unique_ptr<SignalWriter> writer =
      openSignalWriter(plan, outputFile.stage(job.output.filename().string()), job.output.string());
  ProgressLine progress(job.showProgress, in.frames);
  {
    std::uint64_t frames = reader->read(block, input[0]);
    std::uint64_t nextFrames = 0;
    WorkerPool io(2);  // destroyed first: no task outlives what it uses
    std::future<void> writing;
    for (std::size_t now = 0; frames > 0; now = 1 - now) {
      if (interrupt.raised()) throw Interrupted();
      std::future<void> reading =
          io.submit([&, next = 1 - now] { nextFrames = reader->read(block, input[next]); });
      groups.filter(frames, std::span(input[now]).first(frames * inFloats),
                    std::span(output[now]).first(frames * outFloats));
      if (writing.valid()) writing.get();
      writing = io.submit(
          [&, now, frames] { writer->write(std::span(output[now]).first(frames * outFloats)); });
      outcome.frames += frames;
      progress.update(outcome.frames);
      reading.get();
      frames = nextFrames;
    }
    if (writing.valid()) writing.get();
  }
  progress.clear();
  if (in.frames && outcome.frames != *in.frames) {
    throw std::runtime_error(job.input.string() + ": the file ended after " +
                             std::to_string(outcome.frames) + " of the " +
                             std::to_string(*in.frames) + " frames its header announces");
  }
  writer->finish();
  outcome.finalState = groups.state();

  StagedFiles stateFile(job.stateOutPath ? folderOf(*job.stateOutPath) : ".");
  if (job.stateOutPath) {
    writeStateFile(stateFile.stage(job.stateOutPath->filename().string()), outcome.finalState);
  }
  // The output first: a state never claims frames whose output is missing.
  outputFile.commit();
  stateFile.commit();

  outcome.channels = in.channels;
  outcome.channelGroups = groups.groupCount();
  outcome.clippedSamples = writer->clippedSamples();
  outcome.outputDescription = plan.description;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace sfilter::cli
