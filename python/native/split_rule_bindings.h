// The engine's split rule, processor count and lane width for the Python
// package (sfilter._workers): one rule for both front ends.
#pragma once

#include <pybind11/pybind11.h>

namespace sfilter::python {

void addSplitRule(pybind11::module_& m);

}  // namespace sfilter::python
