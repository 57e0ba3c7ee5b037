// sfilter.call's one plug-in call on inputs that need no conversion, as a
// plain CPython function: a small call spends most of its time outside the
// plug-in, in argument parsing, views and output arrays, so this path takes
// its arguments as they come, reads NumPy's structs directly and builds the
// outputs and the result tuple without temporaries.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace sfilter::python {

// A callable f(b, a, x, input_history, output_history, input_position,
// output_position) for the plug-in `plugin` (a _host.Plugin, kept alive by
// the callable). It takes float32 or complex64 ndarrays of ndarray's own type
// in native byte order (1-d coefficients, a 1-d or 2-d signal and
// histories), float or exact int positions and a signal of fewer than `most`
// elements, and returns `resultType` (a tuple type) of the five outputs,
// shaped as the inputs they answer, positions as ints; for anything else it
// returns None. The call runs without the GIL; a refused call raises as
// Plugin.call does.
pybind11::object plainCaller(const pybind11::object& plugin, const pybind11::object& resultType,
                             std::uint64_t most);

// A callable f(sections, x) over the plug-in of `plainCall` (a callable
// plainCaller made): `sections` a list or tuple of tuples (b, a,
// input_history, output_history, input_position, output_position), each
// filtered in turn by plainCall's call, the signal `x` first and each
// section's output the next one's. Stops at the first section whose call
// returns None (or that is not such a tuple) and returns (y, after): the last
// output (`x` when none ran) and a list of the tuples of the sections that
// ran, their histories and positions those after the call.
pybind11::object cascadeCaller(const pybind11::object& plainCall);

// A callable f(b, a, x) over the plug-in of `plainCall`: x filtered from
// rest (zero histories, positions 0), the output signal alone, shaped as x;
// None unless b and a are 1-d and not empty and x is 1-d with fewer
// elements than the limit, all of the types plainCall takes as they are.
pybind11::object shortCaller(const pybind11::object& plainCall);

}  // namespace sfilter::python
