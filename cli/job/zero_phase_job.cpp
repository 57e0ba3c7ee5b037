#include "cli/job/zero_phase_job.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/job/job_plan.h"
#include "cli/job/progress_line.h"
#include "engine/calls/non_finite_count.h"
#include "engine/files/scratch_file.h"
#include "engine/files/staged_files.h"
#include "engine/text/edge_state.h"

namespace sfilter::cli {
namespace {

// One pass of the filter, a block at a time, in the order of its input.
class Pass {
 public:
  Pass(const zq::Plugin& plugin, const FilterState& start, std::vector<IndexRange> groups,
       std::uint64_t block, std::uint64_t inFloats, std::uint64_t outFloats)
      : groups_(plugin, start, std::move(groups)),
        output_(block * outFloats),
        inFloats_(inFloats),
        outFloats_(outFloats) {}

  std::size_t groupCount() const { return groups_.groupCount(); }

  // Filters `input`, whole frames, at most a block of them; the result
  // stays valid until the next call.
  std::span<float> filter(std::span<const float> input) {
    const std::uint64_t frames = input.size() / inFloats_;
    const std::span<float> out = output_.floats().first(frames * outFloats_);
    groups_.load(0, frames, input);
    groups_.run(0, out);
    groups_.store(0, out);
    return out;
  }

