// sfilter._host's share of the kernel profiles' engine part: the
// coefficient layouts (sos rows to a profile's layout, Audio Weaver's
// matrix, and back, exactly) and explain, the search for the filter a
// device ran. Python keeps only the conversions between NumPy arrays and
// these.
#pragma once

#include <pybind11/pybind11.h>

namespace sfilter::python {

// Adds coefficient_layouts, layout_of_sos, sos_of_layout and explain to the
// module.
void addProfileLayoutBindings(pybind11::module_& module);

}  // namespace sfilter::python
