#include "cli/job/filter_job.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_target.h"
#include "engine/files/shared_files.h"
#include "engine/files/staged_files.h"
#include "cli/job/channel_groups.h"
#include "engine/calls/checked_size.h"
#include "cli/job/progress_line.h"
#include "cli/formats/signal_formats.h"
#include "engine/text/state_file.h"
#include "engine/calls/processors.h"
#include "engine/calls/worker_pool.h"
#include "host/block_cache.h"

namespace sfilter::cli {
namespace {

constexpr int kDefaultSampleRate = 48000;
// The plug-in takes fewer than 2^31 samples in one call, and as many history values.
constexpr std::uint64_t kMostCallSamples = (std::uint64_t{1} << 31) - 1;

// A state file is read only when asked for with --resume; one that --state-out
// would replace stops the run, so that a run repeated by accident never
// writes over the state the next part needs.
void requireNewStateFile(const std::optional<files::OutputTarget>& stateTarget, bool force) {
  if (!stateTarget || !stateTarget->exists || force) return;
  const std::string& name = stateTarget->name;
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

// A block's frames in host memory: huge pages, not zeroed first (every
// float read is one the reader or the groups wrote before). Zeroing the
// blocks would delay the job's first write, and the system's copies out of
// small pages are slower.
class FloatBlock {
 public:
  explicit FloatBlock(std::uint64_t floats)
      : block_(zq::Block::obtain(checkedProduct(floats, sizeof(float), "a block's bytes"),
                                 zq::Fill::unspecified)),
        floats_(reinterpret_cast<float*>(block_.data()), floats) {}
  std::span<float> floats() const { return floats_; }

 private:
  zq::Block block_;
  std::span<float> floats_;
};

// Everything the pipeline needs, every check made: what planJob returns.
struct JobPlan {
  files::OutputTarget outputTarget;
  std::optional<files::OutputTarget> stateTarget;
  bool resumesInPlace = false;
  std::unique_ptr<SignalReader> reader;
  FilterSetup setup;
  OutputPlan output;
  FilterState startState;
  std::uint64_t framesLeft = 0;  // before the state's frame count would wrap
  std::uint64_t block = 0;       // frames of a full block
  std::uint64_t inFloats = 0, outFloats = 0;  // floats of a frame
  std::vector<IndexRange> groups;
};

// The state counts every frame filtered in 64 bits; it must never wrap.
[[noreturn]] void refuseCount(const FilterJob& job, std::uint64_t before, std::uint64_t more) {
  throw std::runtime_error("the state in " + (job.resumePath ? job.resumePath->string() : "") +
                           " has counted " + std::to_string(before) + " frames, and " +
                           std::to_string(more) + " more would pass 2^64 - 1; start from rest "
                           "without --resume");
}

// The most channel groups a job takes when --threads is not given: every
// processor this process may use but two, which the job's reading and
// writing keep busy throughout (a group sharing a processor with one of them
// holds up every group at each block's end).
std::uint64_t mostChosenThreads() {
  const std::uint32_t processors = usableProcessors();
  return processors > 3 ? processors - 2 : 1;
}

// Every check a job can fail before anything is written.
JobPlan planJob(const FilterJob& job) {
  JobPlan plan;
  plan.outputTarget = files::resolveOutput(job.output.string(), true, "the output");
  const files::OutputTarget& outputTarget = plan.outputTarget;
  if (job.stateOutPath) {
    plan.stateTarget = files::resolveOutput(job.stateOutPath->string(), false, "a state file");
  }
  const std::optional<files::OutputTarget>& stateTarget = plan.stateTarget;
  // --resume FILE --state-out FILE --force updates one state in place: read
  // whole before anything is written, it is no file shared by accident.
  const std::optional<files::FileIdentity> resumed =
      job.resumePath ? files::identityOf(job.resumePath->string()) : std::nullopt;
  plan.resumesInPlace = resumed && stateTarget && stateTarget->identity == resumed;
  auto inputFile = std::make_unique<files::InputFile>(job.input.string());
  std::vector<files::NamedFile> named{
      {"the input", inputFile->name(),
       files::FileIdentity{inputFile->status().st_dev, inputFile->status().st_ino}, "", false},
      files::writtenFile("the output", outputTarget)};
  if (stateTarget) named.push_back(files::writtenFile("the state", *stateTarget));
  if (job.resumePath && !plan.resumesInPlace) {
    named.push_back({"the state resumed from", job.resumePath->string(), resumed, "", false});
  }
  for (const std::filesystem::path& file : job.coefficientFiles) {
    named.push_back(files::readFile("a coefficient file", file.string()));
  }
  files::refuseSharedFiles(named);
  requireNewStateFile(stateTarget, job.force);
  if (!job.force && outputTarget.exists && !outputTarget.streamed) {
    throw std::runtime_error(outputTarget.name + " exists; give --force to replace it");
  }

  // Standard input has no extension: --channels says it is raw, else libsndfile looks.
  const SignalFileKind inputKind = job.input == "-" && job.inputFormat.empty() && job.rawChannels
                                       ? SignalFileKind::Raw
                                       : inputKindFor(job.input, job.inputFormat);
  plan.reader = openSignalReader(inputKind, std::move(inputFile), job.rawChannels,
                                 job.strictSamples, job.timeAxis);
  const SignalLayout& in = plan.reader->layout();
  if (const std::string doubt = plan.reader->layoutWarning(); !doubt.empty()) {
    std::cerr << "warning: " << doubt << "\n";
  }
  plan.setup = FilterSetup{job.sections, in.channels, in.complex};
  std::uint64_t historyRows = 0;
  for (const Section& section : job.sections) {
    historyRows = std::max({historyRows, std::uint64_t{section.b.size()}, section.a.size() - 1});
  }
  if (checkedProduct(historyRows, in.channels, "the histories' values") > kMostCallSamples) {
    throw std::runtime_error(job.input.string() + ": " + std::to_string(in.channels) +
                             " channels with " + std::to_string(historyRows) +
                             " history rows are more than the filter holds (2^31 - 1 values)");
  }
  if (job.sampleRate && in.sampleRate && *job.sampleRate != *in.sampleRate) {
    throw std::runtime_error(
        "--rate " + std::to_string(*job.sampleRate) + ": " + job.input.string() + " is at " +
        std::to_string(*in.sampleRate) +
        " Hz, and filtering does not resample: another rate would only relabel the samples, "
        "shifting their pitch. --rate is for inputs that carry no rate (raw, NPY)");
  }
  const int sampleRate = job.sampleRate.value_or(in.sampleRate.value_or(kDefaultSampleRate));
  // Raw in, raw out, when standard output has no name to tell by.
  const std::string outputFormat =
      job.output == "-" && job.outputFormat.empty() && inputKind == SignalFileKind::Raw
          ? "raw"
          : job.outputFormat;
  plan.output = planOutput(job.output, outputFormat, job.subtype, in.channels,
                           plan.setup.complexOutput(), sampleRate, in.frames,
                           outputTarget.streamed, in.audioTags ? &*in.audioTags : nullptr);
  plan.output.audio.clipIsAnError = job.clipIsAnError;
  // An NPY output keeps the input's axes.
  if (plan.output.kind == SignalFileKind::Npy && job.timeAxis == 1) {
    plan.output.channelsFirst = true;
    plan.output.description += ", (channels, frames)";
  }

  plan.startState = startingState(job, plan.setup);
  const std::uint64_t framesBefore = plan.startState.framesFiltered;
  plan.framesLeft = std::numeric_limits<std::uint64_t>::max() - framesBefore;
  if (in.frames && *in.frames > plan.framesLeft) refuseCount(job, framesBefore, *in.frames);

  plan.inFloats = in.floatsPerFrame();
  plan.outFloats = plan.setup.complexOutput() ? 2 * in.channels : in.channels;
  const std::uint64_t frameBytes = checkedProduct(plan.inFloats, sizeof(float), "a frame's bytes");
  const std::uint64_t wanted =
      job.blockFrames.value_or(std::max<std::uint64_t>(1, kDefaultBlockBytes / frameBytes));
  plan.block = std::max<std::uint64_t>(1, std::min(wanted, in.frames.value_or(wanted)));
  plan.groups = jobGroups(plan.setup, plan.block, job.threads == 0 ? mostChosenThreads() : job.threads,
                          job.threads == 0);
  std::uint64_t widestGroup = 0;
  for (const IndexRange& group : plan.groups) widestGroup = std::max(widestGroup, group.count);
  if (checkedProduct(plan.block, widestGroup, "a block's samples") > kMostCallSamples) {
    throw std::runtime_error("a block of " + std::to_string(plan.block) + " frames x " +
                             std::to_string(widestGroup) +
                             " channels is more than one plug-in call takes (2^31 - 1 "
                             "samples); give a smaller --block or more --threads");
  }
  // Two blocks of each are held: their sizes must be counted.
  checkedProduct(plan.block, plan.inFloats, "a block's input");
  checkedProduct(plan.block, plan.outFloats, "a block's output");
  return plan;
}

}  // namespace

FilterOutcome runFilterJob(const zq::Plugin& plugin, const FilterJob& job) {
  const auto start = std::chrono::steady_clock::now();
  JobPlan plan = planJob(job);
  SignalReader& reader = *plan.reader;
  const std::optional<std::uint64_t> announced = reader.layout().frames;

  FilterOutcome outcome;
  outcome.resumed = job.resumePath.has_value();
  outcome.framesBefore = plan.startState.framesFiltered;
  ChannelGroups groups(plugin, plan.startState, plan.groups);
  const std::uint64_t block = plan.block, inFloats = plan.inFloats, outFloats = plan.outFloats;
  // Two of each: one block is read and the one before written while the
  // block between them is filtered.
  std::array<FloatBlock, 2> input{FloatBlock(block * inFloats), FloatBlock(block * inFloats)};
  std::array<FloatBlock, 2> output{FloatBlock(block * outFloats), FloatBlock(block * outFloats)};
  // One group filters alone: its frames are moved into its columns on the
  // thread that reads them, and out on the one that writes them, while it
  // filters the block between. Several groups move their frames together,
  // all of their threads at once, in the filtering step: the reading thread
  // then only reads, meanwhile.
  const bool movedWithIo = groups.groupCount() == 1;

  files::StagedFiles staged;
  const std::unique_ptr<SignalWriter> writer = openSignalWriter(
      plan.output, plan.outputTarget.streamed ? plan.outputTarget.openStream()
                                              : staged.stage(plan.outputTarget, job.force));
  ProgressLine progress(job.showProgress, announced);
  {
    // Block n is read into input[n % 2], filtered in slot n % 2 of the
    // groups and written from output[n % 2]: each step reads block n + 1,
    // filters block n and writes block n - 1, all three at once.
    // Blocks of the program's own size start at an eighth of it, each twice
    // the one before: the first output reaches the writer sooner, and the
    // memory of the full blocks is faulted in while the writer works.
    std::uint64_t nextBlock = job.blockFrames ? block : std::max<std::uint64_t>(1, block / 8);
    const auto readBlock = [&](std::size_t slot) {
      const std::uint64_t frames = reader.read(nextBlock, input[slot].floats());
      nextBlock = std::min(block, 2 * nextBlock);
      if (movedWithIo && frames > 0) {
        groups.load(slot, frames, input[slot].floats().first(frames * inFloats));
      }
      return frames;
    };
    std::array<std::uint64_t, 2> nonFinite{0, 0};  // counted by the filtering step, the writing step
    const auto writeBlock = [&](std::size_t slot, std::span<float> filtered) {
      if (movedWithIo) nonFinite[1] += groups.store(slot, filtered);
      writer->write(filtered);
    };
    std::uint64_t frames = readBlock(0);
    std::optional<std::pair<std::size_t, std::span<float>>> written;  // the block before
    for (std::size_t now = 0; frames > 0; now = 1 - now) {
      if (frames > plan.framesLeft - outcome.frames) {
        refuseCount(job, outcome.framesBefore, outcome.frames + frames);
      }
      const std::span<float> filtered = output[now].floats().first(frames * outFloats);
      std::uint64_t nextFrames = 0;
      runTasks(3, [&](std::size_t step) {
        if (step == 0) {
          if (!movedWithIo) groups.load(now, frames, input[now].floats().first(frames * inFloats));
          groups.run(now);
          if (!movedWithIo) nonFinite[0] += groups.store(now, filtered);
        } else if (step == 1) {
          nextFrames = readBlock(1 - now);
        } else if (written) {
          writeBlock(written->first, written->second);
        }
      });
      written.emplace(now, filtered);
      outcome.frames += frames;
      progress.update(outcome.frames);
      frames = nextFrames;
    }
    if (written) writeBlock(written->first, written->second);
    outcome.nonFiniteSamples = nonFinite[0] + nonFinite[1];
  }
  progress.clear();
  if (announced && outcome.frames != *announced) {
    throw std::runtime_error(job.input.string() + ": the file ended after " +
                             std::to_string(outcome.frames) + " of the " +
                             std::to_string(*announced) + " frames its header announces");
  }
  writer->finish();
  outcome.finalState = groups.state();

  // A state replaced in place is the one this run started from, and no
  // other: two runs that resumed from one state cannot both advance it.
  if (plan.stateTarget) {
    const files::StagedFiles::Commit commit =
        !plan.stateTarget->exists ? files::StagedFiles::Commit::Create
        : plan.resumesInPlace     ? files::StagedFiles::Commit::ReplaceUnchanged
                                  : files::StagedFiles::Commit::Replace;
    writeStateFile(*staged.stage(*plan.stateTarget, commit), outcome.finalState);
  }
  // The output and the state together, or neither.
  staged.commit();

  outcome.channels = plan.setup.channels;
  outcome.channelGroups = groups.groupCount();
  outcome.clippedSamples = writer->clippedSamples();
  outcome.quantisedSamples = writer->quantisedSamples();
  if (plan.output.kind == SignalFileKind::Audio) {
    outcome.quantisedTo = plan.output.audio.subtype;
    outcome.approximated = plan.output.audio.clips && plan.output.audio.integerBits == 0;
  }
  outcome.roundedSamples = reader.roundedSamples();
  outcome.firstRoundedSample = reader.firstRoundedSample();
  outcome.outputDescription = plan.output.description;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace sfilter::cli
