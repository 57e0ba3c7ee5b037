// The Python package's one native entry for small calls: sfilter.call's one
// plug-in call, lfilter's short call from rest and a cascade of calls, on
// inputs that need no conversion, as a plain CPython function. A small call
// spends much of its time outside the plug-in, in argument parsing, views
// and output arrays, so this entry takes its arguments as they come (no
// pybind11 dispatch), reads them through pybind11's public array API and
// builds the outputs and the result tuple without temporaries.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace sfilter::python {

// A callable for the plug-in `plugin` (a _host.Plugin, kept alive by the
// callable), which makes one of three calls by its arguments:
//
// * f(b, a, x, input_history, output_history, input_position,
//   output_position): one plug-in call on float32 or complex64 ndarrays of
//   ndarray's own type in native byte order (1-d coefficients, a 1-d or 2-d
//   signal and histories) and float or exact int positions, a call the
//   split rule keeps whole on the calling thread whatever the threads
//   (staysWhole in engine/calls/channel_split.h: one thread, one block, not
//   along its length); returns `resultType` (a tuple type) of the five
//   outputs, shaped as the inputs they answer, positions as ints.
// * f(b, a, x): x (1-d, kept whole as above) filtered from rest
//   (zero histories, positions 0) through 1-d, non-empty b and a, all as
//   the first form takes them; the output signal alone, shaped as x.
// * f(b, a, x, state): a 1-d x filtered from `state`, an sfilter.State of
//   one section over one channel whose b and a are these by their bits (its
//   fields read from its __dict__); returns (y, the state after), new
//   objects of the state's and its section's types, or None as the first
//   form does, and for a state of other coefficients, sections or channels.
// * f(sections, x): `sections` a list or tuple of tuples (b, a,
//   input_history, output_history, input_position, output_position), each
//   filtered in turn by the first form, the signal `x` first and each
//   section's output the next one's. Stops at the first section whose call
//   returns None (or that is not such a tuple) and returns (y, after): the
//   last output (`x` when none ran) and a list of the tuples of the
//   sections that ran, their histories and positions those after the call.
//
// A cascade of two or more sections through the package's own plug-in
// (isOwnPlugin) is filtered with its sections pipelined across lanes
// (filterPipelined, engine/calls/pipelined_sections.h) when every section
// passes as it is and the cascade qualifies: the same bits and the same
// result, without a plug-in call.
//
// The first three return None for inputs they do not take as they are, the
// second and third also for a filter the stability analysis finds fault
// with (the Python path warns about it). The
// calls run without the GIL; a refused call raises CallRefused.
pybind11::object nativeCaller(const pybind11::object& plugin, const pybind11::object& resultType);

// How many cascades the native callers have pipelined since import: how a
// test sees which path a stream took.
std::uint64_t pipelinedCascadeCount();

// Makes the module's CallRefused type (a ValueError), once, at import.
PyObject* makeCallRefusedType();

// Sets CallRefused for a call refused with `identifier` and `message`, as
// the Python error being raised; its `identifier` and `message` attributes
// hold them.
void raiseRefused(const std::string& identifier, const std::string& message);

}  // namespace sfilter::python
