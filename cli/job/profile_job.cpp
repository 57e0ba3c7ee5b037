#include "cli/job/profile_job.h"

#include <chrono>
#include <stdexcept>

#include "cli/job/job_plan.h"
#include "cli/job/progress_line.h"
#include "engine/calls/non_finite_count.h"
#include "engine/files/staged_files.h"
#include "engine/text/state_file.h"

namespace sfilter::cli {

SampleType sampleTypeOf(profiles::Element element) {
  switch (element) {
    case profiles::Element::q15: return SampleType::Int16;
    case profiles::Element::q31: return SampleType::Int32;
    case profiles::Element::binary32: break;
  }
  return SampleType::Binary32;
}

FilterOutcome runProfileJob(const FilterJob& job) {
  const auto start = std::chrono::steady_clock::now();
  JobPlan plan = planJob(job);
  SignalReader& reader = *plan.reader;
  const std::optional<std::uint64_t> announced = reader.layout().frames;
  const ProfileSetup& setup = plan.profileStart->setup;
  const bool binary32 = profiles::traitsOf(setup.profile).element == profiles::Element::binary32;

  FilterOutcome outcome;
  outcome.resumed = job.resumePath.has_value();
  outcome.framesBefore = plan.profileStart->framesFiltered;
  ProfileCalls calls(*plan.profileStart, plan.groups);
  const std::uint64_t block = plan.block, channels = setup.channels;
  // The runner may carry a few frames of one block into the next: the
  // output holds a block and those.
  std::vector<float> input(block * channels), output((block + kMostCarriedFrames) * channels);

  files::StagedFiles staged;
  const std::unique_ptr<SignalWriter> writer = openSignalWriter(
      plan.output, plan.outputTarget.streamed ? plan.outputTarget.openStream()
                                              : staged.stage(plan.outputTarget, job.force));
  ProgressLine progress(job.showProgress, announced);
  const auto write = [&](std::uint64_t frames) {
    const std::span<const float> filtered = std::span(output).first(frames * channels);
    if (binary32) outcome.nonFiniteSamples += nonFiniteSamples(filtered, false);
    writer->write(filtered);
  };
  std::uint64_t read = 0;
  while ((read = reader.read(block, input)) > 0) {
    if (read > plan.framesLeft - outcome.frames) {
      refuseCount(job, outcome.framesBefore, outcome.frames + read);
    }
    write(calls.filter(std::span(input).first(read * channels), output));
    outcome.frames += read;
    progress.update(outcome.frames);
  }
  write(calls.finish(output));
  progress.clear();
  refuseShortInput(job, announced, outcome.frames);
  writer->finish();
  outcome.finalProfileState = calls.state();
  if (plan.stateTarget) {
    writeProfileStateFile(*stagedStateFile(staged, plan), *outcome.finalProfileState);
  }
  staged.commit();
  recordOutputFacts(outcome, plan, reader, *writer, calls.groupCount(), start);
  return outcome;
}

}  // namespace sfilter::cli
