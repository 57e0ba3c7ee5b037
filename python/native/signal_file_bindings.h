// sfilter._host's share of the test-vector files (engine/vectors): hex
// text, pattern files, C arrays, CSV and .mat read whole, and written
// through the file layer as `sfilter filter` writes them.
#pragma once

#include <pybind11/pybind11.h>

namespace sfilter::python {

// Adds signal_file_formats, signal_file_format, read_signal_file and
// write_signal_file to the module.
void addSignalFileBindings(pybind11::module_& module);

}  // namespace sfilter::python
