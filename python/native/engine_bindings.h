// sfilter._host's share of the engine both front ends stand on: the state
// file (read, and written through the file layer as `sfilter filter
// --state-out` writes it), the stability analysis, and the comparison of two
// signals with its report. Python keeps only the conversions between its
// objects and these.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace sfilter::python {

// Whether the stability analysis finds anything wrong with (b, a), 1-d
// float32 or complex64 arrays (stability_problems not empty). Each filter's
// answer is kept, by its coefficients' dtypes and bits, for the next call:
// a stream asks it block after block, and the roots cost several times a
// short block's filtering. Called with the GIL held.
bool hasStabilityProblems(const pybind11::array& b, const pybind11::array& a);

// Adds read_state_file, write_state_file, stability_problems,
// compare_signals and comparison_text to the module.
void addEngineBindings(pybind11::module_& module);

// A state file's text written as `sfilter filter --state-out` writes it:
// staged, synced and committed through the file layer; unless `overwrite`,
// anything at `path` stops it (FileExistsError). `beforeCommit`, when not
// None, is called between the staging and the commit.
void writeStateText(const std::string& path, const std::string& text, bool overwrite,
                    const pybind11::object& beforeCommit);

}  // namespace sfilter::python
