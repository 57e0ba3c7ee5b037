// sfilter._host's share of the kernel profiles: their names and traits, the
// converters from sos rows, the engine's runner of a signal through one
// (engine/calls/profile_calls.h), and a profile's state file. Python keeps
// only the conversions between its objects and these.
#pragma once

#include <pybind11/pybind11.h>

namespace sfilter::python {

// Adds profile_traits, profile_setup, ProfileRunner, read_profile_state
// and write_profile_state to the module.
void addProfileBindings(pybind11::module_& module);

}  // namespace sfilter::python
