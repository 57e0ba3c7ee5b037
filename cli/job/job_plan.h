// The plan of a filtering job (every check it can fail, made before anything
// is written) and the blocks its pipelines move frames in: shared by the
// streaming job (filter_job.cpp) and the zero-phase one (zero_phase_job.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cli/formats/signal_formats.h"
#include "cli/job/channel_groups.h"
#include "cli/job/filter_job.h"
#include "engine/calls/checked_size.h"
#include "engine/files/output_target.h"
#include "engine/files/staged_files.h"
#include "engine/text/filter_state.h"
#include "host/block_cache.h"

namespace sfilter::cli {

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
  std::optional<ProfileState> profileStart;  // a profile's run: its start, in place of startState
  std::uint64_t framesLeft = 0;  // before the state's frame count would wrap
  std::uint64_t block = 0;       // frames of a full block
  std::uint64_t inFloats = 0, outFloats = 0;  // floats of a frame
  std::vector<IndexRange> groups;
  std::uint64_t threads = 1;  // the most the run uses (a group along its length too)
};

// Every check a job can fail before anything is written.
JobPlan planJob(const FilterJob& job);

// The channel groups of a run of `setup` in blocks of `block` frames, as
// --threads asks or chosen; throws when a group's block is more than one
// plug-in call takes.
std::vector<IndexRange> groupsFor(const FilterJob& job, const FilterSetup& setup,
                                  std::uint64_t block);

// The state counts every frame filtered in 64 bits; it must never wrap.
[[noreturn]] void refuseCount(const FilterJob& job, std::uint64_t before, std::uint64_t more);

// A file that ended before the frames its header announced is refused.
void refuseShortInput(const FilterJob& job, std::optional<std::uint64_t> announced,
                      std::uint64_t frames);

// The state file the run stages beside its output, when it saves one. A
// state replaced in place is the one this run started from, and no other:
// two runs that resumed from one state cannot both advance it.
std::unique_ptr<files::OutputFile> stagedStateFile(files::StagedFiles& staged,
                                                   const JobPlan& plan);

// What a finished run reports of its output, whichever pipeline wrote it:
// the channels, what the writer clipped and quantised, what the reader
// rounded, and the time since `start`.
void recordOutputFacts(FilterOutcome& outcome, const JobPlan& plan, const SignalReader& reader,
                       const SignalWriter& writer, std::uint64_t channelGroups,
                       std::chrono::steady_clock::time_point start);

}  // namespace sfilter::cli
