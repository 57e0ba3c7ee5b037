#include "cli/job/job_plan.h"

#include "engine/vectors/vector_files.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/calls/processors.h"
#include "engine/files/input_file.h"
#include "engine/files/shared_files.h"
#include "engine/text/state_file.h"
#include "engine/vectors/vector_files.h"

namespace sfilter::cli {
namespace {

// The plug-in takes fewer than 2^31 samples in one call, and as many history values.
constexpr std::uint64_t kMostCallSamples = (std::uint64_t{1} << 31) - 1;

constexpr int kDefaultSampleRate = 48000;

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

std::string profileName(const ProfileSetup& setup) {
  return "profile \"" + std::string(profiles::traitsOf(setup.profile).name) + "\"";
}

ProfileState startingProfileState(const FilterJob& job, const ProfileSetup& setup) {
  if (!job.resumePath) return restingProfileState(setup);
  SavedState saved = readAnyStateFile(*job.resumePath);
  const std::string why =
      !saved.profile ? "it is a state of " + saved.owner() + ", and this run filters with " +
                           profileName(setup)
                     : whyProfileStateDoesNotFit(*saved.profile, setup);
  if (!why.empty()) {
    throw std::runtime_error("the state in " + job.resumePath->string() +
                             " cannot continue this run: " + why +
                             ". Filter with what it was saved for, or start from rest without "
                             "--resume.");
  }
  return std::move(*saved.profile);
}

// A profile's input keeps NPY integers as integers, so that a binary32
// profile refuses them as the fixed-point ones take them; PCM audio stays
// integers only for a fixed-point profile, and is otherwise scaled to
// [-1, 1) as the default filter reads it.
SampleReading sampleReadingFor(const FilterJob& job) {
  const bool fixedPoint =
      job.profile && profiles::traitsOf(job.profile->profile).element != profiles::Element::binary32;
  return SampleReading{job.profile.has_value(), fixedPoint, job.rawType};
}

// A profile takes the samples of its element type, and nothing else.
void refuseOtherSamples(const FilterJob& job, const ProfileSetup& setup, const SignalLayout& in) {
  const profiles::ProfileTraits& traits = profiles::traitsOf(setup.profile);
  const auto named = [](SampleType type) {
    return type == SampleType::Int16 ? "int16" : type == SampleType::Int32 ? "int32" : "binary32";
  };
  const SampleType takes = traits.element == profiles::Element::q15   ? SampleType::Int16
                           : traits.element == profiles::Element::q31 ? SampleType::Int32
                                                                      : SampleType::Binary32;
  if (in.complex) {
    throw std::runtime_error(job.input.string() + ": complex samples; " + profileName(setup) +
                             " takes real " + named(takes) + " samples");
  }
  if (in.sample != takes) {
    throw std::runtime_error(
        job.input.string() + " holds " + named(in.sample) + " samples (as read: NPY int16/int32 "
        "and, for a fixed-point profile, PCM 16/32-bit audio are integers; raw files are what "
        "--raw-type says), and " +
        profileName(setup) + " takes " + named(takes) + " samples");
  }
}

// The most channel groups a job takes when --threads is not given: every
// processor this process may use but two, which the job's reading and
// writing keep busy throughout (a group sharing a processor with one of them
// holds up every group at each block's end).
std::uint64_t mostChosenThreads() {
  const std::uint32_t processors = usableProcessors();
  return processors > 3 ? processors - 2 : 1;
}

}  // namespace

JobPlan planJob(const FilterJob& job) {
  if (job.zeroPhase && job.resumePath) {
    throw std::runtime_error("--resume " + job.resumePath->string() +
                             ": a --zero-phase run starts each of its passes from the steady "
                             "state of that pass's first sample, never from a saved state; it "
                             "has no state to carry from one run to the next");
  }
  if (job.zeroPhase && job.stateOutPath) {
    throw std::runtime_error("--state-out " + job.stateOutPath->string() +
                             ": a --zero-phase run ends its backward pass at the signal's start, "
                             "where no later run could go on; it has no state to carry from one "
                             "run to the next");
  }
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
  // "x.mat:name" reads the variable (or C array) `name` of x.mat.
  const vectors::NamedPath input = vectors::splitVariable(job.input.string());
  auto inputFile = std::make_unique<files::InputFile>(input.path);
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
                                       : inputKindFor(input.path, job.inputFormat);
  if (job.rawType != SampleType::Binary32 && inputKind != SignalFileKind::Raw) {
    throw std::runtime_error("--raw-type is for raw inputs; " + job.input.string() +
                             " says its own sample type");
  }
  plan.reader = openSignalReader(inputKind, std::move(inputFile), job.rawChannels,
                                 job.strictSamples, job.timeAxis, job.inputFormat, input.variable,
                                 sampleReadingFor(job));
  const SignalLayout& in = plan.reader->layout();
  if (job.profile) refuseOtherSamples(job, *job.profile, in);
  if (!job.profile && in.sample != SampleType::Binary32) {
    throw std::runtime_error(job.input.string() + " holds integer samples, which only a "
                             "fixed-point --profile takes; the default filter takes binary32");
  }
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
  if (in.sample != SampleType::Binary32) {
    // Integers go out as they came in: PCM of their width, NPY and raw of their type.
    const bool sixteen = in.sample == SampleType::Int16;
    if (plan.output.kind == SignalFileKind::Audio) {
      const std::string pcm = sixteen ? "pcm16" : "pcm32";
      if (!job.subtype.empty() && job.subtype != pcm) {
        throw std::runtime_error("--subtype " + job.subtype + ": " + job.input.string() +
                                 " holds " + (sixteen ? "int16" : "int32") +
                                 " samples, which an audio output stores as " + pcm);
      }
      plan.output = planOutput(job.output, outputFormat, pcm, in.channels, false, sampleRate,
                               in.frames, outputTarget.streamed,
                               in.audioTags ? &*in.audioTags : nullptr);
    } else {
      plan.output.description = std::string(plan.output.kind == SignalFileKind::Npy ? "NPY " : "raw ") +
                                (sixteen ? "int16" : "int32");
    }
    plan.output.sample = in.sample;
  }
  plan.output.audio.clipIsAnError = job.clipIsAnError;
  // An NPY output keeps the input's axes.
  if ((plan.output.kind == SignalFileKind::Npy || plan.output.kind == SignalFileKind::Mat) &&
      job.timeAxis == 1) {
    plan.output.channelsFirst = true;
    plan.output.description += ", (channels, frames)";
  }

  if (job.profile) {
    ProfileSetup setup = *job.profile;
    setup.channels = in.channels;
    plan.profileStart = startingProfileState(job, setup);
  } else {
    plan.startState = startingState(job, plan.setup);
  }
  const std::uint64_t framesBefore =
      job.profile ? plan.profileStart->framesFiltered : plan.startState.framesFiltered;
  plan.framesLeft = std::numeric_limits<std::uint64_t>::max() - framesBefore;
  if (in.frames && *in.frames > plan.framesLeft) refuseCount(job, framesBefore, *in.frames);

  plan.inFloats = in.floatsPerFrame();
  plan.outFloats = plan.setup.complexOutput() ? 2 * in.channels : in.channels;
  const std::uint64_t frameBytes = checkedProduct(plan.inFloats, sizeof(float), "a frame's bytes");
  const std::uint64_t wanted =
      job.blockFrames.value_or(std::max<std::uint64_t>(1, kDefaultBlockBytes / frameBytes));
  plan.block = std::max<std::uint64_t>(1, std::min(wanted, in.frames.value_or(wanted)));
  plan.groups = job.profile ? profileGroups(plan.profileStart->setup, plan.block,
                                            job.threads == 0 ? mostChosenThreads() : job.threads,
                                            job.threads == 0)
                            : groupsFor(job, plan.setup, plan.block);
  plan.threads = jobThreads(plan.setup, plan.block,
                            job.threads == 0 ? mostChosenThreads() : job.threads, job.threads == 0);
  // Two blocks of each are held: their sizes must be counted.
  checkedProduct(plan.block, plan.inFloats, "a block's input");
  checkedProduct(plan.block, plan.outFloats, "a block's output");
  return plan;
}

std::vector<IndexRange> groupsFor(const FilterJob& job, const FilterSetup& setup,
                                  std::uint64_t block) {
  std::vector<IndexRange> groups =
      jobGroups(setup, block, job.threads == 0 ? mostChosenThreads() : job.threads,
                job.threads == 0);
  std::uint64_t widestGroup = 0;
  for (const IndexRange& group : groups) widestGroup = std::max(widestGroup, group.count);
  if (checkedProduct(block, widestGroup, "a block's samples") > kMostCallSamples) {
    throw std::runtime_error("a block of " + std::to_string(block) + " frames x " +
                             std::to_string(widestGroup) +
                             " channels is more than one plug-in call takes (2^31 - 1 "
                             "samples); give a smaller --block or more --threads");
  }
  return groups;
}

[[noreturn]] void refuseCount(const FilterJob& job, std::uint64_t before, std::uint64_t more) {
  throw std::runtime_error("the state in " + (job.resumePath ? job.resumePath->string() : "") +
                           " has counted " + std::to_string(before) + " frames, and " +
                           std::to_string(more) + " more would pass 2^64 - 1; start from rest "
                           "without --resume");
}

void refuseShortInput(const FilterJob& job, std::optional<std::uint64_t> announced,
                      std::uint64_t frames) {
  if (announced && frames != *announced) {
    throw std::runtime_error(job.input.string() + ": the file ended after " +
                             std::to_string(frames) + " of the " + std::to_string(*announced) +
                             " frames its header announces");
  }
}

std::unique_ptr<files::OutputFile> stagedStateFile(files::StagedFiles& staged,
                                                   const JobPlan& plan) {
  const files::StagedFiles::Commit commit =
      !plan.stateTarget->exists ? files::StagedFiles::Commit::Create
      : plan.resumesInPlace     ? files::StagedFiles::Commit::ReplaceUnchanged
                                : files::StagedFiles::Commit::Replace;
  return staged.stage(*plan.stateTarget, commit);
}

void recordOutputFacts(FilterOutcome& outcome, const JobPlan& plan, const SignalReader& reader,
                       const SignalWriter& writer, std::uint64_t channelGroups,
                       std::chrono::steady_clock::time_point start) {
  outcome.channels = plan.setup.channels;
  outcome.channelGroups = channelGroups;
  outcome.clippedSamples = writer.clippedSamples();
  outcome.quantisedSamples = writer.quantisedSamples();
  if (plan.output.kind == SignalFileKind::Audio) {
    outcome.quantisedTo = plan.output.audio.subtype;
    outcome.approximated = plan.output.audio.clips && plan.output.audio.integerBits == 0;
  }
  outcome.roundedSamples = reader.roundedSamples();
  outcome.firstRoundedSample = reader.firstRoundedSample();
  outcome.outputDescription = plan.output.description;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace sfilter::cli
