// The zero-phase job: the padded signal filtered forward, then the forward
// output filtered backward, each pass from the steady state of its first
// sample, and the result reversed and trimmed to the input's length: the
// bits of Python's sfilter.filtfilt / sosfiltfilt on the same float32
// samples (python/sfilter/_filtfilt.py gives the sequence). The backward
// pass needs the whole forward output, which goes to a temporary file beside
// the output; memory holds blocks and the two edges only.
#pragma once

#include "cli/job/filter_job.h"
#include "host/loader.h"

namespace sfilter::cli {

// runFilterJob for a job with zeroPhase set; throws as it does, and when the
// signal is no longer than the padding.
FilterOutcome runZeroPhaseJob(const zq::Plugin& plugin, const FilterJob& job);

}  // namespace sfilter::cli
