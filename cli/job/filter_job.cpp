#include "cli/job/filter_job.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <limits>
#include <system_error>
#include <vector>

#include "cli/job/job_plan.h"
#include "cli/job/profile_job.h"
#include "cli/job/progress_line.h"
#include "cli/job/zero_phase_job.h"
#include "engine/calls/worker_pool.h"
#include "engine/files/staged_files.h"
#include "engine/text/state_file.h"

namespace sfilter::cli {

FilterOutcome runFilterJob(const zq::Plugin& plugin, const FilterJob& job) {
  if (job.profile) return runProfileJob(job);
  if (job.zeroPhase) return runZeroPhaseJob(plugin, job);
  const auto start = std::chrono::steady_clock::now();
  JobPlan plan = planJob(job);
  SignalReader& reader = *plan.reader;
  const std::optional<std::uint64_t> announced = reader.layout().frames;

  FilterOutcome outcome;
  outcome.resumed = job.resumePath.has_value();
  outcome.framesBefore = plan.startState.framesFiltered;
  ChannelGroups groups(plugin, plan.startState, plan.groups, plan.threads);
  const std::uint64_t block = plan.block, inFloats = plan.inFloats, outFloats = plan.outFloats;
  // Two of each: one block is read and the one before written while the
  // block between them is filtered.
  std::array<FloatBlock, 2> input{FloatBlock(block * inFloats), FloatBlock(block * inFloats)};
  std::array<FloatBlock, 2> output{FloatBlock(block * outFloats), FloatBlock(block * outFloats)};
  // One group filters alone: its frames are moved into its columns on the
  // thread that reads them, and out on the one that writes them, while it
  // filters the block between. Several groups move their frames together,
  // all of their threads at once, in the filtering step: the reading thread
  // then only reads, meanwhile. Frames that are already the columns (one
  // real channel) are not moved at all: the filtering step reads the input
  // block in place, filters into the output block and counts what is not
  // finite there, and the reading and writing threads only read and write.
  const bool movedWithIo = groups.groupCount() == 1 && !groups.framesAreColumns();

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
          groups.run(now, filtered);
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
  refuseShortInput(job, announced, outcome.frames);
  writer->finish();
  outcome.finalState = groups.state();
  if (plan.stateTarget) writeStateFile(*stagedStateFile(staged, plan), outcome.finalState);
  // The output and the state together, or neither.
  staged.commit();

  recordOutputFacts(outcome, plan, reader, *writer, groups.groupCount(), start);
  return outcome;
}

}  // namespace sfilter::cli
