// sfilter._host's share of the engine both front ends stand on: the state
// file (read, and written through the file layer as `sfilter filter
// --state-out` writes it), the stability analysis, and the comparison of two
// signals with its report. Python keeps only the conversions between its
// objects and these.
#pragma once

#include <pybind11/pybind11.h>

namespace sfilter::python {

// Adds read_state_file, write_state_file, stability_problems,
// compare_signals and comparison_text to the module.
void addEngineBindings(pybind11::module_& module);

}  // namespace sfilter::python