 private:
  ChannelGroups groups_;
  FloatBlock output_;
  std::uint64_t inFloats_, outFloats_;
};

// Frames in the opposite order, each frame's floats kept in theirs.
void reverseFrames(std::span<const float> from, std::span<float> to, std::uint64_t floatsPerFrame) {
  const std::uint64_t frames = from.size() / floatsPerFrame;
  for (std::uint64_t f = 0; f < frames; ++f) {
    std::memcpy(to.data() + (frames - 1 - f) * floatsPerFrame, from.data() + f * floatsPerFrame,
                floatsPerFrame * sizeof(float));
  }
}

[[noreturn]] void refuseShortSignal(const FilterJob& job, std::uint64_t frames, std::uint64_t pad) {
  throw std::runtime_error(job.input.string() + ": x has " + std::to_string(frames) +
                           " samples along axis 0; the length of the input vector x must be "
                           "greater than padlen, which is " + std::to_string(pad));
}

}  // namespace

FilterOutcome runZeroPhaseJob(const zq::Plugin& plugin, const FilterJob& job) {
  const auto start = std::chrono::steady_clock::now();
  JobPlan plan = planJob(job);
  SignalReader& reader = *plan.reader;
  const std::optional<std::uint64_t> announced = reader.layout().frames;
  const FilterJob::ZeroPhase& zero = *job.zeroPhase;
  const PadType padType = zero.padType;
  const std::uint64_t pad = padType == PadType::None
                                ? 0
                                : zero.padLength.value_or(defaultPadLength(job.sections, job.cascade));
  if (announced && *announced <= pad) refuseShortSignal(job, *announced, pad);
  const UnitLevels levels = unitLevels(job.sections);
  // The backward pass filters the forward output, complex when the
  // coefficients are: its groups may differ from the forward pass's.
  const FilterSetup backwardSetup{job.sections, plan.setup.channels, plan.setup.complexOutput()};
  const std::vector<IndexRange> backwardGroups = groupsFor(job, backwardSetup, plan.block);

  const std::uint64_t block = plan.block, inFloats = plan.inFloats, outFloats = plan.outFloats;
  const std::uint64_t outBytes = outFloats * sizeof(float);
  const std::uint64_t edgeFrames = pad + 1;  // --padlen is far below 2^64 - 1
  checkedProduct(edgeFrames, inFloats, "the edges' samples");

  files::StagedFiles staged;
  const std::unique_ptr<SignalWriter> writer = openSignalWriter(
      plan.output, plan.outputTarget.streamed ? plan.outputTarget.openStream()
                                              : staged.stage(plan.outputTarget, job.force));
  const std::string beside =
      plan.outputTarget.path.empty() ? std::string("sfilter-zero-phase") : plan.outputTarget.path;
  files::ScratchFile scratch(beside, "the forward pass's temporary beside " +
                                         plan.outputTarget.name);

  // The first pad + 1 samples: the head's mirror and the first edge.
  std::vector<float> head(edgeFrames * inFloats);
  std::uint64_t headFrames = 0;
  while (headFrames < edgeFrames) {
    const std::uint64_t got = reader.read(
        edgeFrames - headFrames, std::span(head).subspan(headFrames * inFloats));
    if (got == 0) break;
    headFrames += got;
  }
  if (headFrames < edgeFrames) refuseShortSignal(job, headFrames, pad);
  const std::span<const float> first = std::span(head).first(inFloats);

  ProgressLine progress(job.showProgress,
                        announced ? std::optional(3 * *announced + 4 * pad) : std::nullopt);
  std::uint64_t done = 0;  // frames through a pass or copied, for the progress line

  // The forward pass over the head, the signal and the tail, into the temporary.
  FloatBlock input(block * inFloats);
  std::vector<float> padded(inFloats);
  for (std::uint64_t k = 0; k < inFloats; ++k) padded[k] = first[k];
  if (pad > 0) padFrame(padType, first, std::span(head).subspan(pad * inFloats, inFloats), padded);
  Pass forward(plugin, edgeState(plan.setup, levels, padded), plan.groups, block, inFloats,
               outFloats);
  std::uint64_t written = 0;                // frames of the forward output
  std::vector<float> lastOutput(outFloats);  // the backward pass's first edge
  const auto filterForward = [&](std::span<const float> frames) {
    const std::span<const float> out = forward.filter(frames);
    scratch.writeAt(written * outBytes, std::as_bytes(out));
    written += frames.size() / inFloats;
    std::copy(out.end() - static_cast<std::ptrdiff_t>(outFloats), out.end(), lastOutput.begin());
    progress.update(done += frames.size() / inFloats);
  };
  // The padding, frame k of it from the edge and the sample k inside it;
  // `mirror(k)` is that sample.
  const auto filterPadding = [&](std::span<const float> edge, const auto& mirror) {
    for (std::uint64_t from = 0; from < pad; from += block) {
      const std::uint64_t frames = std::min(block, pad - from);
      for (std::uint64_t f = 0; f < frames; ++f) {
        padFrame(padType, edge, mirror(from + f),
                 input.floats().subspan(f * inFloats, inFloats));
      }
      filterForward(input.floats().first(frames * inFloats));
    }
  };
  filterPadding(first, [&](std::uint64_t k) {
    return std::span<const float>(head).subspan((pad - k) * inFloats, inFloats);
  });

  // The signal: the head already read, then the rest, keeping its last
  // pad + 1 samples for the tail.
  std::vector<float> last;
  std::uint64_t frames = 0;
  const auto filterSignal = [&](std::span<const float> samples) {
    for (std::uint64_t from = 0; from < samples.size(); from += block * inFloats) {
      filterForward(samples.subspan(from, std::min(block * inFloats, samples.size() - from)));
    }
    frames += samples.size() / inFloats;
    const std::uint64_t keep = edgeFrames * inFloats;
    if (samples.size() >= keep) {
      last.assign(samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
    } else {
      last.insert(last.end(), samples.begin(), samples.end());
      if (last.size() > keep) last.erase(last.begin(), last.end() - static_cast<std::ptrdiff_t>(keep));
    }
  };
  filterSignal(head);
  for (;;) {
    const std::uint64_t got = reader.read(block, input.floats());
    if (got == 0) break;
    filterSignal(input.floats().first(got * inFloats));
  }
  refuseShortInput(job, announced, frames);
  const std::span<const float> end = std::span<const float>(last).subspan(pad * inFloats, inFloats);
  filterPadding(end, [&](std::uint64_t k) {
    return std::span<const float>(last).subspan((pad - 1 - k) * inFloats, inFloats);
  });

  // The backward pass, from the temporary's end, each block reversed in
  // memory and its result reversed back to where it was read from: the
  // temporary then holds the reversed backward output in forward order.
  Pass backward(plugin, edgeState(backwardSetup, levels, lastOutput), backwardGroups, block,
                outFloats, outFloats);
  FloatBlock stored(block * outFloats), reversed(block * outFloats);
  for (std::uint64_t to = written; to > 0;) {
    const std::uint64_t count = std::min(block, to);
    to -= count;
    const std::span<float> here = stored.floats().first(count * outFloats);
    scratch.readAt(to * outBytes, std::as_writable_bytes(here));
    reverseFrames(here, reversed.floats(), outFloats);
    reverseFrames(backward.filter(reversed.floats().first(count * outFloats)), here, outFloats);
    scratch.writeAt(to * outBytes, std::as_bytes(here));
    progress.update(done += count);
  }

  // The output: the signal's frames, without the padding.
  FilterOutcome outcome;
  const bool complexOutput = plan.setup.complexOutput();
  for (std::uint64_t from = 0; from < frames; from += block) {
    const std::uint64_t count = std::min(block, frames - from);
    const std::span<float> here = stored.floats().first(count * outFloats);
    scratch.readAt((pad + from) * outBytes, std::as_writable_bytes(here));
    outcome.nonFiniteSamples += nonFiniteSamples(here, complexOutput);
    writer->write(here);
    progress.update(done += count);
  }
  progress.clear();
  writer->finish();
  staged.commit();

  outcome.frames = frames;
  recordOutputFacts(outcome, plan, reader, *writer, forward.groupCount(), start);
  return outcome;
}

}  // namespace sfilter::cli
