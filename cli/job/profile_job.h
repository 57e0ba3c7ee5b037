// A filtering job through a kernel profile (numerics/profiles/) in place of
// the plug-in: the signal read block by block, filtered by the engine's
// profile runner (engine/calls/profile_calls.h), which carries frames from
// one block to the next where the profile's block rule asks it, and
// written; the state resumed and saved as a profile's state file. q15
// profiles take and give int16 samples, q31 ones int32, the binary32 ones
// binary32, in the input's container.
#pragma once

#include "cli/job/filter_job.h"

namespace sfilter::cli {

FilterOutcome runProfileJob(const FilterJob& job);

// What a profile takes: the sample type of its element.
SampleType sampleTypeOf(profiles::Element element);

}  // namespace sfilter::cli
